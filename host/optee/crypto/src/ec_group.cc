/*
 * Fills an mbedtls curve group and does the point arithmetic on it. Curves that mbedtls knows are
 * loaded by identifier, while SM2 goes through the second load, which sets the group field by
 * field. The multiplications and the length helpers work on whatever the last load left in g_, so
 * a successful load must come first.
 */
#include "ec_group.h"

namespace optee_crypto {

// Z = 1 makes the pair an affine point. Nothing here tests that it lies on a curve; that needs a
// group and is left to Ec_group::check_public.
bool Ec_point::set(Byte_view x, Byte_view y) {
  return mbedtls_mpi_read_binary(&v_.X, x.data(), x.size()) == 0 &&
         mbedtls_mpi_read_binary(&v_.Y, y.data(), y.size()) == 0 && mbedtls_mpi_lset(&v_.Z, 1) == 0;
}

Status Ec_group::load(Ec_curve curve) {
  mbedtls_ecp_group_id id;
  switch (curve) {
    case Ec_curve::p192:
      id = MBEDTLS_ECP_DP_SECP192R1;
      break;
    case Ec_curve::p224:
      id = MBEDTLS_ECP_DP_SECP224R1;
      break;
    case Ec_curve::p256:
      id = MBEDTLS_ECP_DP_SECP256R1;
      break;
    case Ec_curve::p384:
      id = MBEDTLS_ECP_DP_SECP384R1;
      break;
    case Ec_curve::p521:
      id = MBEDTLS_ECP_DP_SECP521R1;
      break;
    case Ec_curve::sm2:
      return load(sm2_recommended_curve());
    default:
      return Status::not_supported;
  }
  return mbedtls_ecp_group_load(&g_, id) == 0 ? Status::ok : Status::not_supported;
}

Status Ec_group::load(const Sm2_curve &c) {
  // Drops a curve loaded earlier, so that a group can be loaded again.
  mbedtls_ecp_group_free(&g_);
  mbedtls_ecp_group_init(&g_);
  if (mbedtls_mpi_read_binary(&g_.P, c.p.data(), c.p.size()) != 0 ||
      mbedtls_mpi_read_binary(&g_.A, c.a.data(), c.a.size()) != 0 ||
      mbedtls_mpi_read_binary(&g_.B, c.b.data(), c.b.size()) != 0 ||
      mbedtls_mpi_read_binary(&g_.N, c.n.data(), c.n.size()) != 0 ||
      mbedtls_mpi_read_binary(&g_.G.X, c.gx.data(), c.gx.size()) != 0 ||
      mbedtls_mpi_read_binary(&g_.G.Y, c.gy.data(), c.gy.size()) != 0 || mbedtls_mpi_lset(&g_.G.Z, 1) != 0)
    return Status::out_of_memory;
  // The bit lengths must be set by hand here, since coordinate_length and order_length derive from
  // them: 256 bits give (256 + 7) / 8 = 32 bytes.
  g_.pbits = mbedtls_mpi_bitlen(&g_.P);
  g_.nbits = mbedtls_mpi_bitlen(&g_.N);
  // h marks the built-in curves, whose numbers the library does not free;
  // these numbers are our own.
  g_.h = 0;
  return Status::ok;
}

Status Ec_group::mul(Ec_point *r, const Mpi &k, const Ec_point &p) {
  return mbedtls_ecp_mul(&g_, r->get(), k.get(), p.get(), random_for_mbedtls, nullptr) == 0 ? Status::ok
                                                                                            : Status::failed;
}

Status Ec_group::mul_base(Ec_point *r, const Mpi &k) {
  return mbedtls_ecp_mul(&g_, r->get(), k.get(), &g_.G, random_for_mbedtls, nullptr) == 0 ? Status::ok
                                                                                          : Status::failed;
}

// No random source is passed, unlike in mul, so keep secret scalars out of this one.
Status Ec_group::muladd(Ec_point *r, const Mpi &m, const Mpi &n, const Ec_point &q) {
  return mbedtls_ecp_muladd(&g_, r->get(), m.get(), &g_.G, n.get(), q.get()) == 0 ? Status::ok
                                                                                  : Status::failed;
}

}  // namespace optee_crypto
