// Boot parameters and key derivation against a fake monitor and a fake
// boot page; every key is recomputed here with mbedtls.
#include <key.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include <mbedtls/md5.h>
#include <mbedtls/sha256.h>

namespace sst {
namespace {

constexpr std::uint64_t kPhysBase = 0x40000000;  // the fake's two pages
constexpr std::size_t kPages = 2;

// What the fake monitor and the fake secure memory hold.
struct Fake_world {
  // The page alignment gives a pointer returned by fake_map the same offset within its page as the
  // fake physical address it stands for.
  alignas(4096) std::uint8_t mem[kPages * 4096] = {};
  std::uint64_t arg_phys = kPhysBase + 0x000;
  std::uint64_t key_phys = kPhysBase + 0x100;
  std::uint64_t chain = 0x1111;
  // Sixteen words, served in chunks of four. The last word of a chunk (3, 7, 11) is the argument
  // that fetches the next one.
  std::uint64_t rot[16] = {};
  int fail_fid = 0;  // 1: boot params fail, 2: root of trust fails
  unsigned rot_calls = 0;
  unsigned maps = 0, unmaps = 0;

  // There is no bounds check: phys must lie in the two pages from kPhysBase. Tests that move a
  // block elsewhere do so after write_blocks has run.
  std::uint8_t *at(std::uint64_t phys) { return mem + (phys - kPhysBase); }
  void put32(std::uint64_t phys, std::uint32_t v) { std::memcpy(at(phys), &v, 4); }
};
// The fakes take no context argument, so they reach the running test's world through this pointer.
// SetUp sets it and TearDown clears it.
Fake_world *g_world = nullptr;

int fake_smc(std::uint64_t fid, std::uint64_t arg, std::uint64_t out[4]) {
  Fake_world &w = *g_world;
  if (fid == kSmcGetBootParams) {
    if (w.fail_fid == 1) return -2;
    out[0] = 0;
    out[1] = w.arg_phys;
    out[2] = w.key_phys;
    out[3] = w.chain;
    return 0;
  }
  if (fid == kSmcGetRootOfTrust) {
    // Counted before the failure check, so a refused call counts too.
    ++w.rot_calls;
    if (w.fail_fid == 2) return -2;
    // The argument selects the chunk. With the fixture's values 0x1111 returns words 0 to 3, and
    // word 3 (0x1003) returns words 4 to 7. Word 7 is 0 there, and an argument of 0 would match
    // the third entry and succeed with zeros, so only rot_calls shows whether the caller stopped
    // at the zero.
    std::uint64_t const chains[4] = {w.chain, w.rot[3], w.rot[7], w.rot[11]};
    for (unsigned k = 0; k < 4; ++k)
      if (arg == chains[k]) {
        // All four output words are data here, while the boot-parameter call leaves out[0] at 0
        // and uses the other three.
        std::memcpy(out, w.rot + 4 * k, 32);
        return 0;
      }
    return -2;
  }
  return -2;
}
int fake_map(std::uint64_t phys, std::uint32_t size, std::uint64_t *virt) {
  Fake_world &w = *g_world;
  // Accepts exactly one whole page at 0x40000000 or 0x40001000. The code under test therefore has
  // to round a block's address down to its page and add the offset back itself.
  if ((phys & 0xFFF) || size != 0x1000 || phys < kPhysBase || phys >= kPhysBase + sizeof w.mem) return -22;
  ++w.maps;
  *virt = reinterpret_cast<std::uint64_t>(w.at(phys));
  return 0;
}
int fake_unmap(std::uint64_t) {
  // The address is not checked; tests compare only the number of unmaps with the number of maps.
  ++g_world->unmaps;
  return 0;
}
const Boot_ports kFake{fake_smc, fake_map, fake_unmap};

// Hashes the parts as one continuous stream, so the result depends on their order and bytes but
// not on where one part ends and the next begins.
std::vector<std::uint8_t> sha256(std::initializer_list<std::pair<const void *, std::size_t>> parts) {
  mbedtls_sha256_context c;
  mbedtls_sha256_init(&c);
  // The 0 selects SHA-256; 1 would select SHA-224.
  mbedtls_sha256_starts_ret(&c, 0);
  for (auto [p, n] : parts)
    mbedtls_sha256_update_ret(&c, static_cast<const unsigned char *>(p), n);
  std::vector<std::uint8_t> out(32);
  mbedtls_sha256_finish_ret(&c, out.data());
  mbedtls_sha256_free(&c);
  return out;
}

class Key : public ::testing::Test {
 protected:
  // The two key patterns run from 0xA0 to 0xAF and from 0x30 to 0x4F, so they share no byte and a
  // read from the wrong field changes the derived key.
  void SetUp() override {
    g_world = &w_;
    for (unsigned i = 0; i < sizeof hw_; ++i)
      hw_[i] = std::uint8_t(0xA0 + i);
    for (unsigned i = 0; i < sizeof unique_; ++i)
      unique_[i] = std::uint8_t(0x30 + i);
    for (unsigned i = 0; i < 16; ++i)
      w_.rot[i] = 0x1000 + i;
    w_.rot[7] = 0;  // two chunks unless a test says otherwise
    for (unsigned i = 8; i < 16; ++i)
      w_.rot[i] = 0;
    // Has to come last, because it copies the patterns filled in above.
    write_blocks();
  }
  void TearDown() override { g_world = nullptr; }
  // Writes both blocks to wherever arg_phys and key_phys point now, so a test that changes hw_ or
  // moves a block must call it again. It also puts the lengths back to 16 and 32, which would undo
  // an earlier change to them.
  void write_blocks() {
    w_.put32(w_.arg_phys, kBootMagic);
    for (unsigned i = 0; i < 160; ++i)
      w_.at(w_.arg_phys + kArgTeedevAt)[i] = std::uint8_t(i);
    w_.put32(w_.arg_phys + kArgChipIdAt, 0xC0FFEE);
    w_.put32(w_.key_phys, kBootMagic);
    for (unsigned i = 0; i < 32; ++i)
      w_.at(w_.key_phys + kKeyRpmbAuthAt)[i] = std::uint8_t(0x50 + i);
    std::memcpy(w_.at(w_.key_phys + kKeyHwAt), hw_, sizeof hw_);
    std::memcpy(w_.at(w_.key_phys + kKeyUniqueAt), unique_, sizeof unique_);
    w_.put32(w_.key_phys + kKeyUniqueLenAt, 32);
    w_.put32(w_.key_phys + kKeyHwLenAt, 16);
  }
  std::vector<std::uint8_t> expected_device_storage_key(std::size_t hw_len = 16) const {
    return sha256({{hw_, hw_len},
                   {kDerivationWord, sizeof kDerivationWord},
                   {kKeyLabel, sizeof kKeyLabel},
                   {kMakerLabel, sizeof kMakerLabel}});
  }
  // The buffer starts as zeros, so a getter that writes nothing and one that writes zeros give the
  // same result. expect_nothing_kept relies on that.
  std::vector<std::uint8_t> device_storage_key() const {
    std::vector<std::uint8_t> k(32);
    get_device_storage_key(k.data(), k.size());
    return k;
  }
  void expect_nothing_kept() {
    EXPECT_FALSE(device_key_available());
    EXPECT_FALSE(initialized());
    EXPECT_EQ(device_storage_key(), std::vector<std::uint8_t>(32, 0));
    // Also holds when nothing was mapped at all, as when the monitor call fails first.
    EXPECT_EQ(w_.maps, w_.unmaps) << "every mapping goes again";
  }

