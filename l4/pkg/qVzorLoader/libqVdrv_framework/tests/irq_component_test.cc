// The driver's interrupt: requested through the platform's interrupt
// controller and libirq, reported to a fake of the gateway's interrupt-state
// service, raised on the machine, waited for by the main thread.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include <l4/re/c/util/cap_alloc.h>
#include <l4/sys/kip.h>
#include <qvgate_irq_state.h>

#include "drv_world.h"
#include "raw_server.h"

namespace drv_test {
namespace {

using namespace std::chrono_literals;
namespace irq_state = qvgate::irq_state;

constexpr uint32_t kLine = 91;

// One interrupt-state request as the fake gateway saw it.
struct State_request {
  // The wire form is packed: two length bytes, then op (1 byte), irq (4) and arg (4). That makes 9
  // data bytes and 11 in all, which take two 8-byte words.
  unsigned words;
  uint8_t data_len, cap_len, op;
  uint32_t irq, arg;
};

class Fake_irq_state {
 public:
  Fake_irq_state()
      : server_(kIrqState, 0, [this](l4_msgtag_t t, l4_umword_t, l4_utcb_t *u) -> std::optional<l4_msgtag_t> {
          const auto *b = reinterpret_cast<const uint8_t *>(u->mrs.mr);
          State_request r{t.words(), b[0], b[1], b[2], 0, 0};
          // The fields sit at the unaligned offsets 3 and 7, so they are copied out bytewise
          // instead of read through a uint32_t pointer.
          std::memcpy(&r.irq, b + 3, 4);
          std::memcpy(&r.arg, b + 7, 4);
          {
            std::lock_guard<std::mutex> g(mu_);
            seen_.push_back(r);
          }
          const irq_state::Reply reply{irq_state::kReplyDataLen, 0, {0, 0}, 0};
          std::memcpy(u->mrs.mr, &reply, sizeof reply);
          return l4_msgtag(0, 1, 0, 0);
        }) {}
  std::vector<State_request> seen() {
    std::lock_guard<std::mutex> g(mu_);
    return seen_;
  }

 private:
  // Keep the server last: it is then constructed after the mutex and the list its callback uses,
  // and destroyed before them.
  std::mutex mu_;
  std::vector<State_request> seen_;
  qvsys_test::Raw_server server_;
};

// Atomic because the handler writes these on the interrupt's thread while the test reads them.
std::atomic<unsigned> g_handled{0};
std::atomic<int> g_handler_result{0};
std::atomic<void *> g_handler_data{nullptr};
std::atomic<bool> g_on_main{false};
std::thread::id g_main_id;

// The counter goes up after the data pointer and the thread check are stored, so a test that sees
// the new count also sees both values.
int handler(uint32_t irq, void *data) {
  EXPECT_EQ(irq, kLine);
  g_handler_data = data;
  g_on_main = std::this_thread::get_id() == g_main_id;
  ++g_handled;
  return g_handler_result;
}

// Counts handler runs, not signals, so it also works for a handler that fails. Gives up after 10
// seconds and returns false.
bool wait_handled(unsigned n) {
  const auto end = std::chrono::steady_clock::now() + 10s;
  while (g_handled < n && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(1ms);
  return g_handled >= n;
}

uint64_t now_us() {
  return l4_kip_clock();
}

class Irq_test : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(world(), nullptr);
    g_handled = 0;
    g_handler_result = 0;
    g_main_id = std::this_thread::get_id();
    // The gateway member exists before SetUp and outlives TearDown, so its capability slots are in
    // both counts and cancel out.
    slots_ = l4re_util_cap_used();
  }
  void TearDown() override {
    // Frees the line before counting, so a test may end with its request still active; without a
    // request this does nothing.
    dolk_free_irq(kLine);
    EXPECT_EQ(l4re_util_cap_used(), slots_) << "capability slots leaked";
  }
  Fake_irq_state gateway;

