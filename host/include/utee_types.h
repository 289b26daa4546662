/* Records and numbers of the platform's TEE calls (the utee_* functions of
 * liboptee, see utee_syscalls.h). Valid C and C++.
 *
 * The numbers are those of the GlobalPlatform TEE Internal Core API; the
 * platform names them UTEE_* so that they never meet the TA-side header's
 * own names. The TA-side library pins both copies to the same values at
 * compile time. */
#ifndef UTEE_TYPES_H
#define UTEE_TYPES_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* A time value: seconds and milliseconds (0 to 999). */
struct utee_time {
  uint32_t seconds;
  uint32_t millis;
};

/* Object information as utee_cryp_obj_get_info and utee_storage_next_enum
 * fill it (28 bytes). */
struct utee_object_info {
  uint32_t object_type;     /* 0 */
  uint32_t object_size;     /* 4: key size in bits, 0 before it is set */
  uint32_t max_object_size; /* 8 */
  uint32_t object_usage;    /* 12 */
  uint32_t data_size;       /* 16: data stream length (persistent objects) */
  uint32_t data_position;   /* 20 */
  uint32_t handle_flags;    /* 24 */
};

/* One attribute as the calls take it (24 bytes): a value attribute
 * (UTEE_ATTR_FLAG_VALUE set in id) carries its two values in a and b, a
 * reference attribute the buffer's address in a and its length in b. */
struct utee_attribute {
  uint64_t a;
  uint64_t b;
  uint32_t attribute_id;
  uint32_t unused;
};

/* Handles of objects, enumerators and cryptographic states; 0 is none. */
typedef uint32_t utee_handle;

/* ---- results ---------------------------------------------------------- */
#define UTEE_SUCCESS 0x00000000u
#define UTEE_ERROR_CORRUPT_OBJECT 0xF0100001u
#define UTEE_ERROR_CORRUPT_OBJECT_2 0xF0100002u
#define UTEE_ERROR_STORAGE_NOT_AVAILABLE 0xF0100003u
#define UTEE_ERROR_STORAGE_NOT_AVAILABLE_2 0xF0100004u
#define UTEE_ERROR_GENERIC 0xFFFF0000u
#define UTEE_ERROR_ACCESS_DENIED 0xFFFF0001u
#define UTEE_ERROR_CANCEL 0xFFFF0002u
#define UTEE_ERROR_ACCESS_CONFLICT 0xFFFF0003u
#define UTEE_ERROR_EXCESS_DATA 0xFFFF0004u
#define UTEE_ERROR_BAD_FORMAT 0xFFFF0005u
#define UTEE_ERROR_BAD_PARAMETERS 0xFFFF0006u
#define UTEE_ERROR_BAD_STATE 0xFFFF0007u
#define UTEE_ERROR_ITEM_NOT_FOUND 0xFFFF0008u
#define UTEE_ERROR_NOT_IMPLEMENTED 0xFFFF0009u
#define UTEE_ERROR_NOT_SUPPORTED 0xFFFF000Au
#define UTEE_ERROR_NO_DATA 0xFFFF000Bu
#define UTEE_ERROR_OUT_OF_MEMORY 0xFFFF000Cu
#define UTEE_ERROR_BUSY 0xFFFF000Du
#define UTEE_ERROR_COMMUNICATION 0xFFFF000Eu
#define UTEE_ERROR_SECURITY 0xFFFF000Fu
#define UTEE_ERROR_SHORT_BUFFER 0xFFFF0010u
#define UTEE_ERROR_OVERFLOW 0xFFFF300Fu
#define UTEE_ERROR_TARGET_DEAD 0xFFFF3024u
#define UTEE_ERROR_STORAGE_NO_SPACE 0xFFFF3041u
#define UTEE_ERROR_MAC_INVALID 0xFFFF3071u
#define UTEE_ERROR_SIGNATURE_INVALID 0xFFFF3072u
#define UTEE_ERROR_TIME_NOT_SET 0xFFFF5000u
#define UTEE_ERROR_TIME_NEEDS_RESET 0xFFFF5001u

/* ---- utee_get_time categories ------------------------------------------ */
#define UTEE_TIME_SYSTEM 0u
#define UTEE_TIME_TA_PERSISTENT 1u
#define UTEE_TIME_REE 2u

