// The spin budget, the spin itself and the CPU-set list.
#include <gtest/gtest.h>
#include <sched.h>
#include <stdlib.h>

#include <atomic>
#include <thread>

#include <host_sched/cpu_set.h>
#include <host_sched/spin.h>

namespace host::sched {
namespace {

constexpr uint64_t kUs = 1000;

// Gives each test a limit of 100 us. Limit and CPU check are process-wide, so TearDown puts both
// back for the tests that follow.
class Limit : public ::testing::Test {
 protected:
  void SetUp() override { set_spin_limit_us(100); }
  void TearDown() override {
    set_spin_limit_us(kDefaultSpinUs);
    set_cpu_check(true);
  }
};

// Calls the parser directly, since spin_limit_ns reads the environment only while no limit is
// stored.
TEST(SpinLimit, ComesFromTheVariableWithinBounds) {
  const struct {
    const char *text;
    uint32_t us;
  } cases[] = {
      {nullptr, kDefaultSpinUs},
      {"", kDefaultSpinUs},
      {"0", 0},
      {"1", 1},
      {"250", 250},
      {"10000", kMaxSpinUs},
      {"10001", kMaxSpinUs},
      {"99999999999999999999", kMaxSpinUs},
      {"-5", kDefaultSpinUs},
      {"12us", kDefaultSpinUs},
      {" 7", kDefaultSpinUs},
  };
  for (const auto &c : cases)
    EXPECT_EQ(parse_spin_us(c.text), c.us) << (c.text ? c.text : "(null)");
}

// The last two rows trace the edge: 9 runnable less the sampling thread leaves 8 busy of 16, so a
// spinner fits beside 7 others but not beside 8.
TEST(SpinnerFits, OnlyWhileAFreeCpuIsLeft) {
  const struct {
    unsigned usable, runnable, spinners;
    bool fits;
  } cases[] = {
      {4, 1, 0, true},    // only the sampling thread ran
      {4, 0, 3, true},    // no sample: our own spinners only
      {4, 0, 4, false},   //   as many as CPUs
      {4, 4, 0, true},    // three busy, one free
      {4, 4, 1, false},   //   which a spinner already has
      {4, 5, 0, false},   // all busy
      {4, 40, 0, false},  // a loaded machine
      {1, 1, 0, true},    // one CPU, nothing else runnable
      {1, 2, 0, false},  {16, 9, 7, true}, {16, 9, 8, false},
  };
  for (const auto &c : cases)
    EXPECT_EQ(spinner_fits(c.usable, c.runnable, c.spinners), c.fits)
        << c.usable << " CPUs, " << c.runnable << " runnable, " << c.spinners << " spinners";
}

TEST_F(Limit, ShortWaitsTeachASpinLongWaitsUnlearnIt) {
  // With the check on, a busy machine could make take() return 0 and hide what was learned.
  set_cpu_check(false);
  Spin_budget b;
  EXPECT_EQ(b.take(), 100 * kUs) << "nothing learned yet: up to the limit";
  b.learn(10 * kUs);
  EXPECT_EQ(b.learned_ns, 20 * kUs) << "twice a wait that would have paid";
  b.learn(5 * kUs);
  EXPECT_EQ(b.learned_ns, 20 * kUs) << "a shorter wait keeps what was learned";
  b.learn(80 * kUs);
  EXPECT_EQ(b.learned_ns, 100 * kUs) << "never beyond the limit";
  b.learn(5000 * kUs);
  EXPECT_EQ(b.learned_ns, 50 * kUs) << "a wait beyond the limit halves it";
  // Five halvings are just enough: 50 us goes to 25, 12.5, 6.25, 3.125 and then 1.5625, which is
  // below a 32nd of the limit and becomes 0. The score ends at its floor of -4.
  for (int i = 0; i < 5; ++i)
    b.learn(5000 * kUs);
  EXPECT_EQ(b.learned_ns, 0u) << "waits that never pay end the spinning";
  EXPECT_EQ(b.take(), 0u);
  // The first short wait already sets 2 us, but the score needs four of them to climb from -4 to 0
  // before take() grants it.
  for (int i = 0; i < 8; ++i)
    b.learn(1 * kUs);
  EXPECT_EQ(b.learned_ns, 2 * kUs) << "and short ones bring it back";
  EXPECT_EQ(b.take(), 2 * kUs);
}

// The score decides these cases. "slslslsl" runs 1, -1, 0, -2, -1, -3, -2, -4 and stops spinning,
// while "sslsslss" runs 1, 2, 0, 1, 2, 0, 1, 2 and goes on.
TEST_F(Limit, ASiteSpinsOnlyWhereMostWaitsEndSoon) {
  set_cpu_check(false);
  const struct {
    const char *pattern;  // s: a wait that ends soon, l: one beyond the limit
    bool spins;
  } cases[] = {
      {"ssssssss", true},   // a busy server
      {"llllllll", false},  // an idle one
      {"slslslsl", false},  // a poller: its call, then its sleep
      {"sslsslss", true},   // mostly soon
      {"lllsssss", true},   // a burst after a pause
      {"ssssslll", false},  // a pause after a burst
  };
  for (const auto &c : cases) {
    Spin_budget b;
    for (const char *p = c.pattern; *p; ++p)
      b.learn(*p == 's' ? 10 * kUs : 5000 * kUs);
    EXPECT_EQ(b.take() > 0, c.spins) << c.pattern;
  }
}

TEST_F(Limit, NoLimitNoSpin) {
  set_spin_limit_us(0);
  Spin_budget b;
  EXPECT_EQ(b.take(), 0u);
  b.learn(1 * kUs);
  EXPECT_EQ(b.learned_ns, 0u);
  // Planted by hand to show that a limit of 0 overrides a learned time too.
  b.learned_ns = 50 * kUs;
  EXPECT_EQ(b.take(), 0u);
  set_cpu_check(false);
  EXPECT_EQ(b.take(), 0u);
  Spin_wait w(b);
  int polls = 0;
  // The callback would succeed on its first call, so a false result also proves that it was not
  // called.
  EXPECT_FALSE(w.spin([&] { return ++polls > 0; }));
  EXPECT_EQ(polls, 0) << "without a budget the wait blocks at once";
}

TEST_F(Limit, TakeGivesWhatWasLearnedWithinTheLimit) {
  set_cpu_check(false);
  Spin_budget b;
  b.learned_ns = 30 * kUs;
  b.taught = true;
  EXPECT_EQ(b.take(), 30 * kUs);
  // Stands for a time learned under a higher limit; take() cuts it to the current one.
  b.learned_ns = 500 * kUs;
  EXPECT_EQ(b.take(), 100 * kUs);
  set_cpu_check(true);
  // The outcome depends on the machine's load here, so only the upper bound can be checked.
  EXPECT_LE(b.take(), 100 * kUs) << "nothing, or the same when a CPU is free";
}

TEST_F(Limit, SpinEndsWhenReadyAndCountsItselfAsSpinner) {
  Spin_budget b;
  // An explicit budget bypasses take(), so neither the limit of 100 us nor the CPU check can stop
  // this spin.
  Spin_wait w(b, 10'000 * kUs);
  const unsigned before = spinners();
  int polls = 0;
  unsigned seen = 0;
  EXPECT_TRUE(w.spin([&] {
    seen = spinners();
    return ++polls == 3;
  }));
  EXPECT_EQ(polls, 3);
  EXPECT_EQ(seen, before + 1);
  // The count drops when spin() returns, not when the Spin_wait ends; w is still alive here.
  EXPECT_EQ(spinners(), before);
}

TEST_F(Limit, SpinGivesUpAtItsBudget) {
  // The highest limit makes it likely that the wait still counts as a short one when the thread is
  // held up.
  set_spin_limit_us(kMaxSpinUs);
  Spin_budget b;
  const uint64_t t0 = now_ns();
  bool spun;
  {
    // The inner block ends the wait, and so teaches b, before b.learned_ns is read.
    Spin_wait w(b, 50 * kUs);
    spun = w.spin([] { return false; });
  }
  const uint64_t took = now_ns() - t0;
  EXPECT_FALSE(spun);
  EXPECT_GE(took, 50 * kUs);
  EXPECT_LT(took, 50'000 * kUs) << "a spin is bounded";
  // A wait held up beyond the limit takes the halving path in learn(), where these bounds do not
  // hold.
  if (took <= uint64_t(kMaxSpinUs) * kUs) {
    EXPECT_GE(b.learned_ns, 100 * kUs) << "the wait's whole length teaches the budget";
    EXPECT_LE(b.learned_ns, 2 * took);
  }
}

TEST_F(Limit, SpinHonoursAnEarlierDeadlineButPollsOnce) {
  Spin_budget b;
  Spin_wait w(b, 10'000 * kUs);
  int polls = 0;
  // ready() is asked before the clock, so even a deadline already reached gets one poll.
  EXPECT_FALSE(w.spin([&] { return ++polls < 0; }, now_ns()));
  EXPECT_EQ(polls, 1) << "a deadline that passed: one look, then block";
  const uint64_t t0 = now_ns();
  // The deadline lies well before the end of the 10 ms budget, so it should end this spin; the
  // generous bound below allows for scheduling delays.
  EXPECT_FALSE(w.spin([] { return false; }, t0 + 200 * kUs));
  EXPECT_LT(now_ns() - t0, 50'000 * kUs);
}

TEST_F(Limit, AStopFlagEndsTheSpinFromAnotherThread) {
  Spin_budget b;
  std::atomic<bool> stop{false};
  std::thread t([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    stop = true;
  });
  // The budget only bounds a failing run: if the flag were missed, spin() would return false after
  // 5 s instead of hanging.
  Spin_wait w(b, 5'000'000 * kUs);  // 5 s
  EXPECT_TRUE(w.spin([&] { return stop.load(); }));
  t.join();
}

TEST(CpuList, ParsesListsAndRanges) {
  cpu_set_t s;
  ASSERT_TRUE(parse_cpu_list("0-2,5,7-7", &s));
  EXPECT_EQ(CPU_COUNT(&s), 5);
  for (int c : {0, 1, 2, 5, 7})
    EXPECT_TRUE(CPU_ISSET(c, &s)) << c;
  // "1," fails because a number must follow each comma, "1 2" because only a comma may follow a
  // number, and "0-99999" because it passes CPU_SETSIZE.
  for (const char *bad : {"", ",", "1,", "a", "3-1", "1-", "-1", "1 2", "0-99999", "1;2"})
    EXPECT_FALSE(parse_cpu_list(bad, &s)) << bad;
}

TEST(CpuList, TheVariablePinsEveryThreadOfTheProcess) {
  cpu_set_t saved;
  ASSERT_EQ(sched_getaffinity(0, sizeof saved, &saved), 0);
  // Picks a CPU from the present mask, so the test also works where CPU 0 is not allowed.
  int first = -1;
  for (int c = 0; c < CPU_SETSIZE && first < 0; ++c)
    if (CPU_ISSET(c, &saved)) first = c;
  std::atomic<bool> done{false};
  std::atomic<int> other_count{0};
  // Starts before the restriction, so it cannot have inherited the narrow mask; it waits for done
  // and then reads its own affinity.
  std::thread other([&] {
    while (!done)
      std::this_thread::yield();
    cpu_set_t s;
    if (sched_getaffinity(0, sizeof s, &s) == 0) other_count = CPU_COUNT(&s);
  });
  ASSERT_EQ(setenv(kCpusEnv, std::to_string(first).c_str(), 1), 0);
  EXPECT_EQ(apply_cpu_env(), 0);
  done = true;
  other.join();
  cpu_set_t now;
  ASSERT_EQ(sched_getaffinity(0, sizeof now, &now), 0);
  EXPECT_EQ(CPU_COUNT(&now), 1);
  EXPECT_TRUE(CPU_ISSET(first, &now));
  EXPECT_EQ(other_count.load(), 1) << "a thread that was running already";
  ASSERT_EQ(setenv(kCpusEnv, "x", 1), 0);
  EXPECT_EQ(apply_cpu_env(), -EINVAL);
  ASSERT_EQ(unsetenv(kCpusEnv), 0);
  EXPECT_EQ(apply_cpu_env(), 0);
  // Widens the mask again, or later tests in this process would stay on one CPU.
  EXPECT_EQ(restrict_process(saved), 0);
}

}  // namespace
}  // namespace host::sched