 private:
  unsigned slots_ = 0;
};

TEST_F(Irq_test, waits_and_frees_without_a_request_do_nothing) {
  EXPECT_EQ(dolk_wait_for_irq_complete(), -3);
  dolk_free_irq(kLine);
  EXPECT_TRUE(gateway.seen().empty()) << "no state report";
  // 4 and 0 are both refused with 1 before any message is sent.
  EXPECT_EQ(set_irq_state(kLine, 4, 0), 1);
  EXPECT_EQ(set_irq_state(kLine, 0, 0), 1);
  EXPECT_TRUE(gateway.seen().empty()) << "a bad state sends nothing";
}

TEST_F(Irq_test, a_raised_line_runs_the_handler_on_its_thread_and_ends_the_wait) {
  int data = 0;
  // The 0x33 must arrive as the arg of the state report; the 2000 is the time-out in milliseconds.
  ASSERT_EQ(dolk_request_irq(kLine, &handler, 0x33, 2000, &data), 0);
  std::vector<State_request> s = gateway.seen();
  ASSERT_EQ(s.size(), 1u);
  EXPECT_EQ(s[0].words, 2u) << "9 data bytes and the two lengths";
  EXPECT_EQ(s[0].data_len, 9);
  EXPECT_EQ(s[0].cap_len, 0);
  EXPECT_EQ(s[0].op, irq_state::Op_set_fiq);
  EXPECT_EQ(s[0].irq, kLine);
  EXPECT_EQ(s[0].arg, 0x33u);

  // The 50 ms give the main thread time to enter the wait, so the interrupt ends a wait already in
  // progress.
  std::thread raiser([] {
    std::this_thread::sleep_for(50ms);
    world()->m.raise_irq_line(kLine);
  });
  const uint64_t t0 = now_us();
  EXPECT_EQ(dolk_wait_for_irq_complete(), 0);
  raiser.join();
  EXPECT_EQ(g_handled, 1u);
  EXPECT_EQ(g_handler_data, &data);
  EXPECT_FALSE(g_on_main) << "the handler runs on the interrupt's thread";
  // 1.9 s is below the 2 s time-out, so the interrupt ended the wait and not the clock.
  EXPECT_LT(now_us() - t0, 1'900'000u);

  // Interrupts handled while nobody waits are each one successful wait.
  world()->m.raise_irq_line(kLine);
  // Waiting after each raise keeps the two interrupts apart; raised back to back they could merge
  // into one handler run.
  ASSERT_TRUE(wait_handled(2));
  world()->m.raise_irq_line(kLine);
  ASSERT_TRUE(wait_handled(3));
  EXPECT_EQ(dolk_wait_for_irq_complete(), 0);
  EXPECT_EQ(dolk_wait_for_irq_complete(), 0);

  dolk_free_irq(kLine);
  s = gateway.seen();
  ASSERT_EQ(s.size(), 2u);
  EXPECT_EQ(s[1].op, irq_state::Op_set_irq);
  EXPECT_EQ(s[1].arg, 0xffu);
  // The line has no IRQ object any more.
  const uint64_t dropped = world()->m.dropped_irq_raises(kLine);
  world()->m.raise_irq_line(kLine);
  // The drop may be counted a little after the raise, so this polls for about a second at least
  // before the check.
  for (int i = 0; i < 1000 && world()->m.dropped_irq_raises(kLine) == dropped; ++i)
    std::this_thread::sleep_for(1ms);
  EXPECT_EQ(world()->m.dropped_irq_raises(kLine), dropped + 1);
  EXPECT_EQ(g_handled, 3u);
  EXPECT_EQ(dolk_wait_for_irq_complete(), -3);
}

TEST_F(Irq_test, a_wait_without_an_interrupt_times_out_with_minus_2) {
  ASSERT_EQ(dolk_request_irq(kLine, &handler, 0, 100, nullptr), 0);
  uint64_t t0 = now_us();
  EXPECT_EQ(dolk_wait_for_irq_complete(), -2);
  // 99 ms instead of 100 leaves one millisecond of tolerance for clock granularity.
  EXPECT_GE(now_us() - t0, 99'000u);
  // A second request keeps the interrupt and only replaces the time-out.
  EXPECT_EQ(dolk_request_irq(kLine, &handler, 0, 30, nullptr), 0);
  EXPECT_EQ(gateway.seen().size(), 1u) << "no second state report";
  t0 = now_us();
  EXPECT_EQ(dolk_wait_for_irq_complete(), -2);
  // Below the old 100 ms, so the wait can only have used the new 30 ms.
  EXPECT_LT(now_us() - t0, 95'000u);
  EXPECT_GE(now_us() - t0, 29'000u);
}

TEST_F(Irq_test, time_out_0_waits_the_default_500_ms) {
  ASSERT_EQ(dolk_request_irq(kLine, &handler, 0, 0, nullptr), 0);
  const uint64_t t0 = now_us();
  EXPECT_EQ(dolk_wait_for_irq_complete(), -2);
  EXPECT_GE(now_us() - t0, 499'000u);
}

TEST_F(Irq_test, a_handler_that_fails_signals_nothing) {
  ASSERT_EQ(dolk_request_irq(kLine, &handler, 0, 100, nullptr), 0);
  // A result other than 0 still counts as a handler run but leaves no signal, so the wait below
  // times out.
  g_handler_result = 4;
  world()->m.raise_irq_line(kLine);
  ASSERT_TRUE(wait_handled(1));
  EXPECT_EQ(dolk_wait_for_irq_complete(), -2);
  g_handler_result = 0;
  world()->m.raise_irq_line(kLine);
  ASSERT_TRUE(wait_handled(2));
  EXPECT_EQ(dolk_wait_for_irq_complete(), 0);
}

TEST_F(Irq_test, a_new_request_after_a_free_starts_without_old_signals) {
  ASSERT_EQ(dolk_request_irq(kLine, &handler, 0, 100, nullptr), 0);
  world()->m.raise_irq_line(kLine);
  ASSERT_TRUE(wait_handled(1));
  dolk_free_irq(kLine);  // the signal nobody waited for goes with it
  ASSERT_EQ(dolk_request_irq(kLine, &handler, 0, 50, nullptr), 0);
  // A signal left from before the free would make this return 0 at once.
  EXPECT_EQ(dolk_wait_for_irq_complete(), -2);
}

}  // namespace
}  // namespace drv_test
