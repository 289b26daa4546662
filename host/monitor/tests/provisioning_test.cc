#include <host_monitor/provisioning.h>

#include <sys/stat.h>
#include <fstream>
#include <functional>
#include <iterator>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "crc32.h"
#include "provisioning_file.h"
#include "test_support.h"

namespace host {
namespace {

using test::fixed_provisioning;
using test::Temp_dir;

std::vector<uint8_t> file_bytes(const std::filesystem::path &p) {
  std::ifstream in(p, std::ios::binary);
  // Stream buffer iterators take every byte as it is, whitespace included. A file that cannot be
  // opened gives an empty vector.
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void put_bytes(const std::filesystem::path &p, const std::vector<uint8_t> &b) {
  // Truncation matters for the shortened damage cases, which would otherwise keep the old tail.
  // The stream closes on return, so the bytes are written out before the caller loads the file.
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char *>(b.data()), static_cast<std::streamsize>(b.size()));
}

bool all_zero(const uint8_t *p, size_t n) {
  for (size_t i = 0; i < n; ++i)
    if (p[i] != 0) return false;
  return true;
}

TEST(Provisioning, FirstStartCreatesRandomFileAndLaterStartsReuseIt) {
  Temp_dir dir;
  Prov_result first = load_or_create_provisioning(dir.path());
  ASSERT_TRUE(first) << first.detail;
  EXPECT_TRUE(first.created);
  const auto file = dir.path() / kProvisioningFile;
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_size, static_cast<off_t>(sizeof(prov_file::File)));
  // The mask drops the file type bits from st_mode and leaves the permissions.
  EXPECT_EQ(st.st_mode & 0777, 0600u) << "key material must not be readable by others";

  const Provisioning &p = first.value;
  EXPECT_EQ(p.hw_key_len, 16u);
  EXPECT_EQ(p.device_unique_len, 32u);
  EXPECT_EQ(root_of_trust_chunks(p), 4u);
  EXPECT_FALSE(p.virtual_rpmb);
  EXPECT_FALSE(p.rpmb_key_programmed);
  EXPECT_FALSE(all_zero(p.hw_key.data(), 16));
  EXPECT_FALSE(all_zero(p.rpmb_auth_key.data(), 32));
  EXPECT_FALSE(all_zero(p.device_unique.data(), 32));
  EXPECT_NE(p.hw_key, Provisioning{}.hw_key);

