// Bounded, adaptive spinning before a blocking wait.
//
// A wake-up of a sleeping thread on another CPU costs far more than the
// work most IPC steps do, so a wait on the IPC path first polls for a short
// while, giving up the CPU between polls (sched_yield), and blocks only
// when that did not end it. How long it polls is learned per wait site:
// every wait teaches its site's Spin_budget how long it took in all. A wait
// that ended within the limit would have paid: the budget grows to twice
// its length. One that outlasted the limit did not: it costs the budget
// (halved) and two points of the site's score, which a paying wait raises
// by one; a site spins only while its score is not negative, so only where
// at least about two waits in three end soon (an idle server, a poller's
// sleeps, a loaded machine's long waits stop it). A wait spins only while
// the machine has a free CPU for
// another spinner: the CPUs this process may use against the runnable
// threads of the system (sampled at most every few milliseconds) and the
// spinners of this process.
//
// L4HOST_SPIN_US sets the limit of every spin in microseconds (default
// kDefaultSpinUs, at most kMaxSpinUs); 0 turns spinning off.
//
// Everything here is lock-free and allocation-free: usable on the
// runtime's IPC path, also from a signal handler of the waiting thread.
#pragma once

#include <atomic>
#include <cstdint>

namespace host::sched {

inline constexpr const char *kSpinEnv = "L4HOST_SPIN_US";
inline constexpr uint32_t kDefaultSpinUs = 50;
inline constexpr uint32_t kMaxSpinUs = 10'000;
inline constexpr uint64_t kNoDeadline = UINT64_MAX;

// CLOCK_MONOTONIC in nanoseconds.
[[nodiscard]] uint64_t now_ns() noexcept;

// The limit of every spin in this process (read from L4HOST_SPIN_US once).
[[nodiscard]] uint64_t spin_limit_ns() noexcept;
// Sets the limit as L4HOST_SPIN_US=`us` would (capped at kMaxSpinUs).
void set_spin_limit_us(uint32_t us) noexcept;
// What L4HOST_SPIN_US=`text` means in microseconds (null: unset).
[[nodiscard]] uint32_t parse_spin_us(const char *text) noexcept;

// Whether one more thread may spin: `usable` CPUs, `runnable` threads in
// the system at the last sample (spinners included, 0: no sample), and
// `spinners` of this process spinning now.
[[nodiscard]] bool spinner_fits(unsigned usable, unsigned runnable, unsigned spinners) noexcept;
// Threads of this process spinning now.
[[nodiscard]] unsigned spinners() noexcept;
// Whether take() asks spinner_fits (on by default). Tests that must see
// waits spin on a busy machine turn it off.
void set_cpu_check(bool on) noexcept;

// How long the next wait of one site may spin. One owner at a time; all
// zero is a valid start (nothing learned yet: the first wait may spin up to
// the limit), so it may live in constinit thread-local storage.
struct Spin_budget {
  uint64_t learned_ns = 0;
  int8_t score = 0;     // kMinScore..kMaxScore; spins while >= 0
  bool taught = false;  // a wait of this site has ended
  static constexpr int8_t kMaxScore = 4, kMinScore = -4;

  // The budget of the next wait: what was learned, within the limit, and
  // nothing when no CPU is free for another spinner.
  [[nodiscard]] uint64_t take() noexcept;
  // A wait of this site took `waited_ns` from its start to its end.
  void learn(uint64_t waited_ns) noexcept;
};

// One wait. Construct it when the wait starts, spin() before blocking,
// block when spin() returned false; its end teaches the budget.
class Spin_wait {
 public:
  explicit Spin_wait(Spin_budget &b) noexcept : Spin_wait(b, b.take()) {}
  // A wait with a budget of its own (not taken from `b`).
  Spin_wait(Spin_budget &b, uint64_t budget_ns) noexcept : b_(b), start_(now_ns()), budget_(budget_ns) {}
  ~Spin_wait() { b_.learn(now_ns() - start_); }
  Spin_wait(const Spin_wait &) = delete;
  Spin_wait &operator=(const Spin_wait &) = delete;

  // Polls ready() until it returns true (true), or until the budget or
  // `deadline_ns` (monotonic) has passed (false), yielding the CPU between
  // polls. Without a budget it returns false at once and never polls.
  template <class Ready>
  [[nodiscard]] bool spin(Ready &&ready, uint64_t deadline_ns = kNoDeadline) noexcept {
    if (budget_ == 0) return false;
    const uint64_t end = start_ + budget_ < deadline_ns ? start_ + budget_ : deadline_ns;
    Spinning counted;
    for (;;) {
      if (ready()) return true;
      if (now_ns() >= end) return false;
      yield();
    }
  }
  [[nodiscard]] uint64_t budget_ns() const { return budget_; }

 private:
  struct Spinning {
    Spinning() noexcept;
    ~Spinning();
  };
  static void yield() noexcept;

  Spin_budget &b_;
  const uint64_t start_;
  const uint64_t budget_;
};

}  // namespace host::sched
