// The transfer rate limit of a run: a token bucket over the monotonic clock.
#include "rate-limit.h"

#include <sys/mman.h>

#include <ctime>
#include <new>

namespace {

// Paces reads by keeping one moment, paid_until_, up to which the bytes already reserved use up
// the rate. Each reservation pushes it forward by its cost and waits until its own start; a refund
// pulls it back.
rate_limiter *the_run_limiter = nullptr;

}  // namespace

void rate_limiter::set_rate(long bytes_per_second) {
  rate_.store(bytes_per_second > 0 ? bytes_per_second : 0, std::memory_order_relaxed);
}

void rate_limiter::reset(long bytes_per_second) {
  paid_until_.store(0, std::memory_order_relaxed);
  set_rate(bytes_per_second);
}

long rate_limiter::chunk(long want) const {
  long r = rate();
  if (r <= 0 || want <= 0) return want;
  // At 1000 bytes a second this gives 50; below 20 the division yields 0, and a read of 0 bytes
  // would never progress.
  long most = r / 20 > 0 ? r / 20 : 1;
  return want < most ? want : most;
}

long rate_limiter::cost_ns(long n, long r) {
  if (n <= 0) return 0;
  // r must be positive, which both callers check first. The product is 128 bits wide because n *
  // 1000000000 overflows a long from about 9.2 GB.
  __int128 ns = (static_cast<__int128>(n) * 1000000000 + r - 1) / r;
  return ns > static_cast<__int128>(1) << 62 ? 1L << 62 : static_cast<long>(ns);
}

long rate_limiter::reserve(long n, long now_ns) {
  long r = rate();
  if (r <= 0 || n <= 0) return 0;
  long cost = cost_ns(n, r);
  long paid = paid_until_.load(std::memory_order_relaxed);
  // A failed exchange reloads paid, so start is worked out again and no two processes get the same
  // slot. At 1000 bytes a second, two reservations of 50 made together wait 0 and 50 ms.
  long start;
  do {
    // Idle time is not saved up: a reservation starts now at the earliest.
    start = paid > now_ns ? paid : now_ns;
  } while (!paid_until_.compare_exchange_weak(paid, start + cost, std::memory_order_relaxed));
  return start - now_ns;
}

void rate_limiter::refund(long n) {
  long r = rate();
  if (r <= 0 || n <= 0) return;
  paid_until_.fetch_sub(cost_ns(n, r), std::memory_order_relaxed);
}

long rate_limiter::monotonic_ns() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<long>(ts.tv_sec) * 1000000000L + ts.tv_nsec;
}

rate_limiter *run_rate_limiter() { return the_run_limiter; }

void begin_run_rate_limit(long bytes_per_second) {
  if (!the_run_limiter) {
    void *mem = mmap(nullptr, sizeof(rate_limiter), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS,
                     -1, 0);
    static rate_limiter own;
    the_run_limiter = mem != MAP_FAILED ? new (mem) rate_limiter : &own;
  }
  the_run_limiter->reset(bytes_per_second);
}
