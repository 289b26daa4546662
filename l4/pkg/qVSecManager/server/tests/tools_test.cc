// The image tool and the certificate tool as programs: a fresh set of keys
// and certificates that the certificate store accepts, and images that the
// image tool signs and encrypts, which the verification passes and decrypts.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <host_monitor/image_key_file.h>
#include <mbedtls/rsa.h>
#include <qv_pf_crypto.h>
#include <rom_cert_files.h>
#include <ta_image_format.h>

#include "cert/sec_store_cert.h"
#include "test_support.h"
#include "verify/verify_info.h"

namespace {

namespace fs = std::filesystem;
using namespace secmgr;
using namespace secmgr_test;

// Runs the two tools as child processes, each test in a new temporary directory that is removed
// afterwards. The tests see a tool's exit code and the files it leaves, not its output.
class Tools : public ::testing::Test {
 protected:
  void SetUp() override {
    // A writable array, because mkdtemp replaces the X characters in place.
    char t[] = "/tmp/secmgr-tools-XXXXXX";
    ASSERT_NE(mkdtemp(t), nullptr);
    dir_ = t;
  }
  void TearDown() override {
    // With an error_code, a failed clean-up does not throw out of the fixture.
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  // The shell parses `cmd`, so arguments with blanks need quotes. Gives -1 if the shell did not
  // exit normally.
  static int run(const std::string &cmd) {
    const int s = std::system((cmd + " >/dev/null 2>&1").c_str());
    return WIFEXITED(s) ? WEXITSTATUS(s) : -1;
  }
  fs::path dir_;
};

// Reads ROM files from a directory.
class Dir_rom final : public Rom_files {
 public:
  explicit Dir_rom(fs::path d) : d_(std::move(d)) {}
  int read(const char *path, Rom_image &out) override {
    // Only the last path component counts: "rom/ca.cert" is looked up as ca.cert directly in `d_`.
    // The result codes match those of Memory_rom.
    const fs::path p = d_ / fs::path(path).filename();
    if (!fs::exists(p)) return 3;
    auto b = std::make_shared<Bytes>(read_bytes(p));
    if (b->empty()) return -1;
    out.owner = b;
    out.size = b->size();
    return 0;
  }
  int map(Rom_image &img) override {
    img.data = static_cast<Bytes *>(img.owner.get())->data();
    return 0;
  }

