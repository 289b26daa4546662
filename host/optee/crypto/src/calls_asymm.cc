// utee_asymm_operate and utee_asymm_verify: RSA, DSA, ECDSA and SM2.
#include <utee_syscalls.h>

#include "keys.h"

using namespace optee_crypto;

namespace {

// The PSS salt length from the parameters, or the digest's length.
int salt_length(const Params &p) {
  uint32_t v;
  // Clearing the top bit keeps the int from going negative, so a given length cannot be mistaken
  // for the -1 that marks a missing attribute: ffffffff becomes 7fffffff.
  return p.value(UTEE_ATTR_RSA_PSS_SALT_LENGTH, &v) ? int(v & 0x7fffffff) : -1;
}

// Signature algorithms take a digest of their own digest's length (ECDSA
// any length, cut to the order).
bool digest_length_ok(const Algorithm &a, size_t len) {
  if (a.kind == Alg_kind::ecdsa) return len > 0;
  return len == digest_length(a.digest);
}

// Checks the digest length, loads the key for the state's algorithm and signs. On entry *len is
// the room in out. A key that does not load ends the call with the loader's own code.
uint32_t sign(const Crypto_state &s, const Params &p, Byte_view digest, uint8_t *out, size_t *len) {
  if (!digest_length_ok(s.alg, digest.size())) return UTEE_ERROR_BAD_PARAMETERS;
  switch (s.alg.kind) {
    case Alg_kind::rsa_sign: {
      Rsa_key k;
      // The flag is true for signing and decrypting and false for verifying and encrypting,
      // following the half of the key pair that the operation needs.
      if (uint32_t r = load_rsa(s.key1, true, &k); r != UTEE_SUCCESS) return r;
      return to_result(rsa_sign(k, s.alg.pss ? Rsa_sign_padding::pss : Rsa_sign_padding::pkcs1_v15,
                                s.alg.digest, digest, salt_length(p), out, len));
    }
    case Alg_kind::dsa: {
      Dsa_key k;
      if (uint32_t r = load_dsa(s.key1, true, &k); r != UTEE_SUCCESS) return r;
      return to_result(dsa_sign(k, digest, out, len));
    }
    case Alg_kind::ecdsa: {
      Ec_key k;
      if (uint32_t r = load_ec(s.key1, s.alg.curve, true, &k); r != UTEE_SUCCESS) return r;
      return to_result(ecdsa_sign(k, digest, out, len));
    }
    case Alg_kind::sm2_dsa: {
      Sm2_key k;
      if (uint32_t r = load_sm2(s.key1, true, &k); r != UTEE_SUCCESS) return r;
      return to_result(sm2_sign(k, digest, out, len));
    }
    // Reached when the state's algorithm is not a signature algorithm.
    default:
      return UTEE_ERROR_BAD_STATE;
  }
}

uint32_t crypt(const Crypto_state &s, const Params &p, Byte_view in, uint8_t *out, size_t *len) {
  // The caller lets in the encrypt and decrypt modes only, so anything but encrypt means decrypt
  // here.
  const bool enc = s.mode == kModeEncrypt;
  if (s.alg.kind == Alg_kind::rsa_cipher) {
    Rsa_key k;
    if (uint32_t r = load_rsa(s.key1, !enc, &k); r != UTEE_SUCCESS) return r;
    // The algorithm entry stores the padding as a plain number, which is turned back into the enum
    // here.
    const auto pad = Rsa_enc_padding(s.alg.rsa_padding);
    const Byte_view label = p.ref(UTEE_ATTR_RSA_OAEP_LABEL);
    return to_result(enc ? rsa_encrypt(k, pad, s.alg.digest, label, in, out, len)
                         : rsa_decrypt(k, pad, s.alg.digest, label, in, out, len));
  }
  if (s.alg.kind == Alg_kind::sm2_pke) {
    Sm2_key k;
    if (uint32_t r = load_sm2(s.key1, !enc, &k); r != UTEE_SUCCESS) return r;
    return to_result(enc ? sm2_encrypt(k, in, out, len) : sm2_decrypt(k, in, out, len));
  }
  return UTEE_ERROR_BAD_STATE;
}

}  // namespace

