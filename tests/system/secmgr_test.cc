// The security manager in the whole system: signed and encrypted TA images
// under their REE paths are verified, decrypted and run for the normal
// world; images that fail a check are refused with their code and change
// nothing (neither the RPMB device nor a stored counter); anti-rollback
// counters persist across machine restarts; a device block that fails while
// the secure store loads loses nothing; the lists and the fingerprint TA's
// exemption.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include <ta_image_format.h>

#include "secmgr_fixture.h"

namespace host::system_test {
namespace {

using namespace std::chrono_literals;

const TEE_UUID kCounter = tee_uuid(kCounterTa);
const TEE_UUID kPlain = tee_uuid(kPlainTa);

class Secmgr_test : public Secmgr_system {
 protected:
  // Boots with the counter check on and the device's RPMB key programmed,
  // then runs the counter TA at version 5: its stored counter is 5.
  void boot_with_counter_5() {
    ASSERT_NO_FATAL_FAILURE(boot());
    ASSERT_NO_FATAL_FAILURE(program_key());
    machine().set_platform_flags(0xC0);
    place_third(kCounter, slurp(built_image("secmgr_ta_v5")));
    ASSERT_EQ(open_and_add(kCounter), TEEC_SUCCESS) << secmgr_log();
    ASSERT_EQ(secmgr_logged("Update counter value from (0) to (5)"), 1u) << secmgr_log();
  }
  // How many queries failed with `code` so far.
  size_t refused_with(int code) { return secmgr_logged("ta load failed err:" + std::to_string(code)); }
};

TEST_F(Secmgr_test, ASignedEncryptedImageUnderItsReePathIsVerifiedDecryptedAndRun) {
  ASSERT_NO_FATAL_FAILURE(boot());
  place_third(kCounter, slurp(built_image("secmgr_ta_v3")));
  ASSERT_EQ(open_and_add(kCounter), TEEC_SUCCESS) << secmgr_log();
  EXPECT_EQ(secmgr_logged("ta verify success."), 1u);
  EXPECT_EQ(secmgr_logged("ta unpack success."), 1u);
  EXPECT_GE(secmgr_logged("ta is installed in path '" + third_path(kCounter) + "'"), 1u);
  // An image the boot installed in the vendor partition, and a plain one.
  EXPECT_EQ(open_and_add(tee_uuid(0x82)), TEEC_SUCCESS) << secmgr_log();
  EXPECT_GE(secmgr_logged("ta is installed in path '/vendor/pyx/ta/0102030405060708090a0b0c0d0e0f82.ta'"),
            1u);
  place_third(kPlain, slurp(built_image("secmgr_ta_plain")));
  ASSERT_EQ(open_and_add(kPlain), TEEC_SUCCESS) << secmgr_log();
  EXPECT_EQ(secmgr_logged("ta unpack success."), 2u) << "the plain image is not decrypted";
  // The boot ROM's test TA needs no verification.
  const size_t queries = secmgr_logged("ta verify success.");
  EXPECT_EQ(open_and_add(tee_uuid(0x80)), TEEC_SUCCESS);
  EXPECT_EQ(secmgr_logged("ta verify success."), queries);
  // An encrypted image is in the REE only encrypted.
  const Bytes elf = slurp(std::string(SIGNED_TA_DIR) + "/secmgr_ta_v3");
  EXPECT_FALSE(
      leaks(slurp(ree_path(third_path(kCounter))), Bytes(elf.begin() + 4096, elf.begin() + 8192), 32));
}

struct Refused_case {
  const char *what;
  std::function<Bytes(Build_keys &, const Bytes &elf, const Bytes &v5)> image;
  int code;  // 0: the security manager passes it and the loader refuses it
};

void PrintTo(const Refused_case &c, std::ostream *os) {
  *os << c.what;
}

Bytes flipped(Bytes b, size_t at) {
  b[at] ^= 0x10;
  return b;
}

const Refused_case kRefused[] = {
    {"a bit of the content", [](Build_keys &, const Bytes &, const Bytes &v5) { return flipped(v5, 1000); },
     15},
    {"a bit of the encryption header",
     [](Build_keys &, const Bytes &, const Bytes &v5) { return flipped(v5, v5.size() - 313 - 100); }, 15},
    {"a bit of the counter",
     [](Build_keys &, const Bytes &, const Bytes &v5) { return flipped(v5, v5.size() - 313 + 4); }, 15},
    {"a bit of the signature",
     [](Build_keys &, const Bytes &, const Bytes &v5) { return flipped(v5, v5.size() - 1); }, 15},
    {"a certificate not in the ROM",
     [](Build_keys &k, const Bytes &elf, const Bytes &) {
       return k.sign(elf, Build_keys::signing(kCounter, 9, "stranger"));
     },
     9},
    {"the restricted certificate",
     [](Build_keys &k, const Bytes &elf, const Bytes &) {
       return k.sign(elf, Build_keys::signing(kCounter, 9, "kxr_drm_restricted"));
     },
     10},
    {"a certificate of another issuer",
     [](Build_keys &k, const Bytes &elf, const Bytes &) {
       return k.sign(elf, Build_keys::signing(kCounter, 9, "ta_d91f_rogue"));
     },
     11},
    {"another key than the certificate's",
     [](Build_keys &k, const Bytes &elf, const Bytes &) {
       return k.sign(elf, Build_keys::signing(kCounter, 9, "ta_0801_other"));
     },
     15},
    {"an image signed for another TA",
     [](Build_keys &k, const Bytes &elf, const Bytes &) {
       return k.sign(elf, Build_keys::signing(tee_uuid(kCounterP1Ta), 9));
     },
     14},
    {"a truncated image",
     [](Build_keys &, const Bytes &, const Bytes &v5) { return Bytes(v5.begin(), v5.end() - 300); }, 13},
    {"an older counter",
     [](Build_keys &, const Bytes &, const Bytes &) { return slurp(built_image("secmgr_ta_v3")); }, 16},
    {"no counter while counters are checked",
     [](Build_keys &k, const Bytes &elf, const Bytes &) {
       return k.sign(elf, Build_keys::signing(kCounter, 0xFFFFFFFF));
     },
     16},
    {"a newer image by name whose record names another TA",
     [](Build_keys &, const Bytes &, const Bytes &) { return slurp(built_image("secmgr_ta_p1_v9")); }, 0},
};

class Refused_image_test : public Secmgr_test, public ::testing::WithParamInterface<Refused_case> {};

TEST_P(Refused_image_test, IsRefusedWithItsCodeAndChangesNothing) {
  const Refused_case &c = GetParam();
  ASSERT_NO_FATAL_FAILURE(boot_with_counter_5());
  const Bytes v5 = slurp(built_image("secmgr_ta_v5"));
  const Bytes elf = slurp(std::string(SIGNED_TA_DIR) + "/secmgr_ta_v5");
  const uint32_t writes = emmc().write_counter();
  const size_t before = c.code ? refused_with(c.code) : 0;
  const size_t mismatches = logged("loader", "TA UUID not match.");

  place_third(kCounter, c.image(keys, elf, v5));
  EXPECT_NE(open_and_add(kCounter), TEEC_SUCCESS);
  if (c.code) {
    EXPECT_EQ(refused_with(c.code), before + 1) << secmgr_log();
  } else {
    EXPECT_EQ(logged("loader", "TA UUID not match."), mismatches + 1) << secmgr_log();
    EXPECT_GE(secmgr_logged("does not name " + hex_of(kCounter)), 1u) << secmgr_log();
  }
  EXPECT_EQ(emmc().write_counter(), writes) << "nothing was written to the device";

  // The stored counter is still 5: version 5 runs, version 3 does not.
  place_third(kCounter, v5);
  EXPECT_EQ(open_and_add(kCounter), TEEC_SUCCESS) << secmgr_log();
  const size_t older = refused_with(16);
  place_third(kCounter, slurp(built_image("secmgr_ta_v3")));
  EXPECT_NE(open_and_add(kCounter), TEEC_SUCCESS);
  EXPECT_EQ(refused_with(16), older + 1);
}

INSTANTIATE_TEST_SUITE_P(Secmgr, Refused_image_test, ::testing::ValuesIn(kRefused), [](const auto &info) {
  std::string n = info.param.what;
  for (char &ch : n)
    if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
  return n;
});

TEST_F(Secmgr_test, AnImageLargerThanTheBoundIsNotRead) {
  ASSERT_NO_FATAL_FAILURE(boot());
  place_third(kCounter, Bytes(16, 'x'));
  fs::resize_file(ree_path(third_path(kCounter)), (64u << 20) + 1);  // sparse
  EXPECT_NE(open_and_add(kCounter), TEEC_SUCCESS);
  EXPECT_EQ(refused_with(12), 1u) << secmgr_log();
  EXPECT_EQ(secmgr_logged("Can not find TA content"), 1u);
  EXPECT_GE(secmgr_logged("has 67108865 bytes"), 1u) << secmgr_log();
  // A file of 313 bytes is refused as well, and one of 64 MiB would be read.
  place_third(kCounter, Bytes(313, 'x'));
  EXPECT_NE(open_and_add(kCounter), TEEC_SUCCESS);
  EXPECT_EQ(refused_with(12), 2u);
}

TEST_F(Secmgr_test, StoredCountersSurviveAMachineRestart) {
  ASSERT_NO_FATAL_FAILURE(boot_with_counter_5());
  place_third(kPlain, slurp(built_image("secmgr_ta_plain")));
  ASSERT_EQ(open_and_add(kPlain), TEEC_SUCCESS) << secmgr_log();
  // A new machine over the same device and REE.
  ASSERT_NO_FATAL_FAILURE(boot(counters_on()));
  place_third(kCounter, slurp(built_image("secmgr_ta_v3")));
  EXPECT_NE(open_and_add(kCounter), TEEC_SUCCESS);
  EXPECT_EQ(secmgr_logged("VERIFY COUNTER Failed: image(3) < storage(5)"), 1u) << secmgr_log();
  place_third(kCounter, slurp(built_image("secmgr_ta_v5")));
  EXPECT_EQ(open_and_add(kCounter), TEEC_SUCCESS) << secmgr_log();
  EXPECT_EQ(open_and_add(kPlain), TEEC_SUCCESS) << secmgr_log();
  EXPECT_EQ(secmgr_logged("Update counter value"), 0u) << "nothing newer to store";
}

TEST_F(Secmgr_test, WithVirtualRpmbTheCountersLiveInReeBlockFilesAcrossARestart) {
  Boot_options o = counters_on();
  o.virtual_rpmb = true;
  ASSERT_NO_FATAL_FAILURE(boot(o));
  place_third(kCounter, slurp(built_image("secmgr_ta_v5")));
  ASSERT_EQ(open_and_add(kCounter), TEEC_SUCCESS) << secmgr_log();
  EXPECT_EQ(secmgr_logged("Update counter value from (0) to (5)"), 1u) << secmgr_log();
  const std::string blocks = "/mnt/vendor/persist/rpmb/000000000000000000007365636d6772_";
  EXPECT_TRUE(fs::exists(ree_path(blocks + "188"))) << "the control block";
  EXPECT_TRUE(fs::exists(ree_path(blocks + "292"))) << "the TA information";
  EXPECT_FALSE(emmc().key_programmed()) << "the eMMC is not used";
  ASSERT_NO_FATAL_FAILURE(boot(o));
  place_third(kCounter, slurp(built_image("secmgr_ta_v3")));
  EXPECT_NE(open_and_add(kCounter), TEEC_SUCCESS);
  EXPECT_EQ(secmgr_logged("VERIFY COUNTER Failed: image(3) < storage(5)"), 1u) << secmgr_log();
}

TEST_F(Secmgr_test, AFrameBlockThatCannotBeReadKeepsTheStoreClosedAndLosesNothing) {
  ASSERT_NO_FATAL_FAILURE(boot_with_counter_5());
  place_third(kPlain, slurp(built_image("secmgr_ta_plain")));
  ASSERT_EQ(open_and_add(kPlain), TEEC_SUCCESS) << secmgr_log();  // a second record beside the first
  ASSERT_NO_FATAL_FAILURE(boot(counters_on()));
  // The TA information records lie in block 292 of the security manager's region.
  const uint16_t frames = uint16_t(secmgr_start_block() + 292);
  emmc().fail_reads_of(frames, 1000);
  const uint32_t writes = emmc().write_counter();
  place_third(kCounter, slurp(built_image("secmgr_ta_v5")));
  EXPECT_NE(open_and_add(kCounter), TEEC_SUCCESS);
  EXPECT_EQ(refused_with(6), 1u) << secmgr_log();
  EXPECT_GE(secmgr_logged("fail to load frames"), 1u);
  EXPECT_GE(secmgr_logged("Secure storage is not ready"), 1u);
  EXPECT_EQ(emmc().write_counter(), writes) << "nothing written while the store could not load";

  // The device answers again: the store opens with both records.
  emmc().fail_reads_of(frames, 0);
  EXPECT_EQ(open_and_add(kCounter), TEEC_SUCCESS) << secmgr_log();
  EXPECT_EQ(open_and_add(kPlain), TEEC_SUCCESS) << secmgr_log();
  place_third(kCounter, slurp(built_image("secmgr_ta_v3")));
  EXPECT_NE(open_and_add(kCounter), TEEC_SUCCESS);
  EXPECT_EQ(secmgr_logged("VERIFY COUNTER Failed: image(3) < storage(5)"), 1u) << secmgr_log();
  EXPECT_EQ(emmc().write_counter(), writes) << "the records were found, not made again";
}

TEST_F(Secmgr_test, TheListsRefuseTheAgentAndAdmitOnlyAgentAndKeyMaster) {
  std::string d(boot::default_description_text());
  d = replaced(d, "task secmgr qVsecManager\n", "task secmgr qVsecManager_lists\n");
  Boot_options o;
  o.description = d;
  ASSERT_NO_FATAL_FAILURE(boot(o));
  place_third(secmgr::kAgentUuid, slurp(built_image("secmgr_agent_ta")));
  EXPECT_NE(open_and_add(secmgr::kAgentUuid), TEEC_SUCCESS);
  EXPECT_EQ(refused_with(7), 1u) << secmgr_log();
  EXPECT_EQ(secmgr_logged("TA is in the blacklist."), 1u);
  place_third(secmgr::kKeymasterUuid, slurp(built_image("secmgr_keymaster_ta")));
  EXPECT_EQ(open_and_add(secmgr::kKeymasterUuid), TEEC_SUCCESS) << secmgr_log();
  EXPECT_NE(open_and_add(tee_uuid(0x82)), TEEC_SUCCESS);
  EXPECT_EQ(refused_with(8), 1u) << secmgr_log();
}

TEST_F(Secmgr_test, TheReesFingerprintTaMayRunBeforeTheKeyIsProgrammed) {
  Boot_options o = counters_on();
  o.fp_ta = kPlain;
  ASSERT_NO_FATAL_FAILURE(boot(o));
  ASSERT_FALSE(emmc().key_programmed());
  place_third(kPlain, slurp(built_image("secmgr_ta_plain")));
  EXPECT_EQ(open_and_add(kPlain), TEEC_SUCCESS) << secmgr_log();
  EXPECT_EQ(secmgr_logged("fingerprint TA " + hex_of(kPlain) + " named by the REE may run without RPMB"), 1u)
      << secmgr_log();
  place_third(kCounter, slurp(built_image("secmgr_ta_v5")));
  EXPECT_NE(open_and_add(kCounter), TEEC_SUCCESS);
  EXPECT_EQ(refused_with(6), 1u) << secmgr_log();
  EXPECT_GE(secmgr_logged("The rpmb key has not been initialized."), 1u);
}

}  // namespace
}  // namespace host::system_test