 private:
  fs::path d_;
};

// Checks the output in two halves: first the certificates, by loading them into a store, then the
// image key pair, by wrapping a message with the public file and unwrapping it with the private
// one.
TEST_F(Tools, TheCertificateToolWritesAStoreThatLoadsAndAKeyPairThatUnwraps) {
  ASSERT_EQ(run(std::string(TA_CERT) + " --out " + dir_.string()), 0);
  Dir_rom rom(dir_ / "rom");
  const Bytes restricted = read_bytes(dir_ / "signers" / "kxr_drm_restricted.der");
  // The store is given the digest of the restricted certificate, which is why check_cert_valid
  // must refuse that digest below.
  Cert_store store(rom, digest_of(restricted));
  store.load();
  EXPECT_EQ(store.ca_slot().type, rom_certs::kTypeCa);
  for (std::size_t i = 0; i < rom_certs::kSigningFileCount; ++i)
    EXPECT_EQ(store.signing_slot(i).type, rom_certs::kSigningFiles[i].type) << i;
  const Bytes zq = read_bytes(dir_ / "signers" / "zq.der");
  EXPECT_TRUE(store.verify_cert_by_ca(zq.data(), std::uint32_t(zq.size())));
  // The store's CA must not vouch for this one, so the check above cannot pass merely because any
  // certificate is accepted.
  const Bytes rogue = read_bytes(dir_ / "signers" / "ta_d91f_rogue.der");
  EXPECT_FALSE(store.verify_cert_by_ca(rogue.data(), std::uint32_t(rogue.size())));
  EXPECT_FALSE(store.check_cert_valid(digest_of(restricted).data(), 32));
  // A fresh build's keys differ from this build's.
  EXPECT_NE(read_bytes(dir_ / "rom" / "ca.cert"), read_bytes(keys_dir() / "rom" / "ca.cert"));

  // The image key: wrapped with the public half, unwrapped by the platform.
  qv_pf_rsa1024_crt_key key{};
  ASSERT_EQ(host::read_image_key_file(dir_ / host::kImageKeyFile, &key), 0);
  mbedtls_pk_context pub;
  mbedtls_pk_init(&pub);
  ASSERT_EQ(tee_tools::load_public_key((dir_ / "image_wrap.pub").string(), pub), "");
  mbedtls_rsa_context *rsa = mbedtls_pk_rsa(pub);
  // Padding and hash must match the OAEP-SHA256 unwrapping below, or the message does not come
  // back.
  mbedtls_rsa_set_padding(rsa, MBEDTLS_RSA_PKCS_V21, MBEDTLS_MD_SHA256);
  // OAEP with SHA-256 leaves 128 - 2 * 32 - 2 = 62 bytes of a 128-byte RSA block for the message,
  // so 60 fit.
  std::uint8_t msg[60], wrapped[128], back[128];
  for (std::size_t i = 0; i < sizeof msg; ++i)
    msg[i] = std::uint8_t(i + 1);
  // A fixed byte pattern instead of random padding keeps the test repeatable; 0 tells mbedtls that
  // the bytes were delivered.
  auto rng = [](void *, unsigned char *o, size_t n) {
    for (size_t i = 0; i < n; ++i)
      o[i] = std::uint8_t(i * 13 + 5);
    return 0;
  };
  ASSERT_EQ(mbedtls_rsa_rsaes_oaep_encrypt(rsa, rng, nullptr, MBEDTLS_RSA_PUBLIC, nullptr, 0, sizeof msg, msg,
                                           wrapped),
            0);
  // `rsa` points into `pub`, so this has to wait until the encryption is done.
  mbedtls_pk_free(&pub);
  qv_pf_cp_context *ctx = nullptr;
  ASSERT_EQ(qv_pf_cp_open(&ctx, QV_PF_CP_CLASS_ASYM, QV_PF_CP_RSA_CRT), 0);
  // Goes in as the size of `back` and must come out as the message length, 60, before the bytes
  // are compared.
  std::uint32_t len = sizeof back;
  EXPECT_EQ(qv_pf_cp_ac_rsadec_oaep_sha256_crt(ctx, key.n, key.e, key.p, key.q, key.dp, key.dq, key.qinv,
                                               nullptr, 0, wrapped, 128, back, &len),
            0);
  (void)qv_pf_cp_close(ctx);
  ASSERT_EQ(len, sizeof msg);
  EXPECT_EQ(std::memcmp(back, msg, sizeof msg), 0);
}

// Takes one ELF through both forms, encrypted under protocol 2 with a counter, then plain under
// protocol 1 with a name.
TEST_F(Tools, TheImageToolSignsAndEncryptsWhatTheVerificationPassesAndDecrypts) {
  const Bytes elf = test_elf();
  const std::string in = SECMGR_TEST_ELF, out = (dir_ / "signed.ta").string();
  const std::string keys = keys_dir().string();
  const std::string base = std::string(TA_SIGN) + " --in " + in + " --cert " + keys +
                           "/signers/zq.der --key " + keys + "/signers/signer.key";
  const std::string uuid = zor::uuid_hex(kTestImageUuid).data();
  ASSERT_EQ(run(base + " --out " + out + " --uuid " + uuid + " --counter 7 --wrap-key " + keys +
                "/image_wrap.pub --aes-key-len 32"),
            0);
  Bytes image = read_bytes(out);
  // The ciphertext is as long as the ELF; only the encryption header and the trailer add to the
  // size.
  ASSERT_EQ(image.size(), elf.size() + ta_image::kEncHeaderSize + ta_image::kTrailerSize);
  Fake_services svc;
  // Shares the store of `svc`, so manager and verification look at the same certificates.
  Fake_manager mgr(&svc.store);
  {
    Verify_info vi(kTestImageUuid, "org.example.tee.loader", image, &mgr);
    EXPECT_EQ(vi.get_image_counter(), 7u);
    EXPECT_EQ(vi.protocol(), 2u);
    ASSERT_EQ(verify_ta(&vi, svc), 0u) << log_text();
    // Unpacking follows a passed verification and decrypts within `image` itself, whose first
    // bytes must then equal the ELF.
    ASSERT_EQ(unpack(&vi, svc), 0u);
  }
  EXPECT_EQ(Bytes(image.begin(), image.begin() + long(elf.size())), elf);

  // By name, plain.
  ASSERT_EQ(run(base + " --out " + out + " --protocol 1 --name some_ta"), 0);
  Bytes plain = read_bytes(out);
  ASSERT_EQ(plain.size(), elf.size() + ta_image::kTrailerSize);
  EXPECT_EQ(Bytes(plain.begin(), plain.begin() + long(elf.size())), elf);
  Verify_info vp(TEE_UUID{}, "", plain, &mgr);
  EXPECT_EQ(verify_ta(&vp, svc), 0u);
  EXPECT_EQ(vp.get_image_counter(), ta_image::kNoCounter);
}

TEST_F(Tools, TheImageToolReadsCountersAsDecimalOrHexNeverOctal) {
  // The build's image rules give counters in decimal (leading zeros allowed)
  // or 0x-hex; the image must carry the same number.
  const std::string keys = keys_dir().string(), out = (dir_ / "c.ta").string();
  const std::string base = std::string(TA_SIGN) + " --in " + SECMGR_TEST_ELF + " --out " + out + " --cert " +
                           keys + "/signers/zq.der --key " + keys + "/signers/signer.key --uuid " +
                           zor::uuid_hex(kTestImageUuid).data() + " --counter ";
  const struct {
    const char *text;
    // Read as octal, "010" would give 8 and "08" would be no number at all. The last case is the
    // largest value that fits 32 bits.
    std::uint32_t counter;
  } cases[] = {{"10", 10}, {"010", 10}, {"08", 8}, {"0x10", 16}, {"0X1f", 31}, {"4294967295", 0xFFFFFFFF}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.text);
    ASSERT_EQ(run(base + c.text), 0);
    Bytes image = read_bytes(out);
    // No manager is needed, since the counter is read without verifying the image.
    Verify_info vi(kTestImageUuid, "", image, nullptr);
    EXPECT_EQ(vi.get_image_counter(), c.counter);
  }
  // 4294967296 is one more than 32 bits hold and would wrap to 0 if it were cut off instead of
  // refused.
  for (const char *bad : {"4294967296", "0x", "1x", "0x1g", "+1", " 1"}) {
    SCOPED_TRACE(bad);
    // The quotes keep the blank in " 1"; without them the shell would drop it and the tool would
    // see a valid 1.
    EXPECT_EQ(run(base + "'" + bad + "'"), 2);
  }
}

// Exit code 2 stands for arguments the tool cannot accept as written, 1 for well-formed ones that
// the signing then refuses, such as protocol 3.
TEST_F(Tools, TheImageToolRefusesWhatItCannotSign) {
  const std::string keys = keys_dir().string();
  const std::string in = SECMGR_TEST_ELF, out = (dir_ / "x.ta").string();
  const std::string base = std::string(TA_SIGN) + " --in " + in + " --out " + out + " --cert " + keys +
                           "/signers/zq.der --key " + keys + "/signers/signer.key";
  EXPECT_EQ(run(std::string(TA_SIGN)), 2);
  EXPECT_EQ(run(base + " --uuid 0102"), 2) << "not 32 digits";
  EXPECT_EQ(run(base + " --uuid 0102030405060708090A0B0C0D0E0F8B"), 2) << "upper case";
  EXPECT_EQ(run(base + " --protocol 1"), 2) << "no name";
  EXPECT_EQ(run(base + " --name x --protocol 3"), 1);
  EXPECT_EQ(run(base + " --uuid 0102030405060708090a0b0c0d0e0f8b --counter -1"), 2);
  // AES keys have 16, 24 or 32 bytes, so 20 parses as a number but cannot be used.
  EXPECT_EQ(run(base + " --uuid 0102030405060708090a0b0c0d0e0f8b --wrap-key " + keys +
                "/image_wrap.pub --aes-key-len 20"),
            1);
  // The image key cannot sign: it is RSA-1024.
  EXPECT_EQ(run(std::string(TA_SIGN) + " --in " + in + " --out " + out + " --cert " + keys +
                "/signers/zq.der --key " + keys + "/image_wrap.pub --uuid 0102030405060708090a0b0c0d0e0f8b"),
            1);
  // The runs that name an output all name this one, so a single check shows that no refused run
  // left a file behind.
  EXPECT_FALSE(fs::exists(out));
  EXPECT_EQ(run(std::string(TA_CERT)), 2);
}

}  // namespace
