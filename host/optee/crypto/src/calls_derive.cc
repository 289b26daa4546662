// utee_cryp_derive_key: DH, ECDH, SM2 key exchange, HKDF, the
// concatenation KDF and PBKDF2, into a generic-secret object.
#include <utee_syscalls.h>

#include "keys.h"
#include "optee_crypto/kdf.h"
#include "optee_crypto/key_objects.h"

using namespace optee_crypto;

namespace {

// A derived length from the parameters: present and not 0.
bool length_param(const Params &p, uint32_t id, size_t *len) {
  // Both lengths and the PBKDF2 iteration count pass through here, so 0 is refused for each of
  // them. On failure *len is left unwritten, and callers must return without using it.
  uint32_t v = 0;
  if (!p.value(id, &v) || v == 0) return false;
  *len = v;
  return true;
}

// Puts the derived bytes into out, choosing the scheme by the algorithm kind fixed when the state
// was allocated. This side's secret comes from the key objects in the state, while peer values,
// salts and lengths come from the call's parameters. On an error out may already be resized, so
// its content counts only with UTEE_SUCCESS.
uint32_t derive(const Crypto_state &s, const Params &p, utee_handle derived, Secret *out) {
  switch (s.alg.kind) {
    case Alg_kind::dh: {
      Dh_key k;
      if (uint32_t r = load_dh(s.key1, &k); r != UTEE_SUCCESS) return r;
      // dh_derive reports the byte length of the prime as a number, which is shorter than k.p if
      // that has leading zero bytes. A p stored as 257 bytes with a zero in front gives a 258-byte
      // buffer, of which len keeps 256.
      out->resize(k.p.size() + 1);
      size_t len = out->size();
      if (Status st = dh_derive(k, p.ref(UTEE_ATTR_DH_PUBLIC_VALUE), out->data(), &len); st != Status::ok)
        return to_result(st);
      out->resize(len);
      return UTEE_SUCCESS;
    }
    case Alg_kind::ecdh: {
      Ec_key k;
      if (uint32_t r = load_ec(s.key1, s.alg.curve, true, &k); r != UTEE_SUCCESS) return r;
      // The curve fixes the length of the result, one coordinate, so there is no trimming
      // afterwards as there is for DH.
      out->resize(ec_coordinate_length(s.alg.curve));
      size_t len = out->size();
      if (Status st = ecdh_derive(k, p.ref(UTEE_ATTR_ECC_PUBLIC_VALUE_X), p.ref(UTEE_ATTR_ECC_PUBLIC_VALUE_Y),
                                  out->data(), &len);
          st != Status::ok)
        return to_result(st);
      return UTEE_SUCCESS;
    }
    case Alg_kind::hkdf: {
      Secret ikm;
      size_t len;
      if (uint32_t r = read_attribute(s.key1, UTEE_ATTR_HKDF_IKM, &ikm); r != UTEE_SUCCESS) return r;
      // The length is checked before out is sized, so a missing or zero length never reaches the
      // KDF.
      if (!length_param(p, kAttrHkdfOkmLength, &len)) return UTEE_ERROR_BAD_PARAMETERS;
      out->resize(len);
      return to_result(hkdf(s.alg.digest, ikm, p.ref(kAttrHkdfSalt), p.ref(kAttrHkdfInfo), out->data(), len));
    }
    case Alg_kind::concat_kdf: {
      Secret z;
      size_t len;
      if (uint32_t r = read_attribute(s.key1, UTEE_ATTR_CONCAT_KDF_Z, &z); r != UTEE_SUCCESS) return r;
      if (!length_param(p, kAttrConcatKdfDkmLength, &len)) return UTEE_ERROR_BAD_PARAMETERS;
      out->resize(len);
      return to_result(concat_kdf(s.alg.digest, z, p.ref(kAttrConcatKdfOtherInfo), out->data(), len));
    }
    case Alg_kind::pbkdf2: {
      Secret pw;
      size_t len, iterations;
      if (uint32_t r = read_attribute(s.key1, UTEE_ATTR_PBKDF2_PASSWORD, &pw); r != UTEE_SUCCESS) return r;
      if (!length_param(p, kAttrPbkdf2DkmLength, &len) ||
          !length_param(p, kAttrPbkdf2IterationCount, &iterations))
        return UTEE_ERROR_BAD_PARAMETERS;
      out->resize(len);
      // The cast back to uint32_t loses nothing, because length_param read the count from a 32-bit
      // value.
      return to_result(
          pbkdf2_hmac(s.alg.digest, pw, p.ref(kAttrPbkdf2Salt), uint32_t(iterations), out->data(), len));
    }
    case Alg_kind::sm2_kep: {
      // own static key pair in key1, own ephemeral key pair in key2
      Sm2_key own, eph;
      if (uint32_t r = load_sm2(s.key1, true, &own); r != UTEE_SUCCESS) return r;
      if (uint32_t r = load_sm2(s.key2, true, &eph); r != UTEE_SUCCESS) return r;
      // The role is optional: the result of the lookup is ignored and user starts at 0, which
      // makes this side the initiator. Any other value makes it the responder.
      uint32_t user = 0;
      (void)p.value(kAttrSm2KepUser, &user);
      Sm2_exchange ex;
      ex.initiator = user == 0;
      // The two identities are named by role and not by owner, so they swap with it: with user =
      // 1, own_id is the responder's and peer_id the initiator's. Both sides must agree on the
      // roles to reach the same key.
      ex.own_id = p.ref(ex.initiator ? kAttrSm2IdInitiator : kAttrSm2IdResponder);
      ex.peer_id = p.ref(ex.initiator ? kAttrSm2IdResponder : kAttrSm2IdInitiator);
      auto take = [&](uint32_t id) {
        Byte_view v = p.ref(id);
        return Bytes(v.begin(), v.end());
      };
      ex.peer_x = take(UTEE_ATTR_ECC_PUBLIC_VALUE_X);
      ex.peer_y = take(UTEE_ATTR_ECC_PUBLIC_VALUE_Y);
      ex.peer_eph_x = take(kAttrEccEphemeralPublicX);
      ex.peer_eph_y = take(kAttrEccEphemeralPublicY);
      utee_object_info info{};
      if (uint32_t r = key_objects().info(derived, &info); r != UTEE_SUCCESS) return r;
      // The key length comes from the target object here, not from a parameter as for the KDFs.
      // The object size is in bits, so 128 gives 16 bytes.
      const size_t len = info.max_object_size / 8;
      Sm2_exchange_result res;
      if (Status st = sm2_key_exchange(own, eph, ex, len, &res); st != Status::ok) return to_result(st);
      // the peer's confirmation, when given, must match
      const Byte_view in = p.ref(kAttrSm2KepConfirmationIn);
      // The sizes are compared first so that the byte comparison stays inside both buffers. It
      // runs in constant time so that its duration does not tell how many bytes matched. A
      // mismatch returns before the key is moved to out.
      if (!in.empty() && (in.size() != res.s_to_expect.size() ||
                          !equal_in_constant_time(in.data(), res.s_to_expect.data(), in.size())))
        return UTEE_ERROR_SIGNATURE_INVALID;
      // and this side's confirmation goes into the output buffer given
      if (const utee_attribute *o = p.find(kAttrSm2KepConfirmationOut); o && o->b >= res.s_to_send.size())
        std::copy(res.s_to_send.begin(), res.s_to_send.end(), reinterpret_cast<uint8_t *>(uintptr_t(o->a)));
      *out = std::move(res.key);
      return UTEE_SUCCESS;
    }
    default:
      return UTEE_ERROR_BAD_STATE;
  }
}

}  // namespace

// The checks go from the caller's pointers to the state's mode and then to the type of the target.
// The secret is built in a local and stored by the last call, so a failed derivation never reaches
// set_secret on the derived object.
extern "C" uint32_t utee_cryp_derive_key(utee_handle state, const utee_attribute *params, uint32_t count,
                                         utee_handle derived) {
  Crypto_state &s = state_of(state);
  if (!params && count) utee_panic(UTEE_ERROR_BAD_PARAMETERS);
  if (s.mode != kModeDerive) return UTEE_ERROR_BAD_STATE;
  if (object_type(derived) != UTEE_TYPE_GENERIC_SECRET) return UTEE_ERROR_BAD_PARAMETERS;
  Secret secret;
  if (uint32_t r = derive(s, Params{params, count}, derived, &secret); r != UTEE_SUCCESS) return r;
  return key_objects().set_secret(derived, secret);
}
