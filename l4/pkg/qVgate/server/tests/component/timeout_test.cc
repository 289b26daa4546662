// The 15-second wait of the hand-shake, on a machine whose kernel clock
// runs faster than real time (this program's clock scale).
#include <future>
#include <thread>

#include <l4/sys/ipc.h>

#include "gateway_world.h"
#include "handshake.h"

namespace qvgate_ct {
namespace {

// 15 s of kernel time in real time, and a margin for the machine.
std::chrono::milliseconds wait_real() {
  return std::chrono::milliseconds(long(15'000 / clock_scale()));
}

TEST_F(Gateway_test, HandshakePortGivesUpAfterFifteenKernelSeconds) {
  qvgate::Ipc_handshake_port port;
  auto start = Clock::now();
  EXPECT_EQ(qvgate::start_core_service(port, qvgate::kCoreServices), -2);
  auto took = Clock::now() - start;
  EXPECT_GE(took, wait_real() * 9 / 10);
  EXPECT_LT(took, wait_real() * 10);
  EXPECT_EQ(w.signals(), 1u);
}

TEST_F(Gateway_test, HandshakePortTakesTheValueSentToTheMainThread) {
  qvgate::Ipc_handshake_port port;
  // Plays the message service: a value for the main thread after each signal.
  auto reporter = std::async(std::launch::async, [this] {
    const uint64_t values[] = {0, 0xAA55};
    for (size_t k = 0; k < 2; ++k) {
      if (!w.wait_signals(k + 1)) return false;
      l4_utcb()->mrs.mr[0] = values[k];
      if (l4_ipc_send(L4_BASE_THREAD_CAP, l4_utcb(), l4_msgtag(0, 1, 0, 0), watchdog()).has_error())
        return false;
    }
    return true;
  });
  EXPECT_EQ(qvgate::start_core_service(port, qvgate::kCoreServices), 0);
  ASSERT_EQ(reporter.wait_for(10s), std::future_status::ready);
  EXPECT_TRUE(reporter.get());
  EXPECT_EQ(w.signals(), 2u);
}

TEST_F(Gateway_test, NoReportWithinFifteenSecondsEndsTheStartUp) {
  gw = w.start_gateway();
  ASSERT_TRUE(w.wait_signals(1));
  ASSERT_EQ(report(65, 0), 0);
  ASSERT_TRUE(w.wait_signals(2));
  auto second = Clock::now();
  ASSERT_TRUE(mon.wait_for(0x3300000A, 1, wait_real() * 10));
  auto took = mon.last(0x3300000A)->at - second;
  EXPECT_GE(took, wait_real() * 9 / 10);
  EXPECT_EQ(mon.sequence(), (std::vector<uint32_t>{0x33000100, 0x3300000A}));
  EXPECT_EQ(w.signals(), 2u);
  EXPECT_TRUE(logged("failed to l4_ipc_wait (err=-2003)"));
}

}  // namespace
}  // namespace qvgate_ct
