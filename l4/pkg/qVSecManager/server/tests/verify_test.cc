// The TA image format and its verification (verify_ta, unpack and the
// counter's settling) against fakes of the core, the policy, the RPMB key
// status, the counters and the image key, with the real certificate store
// over the build's ROM files and images made by the image tool's core.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <mbedtls/rsa.h>
#include <secmgr_known_tas.h>
#include <ta_image_format.h>

#include "test_support.h"
#include "verify/image_config.h"
#include "verify/verify_info.h"

namespace {

using namespace secmgr;
using namespace secmgr_test;
using ta_image::kTrailerSize;

Bytes content_of(std::size_t n, std::uint8_t seed = 1) {
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i)
    b[i] = std::uint8_t(seed + i * 31);
  return b;
}

class Verify : public ::testing::Test {
 protected:
  void SetUp() override { clear_log(); }

  // Verification (and, when it passes, unpack and the counter) of `image`
  // for `uuid`; the image is changed in place as the query would.
  std::uint32_t run(Bytes &image, const TEE_UUID &uuid = kTestImageUuid, std::uint32_t *unpacked = nullptr) {
    Verify_info vi(uuid, "org.example.tee.loader", image, &mgr);
    std::uint32_t r = verify_ta(&vi, svc);
    if (r == 0) {
      const std::uint32_t u = unpack(&vi, svc);
      if (unpacked) *unpacked = u;
      if (u == 0) (void)settle_counter(vi, svc);
      return u == 0 ? 0 : 100000 + u;
    }
    return r;
  }
  Fake_services svc;
  Fake_manager mgr{&svc.store};
};

TEST_F(Verify, AnEncryptedImageVerifiesAndDecryptsInPlaceLeavingHeaderAndTrailer) {
  for (std::uint32_t key_len : {16u, 24u, 32u}) {
    SCOPED_TRACE(key_len);
    const Bytes content = content_of(5000);
    Image_options s;
    s.aes_key_len = key_len;
    Bytes image = make_image(content, s);
    const Bytes before = image;
    ASSERT_EQ(image.size(), content.size() + ta_image::kEncHeaderSize + kTrailerSize);
    EXPECT_NE(Bytes(image.begin(), image.begin() + 5000), content) << "the content is not in the clear";
    ASSERT_EQ(run(image), 0u) << log_text();
    EXPECT_EQ(Bytes(image.begin(), image.begin() + 5000), content);
    EXPECT_EQ(Bytes(image.begin() + 5000, image.end()), Bytes(before.begin() + 5000, before.end()));
    EXPECT_TRUE(logged("ta verify success."));
    EXPECT_TRUE(logged("ta unpack success."));
  }
}

TEST_F(Verify, APlainImageVerifiesAndStaysAsItIs) {
  Image_options s;
  s.encrypt = false;
  s.protocol = 1;
  Bytes image = make_image(content_of(700), s);
  const Bytes before = image;
  ASSERT_EQ(run(image), 0u) << log_text();
  EXPECT_EQ(image, before);
  EXPECT_FALSE(logged("ta unpack success."));
}

TEST_F(Verify, TheShortestSignableImageHasOneByteOfContent) {
  Image_options s;
  s.encrypt = false;
  Bytes image = make_image(content_of(1), s);
  ASSERT_EQ(image.size(), ta_image::kMinSignedImage);
  Verify_info vi(kTestImageUuid, "", image, &mgr);
  EXPECT_TRUE(vi.is_signed());
  EXPECT_EQ(verify_ta(&vi, svc), 0u) << log_text();

  Bytes short_image(image.begin() + 1, image.end());  // 313 bytes
  Verify_info vs(kTestImageUuid, "", short_image, &mgr);
  EXPECT_FALSE(vs.is_signed());
  EXPECT_EQ(verify_ta(&vs, svc), 13u);
  EXPECT_TRUE(logged("TA content length is invalid ."));
}

