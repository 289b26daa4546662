/*
 * Implements SM2 signing, verification, encryption, decryption, key generation and key exchange on
 * top of the curve group, the big-number library and SM3. Each operation on a key first passes
 * through load(), which sets up the curve and checks just the key halves that the operation needs.
 * Signatures and ciphertexts are built from fixed 32-byte fields, so their offsets are constants.
 * Signing and verifying take a finished 32-byte digest; sm2_user_hash() gives the hash of
 * identity, curve and public key, and the key exchange uses it for both parties. Random scalars
 * come from random_scalar() through the caller's source.
 */
#include "optee_crypto/sm2.h"

#include <cstring>

#include "ec_group.h"
#include "scalar.h"
#include "sm3.h"

namespace optee_crypto {

namespace {

// Reads two digits per byte and drops an unpaired last one. Letters must be lowercase, since they
// are counted from 'a': "2c" gives 2 << 4 | 12 = 0x2c.
Bytes from_hex(const char *s) {
  Bytes b;
  for (; s[0] && s[1]; s += 2) {
    auto v = [](char c) { return c <= '9' ? c - '0' : c - 'a' + 10; };
    b.push_back(uint8_t(v(s[0]) << 4 | v(s[1])));
  }
  return b;
}

constexpr size_t kLen = 32;  // coordinate, scalar and digest length

// Hash object for one chained expression: add() returns the object, finish() ends the chain. The
// destructor wipes the context because shared points and plaintext pass through it.
class Sm3 {
 public:
  Sm3() { sm3_starts(&c_); }
  ~Sm3() { secure_wipe(&c_, sizeof c_); }
  Sm3 &add(Byte_view b) {
    sm3_update(&c_, b.data(), b.size());
    return *this;
  }
  void finish(uint8_t out[32]) { sm3_finish(&c_, out); }