extern "C" uint32_t utee_asymm_operate(utee_handle state, const utee_attribute *params, uint32_t count,
                                       const void *src, size_t len, void *dst, uint64_t *dst_len) {
  Crypto_state &s = state_of(state);
  // Broken arguments panic, while errors in the data or the state come back as result codes. Null
  // params are accepted with a count of zero.
  if ((!params && count) || !dst_len) utee_panic(UTEE_ERROR_BAD_PARAMETERS);
  check_buffer(src, len);
  const Params p{params, count};
  // The caller's length has 64 bits and size_t may have fewer, so a larger value is cut to
  // SIZE_MAX instead of losing its high bits.
  size_t room = *dst_len > SIZE_MAX ? SIZE_MAX : size_t(*dst_len);
  // With a length of zero, dst is not checked here, so a caller can ask for the size without
  // having a buffer.
  if (room) check_buffer(dst, 1);
  auto *out = static_cast<uint8_t *>(dst);
  uint32_t r;
  // room goes in as the space available and is passed by address, so the operation can put the
  // result's length there.
  if (s.mode == kModeSign)
    r = sign(s, p, bytes(src, len), out, &room);
  else if (s.mode == kModeEncrypt || s.mode == kModeDecrypt)
    r = crypt(s, p, bytes(src, len), out, &room);
  else
    r = UTEE_ERROR_BAD_STATE;
  // On a short buffer the caller learns the length from room too. Other errors leave *dst_len as
  // it was.
  if (r == UTEE_SUCCESS || r == UTEE_ERROR_SHORT_BUFFER) *dst_len = room;
  return r;
}

extern "C" uint32_t utee_asymm_verify(utee_handle state, const utee_attribute *params, uint32_t count,
                                      const void *digest, size_t digest_len, const void *sig,
                                      size_t sig_len) {
  Crypto_state &s = state_of(state);
  if (!params && count) utee_panic(UTEE_ERROR_BAD_PARAMETERS);
  check_buffer(digest, digest_len);
  check_buffer(sig, sig_len);
  // Comes after the pointer checks, so bad buffers are dealt with first even when the state is in
  // another mode.
  if (s.mode != kModeVerify) return UTEE_ERROR_BAD_STATE;
  const Params p{params, count};
  const Byte_view d = bytes(digest, digest_len), sg = bytes(sig, sig_len);
  // The same rule as in sign, applied before a key is loaded. The signature's length is left to
  // the verify functions.
  if (!digest_length_ok(s.alg, d.size())) return UTEE_ERROR_BAD_PARAMETERS;
  switch (s.alg.kind) {
    case Alg_kind::rsa_sign: {
      Rsa_key k;
      if (uint32_t r = load_rsa(s.key1, false, &k); r != UTEE_SUCCESS) return r;
      return to_result(rsa_verify(k, s.alg.pss ? Rsa_sign_padding::pss : Rsa_sign_padding::pkcs1_v15,
                                  s.alg.digest, d, salt_length(p), sg));
    }
    case Alg_kind::dsa: {
      Dsa_key k;
      if (uint32_t r = load_dsa(s.key1, false, &k); r != UTEE_SUCCESS) return r;
      return to_result(dsa_verify(k, d, sg));
    }
    case Alg_kind::ecdsa: {
      Ec_key k;
      if (uint32_t r = load_ec(s.key1, s.alg.curve, false, &k); r != UTEE_SUCCESS) return r;
      return to_result(ecdsa_verify(k, d, sg));
    }
    case Alg_kind::sm2_dsa: {
      Sm2_key k;
      if (uint32_t r = load_sm2(s.key1, false, &k); r != UTEE_SUCCESS) return r;
      return to_result(sm2_verify(k, d, sg));
    }
    // An algorithm of another kind has no verification, whatever its mode says.
    default:
      return UTEE_ERROR_BAD_STATE;
  }
}
