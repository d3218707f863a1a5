// The rate limiter on an injected clock: the rate holds over every 2 s window, for one
// reader and for several sharing it, short reads, idle gaps; and across processes.
#include "rate-limit.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <new>
#include <vector>

namespace {

constexpr long NS = 1000000000L;

struct read_event {
  long at_ns, bytes;
};

// The most bytes read in any window of window_ns, windows starting at each read.
long busiest_window(std::vector<read_event> ev, long window_ns) {
  long best = 0, sum = 0;
  size_t j = 0;
  for (size_t i = 0; i < ev.size(); ++i) {
    while (j < ev.size() && ev[j].at_ns < ev[i].at_ns + window_ns) sum += ev[j++].bytes;
    if (sum > best) best = sum;
    sum -= ev[i].bytes;
  }
  return best;
}

// Readers that each want `want` bytes a read and get `got` of them, each read taking
// read_ns, sharing one limiter for total_ns of simulated time; the reads in time order.
std::vector<read_event> simulate(rate_limiter &lim, int readers, long want, long got, long read_ns,
                                 long total_ns, long start_ns = 5 * NS) {
  std::vector<long> clock(readers, start_ns);
  std::vector<read_event> ev;
  for (;;) {
    // The reader whose clock is earliest goes next, as the scheduler would run it.
    int k = 0;
    for (int i = 1; i < readers; ++i)
      if (clock[i] < clock[k]) k = i;
    if (clock[k] >= start_ns + total_ns) break;
    long n = lim.chunk(want);
    clock[k] += lim.reserve(n, clock[k]);
    long brought = got < n ? got : n;
    ev.push_back({clock[k], brought});
    clock[k] += read_ns;
    lim.refund(n - brought);
  }
  std::sort(ev.begin(), ev.end(), [](const read_event &a, const read_event &b) { return a.at_ns < b.at_ns; });
  return ev;
}

long total(const std::vector<read_event> &ev) {
  long s = 0;
  for (const read_event &e : ev) s += e.bytes;
  return s;
}

TEST(RateLimit, HoldsWithinFivePercentOverEveryTwoSeconds) {
  struct Case {
    const char *name;
    long rate;
    int readers;
    long want, got, read_ns;
  } cases[] = {
      {"one fast reader at 20 MiB/s", 20L << 20, 1, 64 << 10, 64 << 10, 0},
      {"reads of 1 MiB asked", 20L << 20, 1, 1 << 20, 1 << 20, 0},
      {"short reads given back", 20L << 20, 1, 64 << 10, 5000, 1000},
      {"four workers sharing it", 20L << 20, 4, 256 << 10, 256 << 10, 20000},
      {"a slow rate", 1000, 1, 16 << 10, 16 << 10, 0},
      {"one byte a second", 1, 2, 4096, 4096, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    rate_limiter lim;
    lim.set_rate(c.rate);
    const long seconds = 20;
    std::vector<read_event> ev = simulate(lim, c.readers, c.want, c.got, c.read_ns, seconds * NS);
    long limit = c.rate * 2 + c.rate / 10;
    EXPECT_LE(busiest_window(ev, 2 * NS), limit > 2 ? limit : 2);
    // And the limiter does not hold a fast source back below the rate.
    if (c.rate >= 1000) {
      EXPECT_GE(total(ev), c.rate * seconds * 95 / 100);
    }
  }
}

// A source slower than the limit is not slowed further; a pause earns no burst after it.
TEST(RateLimit, SlowSourcesAndIdleGaps) {
  rate_limiter lim;
  const long rate = 10L << 20;
  lim.set_rate(rate);
  std::vector<read_event> slow = simulate(lim, 1, 64 << 10, 64 << 10, 64L * 1024 * NS / (rate / 2), 10 * NS);
  EXPECT_GE(total(slow), rate / 2 * 10 * 95 / 100);

  // Ten idle seconds, then a fast burst: still the rate in every window.
  std::vector<read_event> after = simulate(lim, 1, 64 << 10, 64 << 10, 0, 4 * NS, 30 * NS);
  EXPECT_LE(busiest_window(after, 2 * NS), rate * 2 + rate / 10);
  EXPECT_LE(busiest_window(after, NS / 2), rate / 2 + rate / 20 + (64 << 10));
}

TEST(RateLimit, NoLimitAndChanges) {
  rate_limiter lim;  // a zeroed record has no limit
  EXPECT_EQ(lim.chunk(1 << 20), 1 << 20);
  EXPECT_EQ(lim.reserve(1 << 20, 0), 0);
  lim.set_rate(1000);
  EXPECT_EQ(lim.chunk(1 << 20), 50);
  EXPECT_EQ(lim.chunk(10), 10);
  EXPECT_EQ(lim.reserve(50, 100 * NS), 0);
  EXPECT_EQ(lim.reserve(50, 100 * NS), NS / 20);
  lim.refund(50);
  EXPECT_EQ(lim.reserve(50, 100 * NS), NS / 20);
  lim.set_rate(0);
  EXPECT_EQ(lim.reserve(1 << 30, 100 * NS), 0);
  lim.set_rate(-5);
  EXPECT_EQ(lim.rate(), 0);
  // Counts far past any real read do not overflow the arithmetic.
  lim.set_rate(1);
  EXPECT_GE(lim.reserve(1L << 40, 0), 0);
  EXPECT_GT(lim.reserve(1, 0), 0);
  EXPECT_GT(rate_limiter::monotonic_ns(), 0);
}

// Two processes share one limiter in a shared mapping: what the child reserved, the
// parent waits for.
TEST(RateLimit, SharedBetweenProcesses) {
  void *mem = mmap(nullptr, sizeof(rate_limiter), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(mem, MAP_FAILED);
  rate_limiter *lim = new (mem) rate_limiter;
  lim->set_rate(1000);
  const long now = rate_limiter::monotonic_ns();
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    for (int i = 0; i < 10; ++i) lim->reserve(100, now);
    _exit(0);
  }
  int status;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_EQ(lim->reserve(100, now), NS);  // the child's 1000 bytes come first
  munmap(mem, sizeof(rate_limiter));
}

// The run's limiter is made once in the process, in memory its forked workers share, and
// every run starts it afresh at its own rate.
TEST(RateLimit, TheRunLimiterIsSharedWithWorkersForkedLater) {
  begin_run_rate_limit(1000);
  rate_limiter *lim = run_rate_limiter();
  ASSERT_NE(lim, nullptr);
  const long now = rate_limiter::monotonic_ns() + 1000 * NS;
  lim->reserve(500, now);
  begin_run_rate_limit(1000);
  EXPECT_EQ(run_rate_limiter(), lim);
  EXPECT_EQ(lim->reserve(100, now), 0) << "a new run forgets the last one's reservations";
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // A worker paces against the same record.
    rate_limiter *mine = run_rate_limiter();
    _exit(mine == lim && mine->reserve(900, now) == NS / 10 ? 0 : 1);
  }
  int status;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(lim->reserve(100, now), NS) << "the worker's 900 bytes come first";
  begin_run_rate_limit(0);
  EXPECT_EQ(lim->reserve(100, now), 0);
}

}  // namespace
