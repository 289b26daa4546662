// What each object type holds: its key sizes, its attributes and how its
// key is made.
#pragma once

#include <cstdint>
#include <span>

namespace optee {

enum class Key_kind {
  Secret,  // one secret attribute
  Rsa,
  Dsa,
  Dh,
  Ecc,  // NIST curves (ECDSA, ECDH) or the SM2 curve
};

struct Attr_spec {
  std::uint32_t id;
  bool mandatory;
};

struct Type_info {
  std::uint32_t type;
  Key_kind kind;
  bool (*size_ok)(std::uint32_t bits);  // the sizes a key of this type may have
  std::span<const Attr_spec> attrs;     // what populate takes
  std::uint32_t public_type;            // a key pair's public type (0: none)
  std::uint32_t secret_attr;            // Key_kind::Secret: the secret's identifier
  bool exact_secret_size;               // Key_kind::Secret: the secret's length must be an allowed size
  bool sm2;                             // Key_kind::Ecc: the SM2 curve
};

// nullptr for a type that has no transient objects (data, corrupted, unknown).
[[nodiscard]] const Type_info *type_info(std::uint32_t type);

// The key size of a curve (UTEE_ECC_CURVE_*), 0 for an unknown curve.
[[nodiscard]] std::uint32_t curve_bits(std::uint32_t curve);

}  // namespace optee