  Fake_world w_;
  std::uint8_t hw_[16];
  std::uint8_t unique_[32];
};

TEST_F(Key, good_blocks_give_the_device_keys_and_the_identity) {
  ASSERT_EQ(initialize(kFake), 0);
  EXPECT_TRUE(device_key_available());
  EXPECT_TRUE(initialized());
  EXPECT_EQ(device_storage_key(), expected_device_storage_key());
  // The same construction as the storage key, with the device-unique bytes in the place of the
  // maker label.
  std::vector<std::uint8_t> const uid = sha256(
      {{hw_, 16}, {kDerivationWord, sizeof kDerivationWord}, {kKeyLabel, sizeof kKeyLabel}, {unique_, 32}});
  EXPECT_EQ(0, std::memcmp(identity().device_unique_id, uid.data(), 32));
  EXPECT_EQ(identity().chip_id, 0xC0FFEEu);
  // write_blocks stores the byte's own index, and row 4, column 31 of 32-byte rows is 4 * 32 + 31
  // = 159.
  EXPECT_EQ(identity().teedev[4][31], 159);
  std::uint8_t rk[32];
  get_rpmb_auth_key(rk, sizeof rk);
  EXPECT_EQ(rk[0], 0x50);
  EXPECT_EQ(rk[31], 0x50 + 31);
  EXPECT_EQ(w_.maps, 2u) << "each block through its own mapping";
  EXPECT_EQ(w_.unmaps, 2u);
}

TEST_F(Key, a_zero_chain_after_two_calls_leaves_the_last_64_bytes_zero) {
  ASSERT_EQ(initialize(kFake), 0);
  // The first call passes 0x1111 and the second 0x1003; the second chunk ends in word 7, which is
  // 0, so no third call follows.
  EXPECT_EQ(w_.rot_calls, 2u);
  std::uint8_t zero[64] = {};
  EXPECT_EQ(0, std::memcmp(identity().root_of_trust_info + 64, zero, 64));
  EXPECT_EQ(0, std::memcmp(identity().root_of_trust_info, w_.rot, 64));
}

TEST_F(Key, a_nonzero_chain_after_two_calls_makes_four_calls) {
  // Words 7 and 11 become 0x2007 and 0x200B, so the chain goes on. Word 15 is nonzero as well, so
  // the count of four also shows that the calls stop once 128 bytes are filled.
  for (unsigned i = 4; i < 16; ++i)
    w_.rot[i] = 0x2000 + i;
  ASSERT_EQ(initialize(kFake), 0);
  EXPECT_EQ(w_.rot_calls, 4u);
  EXPECT_EQ(0, std::memcmp(identity().root_of_trust_info, w_.rot, 128));
}

TEST_F(Key, a_root_of_trust_failure_keeps_the_keys_but_not_the_identity) {
  // The boot-parameter call still succeeds, so the keys are already derived when this failure
  // comes. A result of -1 from initialize therefore does not mean that no key is held.
  w_.fail_fid = 2;
  testing::internal::CaptureStderr();
  EXPECT_EQ(initialize(kFake), -1);
  std::string const err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("Failed! KXR_SIP_GET_ROOT_OF_TRUST_AARCH32, return -2"), std::string::npos) << err;
  EXPECT_TRUE(device_key_available());
  EXPECT_FALSE(initialized());
  EXPECT_EQ(device_storage_key(), expected_device_storage_key());
}

TEST_F(Key, the_same_material_gives_the_same_keys_at_every_start) {
  ASSERT_EQ(initialize(kFake), 0);
  std::vector<std::uint8_t> const first = device_storage_key();
  ASSERT_EQ(initialize(kFake), 0);
  EXPECT_EQ(device_storage_key(), first);
  // One flipped bit, written into the block again, must change the key; a second start may not
  // keep the earlier one.
  hw_[0] ^= 1;
  write_blocks();
  ASSERT_EQ(initialize(kFake), 0);
  EXPECT_NE(device_storage_key(), first);
}

TEST_F(Key, blocks_in_two_pages_are_each_read_through_their_own_page) {
  // The key block now starts at offset 0x40 of the second page while the argument block stays in
  // the first, so one mapping cannot serve both.
  w_.key_phys = kPhysBase + 0x1000 + 0x40;
  write_blocks();
  ASSERT_EQ(initialize(kFake), 0);
  EXPECT_EQ(device_storage_key(), expected_device_storage_key());
}

TEST_F(Key, a_short_hardware_key_uses_only_its_bytes) {
  // The block still holds all 16 bytes, but only 0xA0 to 0xA4 may enter the hash.
  w_.put32(w_.key_phys + kKeyHwLenAt, 5);
  ASSERT_EQ(initialize(kFake), 0);
  EXPECT_EQ(device_storage_key(), expected_device_storage_key(5));
}

// One way to break good boot parameters. spoil runs after SetUp has written valid blocks, so each
// case differs from a good boot in one thing; line is a fragment that the log must contain.
struct Bad_boot {
  const char *what;
  void (*spoil)(Fake_world &);
  const char *line;
};

class Key_refused : public Key, public ::testing::WithParamInterface<Bad_boot> {};

TEST_P(Key_refused, bad_boot_parameters_keep_nothing_and_say_why) {
  GetParam().spoil(w_);
  testing::internal::CaptureStderr();
  EXPECT_EQ(initialize(kFake), -1);
  std::string const err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find(GetParam().line), std::string::npos) << err;
  EXPECT_NE(err.find("<err>"), std::string::npos) << "a level-5 line";
  expect_nothing_kept();
}

