#include "algorithm.h"

#include "optee_crypto/rsa.h"

namespace optee_crypto {
namespace {

std::optional<Digest_alg> digest_of_nibble(uint32_t n) {
  switch (n) {
    case 1:
      return Digest_alg::md5;
    case 2:
      return Digest_alg::sha1;
    case 3:
      return Digest_alg::sha224;
    case 4:
      return Digest_alg::sha256;
    case 5:
      return Digest_alg::sha384;
    case 6:
      return Digest_alg::sha512;
    default:
      return std::nullopt;
  }
}

Algorithm cipher(uint32_t id, Cipher_alg c) {
  Algorithm a{id, Alg_kind::cipher};
  a.cipher = c;
  return a;
}

Algorithm mac(uint32_t id, Mac_alg m) {
  Algorithm a{id, Alg_kind::mac};
  a.mac = m;
  return a;
}

}  // namespace

std::optional<Algorithm> find_algorithm(uint32_t id) {
  switch (id) {
    case 0x10000010:
      return cipher(id, Cipher_alg::aes_ecb);
    case 0x10000110:
      return cipher(id, Cipher_alg::aes_cbc);
    case 0x10000210:
      return cipher(id, Cipher_alg::aes_ctr);
    case 0x10000310:
      return cipher(id, Cipher_alg::aes_cts);
    case 0x10000410:
      return cipher(id, Cipher_alg::aes_xts);
    case 0x10000011:
      return cipher(id, Cipher_alg::des_ecb);
    case 0x10000111:
      return cipher(id, Cipher_alg::des_cbc);
    case 0x10000013:
      return cipher(id, Cipher_alg::des3_ecb);
    case 0x10000113:
      return cipher(id, Cipher_alg::des3_cbc);
    case 0x10000014:
      return cipher(id, Cipher_alg::sm4_ecb);
    case 0x10000114:
      return cipher(id, Cipher_alg::sm4_cbc);
    case 0x10000214:
      return cipher(id, Cipher_alg::sm4_ctr);
    case 0x30000110:
      return mac(id, Mac_alg::aes_cbc_mac_nopad);
    case 0x30000510:
      return mac(id, Mac_alg::aes_cbc_mac_pkcs5);
    case 0x30000610:
      return mac(id, Mac_alg::aes_cmac);
    case 0x30000111:
      return mac(id, Mac_alg::des_cbc_mac_nopad);
    case 0x30000511:
      return mac(id, Mac_alg::des_cbc_mac_pkcs5);
    case 0x30000113:
      return mac(id, Mac_alg::des3_cbc_mac_nopad);
    case 0x30000513:
      return mac(id, Mac_alg::des3_cbc_mac_pkcs5);
    case 0x30000001:
      return mac(id, Mac_alg::hmac_md5);
    case 0x30000002:
      return mac(id, Mac_alg::hmac_sha1);
    case 0x30000003:
      return mac(id, Mac_alg::hmac_sha224);
    case 0x30000004:
      return mac(id, Mac_alg::hmac_sha256);
    case 0x30000005:
      return mac(id, Mac_alg::hmac_sha384);
    case 0x30000006:
      return mac(id, Mac_alg::hmac_sha512);
    case 0x30000007:
      return mac(id, Mac_alg::hmac_sm3);
    case 0x40000710: {
      Algorithm a{id, Alg_kind::authenc};
      a.authenc = Authenc_alg::aes_ccm;
      return a;
    }
    case 0x40000810: {
      Algorithm a{id, Alg_kind::authenc};
      a.authenc = Authenc_alg::aes_gcm;
      return a;
    }
    case 0x50000007: {
      Algorithm a{id, Alg_kind::digest};
      a.digest = Digest_alg::sm3;
      return a;
    }
    case 0x60000130:
    case 0x60000030: {
      Algorithm a{id, Alg_kind::rsa_cipher};
      a.rsa_padding = uint8_t(id == 0x60000130 ? Rsa_enc_padding::pkcs1_v15 : Rsa_enc_padding::none);
      return a;
    }
    case 0x80000032:
      return Algorithm{id, Alg_kind::dh};
    case 0x70006045: {
      Algorithm a{id, Alg_kind::sm2_dsa};
      a.digest = Digest_alg::sm3;
      a.curve = Ec_curve::sm2;
      return a;
    }
    case 0x80000045: {
      Algorithm a{id, Alg_kind::sm2_pke};
      a.curve = Ec_curve::sm2;
      return a;
    }
    case 0x60000045: {
      Algorithm a{id, Alg_kind::sm2_kep};
      a.curve = Ec_curve::sm2;
      return a;
    }
    case 0x800020C2: {
      Algorithm a{id, Alg_kind::pbkdf2};
      a.digest = Digest_alg::sha1;
      return a;
    }
    default:
      break;
  }
  const uint32_t nibble = (id >> 12) & 0xf;
  if (id >= 0x50000001 && id <= 0x50000006) {
    Algorithm a{id, Alg_kind::digest};
    a.digest = *digest_of_nibble(id & 0xf);
    return a;
  }
  if ((id & 0xffff0fff) == 0x70000830 && digest_of_nibble(nibble)) {  // RSASSA PKCS#1 v1.5
    Algorithm a{id, Alg_kind::rsa_sign};
    a.digest = *digest_of_nibble(nibble);
    return a;
  }
  if ((id & 0xff0f0fff) == 0x70010930 && ((id >> 20) & 0xf) == nibble && nibble >= 2 &&
      digest_of_nibble(nibble)) {  // RSASSA PSS, MGF1 with the same digest
    Algorithm a{id, Alg_kind::rsa_sign};
    a.digest = *digest_of_nibble(nibble);
    a.pss = true;
    return a;
  }
  if ((id & 0xff0fffff) == 0x60010230) {  // RSAES OAEP
    const uint32_t n = (id >> 20) & 0xf;
    if (n >= 2 && n <= 6) {
      Algorithm a{id, Alg_kind::rsa_cipher};
      a.rsa_padding = uint8_t(Rsa_enc_padding::oaep);
      a.digest = *digest_of_nibble(n);
      return a;
    }
  }
  if ((id & 0xffff0fff) == 0x70000131 && nibble >= 2 && nibble <= 4) {
    Algorithm a{id, Alg_kind::dsa};
    a.digest = *digest_of_nibble(nibble);
    return a;
  }
  const Ec_curve curves[] = {Ec_curve::p192, Ec_curve::p224, Ec_curve::p256, Ec_curve::p384, Ec_curve::p521};
  if ((id & 0xffff0fff) == 0x70000041 && nibble >= 1 && nibble <= 5) {
    Algorithm a{id, Alg_kind::ecdsa};
    a.curve = curves[nibble - 1];
    return a;
  }
  if ((id & 0xffff0fff) == 0x80000042 && nibble >= 1 && nibble <= 5) {
    Algorithm a{id, Alg_kind::ecdh};
    a.curve = curves[nibble - 1];
    return a;
  }
  if ((id & 0xffff0fff) == 0x800000C0 && digest_of_nibble(nibble)) {
    Algorithm a{id, Alg_kind::hkdf};
    a.digest = *digest_of_nibble(nibble);
    return a;
  }
  if ((id & 0xffff0fff) == 0x800000C1 && nibble >= 2 && digest_of_nibble(nibble)) {
    Algorithm a{id, Alg_kind::concat_kdf};
    a.digest = *digest_of_nibble(nibble);
    return a;
  }
  return std::nullopt;
}

bool mode_allowed(const Algorithm &alg, uint32_t mode) {
  switch (alg.kind) {
    case Alg_kind::cipher:
    case Alg_kind::authenc:
    case Alg_kind::rsa_cipher:
    case Alg_kind::sm2_pke:
      return mode == kModeEncrypt || mode == kModeDecrypt;
    case Alg_kind::mac:
      return mode == kModeMac;
    case Alg_kind::digest:
      return mode == kModeDigest;
    case Alg_kind::rsa_sign:
    case Alg_kind::dsa:
    case Alg_kind::ecdsa:
    case Alg_kind::sm2_dsa:
      return mode == kModeSign || mode == kModeVerify;
    default:
      return mode == kModeDerive;
  }
}

}  // namespace optee_crypto
