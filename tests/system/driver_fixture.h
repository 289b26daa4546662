// The booted system with the test driver (tas/test_driver_cmds.h), seen
// from the normal world: sessions on the driver through the client API,
// driver commands with their Drv_param record, and DCI buffers in the
// normal world's RAM.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>

#include <drv_command.h>
#include <test_driver_cmds.h>

#include "ree_nw/ns_memory.h"
#include "zor_fixture.h"

namespace host::system_test {

// The test driver's UUID, 01020304-0506-0708-990a-0b0c0d0e0f90.
inline TEEC_UUID driver_uuid() {
  return TEEC_UUID{0x01020304, 0x0506, 0x0708, {0x99, 0x0a, 0x0b, 0x0c, 0x0d, 0x0e, 0x0f, 0x90}};
}

// What a driver command answered.
struct Drv_answer {
  TEEC_Result result = 0;
  uint32_t origin = 0;
  uint32_t status = 0;  // params[1].value.a
};

class Driver_fixture : public Zor_fixture {
 protected:
  void TearDown() override {
    close_driver();
    dci_.reset();
    Zor_fixture::TearDown();
  }

  // The normal world's session on the driver (the loader starts it).
  TEEC_Result open_driver(uint32_t *origin = nullptr) {
    const TEEC_UUID u = driver_uuid();
    uint32_t o = 0;
    const TEEC_Result r =
        TEEC_OpenSession(ctx().get(), &driver_, &u, TEEC_LOGIN_PUBLIC, nullptr, nullptr, &o);
    if (origin != nullptr) *origin = o;
    driver_open_ = r == TEEC_SUCCESS;
    return r;
  }
  void close_driver() {
    if (driver_open_) TEEC_CloseSession(&driver_);
    driver_open_ = false;
  }

  // One driver command with its record (paramTypes 0x25 unless given).
  Drv_answer command(uint32_t cmd, uint64_t addr_or_arg = 0, uint32_t size_or_cmd = 0,
                     uint32_t types = TEEC_PARAM_TYPES(TEEC_MEMREF_TEMP_INPUT, TEEC_VALUE_OUTPUT, TEEC_NONE,
                                                       TEEC_NONE),
                     size_t record_size = sizeof(drv::Drv_param)) {
    drv::Drv_param p{};
    p.addr_or_arg = addr_or_arg;
    p.size_or_cmd = size_or_cmd;
    uint8_t bytes[sizeof p + 8] = {};
    std::memcpy(bytes, &p, sizeof p);
    TEEC_Operation op = operation(types);
    op.params[0].tmpref = {bytes, record_size};
    op.params[1].value = {0x5555, 0};
    Drv_answer a;
    a.result = TEEC_InvokeCommand(&driver_, cmd, &op, &a.origin);
    a.status = op.params[1].value.a;
    return a;
  }
  Drv_answer ree_notice(uint32_t ree_cmd) { return command(drv::DRV_CMD_REE_NOTICE, 0, ree_cmd); }

  // A block of the normal world's RAM for a DCI buffer.
  const Ns_memory &dci(uint64_t size = 2 * 4096) {
    if (!dci_) {
      std::string why;
      dci_ = Ram_block::allocate(machine, Ram_block::Kind::nonsecure, size, &why);
      EXPECT_TRUE(dci_) << why;
    }
    return dci_->memory();
  }
  test_driver::Mailbox mailbox() {
    test_driver::Mailbox m{};
    std::memcpy(&m, dci().bytes, sizeof m);
    return m;
  }

 private:
  TEEC_Session driver_{};
  bool driver_open_ = false;
  std::optional<Ram_block> dci_;
};

}  // namespace host::system_test
