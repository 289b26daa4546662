// SM2 on its recommended 256-bit curve (or, for the standard's worked
// examples, on another curve given by its parameters): signatures over a
// digest e = SM3(Z || M), public-key encryption with the cipher text
// C1 || C3 || C2, and key exchange.
#pragma once

#include <optional>

#include "optee_crypto/ecc.h"

namespace optee_crypto {

// A short Weierstrass curve y^2 = x^3 + ax + b over GF(p) with base point G
// of order n; all 32 bytes long for SM2.
struct Sm2_curve {
  Bytes p, a, b, gx, gy, n;
};

const Sm2_curve &sm2_recommended_curve();

struct Sm2_key {
  Bytes x, y;
  Secret d;
  const Sm2_curve *curve = &sm2_recommended_curve();
};

// Z = SM3(ENTL || ID || a || b || xG || yG || x || y) for the user's ID.
Status sm2_user_hash(const Sm2_key &key, Byte_view id, uint8_t out[32]);

Status sm2_sign(const Sm2_key &key, Byte_view e, uint8_t *sig, size_t *sig_len, Rng rng = {});
Status sm2_verify(const Sm2_key &key, Byte_view e, Byte_view sig);

// C1 (04 || x1 || y1) || C3 (32 bytes) || C2 (as long as the message).
Status sm2_encrypt(const Sm2_key &key, Byte_view msg, uint8_t *out, size_t *out_len, Rng rng = {});
// bad_parameters for a cipher text that is malformed or does not check.
Status sm2_decrypt(const Sm2_key &key, Byte_view ct, uint8_t *out, size_t *out_len);

Status sm2_generate_key(Sm2_key *out, Rng rng = {});

// Key exchange: own static and ephemeral key pairs, the peer's static and
// ephemeral public points, both users' IDs. Gives the shared key of
// key_len bytes and the confirmation values (S1 for the initiator's check
// of the responder, S2 for the responder's check of the initiator: the
// responder sends SB = S(0x02) and the initiator SA = S(0x03)).
struct Sm2_exchange {
  bool initiator = true;
  Byte_view own_id, peer_id;
  Bytes peer_x, peer_y;          // peer's static public key
  Bytes peer_eph_x, peer_eph_y;  // peer's ephemeral public key
};
struct Sm2_exchange_result {
  Secret key;
  Bytes s_to_send;    // the confirmation value this side sends
  Bytes s_to_expect;  // the confirmation value the peer must send
};
Status sm2_key_exchange(const Sm2_key &own, const Sm2_key &own_eph, const Sm2_exchange &ex, size_t key_len,
                        Sm2_exchange_result *out);

}  // namespace optee_crypto