// One field of the signed image changed (and, where the signature would
// otherwise decide first, signed again): the code that refuses it.
struct Field_case {
  const char *what;
  std::function<void(Bytes &)> change;
  std::uint32_t code;
  const char *line;
};

std::size_t trailer_at(const Bytes &b) {
  return b.size() - kTrailerSize;
}

TEST_F(Verify, EachCheckedFieldRefusesTheImageWithItsCode) {
  const Bytes rogue = signer_cert("ta_d91f_rogue"), stranger = signer_cert("stranger"),
              other = signer_cert("ta_0801_other"), restricted = signer_cert("kxr_drm_restricted"),
              ca = read_bytes(keys_dir() / "rom" / "ca.cert");
  auto set_cert = [](const Bytes &cert) {
    return [cert](Bytes &b) {
      const auto d = digest_of(cert);
      std::memcpy(b.data() + trailer_at(b) + offsetof(ta_image::Sig_trailer, cert_digest), d.data(),
                  d.size());
      resign(b);
    };
  };
  auto flip = [](std::function<std::size_t(const Bytes &)> at) {
    return [at](Bytes &b) { b[at(b)] ^= 0x04; };
  };
  const std::vector<Field_case> cases = {
      {"trailer magic", [](Bytes &b) { b[trailer_at(b)] ^= 1; }, 13, "TA format does not support"},
      {"protocol 0",
       [](Bytes &b) {
         b[trailer_at(b) + 56] = 0;
         resign(b);
       },
       14, "is not support verify protocol"},
      {"protocol 3", [](Bytes &b) { b[trailer_at(b) + 56] = 3; }, 13, "verify protocol is not support"},
      {"name digest of another UUID",
       [](Bytes &b) {
         b[trailer_at(b) + 40] ^= 1;
         resign(b);
       },
       14, "image is signed for another TA"},
      {"certificate not in the ROM", set_cert(stranger), 9, "Certificate does not exist."},
      {"the CA's certificate", set_cert(ca), 9, "Certificate does not exist."},
      {"the restricted certificate", set_cert(restricted), 10, "Certificate is invalid."},
      {"certificate of another issuer", set_cert(rogue), 11, "Certificate issuer can not be trusted."},
      {"certificate of another key", set_cert(other), 15, "Signature verification failed."},
      {"a bit of the content", flip([](const Bytes &) { return std::size_t(10); }), 15,
       "Signature verification failed."},
      {"a bit of the header", flip([](const Bytes &b) { return b.size() - kTrailerSize - 100; }), 15,
       "Signature verification failed."},
      {"a bit of the counter", flip([](const Bytes &b) { return trailer_at(b) + 5; }), 15,
       "Signature verification failed."},
      {"a bit of the signature", flip([](const Bytes &b) { return b.size() - 1; }), 15,
       "Signature verification failed."},
      {"signed by another key", [](Bytes &b) { resign(b, true); }, 15, "Signature verification failed."},
  };
  for (const Field_case &c : cases) {
    SCOPED_TRACE(c.what);
    clear_log();
    Bytes image = make_image(content_of(2000), Image_options{});
    c.change(image);
    const Bytes before = image;
    EXPECT_EQ(run(image), c.code) << log_text();
    EXPECT_TRUE(logged(c.line)) << log_text();
    EXPECT_EQ(image, before) << "a refused image is not decrypted";
    EXPECT_EQ(svc.raises, 0u);
  }
}

TEST_F(Verify, AnExpiredCertificatePassesTheChainAndTheSignatureDecides) {
  Image_options s;
  s.cert = "ta_0102_expired";
  Bytes image = make_image(content_of(900), s);
  EXPECT_EQ(run(image), 0u) << log_text();
  Bytes broken = make_image(content_of(900), s);
  broken[3] ^= 1;
  EXPECT_EQ(run(broken), 15u);
}