  // Equal values alone would not reveal a rewrite of the file, so the second start is also held to
  // the same raw bytes.
  const std::vector<uint8_t> before = file_bytes(file);
  Prov_result second = load_or_create_provisioning(dir.path());
  ASSERT_TRUE(second) << second.detail;
  EXPECT_FALSE(second.created);
  EXPECT_EQ(second.value, first.value);
  EXPECT_EQ(file_bytes(file), before);
  // No temporary file is left behind.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

// Comparing random fields is reliable here: two independent 128-bit keys coincide with negligible
// probability.
TEST(Provisioning, EachNewMachineDirectoryGetsItsOwnMaterial) {
  Temp_dir a, b;
  Prov_result pa = load_or_create_provisioning(a.path());
  Prov_result pb = load_or_create_provisioning(b.path());
  ASSERT_TRUE(pa && pb);
  EXPECT_NE(pa.value.hw_key, pb.value.hw_key);
  EXPECT_NE(pa.value.rpmb_auth_key, pb.value.rpmb_auth_key);
  EXPECT_NE(pa.value.rot_chain, pb.value.rot_chain);
}

TEST(Provisioning, SuppliedValuesAreWrittenAndReadBackUnchanged) {
  Temp_dir dir;
  Provisioning p = fixed_provisioning();
  p.virtual_rpmb = true;
  p.rpmb_key_programmed = true;
  // A length of 9 and both flags set differ from what a generated file holds (16, false, false),
  // so a load that fell back to generated values would not match.
  p.hw_key_len = 9;
  const auto file = dir.path() / kProvisioningFile;
  Prov_result w = write_provisioning(file, p);
  ASSERT_TRUE(w) << w.detail;
  Prov_result r = load_or_create_provisioning(dir.path());
  ASSERT_TRUE(r) << r.detail;
  EXPECT_FALSE(r.created);
  EXPECT_EQ(r.value, p);
}

TEST(Provisioning, WritingNeverReplacesAnExistingFile) {
  Temp_dir dir;
  const auto file = dir.path() / kProvisioningFile;
  ASSERT_TRUE(write_provisioning(file, fixed_provisioning()));
  const std::vector<uint8_t> before = file_bytes(file);
  Provisioning other = fixed_provisioning();
  // The second write needs different content, or an overwrite would leave identical bytes and go
  // unnoticed.
  other.chip_id = 1;
  Prov_result again = write_provisioning(file, other);
  EXPECT_EQ(again.error, Prov_errc::io);
  EXPECT_EQ(file_bytes(file), before);
}

TEST(Provisioning, RefusesToWriteUnusableValues) {
  Temp_dir dir;
  Provisioning p = fixed_provisioning();
  // One more than the 32 bytes the field holds. The refusal must come before the file appears,
  // since a later write cannot replace it.
  p.device_unique_len = 33;
  Prov_result w = write_provisioning(dir.path() / kProvisioningFile, p);
  EXPECT_EQ(w.error, Prov_errc::bad_content);
  EXPECT_FALSE(std::filesystem::exists(dir.path() / kProvisioningFile));
}

// Damaged files: each is refused with a clear error and left on disk as it
// was; nothing is regenerated over it.
struct Damage {
  const char *name;
  // Edits the whole file image in place and may change its length.
  std::function<void(std::vector<uint8_t> &)> apply;
  Prov_errc expect;
};

// Recomputes the checksum over all bytes before the crc32 field, so that an edit reaches the check
// it is aimed at instead of failing as a checksum mismatch. The image must still reach past the
// crc32 field, so the emptied one cannot be resealed.
void reseal(std::vector<uint8_t> &b) {
  uint32_t c = crc32(b.data(), offsetof(prov_file::File, crc32));
  std::memcpy(b.data() + offsetof(prov_file::File, crc32), &c, 4);
}

TEST(Provisioning, DamagedFileIsRefusedAndKept) {
  const std::vector<Damage> cases = {
      {"empty", [](auto &b) { b.clear(); }, Prov_errc::bad_format},
      {"truncated", [](auto &b) { b.resize(b.size() - 1); }, Prov_errc::bad_format},
      {"extended", [](auto &b) { b.push_back(0); }, Prov_errc::bad_format},
      {"magic",
       [](auto &b) {
         b[0] ^= 1;
         reseal(b);
       },
       Prov_errc::bad_format},
      {"version",
       [](auto &b) {
         b[offsetof(prov_file::File, version)] = 2;
         reseal(b);
       },
       Prov_errc::bad_format},
      {"size field",
       [](auto &b) {
         b[offsetof(prov_file::File, size)] ^= 8;
         reseal(b);
       },
       Prov_errc::bad_format},
      {"key bit flipped", [](auto &b) { b[offsetof(prov_file::File, rpmb_auth_key) + 3] ^= 0x10; },
       Prov_errc::bad_format},
      {"checksum", [](auto &b) { b[offsetof(prov_file::File, crc32)] ^= 1; }, Prov_errc::bad_format},
      {"unknown flag",
       [](auto &b) {
         b[offsetof(prov_file::File, flags)] |= 4;
         reseal(b);
       },
       Prov_errc::bad_format},
      {"reserved", [](auto &b) { b[offsetof(prov_file::File, reserved)] = 1; }, Prov_errc::bad_format},
      {"hw key length",
       [](auto &b) {
         b[offsetof(prov_file::File, hw_key_len)] = 17;
         reseal(b);
       },
       Prov_errc::bad_content},
      {"zero chain",
       [](auto &b) {
         std::memset(b.data() + offsetof(prov_file::File, rot_chain), 0, 8);
         reseal(b);
       },
       Prov_errc::bad_content},
  };
  for (const Damage &d : cases) {
    SCOPED_TRACE(d.name);
    Temp_dir dir;
    const auto file = dir.path() / kProvisioningFile;
    ASSERT_TRUE(write_provisioning(file, fixed_provisioning()));
    std::vector<uint8_t> b = file_bytes(file);
    d.apply(b);
    put_bytes(file, b);
    Prov_result r = load_or_create_provisioning(dir.path());
    EXPECT_EQ(r.error, d.expect) << r.detail;
    EXPECT_FALSE(r.detail.empty());
    EXPECT_FALSE(r.created);
    EXPECT_EQ(file_bytes(file), b);
  }
}

TEST(Provisioning, MissingMachineDirectoryIsAnError) {
  Temp_dir dir;
  // Only the file is created on a first start; the machine directory has to exist already.
  Prov_result r = load_or_create_provisioning(dir.path() / "absent");
  EXPECT_EQ(r.error, Prov_errc::io);
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "absent"));
}

