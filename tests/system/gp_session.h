// A session to the GlobalPlatform test TAs (gp_test_ta, gp_test_ta2) with
// their persistent-object, time and identity commands.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <gp_test_cmds.h>
#include <gp_test_sst.h>

#include "zor_fixture.h"

namespace host::system_test {

inline constexpr uint8_t kGpTest = 0xa0, kGpTest2 = 0xa1, kGpBasicC = 0xa2;

inline constexpr uint32_t kTargetDead = 0xFFFF3024, kCancel = 0xFFFF0002, kAccessDenied = 0xFFFF0001,
                          kBadParameters = 0xFFFF0006, kNotSupported = 0xFFFF000A, kItemNotFound = 0xFFFF0008,
                          kAccessConflict = 0xFFFF0003, kOverflow = 0xFFFF300F, kCorruptObject = 0xF0100001,
                          kTimeNotSet = 0xFFFF5000, kTimeNeedsReset = 0xFFFF5001;

// The TA's secure-storage directory of GP objects, as a name for the
// storage server and below the REE root of the machine's directory.
inline std::string gp_storage_dir(uint8_t ta) {
  return "gp/" + ta_hex(ta);
}
inline std::filesystem::path gp_ree_dir(const std::filesystem::path &work_dir, uint8_t ta) {
  return work_dir / "ree/data/vendor/pyx" / gp_storage_dir(ta);
}

// The TA's persistent time: the result of TEE_GetTAPersistentTime and the time.
struct Ta_time {
  uint32_t result = 0, seconds = 0, millis = 0;
};

class Gp_session : public Client_session {
 public:
  using Client_session::Client_session;

  // Creates (overwriting) a persistent data object.
  TEEC_Result store(const std::string &id, const std::string &data) {
    TEEC_Operation op =
        operation(TEEC_PARAM_TYPES(TEEC_MEMREF_TEMP_INPUT, TEEC_MEMREF_TEMP_INPUT, TEEC_NONE, TEEC_NONE));
    op.params[0].tmpref = {const_cast<char *>(id.data()), id.size()};
    op.params[1].tmpref = {const_cast<char *>(data.data()), data.size()};
    return invoke(GP_CMD_STORE, &op);
  }
  TEEC_Result load(const std::string &id, std::string &data) {
    char buf[256];
    TEEC_Operation op =
        operation(TEEC_PARAM_TYPES(TEEC_MEMREF_TEMP_INPUT, TEEC_MEMREF_TEMP_OUTPUT, TEEC_NONE, TEEC_NONE));
    op.params[0].tmpref = {const_cast<char *>(id.data()), id.size()};
    op.params[1].tmpref = {buf, sizeof buf};
    const TEEC_Result r = invoke(GP_CMD_LOAD, &op);
    data.assign(buf, r == TEEC_SUCCESS ? op.params[1].tmpref.size : 0);
    return r;
  }
  TEEC_Result remove(const std::string &id) {
    TEEC_Operation op = operation(TEEC_PARAM_TYPES(TEEC_MEMREF_TEMP_INPUT, TEEC_NONE, TEEC_NONE, TEEC_NONE));
    op.params[0].tmpref = {const_cast<char *>(id.data()), id.size()};
    return invoke(GP_CMD_REMOVE, &op);
  }
  // How many objects an enumerator of the TA's storage sees.
  uint32_t count() {
    TEEC_Operation op = operation(TEEC_PARAM_TYPES(TEEC_VALUE_OUTPUT, TEEC_NONE, TEEC_NONE, TEEC_NONE));
    EXPECT_EQ(invoke(GP_CMD_COUNT, &op), TEEC_SUCCESS);
    return op.params[0].value.a;
  }

  Ta_time ta_time() {
    TEEC_Operation op =
        operation(TEEC_PARAM_TYPES(TEEC_VALUE_OUTPUT, TEEC_VALUE_OUTPUT, TEEC_NONE, TEEC_NONE));
    EXPECT_EQ(invoke(GP_CMD_GET_TA_TIME, &op), TEEC_SUCCESS);
    return {op.params[0].value.a, op.params[1].value.a, op.params[1].value.b};
  }
  TEEC_Result set_ta_time(uint32_t seconds, uint32_t millis) {
    TEEC_Operation op = operation(TEEC_PARAM_TYPES(TEEC_VALUE_INPUT, TEEC_NONE, TEEC_NONE, TEEC_NONE));
    op.params[0].value = {seconds, millis};
    return invoke(GP_CMD_SET_TA_TIME, &op);
  }

  // gpd.tee.deviceID (16 bytes), or nothing when the property fails.
  std::vector<uint8_t> device_id() {
    std::vector<uint8_t> id(16);
    TEEC_Operation op = operation(TEEC_PARAM_TYPES(TEEC_MEMREF_TEMP_OUTPUT, TEEC_NONE, TEEC_NONE, TEEC_NONE));
    op.params[0].tmpref = {id.data(), id.size()};
    if (invoke(GP_CMD_DEVICE_ID, &op) != TEEC_SUCCESS) return {};
    return id;
  }
  // The unique id as the storage library's device information gives it in
  // the TA, or nothing when it fails.
  std::vector<uint8_t> device_info_id() {
    std::vector<uint8_t> id(64);
    TEEC_Operation op =
        operation(TEEC_PARAM_TYPES(TEEC_MEMREF_TEMP_OUTPUT, TEEC_VALUE_OUTPUT, TEEC_NONE, TEEC_NONE));
    op.params[0].tmpref = {id.data(), id.size()};
    if (invoke(GP_CMD_DEVICE_INFO, &op) != TEEC_SUCCESS || op.params[1].value.a != 0) return {};
    id.resize(op.params[0].tmpref.size);
    return id;
  }
};

}  // namespace host::system_test