// The lengths probe both sides of the limits: 0 and 17 for the hardware key, 33 for the unique
// one. The two page-crossing cases move an address without copying a block there and still expect
// the layout message, so the layout has to be judged before the magic. They leave 0x5F and 0x10
// bytes to the page's end.
const Bad_boot kBadBoots[] = {
    {"monitor_call_fails", [](Fake_world &w) { w.fail_fid = 1; }, "Failed! T_GET_BOOT_PARAMS return =-2"},
    {"arg_magic", [](Fake_world &w) { w.put32(w.arg_phys, 0x1234); }, "Invalid magic(arg), return 0x1234"},
    {"key_magic", [](Fake_world &w) { w.put32(w.key_phys, 0x4321); }, "Invalid magic(key), return 0x4321"},
    {"hw_length_zero", [](Fake_world &w) { w.put32(w.key_phys + kKeyHwLenAt, 0); },
     "Invalid boot parameter length, hw key 0"},
    {"hw_length_17", [](Fake_world &w) { w.put32(w.key_phys + kKeyHwLenAt, 17); },
     "Invalid boot parameter length, hw key 17"},
    {"unique_length_33", [](Fake_world &w) { w.put32(w.key_phys + kKeyUniqueLenAt, 33); },
     "device-unique 33"},
    {"huge_length", [](Fake_world &w) { w.put32(w.key_phys + kKeyHwLenAt, 0xFFFFFFFF); },
     "Invalid boot parameter length"},
    {"key_block_crosses_its_page", [](Fake_world &w) { w.key_phys = kPhysBase + 0x1000 - 0x5F; },
     "Invalid boot parameter layout"},
    {"arg_block_crosses_its_page", [](Fake_world &w) { w.arg_phys = kPhysBase + 0x1000 - 0x10; },
     "Invalid boot parameter layout"},
    {"unmappable_block", [](Fake_world &w) { w.key_phys = 0x1000; },
     "Failed! qv_pf_mm_map_s 0x1000 return -22"},
};
// The case's name becomes part of the test's name, so it must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(All, Key_refused, ::testing::ValuesIn(kBadBoots),
                         [](const auto &i) { return std::string(i.param.what); });

