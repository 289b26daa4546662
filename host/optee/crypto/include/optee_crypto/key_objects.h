// What the cryptographic states of the utee_* calls need of liboptee's
// object model. The object model supplies key_objects() at link time (unit
// tests supply a small store of their own).
#pragma once

#include <utee_types.h>

#include "optee_crypto/status.h"

namespace optee_crypto {

class Key_objects {
 public:
  virtual ~Key_objects() = default;
  // As utee_cryp_obj_get_info.
  virtual uint32_t info(utee_handle obj, utee_object_info *info) = 0;
  // The bytes of attribute `id` of an initialized object, protected ones
  // included (the states use keys that the TA may not read); a value
  // attribute as 8 bytes, a then b, little-endian. UTEE_ERROR_ITEM_NOT_FOUND
  // when the object has no such attribute.
  virtual uint32_t attribute(utee_handle obj, uint32_t id, Secret *value) = 0;
  // As utee_cryp_obj_close.
  virtual uint32_t close(utee_handle obj) = 0;
  // Initializes an uninitialized generic-secret object with `secret` (as
  // utee_cryp_obj_populate with the secret-value attribute).
  virtual uint32_t set_secret(utee_handle obj, Byte_view secret) = 0;
  // A handle for a new state, unique among the live handles of every kind.
  virtual utee_handle new_handle() = 0;
};

Key_objects &key_objects();

// Attributes of the derivation parameters (besides those of utee_types.h).
inline constexpr uint32_t kAttrHkdfSalt = 0xD00002C0u;
inline constexpr uint32_t kAttrHkdfInfo = 0xD00003C0u;
inline constexpr uint32_t kAttrHkdfOkmLength = 0xF00004C0u;
inline constexpr uint32_t kAttrConcatKdfOtherInfo = 0xD00002C1u;
inline constexpr uint32_t kAttrConcatKdfDkmLength = 0xF00003C1u;
inline constexpr uint32_t kAttrPbkdf2Salt = 0xD00002C2u;
inline constexpr uint32_t kAttrPbkdf2IterationCount = 0xF00003C2u;
inline constexpr uint32_t kAttrPbkdf2DkmLength = 0xF00004C2u;
// SM2: the user identifiers (Z values), the peer's ephemeral point, which
// side this is (value a: 0 initiator, 1 responder) and the confirmation.
inline constexpr uint32_t kAttrSm2IdInitiator = 0xD0000446u;
inline constexpr uint32_t kAttrSm2IdResponder = 0xD0000546u;
inline constexpr uint32_t kAttrSm2KepUser = 0xF0000646u;
inline constexpr uint32_t kAttrSm2KepConfirmationIn = 0xD0000746u;
inline constexpr uint32_t kAttrSm2KepConfirmationOut = 0xD0000846u;
inline constexpr uint32_t kAttrEccEphemeralPublicX = 0xD0000146u;
inline constexpr uint32_t kAttrEccEphemeralPublicY = 0xD0000246u;

}  // namespace optee_crypto
