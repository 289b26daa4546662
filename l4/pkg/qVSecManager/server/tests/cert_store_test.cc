// The certificate store over ROM files in memory: what loads into which
// slot, key files and their length, lookups by digest, the chain to the
// CA and the restricted certificate.
#include <gtest/gtest.h>

#include <cstring>

#include <rom_cert_files.h>

#include "cert/sec_cert_util.h"
#include "cert/sec_store_cert.h"
#include "test_support.h"

namespace {

using namespace secmgr;
using namespace secmgr_test;

class Certs : public ::testing::Test {
 protected:
  void SetUp() override { clear_log(); }
  // Each store in these tests is given this digest as the one certificate to refuse. It is
  // computed from the certificate itself, so it follows the test data if that is regenerated.
  Cert_digest restricted = digest_of(signer_cert("kxr_drm_restricted"));
  Memory_rom rom;
};

TEST_F(Certs, TheRomListLoadsIntoItsSlotsWithTheirTypes) {
  Cert_store store(rom, restricted);
  store.load();
  ASSERT_TRUE(store.loaded());
  EXPECT_EQ(store.ca_slot().type, rom_certs::kTypeCa);
  for (std::size_t i = 0; i < rom_certs::kSigningFileCount; ++i) {
    SCOPED_TRACE(rom_certs::kSigningFiles[i].path);
    EXPECT_EQ(store.signing_slot(i).type, rom_certs::kSigningFiles[i].type);
    EXPECT_EQ(store.signing_slot(i).digest_len, 32u);
  }
  // The store has more signing slots than the ROM list has files. The rest must stay empty, or a
  // lookup could match leftovers.
  for (std::size_t i = rom_certs::kSigningFileCount; i < Cert_store::kSigningSlots; ++i)
    EXPECT_TRUE(store.signing_slot(i).empty());
  // A key file's certificate is the bytes after its length.
  EXPECT_EQ(store.signing_slot(1).bytes, signer_cert("key_custom0"));
  ASSERT_FALSE(rom.reads.empty());
  EXPECT_EQ(rom.reads.front(), "rom/ca.cert") << "the CA first";
  // Loading again reads nothing.
  const std::size_t reads = rom.reads.size();
  // The first load sets the loaded state, and a second one returns without going back to the ROM.
  // Only the count of reads shows this, since the slots would look the same either way.
  store.load();
  EXPECT_EQ(rom.reads.size(), reads);
}

TEST_F(Certs, ABadFileLeavesOnlyItsOwnSlotEmpty) {
  struct Case {
    const char *what;
    const char *path;
    Bytes bytes;
    std::size_t slot;
    bool error;        // the load reports a failure
    const char *line;  // logged, or null
  };
  const Bytes good = signer_cert("key_custom1");
  // Builds a key file: a four-byte length `n` in host order, then `have` bytes of the certificate,
  // padded with zeros if `have` is larger. The two are independent, so a file can claim 2048 bytes
  // and carry 100.
  auto key_file = [&](std::uint32_t n, std::size_t have) {
    Bytes f(4 + have, 0);
    std::memcpy(f.data(), &n, 4);
    std::memcpy(f.data() + 4, good.data(), std::min(have, good.size()));
    return f;
  };
  // An empty slot does not imply an error result. Lengths just outside the accepted range (3 and
  // 2049), a length beyond the file's end and a three-byte file all return 0 and load nothing. The
  // empty file and the unparsable 500 bytes return a failure.
  const std::vector<Case> cases = {
      {"key file length 3", "rom/key_custom1", key_file(3, good.size()), 2, false, nullptr},
      {"key file length 2049", "rom/key_custom1", key_file(2049, good.size()), 2, false, nullptr},
      {"key file length beyond its bytes", "rom/key_custom1", key_file(2048, 100), 2, false,
       "holds 100 bytes, not 2048"},
      {"an empty file", "rom/zq.cert", {}, 0, true, "read cert failed !"},
      {"three bytes", "rom/zq.cert", {1, 2, 3}, 0, false, nullptr},
      {"no certificate", "rom/drm_a_category.cert", Bytes(500, 0x30), 9, true, "Failed to parse"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    clear_log();
    Memory_rom r;
    r.files[c.path] = c.bytes;
    Cert_store store(r, restricted);
    Cert_slot slot;
    // Slots 1 to 4 are loaded as type 3, whose files start with a length; here that is slot 2.
    // Slots 0 and 9 take the plain type 1 path, where the whole file is the certificate.
    const int result = store.load_cert_by_path(&slot, c.path, c.slot >= 1 && c.slot <= 4 ? 3 : 1);
    EXPECT_EQ(result != 0, c.error) << result;
    EXPECT_TRUE(slot.empty());
    if (c.line) {
      EXPECT_TRUE(logged(c.line)) << log_text();
    }
    // The call above filled a slot of the test's own. The full load now meets the same bad file in
    // its place in the list and must carry on past it to the remaining files.
    store.load();
    EXPECT_TRUE(store.signing_slot(c.slot).empty());
    for (std::size_t i = 0; i < rom_certs::kSigningFileCount; ++i) {
      if (i != c.slot) {
        EXPECT_FALSE(store.signing_slot(i).empty()) << i;
      }
    }
  }
}

TEST_F(Certs, AMissingFileLeavesItsSlotEmpty) {
  rom.files.erase("rom/93feffccd8ca11e796c7c7a21acb4932.cert");
  Cert_store store(rom, restricted);
  store.load();
  EXPECT_TRUE(store.signing_slot(5).empty());
  EXPECT_FALSE(store.signing_slot(6).empty());
  EXPECT_TRUE(logged("read cert failed !"));
}

TEST_F(Certs, TheLookupByDigestCopiesTheFirstMatch) {
  // The same certificate in slot 0 (type 1) and slot 5 (type 2).
  rom.files["rom/93feffccd8ca11e796c7c7a21acb4932.cert"] = rom.files["rom/zq.cert"];
  Cert_store store(rom, restricted);
  store.load();
  const Cert_digest d = digest_of(signer_cert("zq"));
  Cert_slot out;
  // Both slots hold the same bytes, so only the type tells which one was copied. The type of slot
  // 0 shows that the search runs upwards and stops at the first match.
  ASSERT_EQ(store.find_cert_by_digest(d.data(), 32, &out), 0);
  EXPECT_EQ(out.type, rom_certs::kTypeSigning);
  EXPECT_EQ(out.bytes, signer_cert("zq"));
  // A digest length other than 32 is refused rather than compared as a prefix: these 20 bytes do
  // match the start of a stored digest.
  EXPECT_EQ(store.find_cert_by_digest(d.data(), 20, &out), -1);
  const Cert_digest ca = digest_of(rom.files["rom/ca.cert"]);
  EXPECT_EQ(store.find_cert_by_digest(ca.data(), 32, &out), -1) << "the CA signs no image";
  const Cert_digest stranger = digest_of(signer_cert("stranger"));
  EXPECT_EQ(store.find_cert_by_digest(stranger.data(), 32, &out), -1);
  // A lookup does not load the store by itself. Before `load` even a digest that is in the ROM
  // list is not found.
  Cert_store unloaded(rom, restricted);
  EXPECT_EQ(unloaded.find_cert_by_digest(d.data(), 32, &out), -1);
}

TEST_F(Certs, TheChainLeadsToTheRomCaAndDatesDoNotCount) {
  Cert_store store(rom, restricted);
  store.load();
  const Bytes zq = signer_cert("zq"), expired = signer_cert("ta_0102_expired"),
              rogue = signer_cert("ta_d91f_rogue");
  EXPECT_TRUE(store.verify_cert_by_ca(zq.data(), std::uint32_t(zq.size())));
  EXPECT_TRUE(store.verify_cert_by_ca(expired.data(), std::uint32_t(expired.size())));
  EXPECT_FALSE(store.verify_cert_by_ca(rogue.data(), std::uint32_t(rogue.size())));
  EXPECT_TRUE(logged("mbedtls_x509_crt_verify returned"));
  // A zero length is refused although the pointer is valid.
  EXPECT_FALSE(store.verify_cert_by_ca(zq.data(), 0));
}

TEST_F(Certs, AnEmptyCaSlotIsLoadedAgainWhenItIsNeeded) {
  const Bytes ca = rom.files["rom/ca.cert"];
  rom.files.erase("rom/ca.cert");
  Cert_store store(rom, restricted);
  store.load();
  EXPECT_TRUE(store.ca_slot().empty());
  const Bytes zq = signer_cert("zq");
  // The store already counts as loaded here, so another `load` would not help. The chain check
  // itself retries the CA file while its slot is empty, which is why restoring the file is enough
  // for the second check, without a reset.
  EXPECT_FALSE(store.verify_cert_by_ca(zq.data(), std::uint32_t(zq.size())));
  rom.files["rom/ca.cert"] = ca;
  EXPECT_TRUE(store.verify_cert_by_ca(zq.data(), std::uint32_t(zq.size())));
  EXPECT_FALSE(store.ca_slot().empty());
}

TEST_F(Certs, OnlyTheRestrictedCertificateIsRefused) {
  Cert_store store(rom, restricted);
  store.load();
  EXPECT_FALSE(store.check_cert_valid(restricted.data(), 32));
  const Cert_digest zq = digest_of(signer_cert("zq"));
  EXPECT_TRUE(store.check_cert_valid(zq.data(), 32));
  EXPECT_FALSE(store.check_cert_valid(zq.data(), 0));
  // One byte short, the digest is no match for the restricted one, so this returns false.
  // `check_cert_valid` treats a bad length the other way round and refuses the certificate.
  EXPECT_FALSE(store.is_restricted_cert(restricted.data(), 31));
  store.reset();
  EXPECT_FALSE(store.loaded());
  EXPECT_TRUE(store.signing_slot(0).empty());
}

TEST(Cert_util, ImageSignaturesVerifyWithTheCertificatesKey) {
  const Bytes cert = signer_cert("zq");
  Bytes data(3000, 7);
  Image_options s;
  s.encrypt = false;
  Bytes image = make_image(data, s);
  // The signature is the last 256 bytes of the image, and everything before it is signed.
  const std::size_t signed_len = image.size() - 256;
  EXPECT_EQ(verify_image(cert.data(), cert.size(), image.data(), std::uint32_t(signed_len),
                         image.data() + signed_len, 256),
            0);
  // One flipped bit in the very first byte must break the signature, which shows that the signed
  // range starts at offset 0.
  image[0] ^= 1;
  EXPECT_EQ(verify_image(cert.data(), cert.size(), image.data(), std::uint32_t(signed_len),
                         image.data() + signed_len, 256),
            -1);
  // A certificate cut by a single byte no longer parses, so the length has to be exact.
  EXPECT_EQ(verify_cert_valid(cert.data(), cert.size() - 1), -1);
  EXPECT_EQ(verify_cert_valid(cert.data(), cert.size()), 0);
}

}  // namespace
