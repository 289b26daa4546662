// TAs on the test driver: a TA opens a driver session (the driver fetches
// the TA's "ta_service" gate through "ta_manager" and its user-map
// dataspace), the driver maps the TA's buffer and writes into it, the close
// detaches the mapping; another TA cannot name that TA's memory; the driver
// finds itself and probes the loader's services; device and contiguous
// memory reach the machine.
#include <gtest/gtest.h>

#include <cstring>

#include <test_drv_client_cmds.h>

#include "driver_fixture.h"

namespace host::system_test {
namespace {

using namespace test_driver;
namespace dc = test_drv_client;

enum Drv_client : uint8_t { kDrvClient = 0x91, kDrvClient2 = 0x92 };

TEEC_UUID drv_client_uuid(uint8_t last) {
  return TEEC_UUID{0x01020304, 0x0506, 0x0708, {0x99, 0x0a, 0x0b, 0x0c, 0x0d, 0x0e, 0x0f, last}};
}
// A UUID as a TEE_UUID in memory (little-endian fields).
std::array<uint8_t, 16> native(const TEEC_UUID &u) {
  std::array<uint8_t, 16> b{};
  std::memcpy(b.data(), &u.timeLow, 4);
  std::memcpy(b.data() + 4, &u.timeMid, 2);
  std::memcpy(b.data() + 6, &u.timeHiAndVersion, 2);
  std::memcpy(b.data() + 8, u.clockSeqAndNode, 8);
  return b;
}

// A normal-world session on one of the client TAs.
class Drv_client_session {
 public:
  Drv_client_session(Client_context &c, uint8_t which) : c_(c) {
    const TEEC_UUID u = drv_client_uuid(which);
    uint32_t o = 0;
    opened = TEEC_OpenSession(c_.get(), &s_, &u, TEEC_LOGIN_PUBLIC, nullptr, nullptr, &o);
  }
  ~Drv_client_session() {
    if (opened == TEEC_SUCCESS) TEEC_CloseSession(&s_);
  }
  Drv_client_session(const Drv_client_session &) = delete;
  Drv_client_session &operator=(const Drv_client_session &) = delete;

  TEEC_Result invoke(uint32_t cmd, TEEC_Operation &op) { return TEEC_InvokeCommand(&s_, cmd, &op, nullptr); }

  // CMD_OPEN naming `uuid` (null: the TA itself): {open result, status},
  // {command 4 result, status}.
  std::pair<TEEC_Value, TEEC_Value> open_driver(const std::array<uint8_t, 16> *uuid = nullptr) {
    TEEC_Operation op =
        operation(TEEC_PARAM_TYPES(TEEC_MEMREF_TEMP_INPUT, TEEC_NONE, TEEC_VALUE_OUTPUT, TEEC_VALUE_OUTPUT));
    uint8_t none = 0;
    op.params[0].tmpref = uuid != nullptr ? TEEC_TempMemoryReference{const_cast<uint8_t *>(uuid->data()), 16}
                                          : TEEC_TempMemoryReference{&none, 0};
    EXPECT_EQ(invoke(dc::CMD_OPEN, op), TEEC_SUCCESS);
    return {op.params[3].value, op.params[2].value};
  }
  // A command with p1 (and p2) value outputs only.
  std::pair<TEEC_Value, TEEC_Value> outputs(uint32_t cmd, bool p2 = false) {
    TEEC_Operation op = operation(
        TEEC_PARAM_TYPES(TEEC_NONE, TEEC_VALUE_OUTPUT, p2 ? TEEC_VALUE_OUTPUT : TEEC_NONE, TEEC_NONE));
    EXPECT_EQ(invoke(cmd, op), TEEC_SUCCESS) << cmd;
    return {op.params[1].value, op.params[2].value};
  }
  std::pair<TEEC_Value, TEEC_Value> fill(uint8_t byte, bool keep) {
    TEEC_Operation op =
        operation(TEEC_PARAM_TYPES(TEEC_VALUE_INPUT, TEEC_VALUE_OUTPUT, TEEC_VALUE_OUTPUT, TEEC_NONE));
    op.params[0].value = {byte, keep ? 1u : 0u};
    EXPECT_EQ(invoke(dc::CMD_FILL, op), TEEC_SUCCESS);
    return {op.params[1].value, op.params[2].value};
  }
  TEEC_Value probe_service(const std::array<uint8_t, 16> &uuid) {
    TEEC_Operation op =
        operation(TEEC_PARAM_TYPES(TEEC_MEMREF_TEMP_INPUT, TEEC_VALUE_OUTPUT, TEEC_NONE, TEEC_NONE));
    op.params[0].tmpref = {const_cast<uint8_t *>(uuid.data()), 16};
    EXPECT_EQ(invoke(dc::CMD_PROBE_SERVICE, op), TEEC_SUCCESS);
    return op.params[1].value;
  }

  TEEC_Result opened = TEEC_ERROR_GENERIC;