TEST(Key_derivation, derive_key_is_sha256_of_material_word_label_and_context) {
  std::uint8_t const material[32] = {1, 2, 3};
  std::uint8_t const ctx[16] = {9, 8, 7};
  std::uint8_t out[32];
  // Carries the capacity in and the written length out.
  std::uint32_t n = sizeof out;
  ASSERT_EQ(derive_key(material, sizeof material, ctx, sizeof ctx, out, &n), 0);
  EXPECT_EQ(n, 32u);
  EXPECT_EQ(std::vector<std::uint8_t>(out, out + 32),
            sha256({{material, 32}, {kDerivationWord, 4}, {kKeyLabel, 6}, {ctx, 16}}));
  std::uint32_t small = 16;
  EXPECT_NE(derive_key(material, sizeof material, ctx, sizeof ctx, out, &small), 0) << "capacity too small";
}

TEST(Key_derivation, file_header_key_and_md5_subkey_follow_the_client_key) {
  std::uint8_t csk[32];
  for (unsigned i = 0; i < 32; ++i)
    csk[i] = std::uint8_t(i * 7);
  std::uint8_t fhk[32];
  ASSERT_EQ(derive_file_header_key(csk, 32, fhk), 0);
  EXPECT_EQ(std::vector<std::uint8_t>(fhk, fhk + 32), sha256({{csk, 32}, {kSubkeyLabel, 7}}));
  std::uint8_t md5[16];
  std::uint32_t n = sizeof md5;
  ASSERT_EQ(digest2(0x1000, csk, 32, kSubkeyLabel, 7, md5, &n), 0);
  EXPECT_EQ(n, 16u);
  // 32 key bytes and 7 label bytes in one buffer: digest2 must give the same result as hashing its
  // two inputs joined together.
  std::uint8_t in[39];
  std::memcpy(in, csk, 32);
  std::memcpy(in + 32, kSubkeyLabel, 7);
  std::uint8_t want[16];
  mbedtls_md5_ret(in, sizeof in, want);
  EXPECT_EQ(0, std::memcmp(md5, want, 16));
}

// The tests above recompute keys from these same constants and would still pass if one changed, so
// this one compares them with literals.
TEST(Key_derivation, the_labels_never_change) {
  // Stored files and RPMB blocks depend on these bytes.
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(kKeyLabel), 6), "SSTKEY");
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(kSubkeyLabel), 7), "SSTSUBK");
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(kMakerLabel), 7), "SSTMAKR");
  EXPECT_EQ(std::vector<std::uint8_t>(kDerivationWord, kDerivationWord + 4),
            (std::vector<std::uint8_t>{0, 0, 0, 1}));
}

}  // namespace
}  // namespace sst
