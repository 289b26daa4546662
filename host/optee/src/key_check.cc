/*
 * Turns a caller's attribute records into a checked key. copy_attributes comes first and takes its
 * own copies, so the later checks and the stored key see the same bytes. check_key then settles
 * which attributes are present before key_size_of looks at their values, because the latter
 * dereferences several lookups without testing them. The key size is derived from the key itself
 * and held against the object's maximum. The functions share no state and report problems as error
 * codes.
 */
#include "key_check.h"

#include <cstring>

namespace optee {

// On an error `out` may hold the records copied so far, so callers must not use it then.
std::uint32_t copy_attributes(const utee_attribute *recs, std::uint32_t count, std::vector<Attribute> &out) {
  out.clear();
  if (count != 0 && recs == nullptr) return UTEE_ERROR_BAD_PARAMETERS;
  for (std::uint32_t i = 0; i < count; ++i) {
    const utee_attribute r = recs[i];  // read once
    Attribute a;
    a.id = r.attribute_id;
    // The id alone decides how a and b are read: as two numbers, cut to 32 bits, or as an address
    // and a length.
    if (a.is_value()) {
      a.a = std::uint32_t(r.a);
      a.b = std::uint32_t(r.b);
    } else {
      // Tested before anything is allocated or read, so a huge length cannot reach assign. A zero
      // length is accepted with any pointer and gives empty bytes.
      if (r.b > kMaxAttributeBytes) return UTEE_ERROR_BAD_PARAMETERS;
      const auto *p = reinterpret_cast<const std::uint8_t *>(std::uintptr_t(r.a));
      if (p == nullptr && r.b != 0) return UTEE_ERROR_BAD_PARAMETERS;
      if (r.b != 0) a.bytes.assign(p, p + r.b);
    }
    out.push_back(std::move(a));
  }
  return UTEE_SUCCESS;
}

// For 00 01 00, i stops at 1, the one byte after it counts 8 bits and the top byte 01 adds 1,
// giving 9. Empty or all-zero input gives 0, which callers treat as invalid.
std::uint32_t bit_length(std::span<const std::uint8_t> n) {
  std::size_t i = 0;
  while (i < n.size() && n[i] == 0)
    ++i;
  if (i == n.size()) return 0;
  std::uint32_t bits = std::uint32_t(n.size() - i - 1) * 8;
  for (std::uint8_t top = n[i]; top != 0; top >>= 1)
    ++bits;
  return bits;
}

namespace {

std::uint32_t key_size_of(const Type_info &t, std::uint32_t max_size, const std::vector<Attribute> &attrs,
                          std::uint32_t &key_size) {
  switch (t.kind) {
    case Key_kind::Secret: {
      const std::size_t len = find_attribute(attrs, t.secret_attr)->bytes.size();
      // Dividing the maximum avoids overflow in len * 8. With max_size 256, up to 32 bytes pass,
      // and 16 bytes give a key size of 128.
      if (len == 0 || len > max_size / 8) return UTEE_ERROR_BAD_PARAMETERS;
      key_size = std::uint32_t(len * 8);
      if (t.exact_secret_size && !t.size_ok(key_size)) return UTEE_ERROR_BAD_PARAMETERS;
      return UTEE_SUCCESS;
    }
    case Key_kind::Rsa: {
      key_size = bit_length(find_attribute(attrs, UTEE_ATTR_RSA_MODULUS)->bytes);
      if (key_size == 0 || key_size > max_size) return UTEE_ERROR_BAD_PARAMETERS;
      if (bit_length(find_attribute(attrs, UTEE_ATTR_RSA_PUBLIC_EXPONENT)->bytes) == 0)
        return UTEE_ERROR_BAD_PARAMETERS;
      // The CRT parts come all together or not at all.
      const std::uint32_t crt[] = {UTEE_ATTR_RSA_PRIME1, UTEE_ATTR_RSA_PRIME2, UTEE_ATTR_RSA_EXPONENT1,
                                   UTEE_ATTR_RSA_EXPONENT2, UTEE_ATTR_RSA_COEFFICIENT};
      int present = 0;
      for (std::uint32_t id : crt)
        present += find_attribute(attrs, id) != nullptr;
      if (present != 0 && present != 5) return UTEE_ERROR_BAD_PARAMETERS;
      return UTEE_SUCCESS;
    }
    case Key_kind::Dsa:
    case Key_kind::Dh: {
      const std::uint32_t prime = t.kind == Key_kind::Dsa ? UTEE_ATTR_DSA_PRIME : UTEE_ATTR_DH_PRIME;
      key_size = bit_length(find_attribute(attrs, prime)->bytes);
      if (key_size == 0 || key_size > max_size) return UTEE_ERROR_BAD_PARAMETERS;
      return UTEE_SUCCESS;
    }
    case Key_kind::Ecc: {
      const std::uint32_t curve = find_attribute(attrs, UTEE_ATTR_ECC_CURVE)->a;
      key_size = curve_bits(curve);
      if (key_size == 0 || key_size > max_size) return UTEE_ERROR_BAD_PARAMETERS;
      // The SM2 curve is accepted only for SM2 types, and those accept no other curve, even one of
      // equal size.
      if (t.sm2 != (curve == UTEE_ECC_CURVE_SM2)) return UTEE_ERROR_BAD_PARAMETERS;
      // Rounds up to whole bytes: 521 bits need 66. Coordinates may be shorter, with leading zeros
      // dropped, but not empty or longer.
      const std::size_t bytes = (key_size + 7) / 8;
      for (std::uint32_t id :
           {UTEE_ATTR_ECC_PUBLIC_VALUE_X, UTEE_ATTR_ECC_PUBLIC_VALUE_Y, UTEE_ATTR_ECC_PRIVATE_VALUE}) {
        const Attribute *a = find_attribute(attrs, id);
        // A null lookup is fine here: check_key has already insisted on the mandatory attributes,
        // so this one is optional or not part of the type.
        if (a && (a->bytes.empty() || a->bytes.size() > bytes)) return UTEE_ERROR_BAD_PARAMETERS;
      }
      return UTEE_SUCCESS;
    }
  }
  return UTEE_ERROR_BAD_PARAMETERS;
}

}  // namespace

// Compares each attribute with the type's list and with those before it, then rebuilds the list in
// the type's order. `attrs` is replaced only on success, but key_size may have been written even
// when an error is returned.
std::uint32_t check_key(const Type_info &t, std::uint32_t max_size, std::vector<Attribute> &attrs,
                        std::uint32_t &key_size) {
  for (std::size_t i = 0; i < attrs.size(); ++i) {
    bool known = false;
    for (const Attr_spec &s : t.attrs)
      known = known || s.id == attrs[i].id;
    if (!known) return UTEE_ERROR_BAD_STATE;
    for (std::size_t j = 0; j < i; ++j)
      if (attrs[j].id == attrs[i].id) return UTEE_ERROR_BAD_STATE;
  }
  std::vector<Attribute> ordered;
  for (const Attr_spec &s : t.attrs) {
    const Attribute *a = find_attribute(attrs, s.id);
    if (!a) {
      if (s.mandatory) return UTEE_ERROR_BAD_STATE;
      continue;
    }
    ordered.push_back(*a);
  }
  const std::uint32_t r = key_size_of(t, max_size, ordered, key_size);
  if (r != UTEE_SUCCESS) return r;
  attrs = std::move(ordered);
  return UTEE_SUCCESS;
}

}  // namespace optee
