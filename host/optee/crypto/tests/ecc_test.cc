// ECDSA (FIPS 186-3 SigGen, with the published k) and ECDH (KAS ECC
// shared secrets) on P-192 to P-521.
#include <gtest/gtest.h>

#include "hex.h"
#include "mpi.h"
#include "optee_crypto/ecc.h"
#include "script_rng.h"

namespace optee_crypto {
namespace {

using test::hex;
using test::to_hex;

// Numbers are big-endian hex without a prefix. The digest field is the finished hash rather than
// the message, because signing and verifying here both take a digest, and k is the per-signature
// number that fixes r and s.
struct Ecdsa_case {
  const char *source;
  Ec_curve curve;
  const char *d, *qx, *qy, *digest, *k, *r, *s;
};

// The rows mix digest lengths with curve sizes. The 64-byte digest on P-256 counts only with its
// leftmost 32 bytes, while the 20 bytes on P-192 and the 32 bytes on P-521 are shorter than the
// order and count in full. The P-521 scalars and coordinates have 131 digits, which hex reads with
// a zero nibble in front, giving 66 bytes.
const Ecdsa_case kEcdsaCases[] = {
    {"FIPS 186-3 ECDSA P-192 SHA-1", Ec_curve::p192, "e14f37b3d1374ff8b03f41b9b3fdd2f0ebccf275d660d7f3",
     "07008ea40b08dbe76432096e80a2494c94982d2d5bcf98e6", "76fab681d00b414ea636ba215de26d98c41bd7f2e4d65477",
     "608079423f12421de616b7493ebe551cf4d65b92", "cb0abc7043a10783684556fb12c4154d57bc31a289685f25",
     "6994d962bdd0d793ffddf855ec5bf2f91a9698b46258a63e", "02ba6465a234903744ab02bc8521405b73cf5fc00e1a9f41"},
    {"FIPS 186-3 ECDSA P-224 SHA-224", Ec_curve::p224,
     "16797b5c0c7ed5461e2ff1b88e6eafa03c0f46bf072000dfc830d615",
     "605495756e6e88f1d07ae5f98787af9b4da8a641d1a9492a12174eab",
     "f5cc733b17decc806ef1df861a42505d0af9ef7c3df3959b8dfc6669",
     "07eb2a50bf70eee87467600614a490e7600437d077ec651a27e65e67",
     "d9a5a7328117f48b4b8dd8c17dae722e756b3ff64bd29a527137eec0",
     "2fc2cff8cdd4866b1d74e45b07d333af46b7af0888049d0fdbc7b0d6",
     "8d9cc4c8ea93e0fd9d6431b9a1fd99b88f281793396321b11dac41eb"},
    {"FIPS 186-3 ECDSA P-256 SHA-256", Ec_curve::p256,
     "519b423d715f8b581f4fa8ee59f4771a5b44c8130b4e3eacca54a56dda72b464",
     "1ccbe91c075fc7f4f033bfa248db8fccd3565de94bbfb12f3c59ff46c271bf83",
     "ce4014c68811f9a21a1fdb2c0e6113e06db7ca93b7404e78dc7ccd5ca89a4ca9",
     "44acf6b7e36c1342c2c5897204fe09504e1e2efb1a900377dbc4e7a6a133ec56",
     "94a1bbb14b906a61a280f245f9e93c7f3b4a6247824f5d33b9670787642a68de",
     "f3ac8061b514795b8843e3d6629527ed2afd6b1f6a555a7acabb5e6f79c8c2ac",
     "8bf77819ca05a6b2786c76262bf7371cef97b218e96f175a3ccdda2acc058903"},
    {"FIPS 186-3 ECDSA P-256 SHA-512", Ec_curve::p256,
     "9dd0d3a3d514c2a8adb162b81e3adfba3299309f7d2018f607bdb15b1a25f499",
     "6b738de3398b6ac57b9591f9d7985dd4f32137ad3460dcf8970c1390cb9eaf8d",
     "83bc61e26d2bbbd3cf2d2ab445a2bc4ab5dde41f4a13078fd1d3cc36ab596d57",
     "a59ca4dd2b0347f4f2702a8962878a206775fd91047040be60463119f02aa829b7360b940b2785395406c280375c5d90"
     "ee655e51d4120df256b9a6287161c7fc",
     "9106192170ccb3c64684d48287bb81bbed51b40d503462c900e5c7aae43e380a",
     "275fa760878b4dc05e9d157fedfd8e9b1c9c861222a712748cb4b7754c043fb1",
     "699d906bb8435a05345af3b37e3b357786939e94caae257852f0503adb1e0f7e"},
    {"FIPS 186-3 ECDSA P-384 SHA-384", Ec_curve::p384,
     "201b432d8df14324182d6261db3e4b3f46a8284482d52e370da41e6cbdf45ec2952f5db7ccbce3bc29449f4fb080ac97",
     "c2b47944fb5de342d03285880177ca5f7d0f2fcad7678cce4229d6e1932fcac11bfc3c3e97d942a3c56bf34123013dbf",
     "37257906a8223866eda0743c519616a76a758ae58aee81c5fd35fbf3a855b7754a36d4a0672df95d6c44a81cf7620c2d",
     "31a452d6164d904bb5724c878280231eae705c29ce9d4bc7d58e020e1085f17eebcc1a38f0ed0bf2b344d81fbd896825",
     "dcedabf85978e090f733c6e16646fa34df9ded6e5ce28c6676a00f58a25283db8885e16ce5bf97f917c81e1f25c9c771",
     "50835a9251bad008106177ef004b091a1e4235cd0da84fff54542b0ed755c1d6f251609d14ecf18f9e1ddfe69b946e32",
     "0475f3d30c6463b646e8d3bf2455830314611cbde404be518b14464fdb195fdcc92eb222e61f426a4a592c00a6a89721"},
    {"FIPS 186-3 ECDSA P-521 SHA-256", Ec_curve::p521,
     "1e8c05996b85e6f3f875712a09c1b40672b5e7a78d5852de01585c5fb990bf3812c3245534a714389ae9014d677a449e"
     "fd658254e610da8e6cad33414b9d33e0d7a",
     "07d042ca19408524e68b981f1419351e3b84736c77fe58fee7d11317df2e850d960c7dd10d10ba714c8a609d163502b7"
     "9d682e8bbecd4f52591d2748533e45a867a",
     "197ac6416111ccf987d290459ebc8ad9ec56e49059c992155539a36a626631f4a2d89164b985154f2dddc0281ee5b517"
     "8271f3a76a0914c3fcd1f97be8e8376efb3",
     "53e6537cb6ea68ae47a81611c22756d770d7a37e336c3af0b0814b04fa39434b",
     "0dc8daaacddb8fd2ff5c34a5ce183a42261ad3c64dbfc095e58924364dc47ea1c05e2599aae917c2c95f47d6bb37da00"
     "8af9f55730ddbe4d8ded24f9e8daa46db6a",
     "09dd1f2a716843eedec7a6645ac834d4336e7b18e35701f06cae9d6b290d41491424735f3b57e829ad5de055eaeef177"
     "8f051c1ee152bf2131a081e53df2a567a8a",
     "02148e8428d70a72bc9fa986c38c2c97deda0420f222f9dc99d32c0acba699dc7ba0a2b79ce5999ff61bd0b233c744a8"
     "93bc105bca5c235423e531612da65d72e62"},
    {"FIPS 186-3 ECDSA P-521 SHA-512", Ec_curve::p521,
     "0f749d32704bc533ca82cef0acf103d8f4fba67f08d2678e515ed7db886267ffaf02fab0080dca2359b72f574ccc29a0"
     "f218c8655c0cccf9fee6c5e567aa14cb926",
     "061387fd6b95914e885f912edfbb5fb274655027f216c4091ca83e19336740fd81aedfe047f51b42bdf68161121013e0"
     "d55b117a14e4303f926c8debb77a7fdaad1",
     "0e7d0c75c38626e895ca21526b9f9fdf84dcecb93f2b233390550d2b1463b7ee3f58df7346435ff0434199583c97c665"
     "a97f12f706f2357da4b40288def888e59e6",
     "65f83408092261bda599389df03382c5be01a81fe00a36f3f4bb6541263f801627c440e50809712b0cace7c217e6e505"
     "1af81de9bfec3204dcd63c4f9a741047",
     "03af5ab6caa29a6de86a5bab9aa83c3b16a17ffcd52b5c60c769be3053cdddeac60812d12fecf46cfe1f3db9ac9dcf88"
     "1fcec3f0aa733d4ecbb83c7593e864c6df1",
     "04de826ea704ad10bc0f7538af8a3843f284f55c8b946af9235af5af74f2b76e099e4bc72fd79d28a380f8d4b4c919ac"
     "290d248c37983ba05aea42e2dd79fdd33e8",
     "087488c859a96fea266ea13bf6d114c429b163be97a57559086edb64aed4a18594b46fb9efc7fd25d8b2de8f09ca0587"
     "f54bd287299f47b2ff124aac566e8ee3b43"},
};

// Exactly len bytes: the vectors write some numbers with extra leading zeros.
Bytes padded(const char *h, size_t len) {
  // The value must fit in len bytes: the insert below computes len - b.size() without a sign, so a
  // longer number with a nonzero first byte is outside what this helper can take.
  Bytes b = hex(h);
  // Zeros go only while the number is too long, so one that belongs to the fixed width stays. The
  // P-521 ECDH scalar has 136 digits, or 68 bytes starting 00 00 01 a2; two bytes are dropped and
  // 66 remain.
  while (b.size() > len && b.front() == 0)
    b.erase(b.begin());
  // Zeros at the front of a big-endian number leave its value alone, and the insert does nothing
  // when the length already matches.
  b.insert(b.begin(), len - b.size(), 0);
  return b;
}

// The big-number library draws k as the order's byte length of random
// bytes shifted right to the order's bit length.
Bytes k_draw(const char *k, Ec_curve curve) {
  // Rounding up matters for P-521 alone: (521 + 7) / 8 = 66 bytes, or 528 bits. The other four
  // sizes are whole bytes, so their shift below is 0.
  const size_t bits = ec_curve_bits(curve), bytes = (bits + 7) / 8;
  Mpi v(hex(k));
  // Shifting left first cancels the library's right shift, so that it arrives at the published k.
  // On P-521 the shift is 528 - 521 = 7 bits, and a k starting 00 dc 8d is handed over starting 6e
  // 46. The check is an EXPECT because ASSERT needs a function returning void.
  EXPECT_EQ(mbedtls_mpi_shift_l(v.get(), bytes * 8 - bits), 0);
  return v.to_bytes(bytes);
}

class Ecdsa_vectors : public ::testing::TestWithParam<Ecdsa_case> {};

// Verification runs first, while the key holds only the public point, which shows that it needs no
// private scalar. Then d is added and the same signature has to come out of signing, byte for
// byte.
TEST_P(Ecdsa_vectors, SignsAsPublishedAndVerifies) {
  const auto &c = GetParam();
  const size_t n = ec_coordinate_length(c.curve);
  Ec_key key{c.curve, padded(c.qx, n), padded(c.qy, n), {}};
  // A signature is r followed by s, each padded to the coordinate length n, with no DER wrapping.
  // On P-521 that makes 66 + 66 = 132 bytes.
  Bytes sig = padded(c.r, n), s = padded(c.s, n);
  sig.insert(sig.end(), s.begin(), s.end());
  EXPECT_EQ(ecdsa_verify(key, hex(c.digest), sig), Status::ok);
  Bytes bad = sig;
  // Byte 1 lies in r, and flipping this bit leaves r nonzero and below the order for each row of
  // the table. The refusal therefore comes from the signature equation and not from a range check.
  // Byte 0 would be a poorer choice on P-521, where only its lowest bit belongs to a 521-bit
  // number.
  bad[1] ^= 0x10;
  EXPECT_EQ(ecdsa_verify(key, hex(c.digest), bad), Status::signature_invalid);

  Bytes d = padded(c.d, n);
  key.d.assign(d.begin(), d.end());
  // The scalar and the public point come from separate table columns, so their agreement is
  // checked before signing; a mistyped d shows up here instead of as a puzzling signature
  // mismatch.
  EXPECT_EQ(ec_check_key(key), Status::ok);
  test::Script_rng rng;
  // ECDSA signatures depend on a random k, so they can be compared with published ones only when
  // the draw is scripted. The value has to be queued before ecdsa_sign asks for it.
  rng.values.push_back(k_draw(c.k, c.curve));
  Bytes out(2 * n);
  // len carries the room in out on the way in and the signature length on the way back.
  size_t len = out.size();
  ASSERT_EQ(ecdsa_sign(key, hex(c.digest), out.data(), &len, rng.rng()), Status::ok);
  EXPECT_EQ(to_hex(out), to_hex(sig));
}

// Runs the test body once for each row, so a new vector needs only a new table entry.
INSTANTIATE_TEST_SUITE_P(Published, Ecdsa_vectors, ::testing::ValuesIn(kEcdsaCases));

// Here d is our own scalar and the peer is given as a bare point. The expected z is the x
// coordinate of d times that point, before any key derivation is applied.
struct Ecdh_case {
  const char *source;
  Ec_curve curve;
  const char *d, *peer_x, *peer_y, *z;
};

// The P-521 inputs are written with 136 digits but z with 132, so the test passes them all through
// padded to reach the same 66 bytes.
const Ecdh_case kEcdhCases[] = {
    {"KAS ECC ZZ P-192", Ec_curve::p192, "a5b4bbad57f101ca48021cb7440cd681a9d40cd51b99d917",
     "f7b5061fb557e516c50abf541d97dbfd76ca7172b22cf590", "135e15e21f9e85c76205fd148a92ac19f9e6243ddab322d1",
     "26382468d721761e14a87dc3bee67340095c6455962d1ba3"},
    {"KAS ECC ZZ P-224", Ec_curve::p224, "09f51e302c6a0fe6ff48f34c208c6af91e70f65f88102e6fcab9af4a",
     "3a24217c4b957fea922eec9d9ac52d5cb4b3fcd95efde1e4fa0dd6e2",
     "775b94025a808eb6f4af14ea4b57dca576c35373c6dc198b15b981df",
     "b1259ceedfb663d9515089cf727e7024fb3d86cbcec611b4ba0b4ab6"},
    {"KAS ECC ZZ P-256", Ec_curve::p256, "8087ab163864bfa81001c72f736b6d94e7612559ac4c847d06ba2171840684d6",
     "5a3955c54a49645ed818f3774ea10971a1db88c370d8966c5a6e88234ed5d820",
     "03b13f0dad73f64532f42b8b2fa6d1450d9ab24896e95c24674298f2da07ccda",
     "0cb890a0dcc277c3dde0f91b4322a32e6365d7ec85316185d3286b4977849410"},
    {"KAS ECC ZZ P-384", Ec_curve::p384,
     "f865418473e5bf7d2e1bbcd9bd5a9270c003a9dd35e778133ca59fcab4bb64fe24d6800e7047bdd033abc8bfa8db35b5",
     "d1bf2ac21637d66d6398aac01dcd56ac6f065fb45d1f6f16747bab9e9b01b4630b59b20927aea147355bf41838acb482",
     "4c9e23f1c5a41647d094086bf4ed31708651f21d996c47780688ac10f77deee2e43b5241b6caecd2fd5444bc50472e0e",
     "a781430e6078a179df3f9ee27cd8fdc6188f161b6c4ccc4053ef6c6ca6fc222946883a53c06db08f0a020023ced055aa"},
    {"KAS ECC ZZ P-521", Ec_curve::p521,
     "000001a23de55fb7ad153e7e65d21ad10c77fdf2072b2a5aa116aaf1bc31a345420c1fe8eaccbbcdeb07b73ba2fa706c"
     "7498e3a4828f348b00af9df1551780e709a7754c",
     "000001474af758238005238b2fa253c4f9c557de664d64c66d7d88f334555997591ccc242ff3c6d0e34d07fc835aaae0"
     "24c2bd21f2ba5c0b0a8ac3fdd90e1c479cb8e538",
     "000000a721b04654204ca19064b37a4abf4247413a6d29e9211a0df9d50975c7d8d4654dc04a478455ea24993f0fef54"
     "60f189c4729c15fba385fd85ef42ae7610e39450",
     "01e8ff7a8c57b017f8b8266adab65fe2c417173566087e15c5fc972071cc560ac93908a806468bc44b8312a8a4846488"
     "6ca0d767db938447387a348f3f56c6463796"},
};

class Ecdh_vectors : public ::testing::TestWithParam<Ecdh_case> {};

TEST_P(Ecdh_vectors, DerivesThePublishedSharedSecret) {
  const auto &c = GetParam();
  const size_t n = ec_coordinate_length(c.curve);
  // The own public point stays empty, since the shared secret depends only on the curve, the own
  // scalar and the peer's point.
  Ec_key own{c.curve, {}, {}, {}};
  Bytes d = padded(c.d, n);
  own.d.assign(d.begin(), d.end());
  Bytes out(n);
  size_t len = out.size();
  // An ASSERT, because comparing out after a failed call would only add a misleading second
  // failure.
  ASSERT_EQ(ecdh_derive(own, padded(c.peer_x, n), padded(c.peer_y, n), out.data(), &len), Status::ok);
  EXPECT_EQ(to_hex(out), to_hex(padded(c.z, n)));
  // a point off the curve is refused
  Bytes y = padded(c.peer_y, n);
  // For a given x only y and p - y lie on the curve, and changing the lowest bit moves y by one to
  // neither of them. On P-192 the last byte goes from d1 to d0. Accepting such a point could leak
  // bits of the scalar, which is why the derivation has to check it.
  y[n - 1] ^= 1;
  // The previous call may have written len, so the capacity is set again; otherwise the refusal
  // could come from the buffer size instead of the point.
  len = out.size();
  EXPECT_EQ(ecdh_derive(own, padded(c.peer_x, n), y, out.data(), &len), Status::bad_parameters);
}

INSTANTIATE_TEST_SUITE_P(Published, Ecdh_vectors, ::testing::ValuesIn(kEcdhCases));

// Covers what fixed vectors can't: fresh keys must work with every operation on each curve. There
// is no published signature to compare with, so signing is judged by verifying.
TEST(Ecc, GeneratedKeysOfEachCurveSignAgreeAndCheck) {
  for (Ec_curve curve : {Ec_curve::p192, Ec_curve::p224, Ec_curve::p256, Ec_curve::p384, Ec_curve::p521}) {
    Ec_key a, b;
    ASSERT_EQ(ec_generate_key(curve, &a), Status::ok);
    ASSERT_EQ(ec_generate_key(curve, &b), Status::ok);
    EXPECT_EQ(ec_check_key(a), Status::ok);
    const size_t n = ec_coordinate_length(curve);
    // Coordinates keep the full width even when their leading bytes are zero, as peers and
    // signatures are handled at fixed length n.
    EXPECT_EQ(a.x.size(), n);
    // The same 32-byte digest is longer than the P-192 and P-224 orders and shorter than those of
    // P-384 and P-521, so both cases are signed and verified.
    Bytes digest(32, 0x77), sig(2 * n);
    size_t len = sig.size();
    ASSERT_EQ(ecdsa_sign(a, digest, sig.data(), &len), Status::ok);
    EXPECT_EQ(ecdsa_verify(a, digest, sig), Status::ok);
    // The same digest and signature under another key must fail, which ties the success above to
    // a's point.
    EXPECT_EQ(ecdsa_verify(b, digest, sig), Status::signature_invalid);
    Bytes za(n), zb(n);
    size_t la = n, lb = n;
    // Each side combines its own scalar with the other's point. Both products are the same point,
    // so the secrets must match without either side knowing the other's scalar.
    ASSERT_EQ(ecdh_derive(a, b.x, b.y, za.data(), &la), Status::ok);
    ASSERT_EQ(ecdh_derive(b, a.x, a.y, zb.data(), &lb), Status::ok);
    EXPECT_EQ(to_hex(za), to_hex(zb));
    // a private scalar that does not belong to the point
    a.d = b.d;
    // From here on a has a scalar and a point that don't match, so this check has to follow all
    // other uses of a, and the signing below uses b.
    EXPECT_EQ(ec_check_key(a), Status::bad_parameters);
    // One byte too few must be refused, and len must then report the full need: on P-256, 63 goes
    // in and 64 comes back.
    len = 2 * n - 1;
    EXPECT_EQ(ecdsa_sign(b, digest, sig.data(), &len), Status::short_buffer);
    EXPECT_EQ(len, 2 * n);
  }
}

}  // namespace
}  // namespace optee_crypto
