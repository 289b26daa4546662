// The initial-capability lists and the name space's key matching: pure
// table logic.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "static_caps.h"
#include "ta_name_space.h"

namespace {

using ZorLoader::Initial_cap_entry;

const std::vector<std::string> kCommon = {"tee_server",     "ta_service",   "rom",       "arm_smc",
                                          "qvgate_reetime", "ta_manager",   "ta_mutex",  "ta_ns",
                                          "sst_inf",        "qvmap_map_ns", "qvgate_vfs"};

std::vector<std::string> names(const std::vector<Initial_cap_entry> &v) {
  std::vector<std::string> out;
  for (const auto &e : v)
    out.emplace_back(e.name);
  return out;
}

// The first list is taken by value, so appending to it leaves kCommon as it was for the next case.
std::vector<std::string> plus(std::vector<std::string> a, const std::vector<std::string> &b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Everything but the type is zeroed. Whether storage is used is passed to initial_cap_names as
// separate arguments, not through this record.
zor::Ta_config cfg_of(std::uint32_t type) {
  zor::Ta_config c{};
  c.ta_type = type;
  return c;
}

const TEE_UUID kRowUuid = {0x11223344, 0x5566, 0x7788, {1, 2, 3, 4, 5, 6, 7, 8}};
// The UUID of all ones marks the end of a static table, so the search stops there instead of
// running past the array.
const TEE_UUID kEnd = {0xffffffffu, 0xffff, 0xffff, {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff}};

// One input of initial_cap_names and the names it must yield, in order. With row false, a null
// pointer is passed for the static row.
struct Names_case {
  const char *what;
  std::uint32_t ta_type;
  bool file, rpmb, row;
  std::vector<std::string> expect;
};

TEST(InitialCapNames, ListsFollowTypeStorageAndRow) {
  // The null name in the middle ends the row, so "extra_one" is added and "never" must not appear
  // although it follows.
  const ZorLoader::Static_ta_caps row = {kRowUuid, {{"extra_one", 0}, {nullptr, 0}, {"never", 0}}};
  const std::vector<Names_case> cases = {
      {"app without storage", 0, false, false, false, kCommon},
      {"app, file client", 0, true, false, false, plus(kCommon, {"sst_vfs"})},
      {"app, both clients", 0, true, true, false, plus(kCommon, {"sst_vfs", "sst_rpmb"})},
      {"ta_type 2 counts as an app", 2, true, false, false, plus(kCommon, {"sst_vfs"})},
      {"driver", 1, false, false, false, plus(kCommon, {"icu", "qvgate_irq_state", "qvmap_map"})},
      {"static row after storage, ends at its null name", 0, true, false, true,
       plus(kCommon, {"sst_vfs", "extra_one"})},
  };
  for (const auto &c : cases) {
    auto got = ZorLoader::initial_cap_names(cfg_of(c.ta_type), c.file, c.rpmb, c.row ? &row : nullptr);
    EXPECT_EQ(names(got), c.expect) << c.what;
    for (const auto &e : got) {
      // The two gates the loader serves itself carry kServedGateRights; the other names, those
      // from the static row included, must have flags 0.
      bool served = !std::strcmp(e.name, "tee_server") || !std::strcmp(e.name, "ta_service");
      EXPECT_EQ(e.flags, served ? ZorLoader::kServedGateRights : 0u) << c.what << ": " << e.name;
    }
  }
}

// A full row has no null name to end it, so the walk has to stop after three entries by count.
// Reading on would run into the next row.
TEST(InitialCapNames, ThirdRowEntryIsTheLast) {
  const ZorLoader::Static_ta_caps table[] = {
      {kRowUuid, {{"a", 0}, {"b", 0}, {"c", 0}}},
      {kEnd, {}},
  };
  const auto *row = ZorLoader::find_static_caps(kRowUuid, table);
  ASSERT_EQ(row, &table[0]);
  auto got = names(ZorLoader::initial_cap_names(cfg_of(0), false, false, row));
  EXPECT_EQ(got, plus(kCommon, {"a", "b", "c"}));
}

TEST(StaticCaps, FirstMatchingRowBeforeTheEndRow) {
  const TEE_UUID other = {1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};
  // The last row repeats kRowUuid behind the end row and has an all-zero neighbour nowhere before
  // it, so a search for the zero UUID must stop at the end row and give null.
  const ZorLoader::Static_ta_caps table[] = {
      {other, {{"x", 0}, {nullptr, 0}, {nullptr, 0}}},
      {kRowUuid, {{"first", 0}, {nullptr, 0}, {nullptr, 0}}},
      {kRowUuid, {{"second", 0}, {nullptr, 0}, {nullptr, 0}}},
      {kEnd, {}},
      {kRowUuid, {}},
  };
  // Row 2 has the same UUID, so the index proves that the earlier row wins.
  EXPECT_EQ(ZorLoader::find_static_caps(kRowUuid, table), &table[1]);
  EXPECT_EQ(ZorLoader::find_static_caps(TEE_UUID{}, table), nullptr);
  // The loader's own table has no rows.
  EXPECT_EQ(ZorLoader::find_static_caps(kRowUuid), nullptr);
}

TEST(StaticCaps, NamesCompareOverSixteenBytes) {
  // "qvgate_irq_state" is exactly 16 characters long, so what follows in a longer name is not
  // compared. "ta_ns" and "ta_nsx" differ at the sixth character, well within the limit.
  EXPECT_TRUE(ZorLoader::cap_name_equal("qvgate_irq_state", "qvgate_irq_state"));
  EXPECT_TRUE(ZorLoader::cap_name_equal("qvgate_irq_state", "qvgate_irq_stateXYZ"));
  EXPECT_FALSE(ZorLoader::cap_name_equal("ta_ns", "ta_nsx"));
  EXPECT_FALSE(ZorLoader::cap_name_equal("ta_ns", nullptr));
}

struct Match_case {
  const char *what;
  std::string name;  // exactly the bytes received
  bool match;
};

TEST(ImageKey, MatchesOnlyTheKeyWithOptionalNul) {
  const char *key = "0102030405060708090a0b0c0d0e0f80";
  const std::string k(key);
  const std::vector<Match_case> cases = {
      {"32 digits", k, true},
      {"32 digits and NUL", k + std::string(1, '\0'), true},
      {"33rd byte not NUL", k + "x", false},
      {"34 bytes", k + std::string(2, '\0'), false},
      {"31 digits", k.substr(0, 31), false},
      {"empty", "", false},
      {"full path", "ta_ns/" + k + std::string(1, '\0'), false},
      {"upper case", "0102030405060708090A0B0C0D0E0F80", false},
      {"last digit differs", "0102030405060708090a0b0c0d0e0f81", false},
  };
  for (const auto &c : cases)
    EXPECT_EQ(ZorLoader::image_name_matches(std::span<const char>(c.name.data(), c.name.size()), key),
              c.match)
        << c.what;
}

TEST(ImageKey, BuiltinTableEndsWithZeroUuid) {
  std::size_t n = 0;
  while (!zor::uuid_equal(ZorLoader::builtin_ta_images[n].uuid, TEE_UUID{}))
    ++n;
  // Exactly the boot ROM's test images; every other TA is verified.
  ASSERT_EQ(n, 3u);
  EXPECT_STREQ(ZorLoader::builtin_ta_images[0].path, "rom/test_zor");
  EXPECT_STREQ(ZorLoader::builtin_ta_images[1].path, "rom/test_zor_client");
  EXPECT_STREQ(zor::uuid_hex(ZorLoader::builtin_ta_images[2].uuid).data(),
               "0102030405060708990a0b0c0d0e0f90");
  EXPECT_STREQ(ZorLoader::builtin_ta_images[2].path, "rom/test_driver");
}

}  // namespace