TEST(Provisioning, UnreadableEntryIsAnErrorNotRegenerated) {
  Temp_dir dir;
  // A directory under the file's name exists but cannot be read as a file, even by root, whom
  // permission bits would not stop. It must not be mistaken for a first start.
  std::filesystem::create_directory(dir.path() / kProvisioningFile);
  Prov_result r = load_or_create_provisioning(dir.path());
  EXPECT_EQ(r.error, Prov_errc::io) << r.detail;
  EXPECT_TRUE(std::filesystem::is_directory(dir.path() / kProvisioningFile));
}

TEST(Provisioning, ConcurrentFirstStartsAgreeOnOneFile) {
  Temp_dir dir;
  constexpr int kStarts = 8;
  std::vector<Prov_result> results(kStarts);
  std::vector<std::thread> threads;
  for (int i = 0; i < kStarts; ++i)
    threads.emplace_back([&, i] { results[i] = load_or_create_provisioning(dir.path()); });
  for (auto &t : threads)
    t.join();
  int created = 0;
  for (const Prov_result &r : results) {
    ASSERT_TRUE(r) << r.detail;
    created += r.created;
    EXPECT_EQ(r.value, results[0].value);
  }
  EXPECT_EQ(created, 1);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

TEST(Provisioning, CheckRefusesWhatTheBlocksOrChainCannotCarry) {
  struct Case {
    const char *name;
    std::function<void(Provisioning &)> edit;
    bool ok;
  };
  const std::vector<Case> cases = {
      {"fixed", [](Provisioning &) {}, true},
      {"short root of trust", [](Provisioning &p) { p = test::short_rot_provisioning(); }, true},
      {"empty key lengths",
       [](Provisioning &p) {
         p.hw_key_len = 0;
         p.device_unique_len = 0;
       },
       true},
      {"hw key 17", [](Provisioning &p) { p.hw_key_len = 17; }, false},
      {"device unique 33", [](Provisioning &p) { p.device_unique_len = 33; }, false},
      {"first chain zero", [](Provisioning &p) { p.rot_chain = 0; }, false},
      {"second chain zero", [](Provisioning &p) { p.root_of_trust[3] = 0; }, false},
      {"fourth chain zero", [](Provisioning &p) { p.root_of_trust[11] = 0; }, false},
      {"chains repeat", [](Provisioning &p) { p.root_of_trust[11] = p.rot_chain; }, false},
      {"short with tail",
       [](Provisioning &p) {
         p = test::short_rot_provisioning();
         p.root_of_trust[12] = 1;
       },
       false},
      {"last word free", [](Provisioning &p) { p.root_of_trust[15] = p.rot_chain; }, true},
  };
  for (const Case &c : cases) {
    Provisioning p = fixed_provisioning();
    c.edit(p);
    EXPECT_EQ(check_provisioning(p).empty(), c.ok) << c.name << ": " << check_provisioning(p);
  }
}

TEST(Provisioning, GeneratedMaterialIsUsable) {
  Prov_result a = generate_provisioning();
  Prov_result b = generate_provisioning();
  ASSERT_TRUE(a && b);
  EXPECT_EQ(check_provisioning(a.value), "");
  EXPECT_NE(a.value, b.value);
}

}  // namespace
}  // namespace host