TEST_F(Verify, AKeyFileCertificateSignsLikeAnyOther) {
  Image_options s;
  s.cert = "key_custom0";
  Bytes image = make_image(content_of(900), s);
  EXPECT_EQ(run(image), 0u) << log_text();
}

TEST_F(Verify, WithoutTheIssuerCheckAnotherIssuersCertificateIsLeftToTheSignature) {
  svc.policy_obj.issuer = false;
  Image_options s;
  s.cert = "ta_d91f_rogue";
  Bytes image = make_image(content_of(900), s);
  EXPECT_EQ(run(image), 0u) << log_text();
}

// Header variants that leave the image plain: the verification goes on and
// unpack does not decrypt.
Bytes header_with(const Bytes &content, std::function<void(ta_image::Key_block &)> kb_change,
                  std::function<void(ta_image::Enc_header &)> h_change) {
  ta_image::Key_block kb{};
  kb.cipher = ta_image::kCipherAes;
  kb.mode = ta_image::kModeCtr;
  kb.key_len = 16;
  kb.iv_len = 16;
  kb_change(kb);
  ta_image::Enc_header h{};
  std::memcpy(h.magic, ta_image::kEncMagic, sizeof h.magic);
  h.crc = ta_image::crc32_ieee(&h, ta_image::kEncCrcCovered);
  mbedtls_rsa_context *rsa = mbedtls_pk_rsa(keys().wrap.pk);
  mbedtls_rsa_set_padding(rsa, MBEDTLS_RSA_PKCS_V21, MBEDTLS_MD_SHA256);
  auto rng = [](void *, unsigned char *out, size_t n) {
    for (size_t i = 0; i < n; ++i)
      out[i] = std::uint8_t(0x5a + i);
    return 0;
  };
  EXPECT_EQ(mbedtls_rsa_rsaes_oaep_encrypt(rsa, rng, nullptr, MBEDTLS_RSA_PUBLIC, nullptr, 0, sizeof kb,
                                           reinterpret_cast<const unsigned char *>(&kb), h.wrapped_key),
            0);
  h_change(h);
  Bytes b(content.size() + sizeof h);
  std::memcpy(b.data(), content.data(), content.size());
  std::memcpy(b.data() + content.size(), &h, sizeof h);
  return b;
}

