// The test driver's notification of the normal world when the normal
// world's agent fails it: the open or the write of the notification node
// refused gives the REE notice the driver's failure (nothing is recorded,
// no descriptor stays open), and the next notice gets through again.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>

#include <ree_agent/vfs_wire.h>

#include "driver_fixture.h"

namespace host::system_test {
namespace {

using namespace test_driver;
using ree_vfs::Opcode;

class Driver_notify_test : public Driver_fixture {
 protected:
  Normal_world_config nw_config() override {
    Normal_world_config c = Driver_fixture::nw_config();
    c.agent.fault = [this](uint32_t op) {
      uint32_t armed = op;
      return fail_op_.compare_exchange_strong(armed, 0) ? fail_result_.load() : 0;
    };
    return c;
  }
  // The agent answers the next request with `op` with `result` (one time).
  void fail_next(Opcode op, int32_t result) {
    fail_result_ = result;
    fail_op_ = static_cast<uint32_t>(op);
  }
  [[nodiscard]] bool fault_taken() const { return fail_op_.load() == 0; }

 private:
  std::atomic<uint32_t> fail_op_{0};  // 0: no fault armed
  std::atomic<int32_t> fail_result_{0};
};

TEST_F(Driver_notify_test, a_refused_open_or_write_of_the_node_is_the_notices_failure) {
  ASSERT_EQ(open_driver(), TEEC_SUCCESS) << diagnostics();
  const Ns_memory &buf = dci();
  ASSERT_EQ(command(drv::DRV_CMD_REGISTER_DCI, buf.phys, uint32_t(buf.size)).result, TEEC_SUCCESS);
  struct Case {
    const char *what;
    Opcode op;
    int32_t result;
    const char *line;  // the driver's log line
  };
  const Case cases[] = {
      {"the open refused", Opcode::open, -ENOENT,
       "failed to open file '/sys/bus/platform/devices/qvos/notify_ree_dci_handler', ret"},
      {"the write refused", Opcode::write, -EIO, "failed to notify REE dci handler"},
  };
  for (const Case &c : cases) {
    const size_t notes = nw->agent().notifications().size();
    const size_t files = nw->agent().open_files();
    const size_t lines = tap.count(c.line);
    fail_next(c.op, c.result);
    const Drv_answer a = ree_notice(REE_NOTIFY);
    EXPECT_TRUE(fault_taken()) << c.what << ": the driver did not ask the agent";
    EXPECT_EQ(a.result, TEEC_ERROR_GENERIC) << c.what;
    EXPECT_EQ(a.status, 0xFFFFFFFFu) << c.what << ": the callback passes dolk_notify_ree's -1 on";
    EXPECT_TRUE(tap.wait_count(c.line, lines + 1, 10s)) << c.what;
    EXPECT_EQ(nw->agent().notifications().size(), notes) << c.what << ": nothing reached the node";
    EXPECT_EQ(nw->agent().open_files(), files) << c.what << ": the driver closed what it opened";
    EXPECT_EQ(mailbox().last_ree, uint32_t(REE_NOTIFY)) << c.what << ": the callback ran";

    // The next notice gets through.
    const Drv_answer ok = ree_notice(REE_NOTIFY);
    EXPECT_EQ(ok.result, TEEC_SUCCESS) << c.what;
    const std::vector<std::string> n = nw->agent().notifications();
    ASSERT_EQ(n.size(), notes + 1) << c.what;
    EXPECT_EQ(n.back(), "d7") << c.what;
    EXPECT_EQ(nw->agent().open_files(), files) << c.what;
  }
  EXPECT_EQ(command(drv::DRV_CMD_FREE_DCI, buf.phys).result, TEEC_SUCCESS);
}

}  // namespace
}  // namespace host::system_test
