// The GlobalPlatform internal API in booted TAs, driven from the normal
// world: a TA in plain C, memory, clocks, waits and their cancellation,
// properties, panics, transient objects and key generation, and
// persistent objects where the build has secure storage.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <gp_test_cmds.h>

#include "zor_fixture.h"

namespace host::system_test {
namespace {

constexpr uint8_t kGpTest = 0xa0, kGpTest2 = 0xa1, kGpBasicC = 0xa2;

constexpr uint32_t kTargetDead = 0xFFFF3024, kCancel = 0xFFFF0002, kAccessDenied = 0xFFFF0001,
                   kBadParameters = 0xFFFF0006, kNotSupported = 0xFFFF000A, kItemNotFound = 0xFFFF0008,
                   kStorageNotAvailable = 0xF0100003;

// The TA's UUID in the TEE_UUID layout (native byte order fields).
std::string uuid_bytes(uint8_t last) {
  const TEEC_UUID u = ta_uuid(last);
  return std::string(reinterpret_cast<const char *>(&u), 16);
}

using Gp_test = Zor_fixture;

TEST_F(Gp_test, a_ta_written_in_c_runs_its_commands) {
  Client_session s(ctx());
  ASSERT_EQ(s.open(kGpBasicC), TEEC_SUCCESS) << diagnostics();
  char buf[32] = {};
  TEEC_Operation op = operation(TEEC_PARAM_TYPES(TEEC_MEMREF_TEMP_OUTPUT, TEEC_NONE, TEEC_NONE, TEEC_NONE));
  op.params[0].tmpref = {buf, sizeof buf};
  ASSERT_EQ(s.invoke(GP_BASIC_CMD_HELLO, &op), TEEC_SUCCESS);
  EXPECT_EQ(std::string(buf), GP_BASIC_HELLO);
  EXPECT_EQ(op.params[0].tmpref.size, sizeof GP_BASIC_HELLO);

  op = operation(TEEC_PARAM_TYPES(TEEC_VALUE_INPUT, TEEC_VALUE_OUTPUT, TEEC_NONE, TEEC_NONE));
  op.params[0].value = {40, 2};
  ASSERT_EQ(s.invoke(GP_BASIC_CMD_SUM, &op), TEEC_SUCCESS);
  EXPECT_EQ(op.params[1].value.a, 42u);
  EXPECT_EQ(op.params[1].value.b, 0u);

  op = operation(TEEC_PARAM_TYPES(TEEC_MEMREF_TEMP_OUTPUT, TEEC_NONE, TEEC_NONE, TEEC_NONE));
  op.params[0].tmpref = {buf, 16};
  ASSERT_EQ(s.invoke(GP_BASIC_CMD_UUID, &op), TEEC_SUCCESS);
  EXPECT_EQ(std::string(buf, 16), uuid_bytes(kGpBasicC));
}

TEST_F(Gp_test, memory_functions_and_access_rights) {
  Client_session s(ctx());
  ASSERT_EQ(s.open(kGpTest), TEEC_SUCCESS) << diagnostics();
  TEEC_Operation op = operation(TEEC_PARAM_TYPES(TEEC_VALUE_OUTPUT, TEEC_NONE, TEEC_NONE, TEEC_NONE));
  ASSERT_EQ(s.invoke(GP_CMD_MEMORY, &op), TEEC_SUCCESS);
  EXPECT_EQ(op.params[0].value.a, 0u) << "first failing check";

  char buf[64] = "parameter buffer";
  op = operation(
      TEEC_PARAM_TYPES(TEEC_MEMREF_TEMP_INOUT, TEEC_VALUE_OUTPUT, TEEC_VALUE_OUTPUT, TEEC_VALUE_OUTPUT));
  op.params[0].tmpref = {buf, sizeof buf};
  ASSERT_EQ(s.invoke(GP_CMD_ACCESS_RIGHTS, &op), TEEC_SUCCESS);
  EXPECT_EQ(op.params[1].value.a, 0u) << "the parameter buffer is the TA's to read and write";
  EXPECT_EQ(op.params[1].value.b, 0u) << "its own stack";
  EXPECT_EQ(op.params[2].value.a, kAccessDenied) << "a constant is not writable";
  EXPECT_EQ(op.params[2].value.b, kAccessDenied) << "address 0";
  EXPECT_EQ(op.params[3].value.a, kAccessDenied) << "past the top of the address space";
}

TEST_F(Gp_test, system_time_runs_from_the_start_and_ree_time_is_the_normal_worlds_clock) {
  Client_session s(ctx());
  ASSERT_EQ(s.open(kGpTest), TEEC_SUCCESS) << diagnostics();
  TEEC_Operation a = operation(TEEC_PARAM_TYPES(TEEC_VALUE_OUTPUT, TEEC_NONE, TEEC_NONE, TEEC_NONE)), b = a;
  ASSERT_EQ(s.invoke(GP_CMD_SYSTEM_TIME, &a), TEEC_SUCCESS);
  ASSERT_EQ(s.invoke(GP_CMD_SYSTEM_TIME, &b), TEEC_SUCCESS);
  const uint64_t ma = uint64_t(a.params[0].value.a) * 1000 + a.params[0].value.b;
  const uint64_t mb = uint64_t(b.params[0].value.a) * 1000 + b.params[0].value.b;
  EXPECT_LE(ma, mb);
  EXPECT_LT(a.params[0].value.b, 1000u);
  EXPECT_LT(ma, 600'000u) << "counted from the TA's start";

  TEEC_Operation r = operation(TEEC_PARAM_TYPES(TEEC_VALUE_OUTPUT, TEEC_NONE, TEEC_NONE, TEEC_NONE));
  const std::time_t before = std::time(nullptr);
  ASSERT_EQ(s.invoke(GP_CMD_REE_TIME, &r), TEEC_SUCCESS) << diagnostics();
  const std::time_t after = std::time(nullptr);
  EXPECT_GE(r.params[0].value.a + 1, uint32_t(before));
  EXPECT_LE(r.params[0].value.a, uint32_t(after) + 1);
  EXPECT_LT(r.params[0].value.b, 1000u);
}

TEST_F(Gp_test, wait_sleeps_and_a_cancellation_ends_it_early) {
  Client_session s(ctx());
  ASSERT_EQ(s.open(kGpTest), TEEC_SUCCESS) << diagnostics();
  TEEC_Operation op = operation(TEEC_PARAM_TYPES(TEEC_VALUE_INPUT, TEEC_VALUE_OUTPUT, TEEC_NONE, TEEC_NONE));
  op.params[0].value = {150, 0};
  ASSERT_EQ(s.invoke(GP_CMD_WAIT, &op), TEEC_SUCCESS);
  EXPECT_EQ(op.params[1].value.a, 0u);
  EXPECT_GE(op.params[1].value.b, 149u) << "milliseconds of the TA's clock";

  op.params[0].value = {15000, 100};  // cancelled after 100 ms of a 15 s wait
  const auto t0 = std::chrono::steady_clock::now();
  ASSERT_EQ(s.invoke(GP_CMD_WAIT_CANCELLED, &op), TEEC_SUCCESS);
  EXPECT_EQ(op.params[1].value.a, kCancel);
  EXPECT_GE(op.params[1].value.b, 99u);
  EXPECT_LT(op.params[1].value.b, 15000u);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(10));
}

TEST_F(Gp_test, the_app_id_property_is_the_tas_own_uuid) {
  for (uint8_t ta : {kGpTest, kGpTest2}) {
    Client_session s(ctx());
    ASSERT_EQ(s.open(ta), TEEC_SUCCESS) << diagnostics();
    char buf[16] = {};
    TEEC_Operation op = operation(TEEC_PARAM_TYPES(TEEC_MEMREF_TEMP_OUTPUT, TEEC_NONE, TEEC_NONE, TEEC_NONE));
    op.params[0].tmpref = {buf, sizeof buf};
    ASSERT_EQ(s.invoke(GP_CMD_APP_ID, &op), TEEC_SUCCESS);
    EXPECT_EQ(std::string(buf, 16), uuid_bytes(ta));
  }
}

TEST_F(Gp_test, a_panic_is_the_target_dead_and_the_ta_opens_fresh) {
  {
    Client_session s(ctx());
    ASSERT_EQ(s.open(kGpTest), TEEC_SUCCESS) << diagnostics();
    TEEC_Operation op = operation(TEEC_PARAM_TYPES(TEEC_VALUE_INPUT, TEEC_NONE, TEEC_NONE, TEEC_NONE));
    op.params[0].value = {0x4711, 0};
    uint32_t origin = 0;
    EXPECT_EQ(s.invoke(GP_CMD_PANIC, &op, &origin), kTargetDead);
    EXPECT_EQ(origin, TEEC_ORIGIN_TEE);
    op = operation(TEEC_PARAM_TYPES(TEEC_VALUE_OUTPUT, TEEC_NONE, TEEC_NONE, TEEC_NONE));
    EXPECT_EQ(s.invoke(GP_CMD_MEMORY, &op, &origin), kTargetDead) << "the session's TA is gone";
  }
  ASSERT_TRUE(wait_processes(base.processes)) << "the panicked TA did not end";
  Client_session s(ctx());
  ASSERT_EQ(s.open(kGpTest), TEEC_SUCCESS) << diagnostics();
  TEEC_Operation op = operation(TEEC_PARAM_TYPES(TEEC_VALUE_OUTPUT, TEEC_NONE, TEEC_NONE, TEEC_NONE));
  ASSERT_EQ(s.invoke(GP_CMD_MEMORY, &op), TEEC_SUCCESS);
  EXPECT_EQ(op.params[0].value.a, 0u);
}

TEST_F(Gp_test, transient_objects_inside_the_ta) {
  Client_session s(ctx());
  ASSERT_EQ(s.open(kGpTest), TEEC_SUCCESS) << diagnostics();
  TEEC_Operation op = operation(TEEC_PARAM_TYPES(TEEC_VALUE_OUTPUT, TEEC_NONE, TEEC_NONE, TEEC_NONE));
  ASSERT_EQ(s.invoke(GP_CMD_TRANSIENT, &op), TEEC_SUCCESS) << diagnostics();
  EXPECT_EQ(op.params[0].value.a, 0u) << "first failing step";
}

struct Generate_case {
  uint32_t type;
  uint32_t bits;
  uint32_t invoke;  // TEEC result of the command (allocation refused: not supported)
  uint32_t result;  // of TEE_GenerateKey
};

TEST_F(Gp_test, keys_of_each_types_allowed_sizes_are_generated_and_others_refused) {
  const Generate_case cases[] = {
      {0xA0000010, 128, 0, 0},
      {0xA0000010, 192, 0, 0},
      {0xA0000010, 256, 0, 0},
      {0xA0000010, 64, kNotSupported, 0},
      {0xA0000011, 64, 0, 0},
      {0xA0000013, 128, 0, 0},
      {0xA0000013, 192, 0, 0},
      {0xA0000013, 64, kNotSupported, 0},
      {0xA0000014, 128, 0, 0},
      {0xA0000004, 256, 0, 0},
      {0xA0000004, 184, kNotSupported, 0},
      {0xA0000002, 160, 0, 0},
      {0xA0000000, 8, 0, 0},
      {0xA0000000, 4096, 0, 0},
      {0xA0000000, 12, kNotSupported, 0},
      {0xA1000030, 512, 0, 0},
      {0xA1000030, 2048, 0, 0},
      {0xA1000030, 500, kNotSupported, 0},
      {0xA1000041, 192, 0, 0},
      {0xA1000041, 224, 0, 0},
      {0xA1000041, 256, 0, 0},
      {0xA1000041, 384, 0, 0},
      {0xA1000041, 521, 0, 0},
      {0xA1000041, 512, kNotSupported, 0},
      {0xA1000042, 256, 0, 0},
      {0xA1000045, 256, 0, 0},
      {0xA1000046, 256, 0, 0},
      {0xA1000047, 256, 0, 0},
      {0xA1000032, 2048, 0, 0},
      {0xA1000031, 2048, 0, 0},
      {0xA1000031, 3072, 0, 0},
      {0xA1000031, 544, kNotSupported, 0},
      // The maximum allows it, the prime is not of that size.
      {0xA1000031, 1024, 0, kBadParameters},
      {0xA1000032, 1024, 0, kBadParameters},
      {0xA0000030, 512, 0, kBadParameters},  // a public key is not generated
      {0xA00000BF, 0, kNotSupported, 0},     // data objects are not transient
  };
  Client_session s(ctx());
  ASSERT_EQ(s.open(kGpTest), TEEC_SUCCESS) << diagnostics();
  for (const Generate_case &c : cases) {
    TEEC_Operation op =
        operation(TEEC_PARAM_TYPES(TEEC_VALUE_INPUT, TEEC_VALUE_OUTPUT, TEEC_NONE, TEEC_NONE));
    op.params[0].value = {c.type, c.bits};
    EXPECT_EQ(s.invoke(GP_CMD_GENERATE, &op), c.invoke) << std::hex << c.type << std::dec << " " << c.bits;
    if (c.invoke != 0) continue;
    EXPECT_EQ(op.params[1].value.a, c.result) << std::hex << c.type << std::dec << " " << c.bits;
    EXPECT_EQ(op.params[1].value.b, c.result == 0 ? c.bits : 0u)
        << std::hex << c.type << std::dec << " " << c.bits;
  }
}

// Persistent objects need the storage server; without it the TA's store
// answers "storage not available" and these tests are skipped.
class Gp_storage_test : public Gp_test {
 protected:
  TEEC_Result store(Client_session &s, const std::string &id, const std::string &data) {
    TEEC_Operation op =
        operation(TEEC_PARAM_TYPES(TEEC_MEMREF_TEMP_INPUT, TEEC_MEMREF_TEMP_INPUT, TEEC_NONE, TEEC_NONE));
    op.params[0].tmpref = {const_cast<char *>(id.data()), id.size()};
    op.params[1].tmpref = {const_cast<char *>(data.data()), data.size()};
    return s.invoke(GP_CMD_STORE, &op);
  }
  TEEC_Result load(Client_session &s, const std::string &id, std::string &data) {
    char buf[256];
    TEEC_Operation op =
        operation(TEEC_PARAM_TYPES(TEEC_MEMREF_TEMP_INPUT, TEEC_MEMREF_TEMP_OUTPUT, TEEC_NONE, TEEC_NONE));
    op.params[0].tmpref = {const_cast<char *>(id.data()), id.size()};
    op.params[1].tmpref = {buf, sizeof buf};
    const TEEC_Result r = s.invoke(GP_CMD_LOAD, &op);
    data.assign(buf, r == TEEC_SUCCESS ? op.params[1].tmpref.size : 0);
    return r;
  }
  TEEC_Result remove(Client_session &s, const std::string &id) {
    TEEC_Operation op = operation(TEEC_PARAM_TYPES(TEEC_MEMREF_TEMP_INPUT, TEEC_NONE, TEEC_NONE, TEEC_NONE));
    op.params[0].tmpref = {const_cast<char *>(id.data()), id.size()};
    return s.invoke(GP_CMD_REMOVE, &op);
  }
  uint32_t count(Client_session &s) {
    TEEC_Operation op = operation(TEEC_PARAM_TYPES(TEEC_VALUE_OUTPUT, TEEC_NONE, TEEC_NONE, TEEC_NONE));
    EXPECT_EQ(s.invoke(GP_CMD_COUNT, &op), TEEC_SUCCESS);
    return op.params[0].value.a;
  }
};

TEST_F(Gp_storage_test, persistent_objects_inside_the_ta_and_kept_per_ta) {
  Client_session s(ctx());
  ASSERT_EQ(s.open(kGpTest), TEEC_SUCCESS) << diagnostics();
  const TEEC_Result r = store(s, "probe", "x");
  if (r == kStorageNotAvailable) GTEST_SKIP() << "no secure storage in this build";
  ASSERT_EQ(r, TEEC_SUCCESS);
  TEEC_Operation op = operation(TEEC_PARAM_TYPES(TEEC_VALUE_OUTPUT, TEEC_NONE, TEEC_NONE, TEEC_NONE));
  ASSERT_EQ(s.invoke(GP_CMD_STORAGE, &op), TEEC_SUCCESS);
  EXPECT_EQ(op.params[0].value.a, 0u) << "first failing step";

  // Another TA sees nothing of it.
  ASSERT_EQ(store(s, "mine", "secret of the first TA"), TEEC_SUCCESS);
  Client_session other(ctx());
  ASSERT_EQ(other.open(kGpTest2), TEEC_SUCCESS) << diagnostics();
  std::string data;
  EXPECT_EQ(load(other, "mine", data), kItemNotFound);
  EXPECT_EQ(remove(other, "mine"), kItemNotFound);
  EXPECT_EQ(count(other), 0u);
  ASSERT_EQ(load(s, "mine", data), TEEC_SUCCESS);
  EXPECT_EQ(data, "secret of the first TA");
  EXPECT_EQ(remove(s, "mine"), TEEC_SUCCESS);
  EXPECT_EQ(remove(s, "probe"), TEEC_SUCCESS);
}

TEST_F(Gp_storage_test, nothing_of_an_objects_identifier_or_data_lands_in_the_ree_in_clear) {
  Client_session s(ctx());
  ASSERT_EQ(s.open(kGpTest), TEEC_SUCCESS) << diagnostics();
  const std::string id = "clear-text-identifier-4711", data = "clear-text-data-of-the-object-0815";
  const TEEC_Result r = store(s, id, data);
  if (r == kStorageNotAvailable) GTEST_SKIP() << "no secure storage in this build";
  ASSERT_EQ(r, TEEC_SUCCESS);
  size_t files = 0;
  const std::filesystem::path ree = std::filesystem::path(machine.work_dir()) / "ree";
  for (const auto &e : std::filesystem::recursive_directory_iterator(ree)) {
    const std::string path = e.path().string();
    EXPECT_EQ(path.find(id), std::string::npos) << path;
    if (!e.is_regular_file()) continue;
    ++files;
    std::ifstream f(e.path(), std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    EXPECT_EQ(bytes.find(id), std::string::npos) << path;
    EXPECT_EQ(bytes.find(data), std::string::npos) << path;
  }
  EXPECT_GT(files, 0u) << "the object is somewhere in the REE";
  EXPECT_EQ(remove(s, id), TEEC_SUCCESS);
}

TEST_F(Gp_storage_test, persistent_time_is_not_set_until_set) {
  Client_session s(ctx());
  ASSERT_EQ(s.open(kGpTest), TEEC_SUCCESS) << diagnostics();
  if (store(s, "probe", "x") == kStorageNotAvailable) GTEST_SKIP() << "no secure storage in this build";
  ASSERT_EQ(remove(s, "probe"), TEEC_SUCCESS);
  TEEC_Operation get =
      operation(TEEC_PARAM_TYPES(TEEC_VALUE_OUTPUT, TEEC_VALUE_OUTPUT, TEEC_NONE, TEEC_NONE));
  ASSERT_EQ(s.invoke(GP_CMD_GET_TA_TIME, &get), TEEC_SUCCESS);
  EXPECT_EQ(get.params[0].value.a, 0xFFFF5000u);
  TEEC_Operation set = operation(TEEC_PARAM_TYPES(TEEC_VALUE_INPUT, TEEC_NONE, TEEC_NONE, TEEC_NONE));
  set.params[0].value = {1000, 0};
  ASSERT_EQ(s.invoke(GP_CMD_SET_TA_TIME, &set), TEEC_SUCCESS);
  ASSERT_EQ(s.invoke(GP_CMD_GET_TA_TIME, &get), TEEC_SUCCESS);
  EXPECT_EQ(get.params[0].value.a, 0u);
  EXPECT_GE(get.params[1].value.a, 1000u);
  EXPECT_LT(get.params[1].value.a, 1100u);
}

}  // namespace
}  // namespace host::system_test
