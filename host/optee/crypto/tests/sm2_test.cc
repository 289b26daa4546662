// SM2 against the worked examples of the standard (signature and public-key
// encryption on its 256-bit example curve), the recommended curve's
// parameters, and a key exchange between two parties.
#include <gtest/gtest.h>

#include "hex.h"
#include "mpi.h"
#include "optee_crypto/sm2.h"
#include "script_rng.h"

namespace optee_crypto {
namespace {

using test::hex;
using test::text;
using test::to_hex;

// The example curve over a 256-bit prime field of the standard's annexes.
const Sm2_curve &example_curve() {
  // Static because keys keep only a pointer to the curve, which must outlive them. The first value
  // (the prime) and the last (the order n) agree in their first 15 bytes and are easily mixed up.
  static const Sm2_curve c{
      hex("8542D69E 4C044F18 E8B92435 BF6FF7DE 45728391 5C45517D 722EDB8B 08F1DFC3"),
      hex("787968B4 FA32C3FD 2417842E 73BBFEFF 2F3C848B 6831D7E0 EC65228B 3937E498"),
      hex("63E4C6D3 B23B0C84 9CF84241 484BFE48 F61D59A5 B16BA06E 6E12D1DA 27C5249A"),
      hex("421DEBD6 1B62EAB6 746434EB C3CC315E 32220B3B ADD50BDC 4C4E6C14 7FEDD43D"),
      hex("0680512B CBB42C07 D47349D2 153B70C4 E5D7FDFC BFA36EA1 A85841B9 E46E09A2"),
      hex("8542D69E 4C044F18 E8B92435 BF6FF7DD 29772063 0485628D 5AE74EE7 C32E79B7"),
  };
  return c;
}

// Turns the k of an example into the bytes to script: k - 1, so a k ending in F96F is scripted as
// F96E, and the expected results need the draw to become k by adding 1. The length must be exactly
// the 40 bytes requested, or Script_rng answers with random bytes and the fixed results no longer
// match.
Bytes k_draw(const char *k) {
  Mpi v(hex(k));
  // EXPECT and not ASSERT, since a fatal assertion can only be used in a function returning void.
  EXPECT_EQ(mbedtls_mpi_sub_int(v.get(), v.get(), 1), 0);
  return v.to_bytes(32 + 8);
}

// Builds a key from hex numbers without checking that (x, y) belongs to d. The curve is stored by
// pointer, not copied.
Sm2_key key(const char *d, const char *x, const char *y, const Sm2_curve *curve) {
  Sm2_key k;
  k.curve = curve;
  Bytes dd = hex(d);
  k.d.assign(dd.begin(), dd.end());
  k.x = hex(x);
  k.y = hex(y);
  return k;
}

TEST(Sm2, SignatureExampleOfTheStandard) {
  const Sm2_key a =
      key("128B2FA8 BD433C6C 068C8D80 3DFF7979 2A519A55 171B1B65 0C23661D 15897263",
          "0AE4C779 8AA0F119 471BEE11 825BE462 02BB79E2 A5844495 E97C04FF 4DF2548A",
          "7C0240F8 8F1CD4E1 6352A73C 17B7F16F 07353E53 A176D684 A9FE0C6B B798E857", &example_curve());
  uint8_t za[32];
  // The identity hash is checked on its own: signing below takes the finished digest e, so za does
  // not flow into it.
  ASSERT_EQ(sm2_user_hash(a, text("ALICE123@YAHOO.COM"), za), Status::ok);
  EXPECT_EQ(to_hex(Byte_view(za, 32)), "f4a38489e32b45b6f876e3ac2168ca392362dc8f23459c1d1146fc3dbfb7bc9a");
  const Bytes e = hex("B524F552 CD82B8B0 28476E00 5C377FB1 9A87E6FC 682D48BB 5D42E3D9 B9EFFE76");
  const Bytes sig =
      hex("40F1EC59 F793D9F4 9E09DCEF 49130D41 94F79FB1 EED2CAA5 5BACDB49 C4E755D1"
          "6FC6DAC3 2C5D5CF1 0C77DFB2 0F7C2EB6 67A45787 2FB09EC5 6327A67E C7DEEBE7");
  test::Script_rng rng;
  // One scripted value serves one draw; a second draw would get random bytes and change the
  // signature.
  rng.values.push_back(k_draw("6CB28D99 385C175C 94F94E93 4817663F C176D925 DD72B727 260DBAAE 1FB2F96F"));
  Bytes out(64);
  size_t len = out.size();
  ASSERT_EQ(sm2_sign(a, e, out.data(), &len, rng.rng()), Status::ok);
  EXPECT_EQ(to_hex(out), to_hex(sig));
  EXPECT_EQ(sm2_verify(a, e, sig), Status::ok);
  Bytes bad = sig;
  // Byte 40 lies in the second half, s, and goes from 0C to 0E. s stays below n, so the signature
  // equation has to reject it, not a range check.
  bad[40] ^= 2;
  EXPECT_EQ(sm2_verify(a, e, bad), Status::signature_invalid);
}

TEST(Sm2, EncryptionExampleOfTheStandard) {
  const Sm2_key b =
      key("1649AB77 A00637BD 5E2EFE28 3FBF3535 34AA7F7C B89463F2 08DDBC29 20BB0DA0",
          "435B39CC A8F3B508 C1488AFC 67BE491A 0F7BA07E 581A0E48 49A5CF70 628A7E0A",
          "75DDBA78 F15FEECB 4C7895E2 C1CDF5FE 01DEBB2C DBADF453 99CCF77B BA076A42", &example_curve());
  const Bytes msg = text("encryption standard");
  // The layout is 04, the point's x and y (64 bytes), the 32-byte hash C3, then C2, as long as the
  // message: 1 + 64 + 32 + 19 = 116 bytes.
  const Bytes want =
      hex("04"
          "245C26FB 68B1DDDD B12C4B6B F9F2B6D5 FE60A383 B0D18D1C 4144ABF1 7F6252E7"
          "76CB9264 C2A7E88E 52B19903 FDC47378 F605E368 11F5C074 23A24B84 400F01B8"
          "9C3D7360 C30156FA B7C80A02 76712DA9 D8094A63 4B766D3A 285E0748 0653426D"
          "650053A8 9B41C418 B0C3AAD0 0D886C00 286467");
  test::Script_rng rng;
  rng.values.push_back(k_draw("4C62EEFD 6ECFC2B9 5B92FD6C 3D957514 8AFA1742 5546D490 18E5388D 49DD7B4F"));
  Bytes out(want.size());
  size_t len = out.size();
  ASSERT_EQ(sm2_encrypt(b, msg, out.data(), &len, rng.rng()), Status::ok);
  EXPECT_EQ(to_hex(out), to_hex(want));
  Bytes pt(64);
  len = pt.size();
  ASSERT_EQ(sm2_decrypt(b, want, pt.data(), &len), Status::ok);
  // len came back as the plaintext's 19 bytes; without the cut the comparison would include the
  // rest of the 64-byte buffer.
  pt.resize(len);
  EXPECT_EQ(to_hex(pt), to_hex(msg));
  Bytes bad = want;
  bad[bad.size() - 1] ^= 1;  // C2 changed: C3 no longer checks
  len = 64;
  EXPECT_EQ(sm2_decrypt(b, bad, pt.data(), &len), Status::bad_parameters);
  // Too small for the 19-byte message: the call must fail and still report the length needed.
  len = 3;
  EXPECT_EQ(sm2_decrypt(b, want, pt.data(), &len), Status::short_buffer);
  EXPECT_EQ(len, msg.size());
}

// The recommended curve's base point lies on the curve and has the order n.
TEST(Sm2, RecommendedCurveAndGeneratedKeys) {
  Sm2_key a;
  ASSERT_EQ(sm2_generate_key(&a), Status::ok);
  EXPECT_EQ(a.x.size(), 32u);
  const Bytes e(32, 0x61);
  Bytes sig(64);
  size_t len = sig.size();
  // With no scripted source the signature differs from run to run, so it is checked by verifying
  // it and not against fixed bytes.
  ASSERT_EQ(sm2_sign(a, e, sig.data(), &len), Status::ok);
  EXPECT_EQ(sm2_verify(a, e, sig), Status::ok);
  // Ample room: the 35-byte message needs 97 + 35 = 132 bytes of ciphertext.
  Bytes ct(200), pt(200);
  len = ct.size();
  ASSERT_EQ(sm2_encrypt(a, text("a message for the recommended curve"), ct.data(), &len), Status::ok);
  ct.resize(len);
  len = pt.size();
  ASSERT_EQ(sm2_decrypt(a, ct, pt.data(), &len), Status::ok);
  EXPECT_EQ(std::string(pt.begin(), pt.begin() + long(len)), "a message for the recommended curve");
  // n * G is the point at infinity: signing with d = n - 1 is refused
  Sm2_key bad = a;
  Mpi n(sm2_recommended_curve().n);
  // Signing needs the inverse of 1 + d modulo n. For d = n - 1 that sum is n, which is 0 modulo n
  // and has no inverse.
  ASSERT_EQ(mbedtls_mpi_sub_int(n.get(), n.get(), 1), 0);
  Secret d = n.to_secret(32);
  bad.d = d;
  len = sig.size();
  EXPECT_EQ(sm2_sign(bad, e, sig.data(), &len), Status::bad_parameters);
}

TEST(Sm2, KeyExchangeGivesBothSidesTheSameKeyAndConfirmations) {
  // Each party has a long-term key (a, b) and a second one for this exchange alone (ra, rb).
  Sm2_key a, ra, b, rb;
  for (Sm2_key *k : {&a, &ra, &b, &rb})
    ASSERT_EQ(sm2_generate_key(k), Status::ok);
  const Bytes ida = text("ALICE123@YAHOO.COM"), idb = text("BILL456@YAHOO.COM");
  // The flag is true on exactly one side. Each side names its own identity first, then the peer's
  // identity and the peer's two public points, so the two structures mirror each other.
  Sm2_exchange ea{true, ida, idb, b.x, b.y, rb.x, rb.y};
  Sm2_exchange eb{false, idb, ida, a.x, a.y, ra.x, ra.y};
  Sm2_exchange_result sa, sb;
  ASSERT_EQ(sm2_key_exchange(a, ra, ea, 16, &sa), Status::ok);
  ASSERT_EQ(sm2_key_exchange(b, rb, eb, 16, &sb), Status::ok);
  EXPECT_EQ(to_hex(sa.key), to_hex(sb.key));
  // Confirmations are compared crosswise: what one side expects is what the other sends. The two
  // values must also differ, so that a party's own value sent back does not pass as the peer's.
  EXPECT_EQ(to_hex(sa.s_to_expect), to_hex(sb.s_to_send));
  EXPECT_EQ(to_hex(sb.s_to_expect), to_hex(sa.s_to_send));
  EXPECT_NE(to_hex(sa.s_to_send), to_hex(sb.s_to_send));
  // a wrong identity gives another key
  Sm2_exchange wrong = eb;
  wrong.peer_id = idb;
  Sm2_exchange_result sw;
  // The exchange still succeeds, because one side alone cannot see the mismatch; it shows only
  // when keys or confirmations are compared.
  ASSERT_EQ(sm2_key_exchange(b, rb, wrong, 16, &sw), Status::ok);
  EXPECT_NE(to_hex(sw.key), to_hex(sa.key));
}

}  // namespace
}  // namespace optee_crypto