/* ---- utee_check_access_rights flags ------------------------------------ */
#define UTEE_MEMORY_ACCESS_READ 0x00000001u
#define UTEE_MEMORY_ACCESS_WRITE 0x00000002u
#define UTEE_MEMORY_ACCESS_ANY_OWNER 0x00000004u

/* ---- object types ------------------------------------------------------ */
#define UTEE_TYPE_AES 0xA0000010u
#define UTEE_TYPE_DES 0xA0000011u
#define UTEE_TYPE_DES3 0xA0000013u
#define UTEE_TYPE_SM4 0xA0000014u
#define UTEE_TYPE_HMAC_MD5 0xA0000001u
#define UTEE_TYPE_HMAC_SHA1 0xA0000002u
#define UTEE_TYPE_HMAC_SHA224 0xA0000003u
#define UTEE_TYPE_HMAC_SHA256 0xA0000004u
#define UTEE_TYPE_HMAC_SHA384 0xA0000005u
#define UTEE_TYPE_HMAC_SHA512 0xA0000006u
#define UTEE_TYPE_HMAC_SM3 0xA0000007u
#define UTEE_TYPE_RSA_PUBLIC_KEY 0xA0000030u
#define UTEE_TYPE_RSA_KEYPAIR 0xA1000030u
#define UTEE_TYPE_DSA_PUBLIC_KEY 0xA0000031u
#define UTEE_TYPE_DSA_KEYPAIR 0xA1000031u
#define UTEE_TYPE_DH_KEYPAIR 0xA1000032u
#define UTEE_TYPE_ECDSA_PUBLIC_KEY 0xA0000041u
#define UTEE_TYPE_ECDSA_KEYPAIR 0xA1000041u
#define UTEE_TYPE_ECDH_PUBLIC_KEY 0xA0000042u
#define UTEE_TYPE_ECDH_KEYPAIR 0xA1000042u
#define UTEE_TYPE_SM2_DSA_PUBLIC_KEY 0xA0000045u
#define UTEE_TYPE_SM2_DSA_KEYPAIR 0xA1000045u
#define UTEE_TYPE_SM2_KEP_PUBLIC_KEY 0xA0000046u
#define UTEE_TYPE_SM2_KEP_KEYPAIR 0xA1000046u
#define UTEE_TYPE_SM2_PKE_PUBLIC_KEY 0xA0000047u
#define UTEE_TYPE_SM2_PKE_KEYPAIR 0xA1000047u
#define UTEE_TYPE_HKDF_IKM 0xA10000C0u
#define UTEE_TYPE_CONCAT_KDF_Z 0xA10000C1u
#define UTEE_TYPE_PBKDF2_PASSWORD 0xA10000C2u
#define UTEE_TYPE_GENERIC_SECRET 0xA0000000u
#define UTEE_TYPE_CORRUPTED_OBJECT 0xA00000BEu
#define UTEE_TYPE_DATA 0xA00000BFu

