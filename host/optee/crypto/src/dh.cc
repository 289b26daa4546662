/*
 * Computes Diffie-Hellman shared secrets and generates key pairs over a prime given with the key.
 * Numbers are checked for range before the modular exponentiation, and the shared secret and
 * public value are written at the prime's full byte length.
 */
#include "optee_crypto/dh.h"

#include "scalar.h"

namespace optee_crypto {

Status dh_derive(const Dh_key &own, Byte_view peer_y, uint8_t *out, size_t *out_len) {
  Mpi p(own.p), x(own.x), y(peer_y), pm2, z;
  if (!p.ok() || !x.ok() || !y.ok() || p.bits() < 3 || x.is_zero()) return Status::bad_parameters;
  const size_t plen = p.bytes();
  if (*out_len < plen) {
    *out_len = plen;
    return Status::short_buffer;
  }
  OPTEE_CRYPTO_MPI(mbedtls_mpi_sub_int(pm2.get(), p.get(), 2));
  // Accepts y from 2 to p - 2, so for p = 23 from 2 to 21. The values 0, 1 and p - 1 would give a
  // shared secret of 0, 1 or p - 1 whatever x is.
  if (mbedtls_mpi_cmp_int(y.get(), 2) < 0 || mbedtls_mpi_cmp_mpi(y.get(), pm2.get()) > 0)
    return Status::bad_parameters;
  OPTEE_CRYPTO_MPI(mbedtls_mpi_exp_mod(z.get(), y.get(), x.get(), p.get(), nullptr));
  if (!z.write(out, plen)) return Status::failed;
  *out_len = plen;
  return Status::ok;
}

Status dh_generate_key(Dh_key *key, size_t x_bits, Rng rng) {
  Mpi p(key->p), g(key->g), x, y, pm1;
  if (!p.ok() || !g.ok() || p.bits() < 3 || mbedtls_mpi_cmp_int(g.get(), 1) <= 0)
    return Status::bad_parameters;
  // 0 asks for the default, one bit less than p, which keeps x below p.
  if (x_bits == 0) x_bits = p.bits() - 1;
  if (x_bits < 2 || x_bits >= p.bits()) return Status::bad_parameters;
  // x has exactly x_bits bits: random bits with the top one set.
  Secret c((x_bits + 7) / 8);
  if (rng.f(rng.ctx, c.data(), c.size()) != 0) return Status::failed;
  OPTEE_CRYPTO_MPI(mbedtls_mpi_read_binary(x.get(), c.data(), c.size()));
  // Drops the surplus bits of the whole bytes drawn: 225 bits take 29 bytes, or 232 bits, so 7 are
  // shifted out. Bit 224 is then set.
  OPTEE_CRYPTO_MPI(mbedtls_mpi_shift_r(x.get(), c.size() * 8 - x_bits));
  OPTEE_CRYPTO_MPI(mbedtls_mpi_set_bit(x.get(), x_bits - 1, 1));
  OPTEE_CRYPTO_MPI(mbedtls_mpi_exp_mod(y.get(), g.get(), x.get(), p.get(), nullptr));
  key->x = x.to_secret(x.bytes());
  key->y = y.to_bytes(p.bytes());
  return Status::ok;
}

}  // namespace optee_crypto
