// The test driver from the normal world's point of view: the open that
// starts it without calling it, its driver id, a DCI buffer in the normal
// world's RAM registered and freed, REE notices and the notification of the
// normal world through its agent.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "driver_fixture.h"

namespace host::system_test {
namespace {

using namespace test_driver;

class Driver_test : public Driver_fixture {};

TEST_F(Driver_test, the_normal_world_opens_the_driver_without_calling_it) {
  const size_t before = processes();
  uint32_t origin = 99;
  ASSERT_EQ(open_driver(&origin), TEEC_SUCCESS) << diagnostics();
  EXPECT_EQ(origin, 0u) << "the loader answers for the driver";
  EXPECT_EQ(processes(), before + 1) << "the driver runs in a task of its own";
  EXPECT_TRUE(tap.wait_count("Init Driver: driver_id 0xd7 driver_name 'test_driver'", 1, 10s));
  EXPECT_EQ(tap.count("bad parameter type"), 0u) << "no session entry point ran";
  close_driver();
  EXPECT_TRUE(wait_processes(before)) << "the last session's close ends the driver";
}

TEST_F(Driver_test, command_0_answers_the_images_driver_id) {
  ASSERT_EQ(open_driver(), TEEC_SUCCESS) << diagnostics();
  const Drv_answer a = command(drv::DRV_CMD_GET_DRIVER_ID);
  EXPECT_EQ(a.result, TEEC_SUCCESS);
  EXPECT_EQ(a.origin, TEEC_ORIGIN_TRUSTED_APP);
  EXPECT_EQ(a.status, kConfigTaId) << "the configuration's ta_id, not the record's driver id";
}

TEST_F(Driver_test, a_dci_buffer_is_registered_shared_and_freed) {
  ASSERT_EQ(open_driver(), TEEC_SUCCESS) << diagnostics();
  const Ns_memory &buf = dci();
  // Before registration the driver gets a null buffer.
  Drv_answer a = ree_notice(REE_PROBE_DCI);
  EXPECT_EQ(a.result, TEEC_ERROR_GENERIC);
  EXPECT_EQ(a.status, uint32_t(kNullDci));

  a = command(drv::DRV_CMD_REGISTER_DCI, buf.phys, uint32_t(buf.size));
  ASSERT_EQ(a.result, TEEC_SUCCESS) << diagnostics();
  EXPECT_EQ(a.status, 0u);
  a = ree_notice(REE_PROBE_DCI);
  EXPECT_EQ(a.result, TEEC_SUCCESS);
  EXPECT_EQ(mailbox().magic, kMailboxMagic) << "the driver wrote into the normal world's memory";
  EXPECT_EQ(mailbox().last_ree, uint32_t(REE_PROBE_DCI));

  // A second registration needs a free first.
  a = command(drv::DRV_CMD_REGISTER_DCI, buf.phys, uint32_t(buf.size));
  EXPECT_EQ(a.result, drv::kTeeErrorBadState);
  EXPECT_EQ(a.status, drv::kStatusRefused);
  // A free with another address keeps the registration.
  a = command(drv::DRV_CMD_FREE_DCI, buf.phys + 4096);
  EXPECT_EQ(a.result, TEEC_ERROR_BAD_PARAMETERS);
  EXPECT_EQ(a.status, drv::kStatusRefused);
  std::memset(buf.bytes, 0, 16);
  EXPECT_EQ(ree_notice(REE_PROBE_DCI).result, TEEC_SUCCESS);
  EXPECT_EQ(mailbox().magic, kMailboxMagic);

  a = command(drv::DRV_CMD_FREE_DCI, buf.phys);
  EXPECT_EQ(a.result, TEEC_SUCCESS);
  EXPECT_EQ(a.status, 0u);
  a = command(drv::DRV_CMD_FREE_DCI, buf.phys);
  EXPECT_EQ(a.result, drv::kTeeErrorBadState);
  EXPECT_EQ(ree_notice(REE_PROBE_DCI).status, uint32_t(kNullDci)) << "gone again";
  // Registered once more after the free.
  EXPECT_EQ(command(drv::DRV_CMD_REGISTER_DCI, buf.phys, uint32_t(buf.size)).result, TEEC_SUCCESS);
  EXPECT_EQ(command(drv::DRV_CMD_FREE_DCI, buf.phys).result, TEEC_SUCCESS);
}

TEST_F(Driver_test, a_notice_makes_the_driver_notify_the_normal_world_with_its_id_in_hex) {
  ASSERT_EQ(open_driver(), TEEC_SUCCESS) << diagnostics();
  const Ns_memory &buf = dci();
  ASSERT_EQ(command(drv::DRV_CMD_REGISTER_DCI, buf.phys, uint32_t(buf.size)).result, TEEC_SUCCESS);
  const size_t before = nw->agent().notifications().size();
  const Drv_answer a = ree_notice(REE_NOTIFY);
  ASSERT_EQ(a.result, TEEC_SUCCESS) << diagnostics();
  const std::vector<std::string> n = nw->agent().notifications();
  ASSERT_EQ(n.size(), before + 1);
  EXPECT_EQ(n.back(), "d7") << "the record's driver id, lower-case hex, nothing else";
  EXPECT_EQ(mailbox().last_ree, uint32_t(REE_NOTIFY));
  EXPECT_EQ(command(drv::DRV_CMD_FREE_DCI, buf.phys).result, TEEC_SUCCESS);
}

TEST_F(Driver_test, callbacks_that_fail_or_are_missing_give_their_results) {
  ASSERT_EQ(open_driver(), TEEC_SUCCESS) << diagnostics();
  Drv_answer a = ree_notice(REE_FAIL);
  EXPECT_EQ(a.result, TEEC_ERROR_GENERIC);
  EXPECT_EQ(int32_t(a.status), kReeFail);
  // The test driver has no close_session callback.
  a = command(drv::DRV_CMD_CLOSE);
  EXPECT_EQ(a.result, drv::kTeeErrorNotImplemented);
  EXPECT_EQ(a.status, drv::kStatusRefused);
}

TEST_F(Driver_test, malformed_commands_are_refused_before_the_driver) {
  ASSERT_EQ(open_driver(), TEEC_SUCCESS) << diagnostics();
  struct Case {
    const char *what;
    uint32_t cmd;
    uint32_t types;
    size_t size;
    TEEC_Result want;
  };
  const uint32_t good = TEEC_PARAM_TYPES(TEEC_MEMREF_TEMP_INPUT, TEEC_VALUE_OUTPUT, TEEC_NONE, TEEC_NONE);
  const Case cases[] = {
      {"paramTypes 0x15", drv::DRV_CMD_REE_NOTICE,
       TEEC_PARAM_TYPES(TEEC_MEMREF_TEMP_INPUT, TEEC_VALUE_INPUT, TEEC_NONE, TEEC_NONE), 24,
       TEEC_ERROR_BAD_PARAMETERS},
      {"a short record", drv::DRV_CMD_REE_NOTICE, good, 16, TEEC_ERROR_BAD_PARAMETERS},
      {"a long record", drv::DRV_CMD_REE_NOTICE, good, 32, TEEC_ERROR_BAD_PARAMETERS},
      {"command 7", 7, good, 24, TEEC_ERROR_NOT_SUPPORTED},
  };
  for (const Case &c : cases) {
    const Drv_answer a = command(c.cmd, 0, REE_PROBE_DCI, c.types, c.size);
    EXPECT_EQ(a.result, c.want) << c.what;
    // With parameter 1 a value input the status does not come back.
    EXPECT_EQ(a.status, c.types == good ? drv::kStatusRefused : 0x5555u) << c.what;
  }
  EXPECT_EQ(ree_notice(REE_PROBE_DCI).status, uint32_t(kNullDci)) << "the driver goes on";
}

}  // namespace
}  // namespace host::system_test
