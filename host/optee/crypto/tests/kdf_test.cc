// Key derivation: HKDF (RFC 5869), the concatenation KDF (SP 800-56A, KAS
// ECC vectors) and PBKDF2-HMAC-SHA1 (RFC 6070).
#include <gtest/gtest.h>

#include "hex.h"
#include "optee_crypto/kdf.h"

namespace optee_crypto {
namespace {

using test::hex;
using test::to_hex;

// Byte strings are held as hex, and the length of okm also decides how much output the test
// requests, so a row needs no separate length.
struct Hkdf_case {
  const char *source;
  Digest_alg alg;
  const char *ikm, *salt, *info, *okm;
};

// The outputs don't end on a digest boundary, so the last block is cut. The 42-byte SHA-1 rows
// take three 20-byte blocks and keep 2 bytes of the third; the 82-byte SHA-256 row takes three
// 32-byte blocks and keeps 18 of the last.
const Hkdf_case kHkdf[] = {
    {"RFC 5869 SHA-1", Digest_alg::sha1, "0b0b0b0b0b0b0b0b0b0b0b", "000102030405060708090a0b0c",
     "f0f1f2f3f4f5f6f7f8f9",
     "085a01ea1b10f36933068b56efa5ad81a4f14b822f5b091568a9cdd4f155fda2c22e422478d305f3f896"},
    {"RFC 5869 SHA-1", Digest_alg::sha1,
     "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f202122232425262728292a2b2c2d2e2f"
     "303132333435363738393a3b3c3d3e3f404142434445464748494a4b4c4d4e4f",
     "606162636465666768696a6b6c6d6e6f707172737475767778797a7b7c7d7e7f808182838485868788898a8b8c8d8e8f"
     "909192939495969798999a9b9c9d9e9fa0a1a2a3a4a5a6a7a8a9aaabacadaeaf",
     "b0b1b2b3b4b5b6b7b8b9babbbcbdbebfc0c1c2c3c4c5c6c7c8c9cacbcccdcecfd0d1d2d3d4d5d6d7d8d9dadbdcdddedf"
     "e0e1e2e3e4e5e6e7e8e9eaebecedeeeff0f1f2f3f4f5f6f7f8f9fafbfcfdfeff",
     "0bd770a74d1160f7c9f12cd5912a06ebff6adcae899d92191fe4305673ba2ffe8fa3f1a4e5ad79f3f334b3b202b2173c"
     "486ea37ce3d397ed034c7f9dfeb15c5e927336d0441f4c4300e2cff0d0900b52d3b4"},
    {"RFC 5869 SHA-1", Digest_alg::sha1, "0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b", "", "",
     "0ac1af7002b3d761d1e55298da9d0506b9ae52057220a306e07b6b87e8df21d0ea00033de03984d34918"},
    {"RFC 5869 SHA-1", Digest_alg::sha1, "0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c", "", "",
     "2c91117204d745f3500d636a62f64f0ab3bae548aa53d423b0d1f27ebba6f5e5673a081d70cce7acfc48"},
    {"RFC 5869 SHA-256", Digest_alg::sha256, "0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b",
     "000102030405060708090a0b0c", "f0f1f2f3f4f5f6f7f8f9",
     "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865"},
    {"RFC 5869 SHA-256", Digest_alg::sha256,
     "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f202122232425262728292a2b2c2d2e2f"
     "303132333435363738393a3b3c3d3e3f404142434445464748494a4b4c4d4e4f",
     "606162636465666768696a6b6c6d6e6f707172737475767778797a7b7c7d7e7f808182838485868788898a8b8c8d8e8f"
     "909192939495969798999a9b9c9d9e9fa0a1a2a3a4a5a6a7a8a9aaabacadaeaf",
     "b0b1b2b3b4b5b6b7b8b9babbbcbdbebfc0c1c2c3c4c5c6c7c8c9cacbcccdcecfd0d1d2d3d4d5d6d7d8d9dadbdcdddedf"
     "e0e1e2e3e4e5e6e7e8e9eaebecedeeeff0f1f2f3f4f5f6f7f8f9fafbfcfdfeff",
     "b11e398dc80327a1c8e7f78c596a49344f012eda2d4efad8a050cc4c19afa97c59045a99cac7827271cb41c65e590e09"
     "da3275600c2f09b8367793a9aca3db71cc30c58179ec3e87c14c01d5c1f3434f1d87"},
    {"RFC 5869 SHA-256", Digest_alg::sha256, "0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b", "", "",
     "8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d9d201395faa4b61a96c8"},
};

// The password is hex instead of text because one row has a 00 byte in the middle, where a plain C
// string would end.
struct Pbkdf2_case {
  const char *password, *salt;
  uint32_t iterations;
  const char *key;
};

// Output lengths differ to reach each way of cutting: 20 bytes is exactly one HMAC-SHA1 block, 25
// bytes needs a second block and keeps 5 bytes of it, and 16 bytes keeps part of the first.
const Pbkdf2_case kPbkdf2[] = {
    {"70617373776f7264", "73616c74", 1, "0c60c80f961f0e71f3a9b524af6012062fe037a6"},
    {"70617373776f7264", "73616c74", 2, "ea6c014dc72d6f8ccd1ed92ace1d41f0d8de8957"},
    {"70617373776f7264", "73616c74", 4096, "4b007901b765489abead49d926f721d065a429c1"},
    {"70617373776f726450415353574f524470617373776f7264",
     "73616c7453414c5473616c7453414c5473616c7453414c5473616c7453414c5473616c74", 4096,
     "3d2eec4fe41c849b80c8d83662c0e44a8b291a964cf2f07038"},
    {"7061737300776f7264", "7361006c74", 4096, "56fa6aa75548099dcc37d7f03425e0c3"},
};

// Here z is the shared secret, as ECDH yields it, and other_info is the context hashed after it.
// The derived key's length is again taken from the expected value.
struct Concat_case {
  const char *source;
  Digest_alg alg;
  const char *z, *other_info, *key;
};

// Each key here is shorter than its digest, for example 14 bytes out of SHA-224's 28, so these
// rows exercise only the first counter value. Longer outputs are left to the counter sequence test
// below.
const Concat_case kConcat[] = {
    {"KAS ECC concatenation KDF EB - SHA224", Digest_alg::sha224,
     "5f65385c850b4e4af07658e5b72d4bae428edacd56812866050203ab",
     "434156536964ba49298d44aa49aaba24833d7ea3a1b2c3d4e5a659ec1dff6ba377b43f85ef2d7350a02998d955517e",
     "70741d3418fd978267b667a197ab"},
    {"KAS ECC concatenation KDF EB - SHA256", Digest_alg::sha256,
     "1fd0088eddc06e1010a8c902a4c70c4cb4269d78cfd6ef1b5fb52b0c",
     "43415653696450b0a285e132c46f7aa2fd610713a1b2c3d4e53ba81a872700f8730c989d7d423549352e77aadc175e",
     "a5ff63c1478c2bb8f42e8dcc055b"},
    {"KAS ECC concatenation KDF EB - SHA384", Digest_alg::sha384,
     "22e77325d85c5a2707b52afe103b96de11dd57d601be4b7391d848a5",
     "4341565369646bb0d30356a610335a1e52a98251a1b2c3d4e521ebfe277463830ba768dc0bcad83b1e4394d140718f",
     "d9615281d3aecc4c48ee73653556"},
    {"KAS ECC concatenation KDF EB - SHA512", Digest_alg::sha512,
     "bf6785314ed523b5f83f387091ab627ca7c650b83cc2b8196c53c766",
     "4341565369641c3a5260244316b969bff94949a9a1b2c3d4e5d56e582fd97d166cf8da1766523024529b79211079ce",
     "e52d494d686a350e8a9de106ca96"},
    {"KAS ECC concatenation KDF EC - SHA256", Digest_alg::sha256,
     "013e4a8c1bc2120b56c4c0a9954598d6b41db878ea0955d889407f994cab872c",
     "43415653696471ae4a6a61e3da725feb046e3d1767d2a1b2c3d4e574c708c7745fbc7a2dffb8323f5a325e306f8107",
     "47344e0d56c5a512d1cf1e0ebe234f72"},
    {"KAS ECC concatenation KDF EC - SHA384", Digest_alg::sha384,
     "74cc45f80f58942e2e84114a8a9a08716a88ff18670d235df093fdf470052a6d",
     "434156536964b8c40be579ca5b08132fd5de014ff545a1b2c3d4e5d598aad6dd16af89b5f51d5f1d46d2841a452abe",
     "86cac810e3cf66d80bb45a900faf2aab"},
    {"KAS ECC concatenation KDF EC - SHA512", Digest_alg::sha512,
     "a8069f2571fa86c746cc32242e8ff4e24a57bed3dc9231dea66645edcb07fffe",
     "434156536964e27559046f9ac56e6c3486c3e0be758ea1b2c3d4e5e62defd5d14658bdecb8fd25f712bcbdee3094db",
     "a9ca083a505f72e8df9cc6bac49f946e"},
    {"KAS ECC concatenation KDF ED - SHA384", Digest_alg::sha384,
     "c78e8c1004b8554d56743781d2083b4ffed4b3dc175d774121f1fee9109bdaf5fe57961841a12f348ecd2debedbbbc1b",
     "434156536964892a565aa9db565cd9e7a172ede149f7281737bf5b21704ca1b2c3d4e574fef96f4ca8ae82c378de50",
     "299b41b694e813699b12f087af2806371cb7c495e17c0f1a"},
    {"KAS ECC concatenation KDF ED - SHA512", Digest_alg::sha512,
     "b3ebe8c5341e6b5983eb15315349ebd933449a78e19922023fc13afd85a69969b8cd0ef3939f0532dde8d000fdedf6bf",
     "434156536964d459ce51502bc66176f9ddd62ae44273326d05554935ced7a1b2c3d4e5263ac73943efbf4587301246",
     "04f9c3db76c5319bd079fc14d665b890714e58e6f13d5d0c"},
    {"KAS ECC concatenation KDF EE - SHA512", Digest_alg::sha512,
     "009030a4ea7dfb944d9a215453df04affb2ccce28a8353bb7865505828fc441be7bf75a0d1e2c352cd162daecfe6ff94"
     "bdbe2feb05c2c236c1d9ac6aafee27a110c2",
     "4341565369644382b05315401680ac5a6dcc16735c924f6ad74411dc950cedeac5b39b3cfdc18fa1b2c3d4e5dcd79e",
     "082b771b48d9e6e67ced4ce0c46ea54f63a1d737abe7b6f741ed3a34d34c2195"},
};

TEST(Kdf, HkdfMatchesRfc5869) {
  for (const auto &c : kHkdf) {
    Bytes okm = hex(c.okm), out(okm.size());
    // ASSERT leaves the whole test at the first row that can't be derived, while a wrong value
    // below is only recorded and the loop goes on to the next row.
    ASSERT_EQ(hkdf(c.alg, hex(c.ikm), hex(c.salt), hex(c.info), out.data(), out.size()), Status::ok)
        << c.source;
    EXPECT_EQ(to_hex(out), to_hex(okm)) << c.source;
  }
}

TEST(Kdf, Pbkdf2MatchesRfc6070) {
  for (const auto &c : kPbkdf2) {
    Bytes want = hex(c.key), out(want.size());
    // The digest is fixed to SHA-1 because the table has no column for it.
    ASSERT_EQ(
        pbkdf2_hmac(Digest_alg::sha1, hex(c.password), hex(c.salt), c.iterations, out.data(), out.size()),
        Status::ok);
    EXPECT_EQ(to_hex(out), to_hex(want)) << c.iterations;
  }
}

TEST(Kdf, ConcatKdfMatchesKasVectors) {
  for (const auto &c : kConcat) {
    Bytes want = hex(c.key), out(want.size());
    // The output size goes in as the wanted key length, so the function has to cut its digest to
    // that many bytes.
    ASSERT_EQ(concat_kdf(c.alg, hex(c.z), hex(c.other_info), out.data(), out.size()), Status::ok);
    EXPECT_EQ(to_hex(out), to_hex(want)) << c.source;
  }
}

// Past one digest the counter goes on: the first block of a long output is
// the short output, and the second block starts with counter 2.
TEST(Kdf, ConcatKdfLongOutputIsTheCounterSequence) {
  const Bytes z = hex("00112233"), oi = hex("abcd");
  // 32 bytes is exactly one SHA-256 block. 80 bytes is two full blocks and 16 bytes of a third, so
  // the counter has to advance twice and the last copy must be partial.
  Bytes one(32), two(80);
  ASSERT_EQ(concat_kdf(Digest_alg::sha256, z, oi, one.data(), one.size()), Status::ok);
  ASSERT_EQ(concat_kdf(Digest_alg::sha256, z, oi, two.data(), two.size()), Status::ok);
  // Holds because the requested length isn't part of the hashed input; a longer request extends
  // the output without changing its start.
  EXPECT_EQ(to_hex(Byte_view(two).first(32)), to_hex(one));
  // Rebuilds the second block by hand as the digest of a 4-byte big-endian counter, z and
  // other_info. The hashed bytes are 00000002 00112233 abcd, ten in all, and the order matters:
  // the counter comes before the secret.
  Bytes in = hex("00000002");
  in.insert(in.end(), z.begin(), z.end());
  in.insert(in.end(), oi.begin(), oi.end());
  // Bytes 32 to 63 are the whole second block, so they can be compared with an uncut digest.
  EXPECT_EQ(to_hex(Byte_view(two).subspan(32, 32)), to_hex(digest_of(Digest_alg::sha256, in)));
}

TEST(Kdf, RefusesLengthsOutsideTheDefinitions) {
  // HKDF numbers its blocks with a single byte, so it can give at most 255 digests. For SHA-256
  // that is 255 * 32 = 8160 bytes, and this buffer is one byte more.
  Bytes out(255 * 32 + 1);
  EXPECT_EQ(hkdf(Digest_alg::sha256, hex("01"), {}, {}, out.data(), out.size()), Status::bad_parameters);
  // A request for no output is refused as well, although the buffer itself is valid.
  EXPECT_EQ(hkdf(Digest_alg::sha256, hex("01"), {}, {}, out.data(), 0), Status::bad_parameters);
  // Guards against checks that are too strict: a digest outside the vector table works, and 16
  // bytes is exactly one MD5 block.
  EXPECT_EQ(hkdf(Digest_alg::md5, hex("01"), {}, {}, out.data(), 16), Status::ok);
  // PBKDF2 needs at least one iteration, since its result is built from the HMAC values of the
  // iterations; the length of 20 is valid, so only the count can cause the refusal.
  EXPECT_EQ(pbkdf2_hmac(Digest_alg::sha1, hex("01"), hex("02"), 0, out.data(), 20), Status::bad_parameters);
  EXPECT_EQ(concat_kdf(Digest_alg::sha1, hex("01"), {}, out.data(), 0), Status::bad_parameters);
}

}  // namespace
}  // namespace optee_crypto
