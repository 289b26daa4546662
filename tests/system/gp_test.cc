// The GlobalPlatform internal API in booted TAs, driven from the normal
// world: a TA in plain C, memory, clocks, waits and their cancellation,
// properties, panics, transient objects and key generation, persistent
// objects in the storage server's encrypted REE files and what other TAs
// can do to them.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <algorithm>
#include <cstdio>
#include <thread>
#include <vector>

#include "gp_session.h"
#include "sst_fixture.h"

namespace host::system_test {
namespace {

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

// Persistent objects in the storage server's files.
using Gp_storage_test = Gp_test;

constexpr uint32_t R = 0x1, W = 0x2, M = 0x4, SR = 0x10, SW = 0x20;  // data flags

// The regular files below `dir` whose names start with `prefix`.
std::vector<std::filesystem::path> files_in(const std::filesystem::path &dir,
                                            const std::string &prefix = "") {
  std::vector<std::filesystem::path> out;
  std::error_code ec;
  for (const auto &e : std::filesystem::directory_iterator(dir, ec))
    if (e.is_regular_file() && e.path().filename().string().starts_with(prefix)) out.push_back(e.path());
  std::sort(out.begin(), out.end());
  return out;
}

// Whether any run of 8 bytes of `plain` appears in `file`.
bool shows_any_run(const Bytes &file, const Bytes &plain) {
  constexpr size_t kRun = 8;
  for (size_t i = 0; i + kRun <= plain.size(); ++i)
    if (std::search(file.begin(), file.end(), plain.begin() + i, plain.begin() + i + kRun) != file.end())
      return true;
  return false;
}

std::string file_bytes(const std::filesystem::path &p) {
  std::ifstream f(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

void flip_byte(const std::filesystem::path &p, std::streamoff at) {
  std::fstream f(p, std::ios::in | std::ios::out | std::ios::binary);
  ASSERT_TRUE(f.is_open()) << p;
  f.seekg(at);
  char c = 0;
  f.read(&c, 1);
  c = char(c ^ 0x5A);
  f.seekp(at);
  f.write(&c, 1);
}

TEST_F(Gp_storage_test, persistent_objects_inside_the_ta_and_kept_per_ta) {
  Gp_session s(ctx());
  ASSERT_EQ(s.open(kGpTest), TEEC_SUCCESS) << diagnostics();
  TEEC_Operation op = operation(TEEC_PARAM_TYPES(TEEC_VALUE_OUTPUT, TEEC_NONE, TEEC_NONE, TEEC_NONE));
  ASSERT_EQ(s.invoke(GP_CMD_STORAGE, &op), TEEC_SUCCESS) << diagnostics();
  EXPECT_EQ(op.params[0].value.a, 0u) << "first failing step";

  // Another TA sees nothing of it, and its object of the same identifier
  // is its own.
  ASSERT_EQ(s.store("mine", "secret of the first TA"), TEEC_SUCCESS);
  Gp_session other(ctx());
  ASSERT_EQ(other.open(kGpTest2), TEEC_SUCCESS) << diagnostics();
  std::string data;
  EXPECT_EQ(other.load("mine", data), kItemNotFound);
  EXPECT_EQ(other.remove("mine"), kItemNotFound);
  EXPECT_EQ(other.count(), 0u);
  ASSERT_EQ(other.store("mine", "the second TA's"), TEEC_SUCCESS);
  EXPECT_EQ(other.count(), 1u);
  ASSERT_EQ(s.load("mine", data), TEEC_SUCCESS);
  EXPECT_EQ(data, "secret of the first TA");
  ASSERT_EQ(other.load("mine", data), TEEC_SUCCESS);
  EXPECT_EQ(data, "the second TA's");
  EXPECT_EQ(s.count(), 1u);
  EXPECT_EQ(s.remove("mine"), TEEC_SUCCESS);
  EXPECT_EQ(s.count(), 0u);
  ASSERT_EQ(other.load("mine", data), TEEC_SUCCESS) << "the first TA's deletion took only its own";
  EXPECT_EQ(other.remove("mine"), TEEC_SUCCESS);
}

struct Conflict_case {
  uint32_t first, second;
  bool create;  // the second creates (overwrites) instead of opening
  uint32_t result;
};

TEST_F(Gp_storage_test, a_second_handle_needs_the_access_the_first_shares_and_shares_the_firsts) {
  const Conflict_case cases[] = {
      {R | SR, R | SR, false, 0},
      {R | W | SR | SW, R | W | SR | SW, false, 0},
      {R | SR | SW, W | SR | SW, false, 0},
      {W | SW, W | SW, false, 0},
      {SR, R | SR, false, 0},                         // no access of its own, reading shared
      {0, 0, false, 0},                               // neither asks for anything
      {R, R | SR, false, kAccessConflict},            // the first does not share reading
      {R | SR, R, false, kAccessConflict},            // the second would not share the first's reading
      {R | SR, W | SR | SW, false, kAccessConflict},  // writing is not shared
      {W | SW, R | SW, false, kAccessConflict},
      {W | SR | SW, W | SR, false, kAccessConflict},
      {0, R, false, kAccessConflict},
      {M, R | SR, false, kAccessConflict},  // meta access is never shared
      {R | SR | SW, M, false, kAccessConflict},
      {M, M, false, kAccessConflict},
      {R | SR | SW, W | SR | SW, true, kAccessConflict},  // an open object is not replaced
      {0, 0, true, kAccessConflict},
  };
  Gp_session s(ctx());
  ASSERT_EQ(s.open(kGpTest), TEEC_SUCCESS) << diagnostics();
  for (const Conflict_case &c : cases) {
    TEEC_Operation op =
        operation(TEEC_PARAM_TYPES(TEEC_VALUE_INPUT, TEEC_VALUE_INPUT, TEEC_VALUE_OUTPUT, TEEC_NONE));
    op.params[0].value = {c.first, c.second};
    op.params[1].value = {c.create ? 1u : 0u, 0};
    ASSERT_EQ(s.invoke(GP_CMD_CONFLICT, &op), TEEC_SUCCESS) << diagnostics();
    EXPECT_EQ(op.params[2].value.a, 0u) << std::hex << c.first;
    EXPECT_EQ(op.params[2].value.b, c.result)
        << std::hex << c.first << " then " << c.second << (c.create ? " (create)" : "");
  }
  EXPECT_EQ(s.count(), 0u);
}

struct Seek_case {
  int32_t offset;
  uint32_t whence;
  uint32_t result, position;
};

TEST_F(Gp_storage_test, seeks_from_every_origin_and_beyond_the_end) {
  // An object of 10 bytes at position 2.
  const Seek_case cases[] = {
      {0, 0, 0, 0},
      {7, 0, 0, 7},
      {20, 0, 0, 20},  // beyond the end
      {0x7FFFFFFF, 0, 0, 0x7FFFFFFF},
      {-3, 0, 0, 0},  // before the start: the start
      {3, 1, 0, 5},
      {0, 1, 0, 2},
      {-2, 1, 0, 0},
      {-5, 1, 0, 0},
      {0, 2, 0, 10},
      {-1, 2, 0, 9},
      {5, 2, 0, 15},
      {-10, 2, 0, 0},
  };
  Gp_session s(ctx());
  ASSERT_EQ(s.open(kGpTest), TEEC_SUCCESS) << diagnostics();
  for (const Seek_case &c : cases) {
    TEEC_Operation op =
        operation(TEEC_PARAM_TYPES(TEEC_VALUE_INPUT, TEEC_VALUE_OUTPUT, TEEC_NONE, TEEC_NONE));
    op.params[0].value = {uint32_t(c.offset), c.whence};
    ASSERT_EQ(s.invoke(GP_CMD_SEEK, &op), TEEC_SUCCESS) << diagnostics();
    EXPECT_EQ(op.params[1].value.a, c.result) << c.offset << " from " << c.whence;
    EXPECT_EQ(op.params[1].value.b, c.position) << c.offset << " from " << c.whence;
  }
  // No other origin: the TA is ended.
  TEEC_Operation op = operation(TEEC_PARAM_TYPES(TEEC_VALUE_INPUT, TEEC_VALUE_OUTPUT, TEEC_NONE, TEEC_NONE));
  op.params[0].value = {0, 3};
  uint32_t origin = 0;
  EXPECT_EQ(s.invoke(GP_CMD_SEEK, &op, &origin), kTargetDead);
  EXPECT_EQ(origin, TEEC_ORIGIN_TEE);
}

TEST_F(Gp_storage_test, nothing_of_an_objects_identifier_or_data_lands_in_the_ree_in_clear) {
  Gp_session s(ctx());
  ASSERT_EQ(s.open(kGpTest), TEEC_SUCCESS) << diagnostics();
  const std::string id = "clear-text-identifier-4711", data = "clear-text-data-of-the-object-0815";
  ASSERT_EQ(s.store(id, data), TEEC_SUCCESS) << diagnostics();
  size_t files = 0;
  const std::filesystem::path ree = std::filesystem::path(machine.work_dir()) / "ree";
  const Bytes id_bytes(id.begin(), id.end()), data_bytes(data.begin(), data.end());
  for (const auto &e : std::filesystem::recursive_directory_iterator(ree)) {
    const std::string path = e.path().string();
    EXPECT_EQ(path.find(id), std::string::npos) << path;
    if (!e.is_regular_file()) continue;
    ++files;
    const std::string bytes = file_bytes(e.path());
    const Bytes b(bytes.begin(), bytes.end());
    EXPECT_FALSE(shows_any_run(b, id_bytes)) << path;
    EXPECT_FALSE(shows_any_run(b, data_bytes)) << path;
  }
  EXPECT_EQ(files_in(gp_ree_dir(machine.work_dir(), kGpTest), "o_").size(), 1u)
      << "the object is one file in the TA's directory";
  EXPECT_GT(files, 0u);
  EXPECT_EQ(s.remove(id), TEEC_SUCCESS);
  EXPECT_TRUE(files_in(gp_ree_dir(machine.work_dir(), kGpTest), "o_").empty());
}

struct Tamper_case {
  const char *what;
  std::streamoff at;  // from the start; negative: from the end
  bool replaceable;   // the TA can create the object anew over it
};

TEST_F(Gp_storage_test, a_changed_file_is_a_corrupt_object) {
  const Tamper_case cases[] = {
      {"the last byte of the data", -1, true},
      {"a byte of the object's record", 60, true},
      // The storage server no longer takes the file for the TA's own, and
      // neither replaces nor removes it.
      {"the storage server's header", 4, false},
  };
  Gp_session s(ctx());
  ASSERT_EQ(s.open(kGpTest), TEEC_SUCCESS) << diagnostics();
  ASSERT_EQ(s.store("untouched", "an object beside them"), TEEC_SUCCESS) << diagnostics();
  const std::filesystem::path dir = gp_ree_dir(machine.work_dir(), kGpTest);
  int n = 0;
  for (const Tamper_case &c : cases) {
    const std::string id = "tampered-" + std::to_string(n++);
    const std::vector<std::filesystem::path> before = files_in(dir, "o_");
    ASSERT_EQ(s.store(id, "the data of an object whose file is changed"), TEEC_SUCCESS) << c.what;
    std::vector<std::filesystem::path> made;
    for (const auto &p : files_in(dir, "o_"))
      if (std::find(before.begin(), before.end(), p) == before.end()) made.push_back(p);
    ASSERT_EQ(made.size(), 1u) << c.what;
    const auto size = std::streamoff(std::filesystem::file_size(made[0]));
    ASSERT_NO_FATAL_FAILURE(flip_byte(made[0], c.at < 0 ? size + c.at : c.at));
    std::string data;
    EXPECT_EQ(s.load(id, data), kCorruptObject) << c.what;
    EXPECT_EQ(data, "") << c.what;
    EXPECT_EQ(s.remove(id), kCorruptObject) << c.what << ": no handle to delete it with";
    if (!c.replaceable) continue;
    ASSERT_EQ(s.store(id, "made anew"), TEEC_SUCCESS) << c.what;
    ASSERT_EQ(s.load(id, data), TEEC_SUCCESS) << c.what;
    EXPECT_EQ(data, "made anew");
    EXPECT_EQ(s.remove(id), TEEC_SUCCESS);
  }
  std::string data;
  ASSERT_EQ(s.load("untouched", data), TEEC_SUCCESS);
  EXPECT_EQ(data, "an object beside them");
}

// What another TA gets when it goes to the first TA's files through the
// storage library itself, past the GP functions.
TEST_F(Gp_storage_test, another_ta_neither_opens_removes_moves_replaces_nor_lists_the_files_of_a_ta) {
  Gp_session s(ctx()), other(ctx());
  ASSERT_EQ(s.open(kGpTest), TEEC_SUCCESS) << diagnostics();
  ASSERT_EQ(other.open(kGpTest2), TEEC_SUCCESS) << diagnostics();
  ASSERT_EQ(s.store("mine", "secret of the first TA"), TEEC_SUCCESS) << diagnostics();
  ASSERT_EQ(s.set_ta_time(4711, 0), TEEC_SUCCESS);
  ASSERT_EQ(other.store("theirs", "the second TA's"), TEEC_SUCCESS);

  const std::filesystem::path dir = gp_ree_dir(machine.work_dir(), kGpTest);
  const std::vector<std::filesystem::path> files = files_in(dir);
  ASSERT_GE(files.size(), 3u) << "the object, the naming key and the time";
  std::vector<std::string> contents;
  for (const auto &f : files)
    contents.push_back(file_bytes(f));

  for (const auto &f : files) {
    const std::string path = gp_storage_dir(kGpTest) + "/" + f.filename().string();
    std::string names = path + '\0' + gp_storage_dir(kGpTest) + '\0';
    int32_t res[GP_INTRUDE_COUNT];
    std::fill(std::begin(res), std::end(res), 0x7777);
    TEEC_Operation op =
        operation(TEEC_PARAM_TYPES(TEEC_MEMREF_TEMP_INPUT, TEEC_MEMREF_TEMP_OUTPUT, TEEC_NONE, TEEC_NONE));
    op.params[0].tmpref = {names.data(), names.size()};
    op.params[1].tmpref = {res, sizeof res};
    ASSERT_EQ(other.invoke(GP_CMD_INTRUDE, &op), TEEC_SUCCESS) << diagnostics();
    EXPECT_LT(res[GP_INTRUDE_OPEN_READ], 0) << path;
    EXPECT_LT(res[GP_INTRUDE_OPEN_TRUNC], 0) << path;
    EXPECT_LT(res[GP_INTRUDE_UNLINK], 0) << path;
    EXPECT_LT(res[GP_INTRUDE_RENAME_AWAY], 0) << path;
    EXPECT_LT(res[GP_INTRUDE_RENAME_OVER], 0) << path;
    EXPECT_EQ(res[GP_INTRUDE_LISTED], 0) << "a listing of the first TA's directory shows nothing";
  }
  EXPECT_EQ(files_in(dir), files);
  for (size_t i = 0; i < files.size(); ++i)
    EXPECT_EQ(file_bytes(files[i]), contents[i]) << files[i];

  std::string data;
  ASSERT_EQ(s.load("mine", data), TEEC_SUCCESS);
  EXPECT_EQ(data, "secret of the first TA");
  EXPECT_EQ(s.count(), 1u);
  const Ta_time t = s.ta_time();
  EXPECT_EQ(t.result, 0u);
  EXPECT_GE(t.seconds, 4711u);
  EXPECT_EQ(other.ta_time().result, kTimeNotSet) << "the time is the first TA's";
  ASSERT_EQ(other.load("theirs", data), TEEC_SUCCESS);
  EXPECT_EQ(data, "the second TA's");
}

TEST_F(Gp_storage_test, persistent_time_is_not_set_until_set_and_kept_per_ta) {
  Gp_session s(ctx()), other(ctx());
  ASSERT_EQ(s.open(kGpTest), TEEC_SUCCESS) << diagnostics();
  ASSERT_EQ(other.open(kGpTest2), TEEC_SUCCESS) << diagnostics();
  Ta_time t = s.ta_time();
  EXPECT_EQ(t.result, kTimeNotSet);
  EXPECT_EQ(t.seconds, 0u);
  EXPECT_EQ(t.millis, 0u);
  ASSERT_EQ(s.set_ta_time(1000, 500), TEEC_SUCCESS) << diagnostics();
  t = s.ta_time();
  EXPECT_EQ(t.result, 0u);
  EXPECT_GE(uint64_t(t.seconds) * 1000 + t.millis, 1'000'500u);
  EXPECT_LT(t.seconds, 1100u);
  EXPECT_EQ(other.ta_time().result, kTimeNotSet);

  // It runs on with the REE clock.
  std::this_thread::sleep_for(1100ms);
  const Ta_time later = s.ta_time();
  EXPECT_EQ(later.result, 0u);
  EXPECT_GE(uint64_t(later.seconds) * 1000 + later.millis, uint64_t(t.seconds) * 1000 + t.millis + 1000);

  // Past 2^32 seconds: the overflow result, the time that wrapped.
  ASSERT_EQ(s.set_ta_time(0xFFFFFFFF, 999), TEEC_SUCCESS);
  std::this_thread::sleep_for(20ms);
  t = s.ta_time();
  EXPECT_EQ(t.result, kOverflow);
  EXPECT_LT(t.seconds, 10u);
}

TEST_F(Gp_storage_test, a_changed_time_file_needs_a_reset) {
  Gp_session s(ctx());
  ASSERT_EQ(s.open(kGpTest), TEEC_SUCCESS) << diagnostics();
  ASSERT_EQ(s.set_ta_time(2000, 0), TEEC_SUCCESS) << diagnostics();
  const std::filesystem::path f = gp_ree_dir(machine.work_dir(), kGpTest) / "ta_time";
  ASSERT_TRUE(std::filesystem::exists(f));
  const auto size = std::streamoff(std::filesystem::file_size(f));
  ASSERT_NO_FATAL_FAILURE(flip_byte(f, size - 1));
  const Ta_time t = s.ta_time();
  EXPECT_EQ(t.result, kTimeNeedsReset);
  EXPECT_EQ(t.seconds, 0u);
  ASSERT_EQ(s.set_ta_time(3000, 0), TEEC_SUCCESS);
  EXPECT_EQ(s.ta_time().result, 0u);
}

TEST_F(Gp_storage_test, the_device_id_is_the_identity_the_storage_server_reports) {
  const Bytes unique = Expected_keys(nw->monitor().provisioning()).device_unique_id;
  ASSERT_EQ(unique.size(), 32u);
  for (uint8_t ta : {kGpTest, kGpTest2}) {
    Gp_session s(ctx());
    ASSERT_EQ(s.open(ta), TEEC_SUCCESS) << diagnostics();
    EXPECT_EQ(s.device_info_id(), unique) << "what the storage library tells the TA";
    EXPECT_EQ(s.device_id(), Bytes(unique.begin(), unique.begin() + 16)) << "its first 16 bytes";
  }
}

}  // namespace
}  // namespace host::system_test
