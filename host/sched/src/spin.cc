/*
 * Decides how long a wait may poll before it blocks, and counts the threads that are polling.
 * take() combines a site's learned time and score with the process-wide limit and, unless the
 * check is off, a cached view of the free CPUs; learn() feeds the length of the finished wait
 * back. A site's state is plain data for one owner. What threads share sits in relaxed atomics,
 * because each value is a hint and publishes no other data.
 */
#include "host_sched/spin.h"

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>

namespace host::sched {

namespace {

constexpr uint64_t kNsPerUs = 1000;
constexpr uint64_t kSampleEveryNs = 5'000'000;  // the system's runnable threads
// Cannot clash with a real limit, which is at most 10'000 us, or 10'000'000 ns.
constexpr uint64_t kUnset = UINT64_MAX;

constinit std::atomic<uint64_t> g_limit_ns{kUnset};
constinit std::atomic<unsigned> g_spinners{0};
constinit std::atomic<bool> g_cpu_check{true};
constinit std::atomic<uint64_t> g_next_sample_ns{0};
constinit std::atomic<unsigned> g_usable{0};    // CPUs at the last sample
constinit std::atomic<unsigned> g_runnable{0};  // runnable threads at the last sample

// The fourth field of /proc/loadavg is "running/total"; 0 when unreadable.
unsigned read_runnable() noexcept {
  const int fd = ::open("/proc/loadavg", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  char buf[128];
  const ssize_t n = ::read(fd, buf, sizeof buf - 1);
  ::close(fd);
  if (n <= 0) return 0;
  buf[n] = '\0';
  int spaces = 0;
  const char *p = buf;
  // For "0.20 0.18 0.12 2/345 678" this skips three spaces, and the loop below reads 2.
  while (*p && spaces < 3)
    if (*p++ == ' ') ++spaces;
  unsigned v = 0;
  while (*p >= '0' && *p <= '9')
    v = v * 10 + unsigned(*p++ - '0');
  return *p == '/' ? v : 0;
}

unsigned read_usable() noexcept {
  cpu_set_t set;
  CPU_ZERO(&set);
  // Falls back to 1, not 0, because 0 in g_usable means that no sample was stored yet.
  if (::sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  const int n = CPU_COUNT(&set);
  return n > 0 ? unsigned(n) : 1;
}

// Refreshes the sample when it is old; one thread does it, the others use
// the last one.
void sample(uint64_t now) noexcept {
  uint64_t next = g_next_sample_ns.load(std::memory_order_relaxed);
  if (now < next) return;
  // The winner moves the time on before it reads anything, so the losers carry on with the old
  // values during the slow reads.
  if (!g_next_sample_ns.compare_exchange_strong(next, now + kSampleEveryNs, std::memory_order_relaxed))
    return;
  g_usable.store(read_usable(), std::memory_order_relaxed);
  g_runnable.store(read_runnable(), std::memory_order_relaxed);
}

}  // namespace

uint64_t now_ns() noexcept {
  timespec ts;
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return uint64_t(ts.tv_sec) * 1'000'000'000ull + uint64_t(ts.tv_nsec);
}

uint32_t parse_spin_us(const char *text) noexcept {
  if (text == nullptr || *text == '\0') return kDefaultSpinUs;
  uint64_t v = 0;
  for (const char *p = text; *p; ++p) {
    if (*p < '0' || *p > '9') return kDefaultSpinUs;
    v = v * 10 + uint64_t(*p - '0');
    if (v > kMaxSpinUs) return kMaxSpinUs;
  }
  return uint32_t(v);
}

uint64_t spin_limit_ns() noexcept {
  uint64_t v = g_limit_ns.load(std::memory_order_relaxed);
  if (v == kUnset) {
    v = uint64_t(parse_spin_us(std::getenv(kSpinEnv))) * kNsPerUs;
    g_limit_ns.store(v, std::memory_order_relaxed);
  }
  return v;
}

void set_spin_limit_us(uint32_t us) noexcept {
  g_limit_ns.store(uint64_t(us > kMaxSpinUs ? kMaxSpinUs : us) * kNsPerUs, std::memory_order_relaxed);
}

bool spinner_fits(unsigned usable, unsigned runnable, unsigned spinners) noexcept {
  // The sample counts spinning threads as runnable and the thread that
  // read it as running; a missing sample leaves only our own spinners.
  const unsigned busy = runnable > 0 ? runnable - 1 : 0;
  // Also keeps the subtraction below from wrapping. With 4 usable and 4 runnable, busy is 3 and
  // one spinner fits.
  if (busy >= usable) return false;
  return spinners < usable - busy;
}

unsigned spinners() noexcept {
  return g_spinners.load(std::memory_order_relaxed);
}

void set_cpu_check(bool on) noexcept {
  g_cpu_check.store(on, std::memory_order_relaxed);
}

uint64_t Spin_budget::take() noexcept {
  const uint64_t limit = spin_limit_ns();
  if (score < 0) return 0;
  // Once taught, a site whose learned_ns fell to 0 gets no budget, even with a score of 0 or more.
  const uint64_t b = taught && learned_ns < limit ? learned_ns : limit;
  if (b == 0 || !g_cpu_check.load(std::memory_order_relaxed)) return b;
  const uint64_t now = now_ns();
  sample(now);
  unsigned usable = g_usable.load(std::memory_order_relaxed);
  // Another thread may have claimed the first sample without having stored it yet.
  if (usable == 0) usable = read_usable();
  if (!spinner_fits(usable, g_runnable.load(std::memory_order_relaxed), spinners())) return 0;
  return b;
}

void Spin_budget::learn(uint64_t waited_ns) noexcept {
  if (!taught) {
    taught = true;
    learned_ns = 0;
    score = 0;
  }
  const uint64_t limit = spin_limit_ns();
  if (limit == 0) {
    learned_ns = 0;
    return;
  }
  if (waited_ns <= limit) {
    // Spinning this long would have ended the wait: allow twice that.
    const uint64_t want = waited_ns * 2 < limit ? waited_ns * 2 : limit;
    if (want > learned_ns) learned_ns = want;
    if (score < kMaxScore) ++score;
    return;
  }
  learned_ns /= 2;
  // Halving alone would leave tiny budgets for long; with a limit of 100 us, anything below 3.125
  // us becomes 0.
  if (learned_ns < limit / 32) learned_ns = 0;
  // The floor bounds the way back: from -4, four short waits reach 0 and the site may spin again.
  score = score - 2 < kMinScore ? kMinScore : int8_t(score - 2);
}

Spin_wait::Spinning::Spinning() noexcept {
  g_spinners.fetch_add(1, std::memory_order_relaxed);
}
Spin_wait::Spinning::~Spinning() {
  g_spinners.fetch_sub(1, std::memory_order_relaxed);
}

void Spin_wait::yield() noexcept {
  ::sched_yield();
}

}  // namespace host::sched