 private:
  Client_context &c_;
  TEEC_Session s_{};
};

class Driver_ta_test : public Driver_fixture {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(Driver_fixture::SetUp());
    // The normal world's own session keeps the driver running between the
    // TAs' sessions.
    ASSERT_EQ(open_driver(), TEEC_SUCCESS) << diagnostics();
  }
};

TEST_F(Driver_ta_test, the_driver_writes_into_the_tas_buffer_until_the_session_closes) {
  Drv_client_session c(ctx(), kDrvClient);
  ASSERT_EQ(c.opened, TEEC_SUCCESS) << diagnostics();
  auto [open, cmd4] = c.open_driver();
  ASSERT_EQ(open.a, TEEC_SUCCESS) << diagnostics();
  EXPECT_EQ(open.b, 0u) << "the open's status";
  EXPECT_EQ(cmd4.a, TEEC_SUCCESS) << "command 4 from the session's own client";

  auto [io, seen] = c.fill(0xab, true);
  EXPECT_EQ(io.a, TEEC_SUCCESS) << diagnostics();
  EXPECT_EQ(io.b, 0u);
  EXPECT_EQ(seen.a, dc::kFillSize) << "the TA sees every byte the driver wrote";
  EXPECT_EQ(seen.b, dc::kFillSize);
  EXPECT_EQ(c.outputs(dc::CMD_QUERY_LAST).first.b, 1u) << "the kept mapping is attached";
  auto [sio, session] = c.outputs(dc::CMD_SESSION, true);
  EXPECT_EQ(sio.a, TEEC_SUCCESS);
  EXPECT_NE(session.a, 0u) << "a TA's session is no normal-world session";
  EXPECT_EQ(session.b, 1u) << "and it is the current one";

  // The test driver has no close_session callback; the session closes all the same.
  auto [close, unused] = c.outputs(dc::CMD_CLOSE);
  EXPECT_EQ(close.a, drv::kTeeErrorNotImplemented);
  (void)unused;
  // A new session finds the old mapping detached.
  std::tie(open, cmd4) = c.open_driver();
  ASSERT_EQ(open.a, TEEC_SUCCESS);
  EXPECT_EQ(c.outputs(dc::CMD_QUERY_LAST).first.b, 0u) << "the close detached what the session mapped";
  // A fill that unmaps at once works as well.
  std::tie(io, seen) = c.fill(0x3c, false);
  EXPECT_EQ(io.a, TEEC_SUCCESS);
  EXPECT_EQ(seen.a, dc::kFillSize);
  EXPECT_EQ(c.outputs(dc::CMD_IOCTL_UNKNOWN).first.a, TEEC_ERROR_GENERIC);
  (void)c.outputs(dc::CMD_CLOSE);
}

TEST_F(Driver_ta_test, another_tas_memory_cannot_be_named) {
  Drv_client_session c1(ctx(), kDrvClient);
  Drv_client_session c2(ctx(), kDrvClient2);
  ASSERT_EQ(c1.opened, TEEC_SUCCESS) << diagnostics();
  ASSERT_EQ(c2.opened, TEEC_SUCCESS) << diagnostics();
  // A TA that holds no bridge to the driver: the loader refuses its
  // ta_service, the open fails with 1 and leaves no session.
  const std::array<uint8_t, 16> first = native(drv_client_uuid(kDrvClient));
  auto [open, cmd4] = c2.open_driver(&first);
  EXPECT_EQ(open.a, 1u) << "not a GlobalPlatform code, as the driver protocol has it";
  EXPECT_EQ(open.b, drv::kStatusRefused);
  const std::array<uint8_t, 16> unknown = native(ta_uuid(kNoSuchTa));
  std::tie(open, cmd4) = c2.open_driver(&unknown);
  EXPECT_EQ(open.a, 1u) << "a TA the loader does not know";

  // The first TA opens its own session; the second names it.
  std::tie(open, cmd4) = c1.open_driver();
  ASSERT_EQ(open.a, TEEC_SUCCESS) << diagnostics();
  std::tie(open, cmd4) = c2.open_driver(&first);
  ASSERT_EQ(open.a, TEEC_SUCCESS) << "the loader hands out the first TA's gate";
  EXPECT_EQ(cmd4.a, TEEC_ERROR_BAD_PARAMETERS) << "but the driver takes commands only from it";
  EXPECT_EQ(cmd4.b, drv::kStatusRefused);
  auto [io, seen] = c2.fill(0x77, true);
  EXPECT_EQ(io.a, TEEC_ERROR_BAD_PARAMETERS);
  EXPECT_EQ(io.b, drv::kStatusRefused);
  EXPECT_EQ(seen.a, 0u) << "nothing written";
  // The first TA's own session goes on.
  std::tie(io, seen) = c1.fill(0x11, false);
  EXPECT_EQ(io.a, TEEC_SUCCESS);
  EXPECT_EQ(seen.a, dc::kFillSize);
  (void)c2.outputs(dc::CMD_CLOSE);
  (void)c1.outputs(dc::CMD_CLOSE);
}

TEST_F(Driver_ta_test, the_driver_finds_itself_and_the_ta_services_of_its_clients_only) {
  Drv_client_session c(ctx(), kDrvClient);
  Drv_client_session other(ctx(), kDrvClient2);  // runs, without a driver session
  ASSERT_EQ(c.opened, TEEC_SUCCESS) << diagnostics();
  ASSERT_EQ(other.opened, TEEC_SUCCESS) << diagnostics();
  ASSERT_EQ(c.open_driver().first.a, TEEC_SUCCESS) << diagnostics();

  struct Find {
    uint32_t id;
    int32_t label;
  };
  for (Find f : {Find{kConfigTaId, 0}, Find{kModuleDriverId, -2}, Find{0x999, -2}}) {
    uint8_t uuid[16] = {};
    TEEC_Operation op =
        operation(TEEC_PARAM_TYPES(TEEC_VALUE_INPUT, TEEC_VALUE_OUTPUT, TEEC_MEMREF_TEMP_OUTPUT, TEEC_NONE));
    op.params[0].value = {f.id, 0};
    op.params[2].tmpref = {uuid, sizeof uuid};
    ASSERT_EQ(c.invoke(dc::CMD_FIND_DRIVER, op), TEEC_SUCCESS);
    EXPECT_EQ(op.params[1].value.a, TEEC_SUCCESS) << f.id;
    EXPECT_EQ(int32_t(op.params[1].value.b), f.label) << "FIND_DRIVER of " << f.id;
    if (f.label == 0) {
      EXPECT_EQ(0, std::memcmp(uuid, native(driver_uuid()).data(), 16)) << "the running driver's own UUID";
    }
  }

  EXPECT_EQ(int32_t(c.probe_service(native(drv_client_uuid(kDrvClient))).b), 0) << "its client";
  EXPECT_EQ(int32_t(c.probe_service(native(drv_client_uuid(kDrvClient2))).b), -2)
      << "a running TA without a bridge to the driver";
  EXPECT_EQ(int32_t(c.probe_service(native(ta_uuid(kTestZor))).b), -2) << "a TA that does not run";
  (void)c.outputs(dc::CMD_CLOSE);
}

TEST_F(Driver_ta_test, device_and_contiguous_memory_are_the_machines) {
  Drv_client_session c(ctx(), kDrvClient);
  ASSERT_EQ(c.opened, TEEC_SUCCESS) << diagnostics();
  ASSERT_EQ(c.open_driver().first.a, TEEC_SUCCESS) << diagnostics();

  // A device register in an I/O range of the machine's physical map.
  const auto io = machine.memory().phys_map().of_kind(memory::Kind::io);
  ASSERT_FALSE(io.empty());
  const uint64_t reg = machine.memory().phys_map().ram_to_phys(io[0].ram_offset) + 0x100;
  uint8_t *device = machine.memory().bytes(reg, 8);
  const uint32_t before = 0x12345678, written = 0xcafef00d;
  std::memcpy(device, &before, 4);
  TEEC_Operation op =
      operation(TEEC_PARAM_TYPES(TEEC_VALUE_INPUT, TEEC_VALUE_INPUT, TEEC_VALUE_OUTPUT, TEEC_NONE));
  op.params[0].value = {uint32_t(reg), uint32_t(reg >> 32)};
  op.params[1].value = {written, 0};
  ASSERT_EQ(c.invoke(dc::CMD_IOMEM, op), TEEC_SUCCESS);
  EXPECT_EQ(op.params[2].value.a, TEEC_SUCCESS) << diagnostics();
  EXPECT_EQ(op.params[2].value.b, before) << "the driver read the device";
  uint32_t now = 0;
  std::memcpy(&now, device, 4);
  EXPECT_EQ(now, written) << "and wrote it";

  // Contiguous memory: the physical address the driver got holds its bytes.
  op = operation(TEEC_PARAM_TYPES(TEEC_VALUE_INPUT, TEEC_VALUE_OUTPUT, TEEC_VALUE_OUTPUT, TEEC_NONE));
  op.params[0].value = {5000, 0x5c};
  ASSERT_EQ(c.invoke(dc::CMD_CONTIG, op), TEEC_SUCCESS);
  ASSERT_EQ(op.params[1].value.a, TEEC_SUCCESS) << diagnostics();
  const uint64_t pa = uint64_t(op.params[2].value.b) << 32 | op.params[2].value.a;
  const uint8_t *ram = machine.memory().bytes(pa, 5000);
  ASSERT_NE(ram, nullptr) << std::hex << pa;
  size_t same = 0;
  for (size_t i = 0; i < 5000; ++i)
    same += ram[i] == 0x5c;
  EXPECT_EQ(same, 5000u);
  EXPECT_EQ(c.outputs(dc::CMD_CONTIG_FREE).first.a, TEEC_SUCCESS);
  (void)c.outputs(dc::CMD_CLOSE);
}

}  // namespace
}  // namespace host::system_test