TEST_F(Verify, AHeaderOrKeyBlockThatIsNotUsableLeavesTheImagePlain) {
  struct Case {
    const char *what;
    std::function<void(ta_image::Key_block &)> kb;
    std::function<void(ta_image::Enc_header &)> h;
  };
  const std::vector<Case> cases = {
      {"key length 20", [](ta_image::Key_block &k) { k.key_len = 20; }, [](ta_image::Enc_header &) {}},
      {"mode 2", [](ta_image::Key_block &k) { k.mode = 2; }, [](ta_image::Enc_header &) {}},
      {"IV length 8", [](ta_image::Key_block &k) { k.iv_len = 8; }, [](ta_image::Enc_header &) {}},
      {"a CRC bit", [](ta_image::Key_block &) {}, [](ta_image::Enc_header &h) { h.crc ^= 1; }},
      {"a magic letter", [](ta_image::Key_block &) {}, [](ta_image::Enc_header &h) { h.magic[3] = 'X'; }},
      {"a wrapped key that does not decode", [](ta_image::Key_block &) {},
       [](ta_image::Enc_header &h) { h.wrapped_key[7] ^= 0x80; }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Image_options s;
    s.encrypt = false;
    Bytes image = make_image(header_with(content_of(1500), c.kb, c.h), s);
    const Bytes before = image;
    std::uint32_t unpacked = 99;
    EXPECT_EQ(run(image, kTestImageUuid, &unpacked), 0u) << log_text();
    EXPECT_EQ(unpacked, 0u);
    EXPECT_EQ(image, before);
  }
}

TEST_F(Verify, WithoutTheImageKeyAnEncryptedImageIsLeftAsItIsAndSaysSo) {
  svc.have_key = false;
  Bytes image = make_image(content_of(800), Image_options{});
  const Bytes before = image;
  EXPECT_EQ(run(image), 0u);
  EXPECT_EQ(image, before);
  EXPECT_TRUE(logged("no image key"));
}

TEST_F(Verify, MissingCollaboratorsAreSystemErrors) {
  Bytes image = make_image(content_of(500), Image_options{});
  EXPECT_EQ(verify_ta(nullptr, svc), 9999u);
  EXPECT_EQ(unpack(nullptr, svc), 9999u);
  svc.have_core = false;
  EXPECT_EQ(run(image), 6u);
  svc.have_core = true;
  svc.have_policy = false;
  EXPECT_EQ(run(image), 9999u);
  svc.have_policy = true;
  svc.have_store = false;
  EXPECT_EQ(run(image), 9999u);
  EXPECT_TRUE(logged("Failed to load certificate store."));
}

// ---- black and white lists ---------------------------------------------------

TEST_F(Verify, TheListsRefuseTheAgentAndAdmitOnlyAgentAndKeyMaster) {
  svc.policy_obj.lists = true;
  struct Case {
    const char *what;
    TEE_UUID uuid;
    std::uint8_t protocol;
    std::string name;
    std::uint32_t code;
  };
  const std::vector<Case> cases = {
      {"the agent by UUID", kAgentUuid, 2, "", 7},
      {"the agent by name", kTestImageUuid, 1, "QVAGENT", 7},
      {"the key master", kKeymasterUuid, 2, "", 0},
      {"any other TA", kTestImageUuid, 2, "", 8},
      {"protocol 1 is never whitelisted", kKeymasterUuid, 1, "KEYMASTER", 8},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Image_options s;
    s.uuid = c.uuid;
    s.protocol = c.protocol;
    s.name_text = c.name;
    Bytes image = make_image(content_of(600), s);
    EXPECT_EQ(run(image, c.uuid), c.code) << log_text();
  }
  svc.policy_obj.lists = false;
  Image_options s;
  s.uuid = kAgentUuid;
  Bytes image = make_image(content_of(600), s);
  EXPECT_EQ(run(image, kAgentUuid), 0u) << "the lists are off as shipped";
}

// ---- RPMB state and counters ----------------------------------------------------

TEST_F(Verify, WithTheCounterSwitchOffNoRpmbStateIsAsked) {
  svc.status = kRpmbKeyNotProgrammed;
  Bytes image = make_image(content_of(400), Image_options{});
  EXPECT_EQ(run(image), 0u);
  EXPECT_EQ(svc.status_asked, 0u);
}

TEST_F(Verify, TheRpmbStateDecidesWhoMayRunWithoutCounters) {
  svc.policy_obj.counter = true;
  struct Case {
    const char *what;
    std::uint32_t status;
    bool ready;
    bool fp;
    TEE_UUID uuid;
    std::uint32_t code;
  };
  const std::vector<Case> cases = {
      {"not programmed, a TA of the table", kRpmbKeyNotProgrammed, true, false, kGatekeeperUuid, 0},
      {"not programmed, the REE's fingerprint TA", kRpmbKeyNotProgrammed, true, true, kTestImageUuid, 0},
      {"not programmed, another TA", kRpmbKeyNotProgrammed, true, false, kTestImageUuid, 6},
      {"mismatch, the key master", kRpmbKeyMismatch, true, false, kKeymasterUuid, 0},
      {"mismatch, a TA of the table", kRpmbKeyMismatch, true, false, kGatekeeperUuid, 6},
      {"unknown, the key master", 7, true, false, kKeymasterUuid, 0},
      {"unknown, another TA", kRpmbKeyUnknown, true, false, kTestImageUuid, 6},
      {"store not ready, the key master", kRpmbKeyReady, false, false, kKeymasterUuid, 0},
      {"store not ready, another TA", kRpmbKeyReady, false, false, kTestImageUuid, 6},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    svc.status = c.status;
    svc.core_obj.is_ready = c.ready;
    svc.fp = c.fp;
    Image_options s;
    s.uuid = c.uuid;
    s.counter = 1;
    Bytes image = make_image(content_of(400), s);
    EXPECT_EQ(run(image, c.uuid), c.code) << log_text();
  }
  EXPECT_EQ(svc.raises, 0u) << "nothing is stored without a ready store";
}

TEST_F(Verify, TheCounterOnlyGrowsAndIsRaisedForADecryptedImageThatNamesTheTa) {
  svc.policy_obj.counter = true;
  const std::string key = zor::uuid_hex(kTestImageUuid).data();
  struct Case {
    const char *what;
    std::uint32_t image_counter;
    bool have_record;
    std::uint32_t stored;
    std::uint32_t code;
    std::uint32_t stored_after;  // 0xFFFFFFFF: no record after
  };
  const std::vector<Case> cases = {
      {"equal: passes without a write", 5, true, 5, 0, 5},
      {"newer: raised", 6, true, 5, 0, 6},
      {"older: refused", 4, true, 5, 16, 5},
      {"first image with a counter: recorded", 3, false, 0, 0, 3},
      {"first image at 0: nothing to raise", 0, false, 0, 0, 0xFFFFFFFF},
      {"no counter in the image", 0xFFFFFFFF, true, 5, 16, 5},
      {"negative counters compare as such", 0x80000000u, true, 5, 16, 5},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    svc.counters.clear();
    svc.raises = 0;
    if (c.have_record) svc.counters[key] = c.stored;
    Image_options s;
    s.counter = c.image_counter;
    Bytes image = make_image(test_elf(), s);
    EXPECT_EQ(run(image), c.code) << log_text();
    if (c.stored_after == 0xFFFFFFFF)
      EXPECT_EQ(svc.counters.count(key), 0u);
    else
      EXPECT_EQ(svc.counters[key], c.stored_after);
  }
}

TEST_F(Verify, AnUnreadableStoredCounterRefusesTheImage) {
  svc.policy_obj.counter = true;
  svc.counter_read_result = 1014;
  Image_options s;
  s.counter = 1;
  Bytes image = make_image(test_elf(), s);
  EXPECT_EQ(run(image), 16u);
  EXPECT_TRUE(logged("Failed to get stored counter"));
}

TEST_F(Verify, AVerifiedImageOfAnotherTaRaisesNoCounter) {
  // Protocol 1 does not name the TA in the trailer: the image passes, but
  // its configuration record names another UUID, so no counter is stored.
  svc.policy_obj.counter = true;
  const TEE_UUID asked{0x11111111, 0x2222, 0x3333, {4, 4, 4, 4, 4, 4, 4, 4}};
  Image_options s;
  s.protocol = 1;
  s.counter = 9;
  Bytes image = make_image(test_elf(), s);
  EXPECT_EQ(run(image, asked), 0u) << log_text();
  EXPECT_EQ(svc.raises, 0u);
  EXPECT_TRUE(svc.counters.empty());
  EXPECT_TRUE(logged("does not name"));
  // Protocol 2 names the TA: the same image signed for its own UUID is refused at another's path.
  Image_options s2;
  s2.counter = 9;
  Bytes image2 = make_image(test_elf(), s2);
  EXPECT_EQ(run(image2, asked), 14u);
}

TEST(Image_config, ReadsTheRecordOfTheDecryptedImage) {
  const Bytes elf = test_elf();
  EXPECT_EQ(image_names(elf, kTestImageUuid), Image_names::this_ta);
  EXPECT_EQ(image_names(elf, TEE_UUID{}), Image_names::another_ta);
  Bytes not_elf(100, 'x');
  EXPECT_EQ(image_names(not_elf, kTestImageUuid), Image_names::no_record);
}

}  // namespace