/* ---- attribute identifiers --------------------------------------------- */
#define UTEE_ATTR_FLAG_PUBLIC 0x10000000u /* readable without the extractable usage */
#define UTEE_ATTR_FLAG_VALUE 0x20000000u  /* a value attribute, not a reference */
#define UTEE_ATTR_SECRET_VALUE 0xC0000000u
#define UTEE_ATTR_RSA_MODULUS 0xD0000130u
#define UTEE_ATTR_RSA_PUBLIC_EXPONENT 0xD0000230u
#define UTEE_ATTR_RSA_PRIVATE_EXPONENT 0xC0000330u
#define UTEE_ATTR_RSA_PRIME1 0xC0000430u
#define UTEE_ATTR_RSA_PRIME2 0xC0000530u
#define UTEE_ATTR_RSA_EXPONENT1 0xC0000630u
#define UTEE_ATTR_RSA_EXPONENT2 0xC0000730u
#define UTEE_ATTR_RSA_COEFFICIENT 0xC0000830u
#define UTEE_ATTR_RSA_OAEP_LABEL 0xD0000930u
#define UTEE_ATTR_RSA_PSS_SALT_LENGTH 0xF0000A30u
#define UTEE_ATTR_DSA_PRIME 0xD0001031u
#define UTEE_ATTR_DSA_SUBPRIME 0xD0001131u
#define UTEE_ATTR_DSA_BASE 0xD0001231u
#define UTEE_ATTR_DSA_PUBLIC_VALUE 0xD0000131u
#define UTEE_ATTR_DSA_PRIVATE_VALUE 0xC0000231u
#define UTEE_ATTR_DH_PRIME 0xD0001032u
#define UTEE_ATTR_DH_SUBPRIME 0xD0001132u
#define UTEE_ATTR_DH_BASE 0xD0001232u
#define UTEE_ATTR_DH_X_BITS 0xF0001332u
#define UTEE_ATTR_DH_PUBLIC_VALUE 0xD0000132u
#define UTEE_ATTR_DH_PRIVATE_VALUE 0xC0000232u
#define UTEE_ATTR_ECC_PUBLIC_VALUE_X 0xD0000141u
#define UTEE_ATTR_ECC_PUBLIC_VALUE_Y 0xD0000241u
#define UTEE_ATTR_ECC_PRIVATE_VALUE 0xC0000341u
#define UTEE_ATTR_ECC_CURVE 0xF0000441u
#define UTEE_ATTR_HKDF_IKM 0xC00001C0u
#define UTEE_ATTR_CONCAT_KDF_Z 0xC00001C1u
#define UTEE_ATTR_PBKDF2_PASSWORD 0xC00001C2u

/* ---- elliptic curves (value of UTEE_ATTR_ECC_CURVE) -------------------- */
#define UTEE_ECC_CURVE_NIST_P192 0x00000001u
#define UTEE_ECC_CURVE_NIST_P224 0x00000002u
#define UTEE_ECC_CURVE_NIST_P256 0x00000003u
#define UTEE_ECC_CURVE_NIST_P384 0x00000004u
#define UTEE_ECC_CURVE_NIST_P521 0x00000005u
#define UTEE_ECC_CURVE_SM2 0x00000300u

/* ---- key usage and handle flags ---------------------------------------- */
#define UTEE_USAGE_EXTRACTABLE 0x00000001u
#define UTEE_USAGE_ENCRYPT 0x00000002u
#define UTEE_USAGE_DECRYPT 0x00000004u
#define UTEE_USAGE_MAC 0x00000008u
#define UTEE_USAGE_SIGN 0x00000010u
#define UTEE_USAGE_VERIFY 0x00000020u
#define UTEE_USAGE_DERIVE 0x00000040u
#define UTEE_USAGE_DEFAULT 0xFFFFFFFFu /* every usage: a new or reset object */

#define UTEE_HANDLE_FLAG_PERSISTENT 0x00010000u
#define UTEE_HANDLE_FLAG_INITIALIZED 0x00020000u

/* ---- persistent storage ------------------------------------------------ */
#define UTEE_STORAGE_PRIVATE 0x00000001u
#define UTEE_STORAGE_PRIVATE_ALIAS_1 0x80000000u /* the same storage as UTEE_STORAGE_PRIVATE */
#define UTEE_STORAGE_PRIVATE_ALIAS_2 0x80000100u /* the same storage as UTEE_STORAGE_PRIVATE */

#define UTEE_DATA_FLAG_ACCESS_READ 0x00000001u
#define UTEE_DATA_FLAG_ACCESS_WRITE 0x00000002u
#define UTEE_DATA_FLAG_ACCESS_WRITE_META 0x00000004u
#define UTEE_DATA_FLAG_SHARE_READ 0x00000010u
#define UTEE_DATA_FLAG_SHARE_WRITE 0x00000020u
#define UTEE_DATA_FLAG_OVERWRITE 0x00000400u

#define UTEE_OBJECT_ID_MAX_LEN 64u
#define UTEE_DATA_MAX_POSITION 0xFFFFFFFFu

#define UTEE_DATA_SEEK_SET 0u
#define UTEE_DATA_SEEK_CUR 1u
#define UTEE_DATA_SEEK_END 2u

#ifdef __cplusplus
}
#endif

#endif /* UTEE_TYPES_H */
