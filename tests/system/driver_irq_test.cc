// The test driver's interrupt through the whole system: the driver requests
// its line through the platform's interrupt controller and libirq, the
// gateway's interrupt-state service has the monitor route it to the secure
// side, a device raises the line, the handler runs in the driver's process
// and the driver's wait returns; the line goes back to the normal world
// when the driver frees it.
#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include <host_monitor/smc_ids.h>

#include "driver_fixture.h"

namespace host::system_test {
namespace {

using namespace test_driver;

constexpr unsigned kLine = 77;  // a device line, not the notification interrupt

class Driver_irq_test : public Driver_fixture {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(Driver_fixture::SetUp());
    ASSERT_EQ(open_driver(), TEEC_SUCCESS) << diagnostics();
    const Ns_memory &buf = dci();
    ASSERT_EQ(command(drv::DRV_CMD_REGISTER_DCI, buf.phys, uint32_t(buf.size)).result, TEEC_SUCCESS);
  }
  void TearDown() override {
    if (!HasFatalFailure()) (void)ioctl(IOCTL_FREE_IRQ, kLine);
    Driver_fixture::TearDown();
  }
  Drv_answer ioctl(uint32_t cmd, uint64_t arg = 0) { return command(drv::DRV_CMD_IOCTL, arg, cmd); }
  Drv_answer request(uint32_t timeout_ms) {
    return ioctl(IOCTL_REQUEST_IRQ, uint64_t{timeout_ms} << 32 | kLine);
  }
  // The handler's count as the driver reports it in the DCI buffer.
  uint32_t handled() {
    EXPECT_EQ(ree_notice(REE_PROBE_DCI).result, TEEC_SUCCESS);
    return mailbox().irq_handled;
  }
  bool wait_handled(uint32_t n) {
    const auto end = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < end) {
      if (handled() >= n) return true;
      std::this_thread::sleep_for(5ms);
    }
    return false;
  }
};

TEST_F(Driver_irq_test, the_line_reaches_the_driver_only_while_it_owns_it) {
  // Before the request the line is the normal world's.
  EXPECT_EQ(nw->raise_device_irq(kLine), Irq_delivery::normal);
  EXPECT_EQ(nw->normal_world_irqs(kLine), 1u);
  EXPECT_EQ(ioctl(IOCTL_WAIT_IRQ).status, uint32_t(-3)) << "no interrupt requested yet";

  const size_t fiqs = fids({smc::kSetFiq}).size();
  Drv_answer a = request(5000);
  ASSERT_EQ(a.result, TEEC_SUCCESS) << diagnostics();
  // The gateway's interrupt-state service had the monitor route it.
  EXPECT_EQ(fids({smc::kSetFiq}).size(), fiqs + 1);
  Seen_routing r = routing(*nw, kLine);
  EXPECT_TRUE(r.to_secure);
  EXPECT_EQ(r.argument, kIrqStateArg);

  // The driver waits on its main thread; the device raises the line.
  auto wait = std::async(std::launch::async, [this] { return ioctl(IOCTL_WAIT_IRQ); });
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(wait.wait_for(0ms), std::future_status::timeout) << "the driver waits for its interrupt";
  EXPECT_EQ(nw->raise_device_irq(kLine), Irq_delivery::secure);
  ASSERT_EQ(wait.wait_for(20s), std::future_status::ready);
  a = wait.get();
  EXPECT_EQ(a.result, TEEC_SUCCESS);
  EXPECT_EQ(a.status, 0u);
  EXPECT_EQ(handled(), 1u) << "the handler ran in the driver";
  EXPECT_EQ(nw->normal_world_irqs(kLine), 1u) << "the normal world did not see it";

  // Freed: routed back, and raises are the normal world's again.
  ASSERT_EQ(ioctl(IOCTL_FREE_IRQ, kLine).result, TEEC_SUCCESS);
  r = routing(*nw, kLine);
  EXPECT_FALSE(r.to_secure);
  EXPECT_EQ(r.argument, 0xffu);
  EXPECT_EQ(nw->raise_device_irq(kLine), Irq_delivery::normal);
  EXPECT_EQ(nw->normal_world_irqs(kLine), 2u);
  EXPECT_EQ(handled(), 1u);
  a = ioctl(IOCTL_WAIT_IRQ);
  EXPECT_EQ(a.result, TEEC_ERROR_GENERIC);
  EXPECT_EQ(int32_t(a.status), -3);
}

TEST_F(Driver_irq_test, a_wait_times_out_with_minus_2) {
  ASSERT_EQ(request(200).result, TEEC_SUCCESS) << diagnostics();
  const auto t0 = std::chrono::steady_clock::now();
  Drv_answer a = ioctl(IOCTL_WAIT_IRQ);
  EXPECT_GE(std::chrono::steady_clock::now() - t0, 190ms);
  EXPECT_EQ(a.result, TEEC_ERROR_GENERIC);
  EXPECT_EQ(int32_t(a.status), -2);

  // A handler that fails signals nothing: the wait times out as well.
  ASSERT_EQ(ioctl(IOCTL_HANDLER_FAILS, 1).result, TEEC_SUCCESS);
  EXPECT_EQ(nw->raise_device_irq(kLine), Irq_delivery::secure);
  ASSERT_TRUE(wait_handled(1));
  a = ioctl(IOCTL_WAIT_IRQ);
  EXPECT_EQ(int32_t(a.status), -2);
  ASSERT_EQ(ioctl(IOCTL_HANDLER_FAILS, 0).result, TEEC_SUCCESS);
  // An interrupt handled before the wait ends it at once.
  EXPECT_EQ(nw->raise_device_irq(kLine), Irq_delivery::secure);
  ASSERT_TRUE(wait_handled(2));
  a = ioctl(IOCTL_WAIT_IRQ);
  EXPECT_EQ(a.result, TEEC_SUCCESS);
}

TEST_F(Driver_irq_test, freeing_the_interrupt_gives_its_kernel_objects_back) {
  const size_t irqs = machine.kernel().stats().irqs;
  for (int round = 0; round < 3; ++round) {
    ASSERT_EQ(request(100).result, TEEC_SUCCESS) << round;
    EXPECT_EQ(machine.kernel().stats().irqs, irqs + 1) << round;
    ASSERT_EQ(ioctl(IOCTL_FREE_IRQ, kLine).result, TEEC_SUCCESS);
    EXPECT_FALSE(routing(*nw, kLine).to_secure);
  }
  const auto end = std::chrono::steady_clock::now() + 10s;
  while (machine.kernel().stats().irqs != irqs && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(5ms);
  EXPECT_EQ(machine.kernel().stats().irqs, irqs);
}

}  // namespace
}  // namespace host::system_test