 private:
  Sm3_context c_;
};

// The key derivation function of the standard: SM3(Z || ct) for the 32-bit
// counter ct = 1, 2, ...; false when the output is all zero.
bool sm2_kdf(Byte_view z, uint8_t *out, size_t len) {
  uint8_t block[32];
  uint8_t any = 0;
  // Each round hashes z again with the next counter, and the last block is cut to fit. For len =
  // 40, counter 1 gives 32 bytes and counter 2 the remaining 8.
  for (uint32_t ct = 1; len > 0; ++ct) {
    uint8_t c[4] = {uint8_t(ct >> 24), uint8_t(ct >> 16), uint8_t(ct >> 8), uint8_t(ct)};
    Sm3().add(z).add(Byte_view(c, 4)).finish(block);
    size_t take = std::min(len, sizeof block);
    for (size_t i = 0; i < take; ++i)
      any |= (out[i] = block[i]);
    out += take;
    len -= take;
  }
  secure_wipe(block, sizeof block);
  return any != 0;
}

// What load() fills in: g in every case, pub and d only when they were asked for.
struct Loaded {
  Ec_group g;
  Ec_point pub;
  Mpi d;
};

// Turns a key into group, point and scalar. A requested half that is absent or out of range gives
// bad_parameters, while a half that was not requested is not looked at, so signing works with a
// key that holds only d.
Status load(const Sm2_key &key, bool need_private, bool need_public, Loaded *l) {
  if (!key.curve) return Status::bad_parameters;
  if (Status st = l->g.load(*key.curve); st != Status::ok) return st;
  if (need_public) {
    if (!l->pub.set(key.x, key.y)) return Status::bad_parameters;
    if (Status st = l->g.check_public(l->pub); st != Status::ok) return st;
  }
  if (need_private) {
    if (key.d.empty()) return Status::bad_parameters;
    OPTEE_CRYPTO_MPI(mbedtls_mpi_read_binary(l->d.get(), key.d.data(), key.d.size()));
    // d in [1, n - 2], so that 1 + d is invertible
    Mpi nm1;
    // The upper bound excludes n - 1, because 1 + d would then be n, which is 0 modulo n and has
    // no inverse for signing.
    OPTEE_CRYPTO_MPI(mbedtls_mpi_sub_int(nm1.get(), &l->g.get()->N, 1));
    if (l->d.is_zero() || mbedtls_mpi_cmp_mpi(l->d.get(), nm1.get()) >= 0) return Status::bad_parameters;
  }
  return Status::ok;
}

// Writes a number as exactly 32 big-endian bytes with leading zeros, as hashes and key fields
// need; a number that does not fit gives an empty result.
Bytes coord(const mbedtls_mpi *v) {
  Bytes b(kLen);
  if (mbedtls_mpi_write_binary(v, b.data(), b.size()) != 0) b.clear();
  return b;
}

}  // namespace

// Built once on first use and kept until the program ends, so a key may hold a pointer to it.
const Sm2_curve &sm2_recommended_curve() {
  static const Sm2_curve c{
      from_hex("fffffffeffffffffffffffffffffffffffffffff00000000ffffffffffffffff"),
      from_hex("fffffffeffffffffffffffffffffffffffffffff00000000fffffffffffffffc"),
      from_hex("28e9fa9e9d9f5e344d5a9e4bcf6509a7f39789f515ab8f92ddbcbd414d940e93"),
      from_hex("32c4ae2c1f1981195f9904466a39c9948fe30bbff2660be1715a4589334c74c7"),
      from_hex("bc3736a2f4f6779c59bdcee36b692153d0a9877cc62a474002df32e52139f0a0"),
      from_hex("fffffffeffffffffffffffffffffffff7203df6b21c6052b53bbf40939d54123"),
  };
  return c;
}

// Hashes the identity's length in bits as two bytes, then the identity, the curve constants and
// the public key. The limit of 0x1fff bytes keeps that length within 16 bits: 8191 * 8 = 65528.
Status sm2_user_hash(const Sm2_key &key, Byte_view id, uint8_t out[32]) {
  if (!key.curve || id.size() > 0x1fff) return Status::bad_parameters;
  const Sm2_curve &c = *key.curve;
  if (key.x.size() != kLen || key.y.size() != kLen) return Status::bad_parameters;
  const uint16_t entl = uint16_t(id.size() * 8);
  uint8_t e[2] = {uint8_t(entl >> 8), uint8_t(entl)};
  Sm3().add(Byte_view(e, 2)).add(id).add(c.a).add(c.b).add(c.gx).add(c.gy).add(key.x).add(key.y).finish(out);
  return Status::ok;
}

// Signs the digest e and writes r and s as 32 bytes each. A short buffer is reported with the
// needed 64 before any random bytes are drawn. Each attempt uses a new k, and a run of 64 unusable
// ones ends in failure.
Status sm2_sign(const Sm2_key &key, Byte_view e, uint8_t *sig, size_t *sig_len, Rng rng) {
  Loaded l;
  if (Status st = load(key, true, false, &l); st != Status::ok) return st;
  if (e.size() != kLen) return Status::bad_parameters;
  if (*sig_len < 2 * kLen) {
    *sig_len = 2 * kLen;
    return Status::short_buffer;
  }
  const mbedtls_mpi *n = &l.g.get()->N;
  Mpi ev(e), k, r, s, t, inv, rk;
  Ec_point p1;
  for (int attempt = 0; attempt < 64; ++attempt) {
    if (Status st = random_scalar(Mpi(Byte_view(coord(n))), &k, rng); st != Status::ok) return st;
    if (Status st = l.g.mul_base(&p1, k); st != Status::ok) return st;
    // r = (e + x1) mod n, not 0 and r + k != n
    OPTEE_CRYPTO_MPI(mbedtls_mpi_add_mpi(t.get(), ev.get(), &p1.get()->X));
    OPTEE_CRYPTO_MPI(mbedtls_mpi_mod_mpi(r.get(), t.get(), n));
    OPTEE_CRYPTO_MPI(mbedtls_mpi_add_mpi(rk.get(), r.get(), k.get()));
    // With r + k = n, k is -r modulo n, so s becomes -r(1 + d) / (1 + d) = -r and r + s is 0,
    // which sm2_verify() refuses.
    if (r.is_zero() || mbedtls_mpi_cmp_mpi(rk.get(), n) == 0) continue;
    // s = (1 + d)^-1 (k - r d) mod n
    OPTEE_CRYPTO_MPI(mbedtls_mpi_add_int(t.get(), l.d.get(), 1));
    OPTEE_CRYPTO_MPI(mbedtls_mpi_inv_mod(inv.get(), t.get(), n));
    OPTEE_CRYPTO_MPI(mbedtls_mpi_mul_mpi(t.get(), r.get(), l.d.get()));
    // This difference is usually negative; mbedtls_mpi_mod_mpi brings it back into [0, n - 1]
    // before the next product.
    OPTEE_CRYPTO_MPI(mbedtls_mpi_sub_mpi(t.get(), k.get(), t.get()));
    OPTEE_CRYPTO_MPI(mbedtls_mpi_mod_mpi(t.get(), t.get(), n));
    OPTEE_CRYPTO_MPI(mbedtls_mpi_mul_mpi(t.get(), t.get(), inv.get()));
    OPTEE_CRYPTO_MPI(mbedtls_mpi_mod_mpi(s.get(), t.get(), n));
    if (s.is_zero()) continue;
    if (!r.write(sig, kLen) || !s.write(sig + kLen, kLen)) return Status::failed;
    *sig_len = 2 * kLen;
    return Status::ok;
  }
  return Status::failed;
}

// Recomputes the nonce point as s G + t P with t = r + s. From s(1 + d) = k - r d follows s + t d
// = k, so a genuine signature leads back to x1 and thus to r. Malformed signatures give
// signature_invalid, while a bad key or digest length gives its own error.
Status sm2_verify(const Sm2_key &key, Byte_view e, Byte_view sig) {
  Loaded l;
  if (Status st = load(key, false, true, &l); st != Status::ok) return st;
  if (e.size() != kLen) return Status::bad_parameters;
  if (sig.size() != 2 * kLen) return Status::signature_invalid;
  const mbedtls_mpi *n = &l.g.get()->N;
  Mpi r(sig.first(kLen)), s(sig.subspan(kLen)), t, ev(e), rr;
  for (const Mpi *m : {&r, &s})
    if (m->is_zero() || mbedtls_mpi_cmp_mpi(m->get(), n) >= 0) return Status::signature_invalid;
  OPTEE_CRYPTO_MPI(mbedtls_mpi_add_mpi(t.get(), r.get(), s.get()));
  OPTEE_CRYPTO_MPI(mbedtls_mpi_mod_mpi(t.get(), t.get(), n));
  if (t.is_zero()) return Status::signature_invalid;
  Ec_point p1;
  if (l.g.muladd(&p1, s, t, l.pub) != Status::ok || p1.is_zero()) return Status::signature_invalid;
  OPTEE_CRYPTO_MPI(mbedtls_mpi_add_mpi(rr.get(), ev.get(), &p1.get()->X));
  OPTEE_CRYPTO_MPI(mbedtls_mpi_mod_mpi(rr.get(), rr.get(), n));
  return mbedtls_mpi_cmp_mpi(rr.get(), r.get()) == 0 ? Status::ok : Status::signature_invalid;
}

// Writes 0x04, the point k G (64 bytes), the SM3 check value (32 bytes) and the masked message. A
// 10-byte message needs 1 + 64 + 32 + 10 = 107 bytes.
Status sm2_encrypt(const Sm2_key &key, Byte_view msg, uint8_t *out, size_t *out_len, Rng rng) {
  Loaded l;
  if (Status st = load(key, false, true, &l); st != Status::ok) return st;
  if (msg.empty()) return Status::bad_parameters;
  const size_t total = 1 + 2 * kLen + kLen + msg.size();
  // Catches a message length so large that adding the 97 fixed bytes wraps around.
  if (total < msg.size()) return Status::bad_parameters;
  if (*out_len < total) {
    *out_len = total;
    return Status::short_buffer;
  }
  const Bytes n_bytes = coord(&l.g.get()->N);
  Mpi n(n_bytes), k;
  Ec_point c1, p2;
  Secret z(2 * kLen), t(msg.size());
  for (int attempt = 0; attempt < 64; ++attempt) {
    if (Status st = random_scalar(n, &k, rng); st != Status::ok) return st;
    if (Status st = l.g.mul_base(&c1, k); st != Status::ok) return st;
    if (Status st = l.g.mul(&p2, k, l.pub); st != Status::ok) return st;
    if (mbedtls_mpi_write_binary(&p2.get()->X, z.data(), kLen) != 0 ||
        mbedtls_mpi_write_binary(&p2.get()->Y, z.data() + kLen, kLen) != 0)
      return Status::failed;
    // An all-zero key stream would leave the message readable in the output, so another k is
    // tried.
    if (!sm2_kdf(z, t.data(), t.size())) continue;
    out[0] = 0x04;
    if (mbedtls_mpi_write_binary(&c1.get()->X, out + 1, kLen) != 0 ||
        mbedtls_mpi_write_binary(&c1.get()->Y, out + 1 + kLen, kLen) != 0)
      return Status::failed;
    Sm3().add(Byte_view(z).first(kLen)).add(msg).add(Byte_view(z).subspan(kLen)).finish(out + 1 + 2 * kLen);
    uint8_t *c2 = out + 1 + 3 * kLen;
    for (size_t i = 0; i < msg.size(); ++i)
      c2[i] = msg[i] ^ t[i];
    *out_len = total;
    return Status::ok;
  }
  return Status::failed;
}

// Recovers the shared point as d C1, unmasks the message into a wiped buffer and recomputes the
// check value. Plaintext reaches out only after that value matches.
Status sm2_decrypt(const Sm2_key &key, Byte_view ct, uint8_t *out, size_t *out_len) {
  Loaded l;
  if (Status st = load(key, true, false, &l); st != Status::ok) return st;
  if (ct.size() <= 1 + 3 * kLen || ct[0] != 0x04) return Status::bad_parameters;
  const size_t mlen = ct.size() - 1 - 3 * kLen;
  Ec_point c1, p2;
  // The point comes from the sender, so it has to pass the group's check before the private scalar
  // is multiplied with it.
  if (!c1.set(ct.subspan(1, kLen), ct.subspan(1 + kLen, kLen)) || l.g.check_public(c1) != Status::ok)
    return Status::bad_parameters;
  if (*out_len < mlen) {
    *out_len = mlen;
    return Status::short_buffer;
  }
  if (Status st = l.g.mul(&p2, l.d, c1); st != Status::ok) return st;
  Secret z(2 * kLen), m(mlen);
  if (mbedtls_mpi_write_binary(&p2.get()->X, z.data(), kLen) != 0 ||
      mbedtls_mpi_write_binary(&p2.get()->Y, z.data() + kLen, kLen) != 0)
    return Status::failed;
  if (!sm2_kdf(z, m.data(), mlen)) return Status::bad_parameters;
  const uint8_t *c2 = ct.data() + 1 + 3 * kLen;
  for (size_t i = 0; i < mlen; ++i)
    m[i] ^= c2[i];
  uint8_t u[32];
  Sm3().add(Byte_view(z).first(kLen)).add(m).add(Byte_view(z).subspan(kLen)).finish(u);
  if (!equal_in_constant_time(u, ct.data() + 1 + 2 * kLen, kLen)) return Status::bad_parameters;
  std::memcpy(out, m.data(), mlen);
  *out_len = mlen;
  return Status::ok;
}

Status sm2_generate_key(Sm2_key *out, Rng rng) {
  Loaded l;
  if (Status st = load(*out, false, false, &l); st != Status::ok) return st;
  const Bytes n_bytes = coord(&l.g.get()->N);
  // nm1 starts as n and is lowered by one; random_scalar() excludes its bound, so d ends at n - 2,
  // the limit load() enforces.
  Mpi nm1(n_bytes), d;
  OPTEE_CRYPTO_MPI(mbedtls_mpi_sub_int(nm1.get(), nm1.get(), 1));
  if (Status st = random_scalar(nm1, &d, rng); st != Status::ok) return st;  // d in [1, n - 2]
  Ec_point p;
  if (Status st = l.g.mul_base(&p, d); st != Status::ok) return st;
  out->d = d.to_secret(kLen);
  out->x = coord(&p.get()->X);
  out->y = coord(&p.get()->Y);
  return Status::ok;
}

// Derives the shared key from both long-term and both ephemeral keys, plus two confirmation
// values. Both parties must reach the same point u and hash all inputs in the same order,
// initiator first, whichever side runs this.
Status sm2_key_exchange(const Sm2_key &own, const Sm2_key &own_eph, const Sm2_exchange &ex, size_t key_len,
                        Sm2_exchange_result *out) {
  Loaded me, eph;
  if (Status st = load(own, true, true, &me); st != Status::ok) return st;
  if (Status st = load(own_eph, true, true, &eph); st != Status::ok) return st;
  Ec_point peer, peer_eph;
  if (!peer.set(ex.peer_x, ex.peer_y) || me.g.check_public(peer) != Status::ok) return Status::bad_parameters;
  if (!peer_eph.set(ex.peer_eph_x, ex.peer_eph_y) || me.g.check_public(peer_eph) != Status::ok)
    return Status::bad_parameters;
  if (key_len == 0) return Status::bad_parameters;
  const mbedtls_mpi *n = &me.g.get()->N;
  // x-bar = 2^w + (x mod 2^w), w = ceil(ceil(log2 n) / 2) - 1
  const size_t w = (mbedtls_mpi_bitlen(n) + 1) / 2 - 1;
  // Keeps the low w bits of x and sets bit w. For a 256-bit n, w = 257 / 2 - 1 = 127, so the
  // result lies between 2^127 and 2^128 - 1.
  auto xbar = [&](const mbedtls_mpi *x, Mpi *r) -> Status {
    OPTEE_CRYPTO_MPI(mbedtls_mpi_copy(r->get(), x));
    for (size_t i = w; i < mbedtls_mpi_bitlen(x); ++i)
      OPTEE_CRYPTO_MPI(mbedtls_mpi_set_bit(r->get(), i, 0));
    OPTEE_CRYPTO_MPI(mbedtls_mpi_set_bit(r->get(), w, 1));
    return Status::ok;
  };
  Mpi x_own, x_peer, t, tmp;
  if (Status st = xbar(&eph.pub.get()->X, &x_own); st != Status::ok) return st;
  if (Status st = xbar(&peer_eph.get()->X, &x_peer); st != Status::ok) return st;
  // t = (d + x_own * r) mod n; U = t (P_peer + x_peer R_peer)
  OPTEE_CRYPTO_MPI(mbedtls_mpi_mul_mpi(tmp.get(), x_own.get(), eph.d.get()));
  OPTEE_CRYPTO_MPI(mbedtls_mpi_add_mpi(tmp.get(), tmp.get(), me.d.get()));
  OPTEE_CRYPTO_MPI(mbedtls_mpi_mod_mpi(t.get(), tmp.get(), n));
  Ec_point sum, u;
  Mpi one;
  OPTEE_CRYPTO_MPI(mbedtls_mpi_lset(one.get(), 1));
  // Computes 1 * peer + x_peer * peer_eph in one call.
  if (mbedtls_ecp_muladd(me.g.get(), sum.get(), one.get(), peer.get(), x_peer.get(), peer_eph.get()) != 0)
    return Status::bad_parameters;
  if (Status st = me.g.mul(&u, t, sum); st != Status::ok || u.is_zero()) return Status::bad_parameters;

  uint8_t z_own[32], z_peer[32];
  Sm2_key peer_key;
  peer_key.curve = own.curve;
  peer_key.x = ex.peer_x;
  peer_key.y = ex.peer_y;
  if (sm2_user_hash(own, ex.own_id, z_own) != Status::ok ||
      sm2_user_hash(peer_key, ex.peer_id, z_peer) != Status::ok)
    return Status::bad_parameters;
  // za belongs to the initiator and zb to the responder on both sides; ordering them as own and
  // peer would give the two parties different keys.
  const uint8_t *za = ex.initiator ? z_own : z_peer;
  const uint8_t *zb = ex.initiator ? z_peer : z_own;
  const Bytes xu = coord(&u.get()->X), yu = coord(&u.get()->Y);
  const Bytes x1 = ex.initiator ? coord(&eph.pub.get()->X) : Bytes(ex.peer_eph_x);
  const Bytes y1 = ex.initiator ? coord(&eph.pub.get()->Y) : Bytes(ex.peer_eph_y);
  const Bytes x2 = ex.initiator ? Bytes(ex.peer_eph_x) : coord(&eph.pub.get()->X);
  const Bytes y2 = ex.initiator ? Bytes(ex.peer_eph_y) : coord(&eph.pub.get()->Y);

  Secret zk;
  zk.insert(zk.end(), xu.begin(), xu.end());
  zk.insert(zk.end(), yu.begin(), yu.end());
  zk.insert(zk.end(), za, za + 32);
  zk.insert(zk.end(), zb, zb + 32);
  out->key.assign(key_len, 0);
  sm2_kdf(zk, out->key.data(), key_len);

  uint8_t inner[32];
  Sm3().add(xu).add(Byte_view(za, 32)).add(Byte_view(zb, 32)).add(x1).add(y1).add(x2).add(y2).finish(inner);
  // The tag byte separates the two directions, so a party cannot be answered with its own value.
  auto confirm = [&](uint8_t tag) {
    Bytes s(32);
    Sm3().add(Byte_view(&tag, 1)).add(yu).add(Byte_view(inner, 32)).finish(s.data());
    return s;
  };
  // the responder sends S(0x02), the initiator S(0x03)
  out->s_to_send = confirm(ex.initiator ? 0x03 : 0x02);
  out->s_to_expect = confirm(ex.initiator ? 0x02 : 0x03);
  return Status::ok;
}

}  // namespace optee_crypto
