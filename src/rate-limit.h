// The transfer rate limit of a run (--limit-rate), as a token bucket over the monotonic
// clock that every process of the run can share.
#pragma once

#include <atomic>
#include <type_traits>

// One limit for all the transfers of a run. Its state is two lock-free 64-bit atomics and
// nothing else (no pointers, no locks), so the record may be placed in shared memory that
// several processes map, at any address, and used by all of them at once; a zeroed record
// is a valid one without a limit.
//
// The transfer loop asks, before each read: n = chunk(buffer size); wait = reserve(n, now);
// sleeps wait nanoseconds; reads at most n bytes; and gives back with refund what the read
// did not bring. Reservations are paid one after the other at the rate, each once the ones
// before it are: the first read goes at once, and over any window of time the bytes read
// pass the rate by at most one chunk (a twentieth of a second's worth), so the rate holds
// within 5% over any 2 s window. Time spent idle earns no credit for a later burst.
class rate_limiter {
 public:
  // Bytes a second; 0 (or less) lifts the limit. What was reserved before is kept.
  void set_rate(long bytes_per_second);
  // The same, and every reservation forgotten: a fresh start.
  void reset(long bytes_per_second);
  long rate() const { return rate_.load(std::memory_order_relaxed); }
  // The largest read to make at once: want, and at most a twentieth of a second's worth
  // (at least 1). want itself without a limit.
  long chunk(long want) const;
  // Reserves n bytes at monotonic time now_ns (nanoseconds, as monotonic_ns gives it):
  // the nanoseconds to wait before reading them, 0 to read at once. 0 without a limit.
  long reserve(long n, long now_ns);
  // Gives back bytes reserved but not read: a short read, the end of a body.
  void refund(long n);
  // CLOCK_MONOTONIC in nanoseconds: one clock for every process of the machine.
  static long monotonic_ns();

 private:
  // The time of a transfer of n bytes at rate r, in nanoseconds, rounded up.
  static long cost_ns(long n, long r);
  std::atomic<long> rate_{0};
  std::atomic<long> paid_until_{0};  // monotonic time by which every reservation is paid
};

static_assert(std::atomic<long>::is_always_lock_free, "the limiter must work across processes");
static_assert(std::is_standard_layout_v<rate_limiter>);

// The limiter of the run: null until begin_run_rate_limit, then one in an anonymous shared
// mapping, so that the worker processes a run forks afterwards (-j) all pace against it.
rate_limiter *run_rate_limiter();
// At the start of a run, before any retrieval and before workers are forked: maps the
// limiter (once in the life of the process; a later run reuses it) and resets it to
// bytes_per_second (0: no limit). Should the mapping fail, a limiter of this process alone
// is used.
void begin_run_rate_limit(long bytes_per_second);
