/* The GlobalPlatform TEE Internal Core API as this system's TAs see it:
 * the types, constants and TEE_* functions of libqVgp_nomain, the five TA
 * entry points and the TA-to-TA client functions of the TA runtime. Valid
 * C (C99 and later) as well as C++.
 *
 * In C++ the types and constants that the loader shares with the TA
 * runtime (TEE_Result, TEE_UUID, TEE_Param, the common results, return
 * origins and parameter types) come from the system's own headers, so
 * that both can be included together; in C this header defines them with
 * the same layout and values.
 *
 * Departures of this library from the standard: only
 * TEE_GetPropertyAsUUID exists among the property functions, and it
 * answers "gpd.ta.appID" and "gpd.tee.deviceID", both under
 * TEE_PROPSET_TEE_IMPLEMENTATION; TEE_Malloc knows one hint besides zero
 * fill (TEE_MALLOC_NO_FILL); lengths are 32-bit. Misuse of the API ends the
 * TA through TEE_Panic. */
#ifndef TEE_INTERNAL_API_H
#define TEE_INTERNAL_API_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
#include <tee_ta_types.h>
#include <tee_uuid.h>
#else
/* ---- what C++ TAs get from the system's shared headers ----------------- */
typedef uint32_t TEE_Result;

/* Packing leaves the 16 bytes as they are (4 + 2 + 2 + 8, no gaps) but lowers the alignment to 1,
   so a UUID may start at any byte address. Do not pass a pointer to timeLow on as a plain uint32_t
   pointer. */
typedef struct __attribute__((packed)) TEE_UUID {
  uint32_t timeLow;
  uint16_t timeMid;
  uint16_t timeHiAndVersion;
  uint8_t clockSeqAndNode[8];
} TEE_UUID;

/* The union does not say which arm is live: the 4-bit type at the same index in paramTypes does.
   The arms overlap, so with 64-bit pointers writing value.a or value.b destroys memref.buffer. */
typedef union TEE_Param {
  struct {
    void *buffer;
    uint32_t size;
  } memref;
  struct {
    uint32_t a;
    uint32_t b;
  } value;
} TEE_Param;

typedef struct __TEE_TASessionHandle *TEE_TASessionHandle;

/* TEE_Result is unsigned, so failure is tested with != TEE_SUCCESS; a test for < 0 would never
   hold. */
#define TEE_SUCCESS 0x00000000u
#define TEE_ERROR_GENERIC 0xFFFF0000u
#define TEE_ERROR_ACCESS_DENIED 0xFFFF0001u
#define TEE_ERROR_BAD_PARAMETERS 0xFFFF0006u
#define TEE_ERROR_ITEM_NOT_FOUND 0xFFFF0008u
#define TEE_ERROR_NOT_SUPPORTED 0xFFFF000Au
#define TEE_ERROR_OUT_OF_MEMORY 0xFFFF000Cu
#define TEE_ERROR_COMMUNICATION 0xFFFF000Eu
#define TEE_ERROR_SHORT_BUFFER 0xFFFF0010u
#define TEE_ERROR_TARGET_DEAD 0xFFFF3024u

/* The origin tells which layer produced a result. The same code can come from the transport or
   from the called TA, so read the origin before taking an error for the TA's own answer. */
#define TEE_ORIGIN_API 0x00000001u
#define TEE_ORIGIN_COMMS 0x00000002u
#define TEE_ORIGIN_TEE 0x00000003u
#define TEE_ORIGIN_TRUSTED_APP 0x00000004u

/* In the used values, bit 2 marks a memory reference and the low two bits the direction: 1 in, 2
   out, 3 both. So 6 is 4 | 2, an output buffer. */
#define TEE_PARAM_TYPE_NONE 0u
#define TEE_PARAM_TYPE_VALUE_INPUT 1u
#define TEE_PARAM_TYPE_VALUE_OUTPUT 2u
#define TEE_PARAM_TYPE_VALUE_INOUT 3u
#define TEE_PARAM_TYPE_MEMREF_INPUT 5u
#define TEE_PARAM_TYPE_MEMREF_OUTPUT 6u
#define TEE_PARAM_TYPE_MEMREF_INOUT 7u
/* Packs one type per nibble, parameter 0 lowest: types (5, 2, 0, 0) give 0x25. Arguments are not
   masked, so one above 15 would spill into its neighbour's nibble. */
#define TEE_PARAM_TYPES(t0, t1, t2, t3) \
  ((uint32_t)(t0) | ((uint32_t)(t1) << 4) | ((uint32_t)(t2) << 8) | ((uint32_t)(t3) << 12))
/* Undoes TEE_PARAM_TYPES for index 0 to 3: for 0x25 and i = 1, 0x25 >> 4 is 2, a value output. An
   i of 8 or more would shift a 32-bit number by its full width or beyond, which is undefined. */
#define TEE_PARAM_TYPE_GET(t, i) (((uint32_t)(t) >> ((i)*4)) & 0xFu)
#endif /* __cplusplus */

#ifdef __cplusplus
extern "C" {
#endif

/* ---- results (besides the common ones above) --------------------------- */
#define TEE_ERROR_CORRUPT_OBJECT 0xF0100001u
/* A separate code from the one without the suffix: a caller that handles only one of the two lets
   the other through as an unknown error. */
#define TEE_ERROR_CORRUPT_OBJECT_2 0xF0100002u
#define TEE_ERROR_STORAGE_NOT_AVAILABLE 0xF0100003u
#define TEE_ERROR_STORAGE_NOT_AVAILABLE_2 0xF0100004u
#define TEE_ERROR_CANCEL 0xFFFF0002u
#define TEE_ERROR_ACCESS_CONFLICT 0xFFFF0003u
#define TEE_ERROR_EXCESS_DATA 0xFFFF0004u
#define TEE_ERROR_BAD_FORMAT 0xFFFF0005u
#define TEE_ERROR_BAD_STATE 0xFFFF0007u
#define TEE_ERROR_NOT_IMPLEMENTED 0xFFFF0009u
#define TEE_ERROR_NO_DATA 0xFFFF000Bu
#define TEE_ERROR_BUSY 0xFFFF000Du
#define TEE_ERROR_SECURITY 0xFFFF000Fu
#define TEE_ERROR_OVERFLOW 0xFFFF300Fu
#define TEE_ERROR_STORAGE_NO_SPACE 0xFFFF3041u
#define TEE_ERROR_MAC_INVALID 0xFFFF3071u
#define TEE_ERROR_SIGNATURE_INVALID 0xFFFF3072u
#define TEE_ERROR_TIME_NOT_SET 0xFFFF5000u
#define TEE_ERROR_TIME_NEEDS_RESET 0xFFFF5001u

/* ---- handles ------------------------------------------------------------ */
typedef struct __TEE_PropSetHandle *TEE_PropSetHandle;
/* Each handle points to a struct that is left incomplete here, so the compiler rejects an object
   passed as an operation. The pointer carries a 32-bit number and no address; it must not be
   dereferenced. */
typedef struct __TEE_ObjectHandle *TEE_ObjectHandle;
typedef struct __TEE_ObjectEnumHandle *TEE_ObjectEnumHandle;
typedef struct __TEE_OperationHandle *TEE_OperationHandle;

/* A plain 0 converts to each of the handle types in both C and C++; a void pointer would not
   convert implicitly in C++. */
#define TEE_HANDLE_NULL 0

/* Property sets; only TEE_PROPSET_TEE_IMPLEMENTATION is served. */
#define TEE_PROPSET_TEE_IMPLEMENTATION ((TEE_PropSetHandle)(uintptr_t)0xFFFFFFFDu)
/* The cast through uintptr_t widens the unsigned constant with zeros, so on a 64-bit system the
   upper half of the handle stays clear. */
#define TEE_PROPSET_CURRENT_CLIENT ((TEE_PropSetHandle)(uintptr_t)0xFFFFFFFEu)
#define TEE_PROPSET_CURRENT_TA ((TEE_PropSetHandle)(uintptr_t)0xFFFFFFFFu)

/* ---- memory ------------------------------------------------------------- */
#define TEE_MEMORY_ACCESS_READ 0x00000001u
/* These are bits to be combined. Without TEE_MEMORY_ACCESS_ANY_OWNER the check also fails for
   memory that is shared with the client. */
#define TEE_MEMORY_ACCESS_WRITE 0x00000002u
#define TEE_MEMORY_ACCESS_ANY_OWNER 0x00000004u

#define TEE_MALLOC_FILL_ZERO 0x00000000u
/* Memory obtained with this hint has unspecified contents; write it before reading it. */
#define TEE_MALLOC_NO_FILL 0x80000000u

/* ---- time --------------------------------------------------------------- */
typedef struct {
  /* Widen before converting to milliseconds: seconds * 1000 in 32 bits overflows from 4294968
     seconds on, which is less than 50 days. */
  uint32_t seconds;
  uint32_t millis;
} TEE_Time;

#define TEE_TIMEOUT_INFINITE 0xFFFFFFFFu

/* ---- objects ------------------------------------------------------------ */
typedef struct {
  /* One record serves transient and persistent objects. dataSize and dataPosition describe the
     data stream in bytes, while the key sizes are in bits; objectUsage holds TEE_USAGE_* bits and
     handleFlags TEE_HANDLE_FLAG_* bits. */
  uint32_t objectType;
  uint32_t objectSize; /* key size in bits */
  uint32_t maxObjectSize;
  uint32_t objectUsage;
  uint32_t dataSize;
  uint32_t dataPosition;
  uint32_t handleFlags;
} TEE_ObjectInfo;

typedef struct {
  /* Bit 29 of the identifier (TEE_ATTR_FLAG_VALUE) selects the arm of content. 0xF0000441 has it
     set, so a and b count; 0xD0000130 has it clear, so the buffer and its length count. */
  uint32_t attributeID;
  union {
    struct {
      /* The attribute borrows this memory and does not own it. The buffer has to stay valid and
         unchanged until the call that takes the attribute has returned. */
      void *buffer;
      uint32_t length;
    } ref;
    struct {
      uint32_t a;
      uint32_t b;
    } value;
  } content;
} TEE_Attribute;

typedef enum {
  TEE_DATA_SEEK_SET = 0,
  TEE_DATA_SEEK_CUR = 1,
  TEE_DATA_SEEK_END = 2,
  /* Not a seek origin: it keeps the enum at 32 bits even where the compiler is told to choose the
     smallest type, so that caller and library agree on its size. */
  TEE_DATA_SEEK_FORCE_32BIT = 0x7FFFFFFF
} TEE_Whence;

/* Object types. */
#define TEE_TYPE_AES 0xA0000010u
#define TEE_TYPE_DES 0xA0000011u
#define TEE_TYPE_DES3 0xA0000013u
#define TEE_TYPE_SM4 0xA0000014u
#define TEE_TYPE_HMAC_MD5 0xA0000001u
#define TEE_TYPE_HMAC_SHA1 0xA0000002u
#define TEE_TYPE_HMAC_SHA224 0xA0000003u
#define TEE_TYPE_HMAC_SHA256 0xA0000004u
#define TEE_TYPE_HMAC_SHA384 0xA0000005u
#define TEE_TYPE_HMAC_SHA512 0xA0000006u
#define TEE_TYPE_HMAC_SM3 0xA0000007u
#define TEE_TYPE_RSA_PUBLIC_KEY 0xA0000030u
/* Differs from the public key type in bit 24 alone (0xA0000030 | 0x01000000). That bit is no test
   for a key pair, though: TEE_TYPE_HKDF_IKM, 0xA10000C0, has it too. */
#define TEE_TYPE_RSA_KEYPAIR 0xA1000030u
#define TEE_TYPE_DSA_PUBLIC_KEY 0xA0000031u
#define TEE_TYPE_DSA_KEYPAIR 0xA1000031u
#define TEE_TYPE_DH_KEYPAIR 0xA1000032u
#define TEE_TYPE_ECDSA_PUBLIC_KEY 0xA0000041u
#define TEE_TYPE_ECDSA_KEYPAIR 0xA1000041u
#define TEE_TYPE_ECDH_PUBLIC_KEY 0xA0000042u
#define TEE_TYPE_ECDH_KEYPAIR 0xA1000042u
#define TEE_TYPE_SM2_DSA_PUBLIC_KEY 0xA0000045u
#define TEE_TYPE_SM2_DSA_KEYPAIR 0xA1000045u
#define TEE_TYPE_SM2_KEP_PUBLIC_KEY 0xA0000046u
#define TEE_TYPE_SM2_KEP_KEYPAIR 0xA1000046u
#define TEE_TYPE_SM2_PKE_PUBLIC_KEY 0xA0000047u
#define TEE_TYPE_SM2_PKE_KEYPAIR 0xA1000047u
#define TEE_TYPE_HKDF_IKM 0xA10000C0u
#define TEE_TYPE_CONCAT_KDF_Z 0xA10000C1u
#define TEE_TYPE_PBKDF2_PASSWORD 0xA10000C2u
#define TEE_TYPE_GENERIC_SECRET 0xA0000000u
#define TEE_TYPE_CORRUPTED_OBJECT 0xA00000BEu
#define TEE_TYPE_DATA 0xA00000BFu

/* Attribute identifiers. */
#define TEE_ATTR_FLAG_PUBLIC 0x10000000u
/* The two flags are part of the identifiers below. Bit 28 marks a public part, which can be read
   without TEE_USAGE_EXTRACTABLE: the RSA modulus (0xD...) has it, the private exponent (0xC...)
   has not. */
#define TEE_ATTR_FLAG_VALUE 0x20000000u
#define TEE_ATTR_SECRET_VALUE 0xC0000000u
#define TEE_ATTR_RSA_MODULUS 0xD0000130u
#define TEE_ATTR_RSA_PUBLIC_EXPONENT 0xD0000230u
#define TEE_ATTR_RSA_PRIVATE_EXPONENT 0xC0000330u
#define TEE_ATTR_RSA_PRIME1 0xC0000430u
#define TEE_ATTR_RSA_PRIME2 0xC0000530u
#define TEE_ATTR_RSA_EXPONENT1 0xC0000630u
#define TEE_ATTR_RSA_EXPONENT2 0xC0000730u
#define TEE_ATTR_RSA_COEFFICIENT 0xC0000830u
#define TEE_ATTR_RSA_OAEP_LABEL 0xD0000930u
/* A value attribute, unlike the OAEP label above: the salt length in bytes goes into a, and no
   buffer is involved. */
#define TEE_ATTR_RSA_PSS_SALT_LENGTH 0xF0000A30u
#define TEE_ATTR_DSA_PRIME 0xD0001031u
#define TEE_ATTR_DSA_SUBPRIME 0xD0001131u
#define TEE_ATTR_DSA_BASE 0xD0001231u
#define TEE_ATTR_DSA_PUBLIC_VALUE 0xD0000131u
#define TEE_ATTR_DSA_PRIVATE_VALUE 0xC0000231u
#define TEE_ATTR_DH_PRIME 0xD0001032u
#define TEE_ATTR_DH_SUBPRIME 0xD0001132u
#define TEE_ATTR_DH_BASE 0xD0001232u
#define TEE_ATTR_DH_X_BITS 0xF0001332u
#define TEE_ATTR_DH_PUBLIC_VALUE 0xD0000132u
#define TEE_ATTR_DH_PRIVATE_VALUE 0xC0000232u
#define TEE_ATTR_ECC_PUBLIC_VALUE_X 0xD0000141u
#define TEE_ATTR_ECC_PUBLIC_VALUE_Y 0xD0000241u
#define TEE_ATTR_ECC_PRIVATE_VALUE 0xC0000341u
#define TEE_ATTR_ECC_CURVE 0xF0000441u
#define TEE_ATTR_HKDF_IKM 0xC00001C0u
#define TEE_ATTR_CONCAT_KDF_Z 0xC00001C1u
#define TEE_ATTR_PBKDF2_PASSWORD 0xC00001C2u

/* Elliptic curves (the value of TEE_ATTR_ECC_CURVE, and the element of
 * TEE_IsAlgorithmSupported). */
#define TEE_CRYPTO_ELEMENT_NONE 0x00000000u
#define TEE_ECC_CURVE_NIST_P192 0x00000001u
#define TEE_ECC_CURVE_NIST_P224 0x00000002u
#define TEE_ECC_CURVE_NIST_P256 0x00000003u
#define TEE_ECC_CURVE_NIST_P384 0x00000004u
#define TEE_ECC_CURVE_NIST_P521 0x00000005u
#define TEE_ECC_CURVE_SM2 0x00000300u

/* Key usage. */
#define TEE_USAGE_EXTRACTABLE 0x00000001u
/* Usage bits are permissions of the key object. An operation accepts a key only if the bits in its
   requiredKeyUsage are all present. */
#define TEE_USAGE_ENCRYPT 0x00000002u
#define TEE_USAGE_DECRYPT 0x00000004u
#define TEE_USAGE_MAC 0x00000008u
#define TEE_USAGE_SIGN 0x00000010u
#define TEE_USAGE_VERIFY 0x00000020u
#define TEE_USAGE_DERIVE 0x00000040u

/* Handle flags (objects and operations). */
#define TEE_HANDLE_FLAG_PERSISTENT 0x00010000u
#define TEE_HANDLE_FLAG_INITIALIZED 0x00020000u
#define TEE_HANDLE_FLAG_KEY_SET 0x00040000u
/* Set for an operation that works with a pair of keys, such as AES-XTS; it takes them through
   TEE_SetOperationKey2, not TEE_SetOperationKey. */
#define TEE_HANDLE_FLAG_EXPECT_TWO_KEYS 0x00080000u

/* ---- persistent storage ------------------------------------------------- */
#define TEE_STORAGE_PRIVATE 0x00000001u
#define TEE_STORAGE_PRIVATE_ALIAS_1 0x80000000u /* the same storage as TEE_STORAGE_PRIVATE */
#define TEE_STORAGE_PRIVATE_ALIAS_2 0x80000100u /* the same storage as TEE_STORAGE_PRIVATE */

#define TEE_DATA_FLAG_ACCESS_READ 0x00000001u
#define TEE_DATA_FLAG_ACCESS_WRITE 0x00000002u
/* Needed to rename or delete the object; plain write access covers only its data stream. */
#define TEE_DATA_FLAG_ACCESS_WRITE_META 0x00000004u
/* Sharing has to be granted by all handles open on the object, otherwise a further open ends in
   TEE_ERROR_ACCESS_CONFLICT. */
#define TEE_DATA_FLAG_SHARE_READ 0x00000010u
#define TEE_DATA_FLAG_SHARE_WRITE 0x00000020u
/* Matters at creation: without it an identifier that is already taken gives
   TEE_ERROR_ACCESS_CONFLICT, with it the old object is replaced. */
#define TEE_DATA_FLAG_OVERWRITE 0x00000400u

#define TEE_DATA_MAX_POSITION 0xFFFFFFFFu
/* In bytes. An identifier is binary data with a separate length: it may contain zeros and has no
   terminator, so string functions do not fit. */
#define TEE_OBJECT_ID_MAX_LEN 64u

/* ---- cryptographic operations ------------------------------------------- */
typedef enum {
  TEE_MODE_ENCRYPT = 0,
  TEE_MODE_DECRYPT = 1,
  TEE_MODE_SIGN = 2,
  TEE_MODE_VERIFY = 3,
  TEE_MODE_MAC = 4,
  TEE_MODE_DIGEST = 5,
  TEE_MODE_DERIVE = 6,
  /* Keeps the enum 32 bits wide, as TEE_DATA_SEEK_FORCE_32BIT does above; not a mode. */
  TEE_MODE_FORCE_32BIT = 0x7FFFFFFF
} TEE_OperationMode;

#define TEE_OPERATION_CIPHER 1u
#define TEE_OPERATION_MAC 3u
#define TEE_OPERATION_AE 4u
#define TEE_OPERATION_DIGEST 5u
#define TEE_OPERATION_ASYMMETRIC_CIPHER 6u
#define TEE_OPERATION_ASYMMETRIC_SIGNATURE 7u
#define TEE_OPERATION_KEY_DERIVATION 8u

#define TEE_OPERATION_STATE_INITIAL 0x00000000u
#define TEE_OPERATION_STATE_ACTIVE 0x00000001u

typedef struct {
  /* Has room for a single key. An operation with two keys is described in full only by
     TEE_OperationInfoMultiple. */
  uint32_t algorithm;
  uint32_t operationClass;
  uint32_t mode;
  uint32_t digestLength;
  uint32_t maxKeySize;
  uint32_t keySize;
  uint32_t requiredKeyUsage;
  uint32_t handleState;
} TEE_OperationInfo;

typedef struct {
  uint32_t keySize;
  uint32_t requiredKeyUsage;
} TEE_OperationInfoKey;

/* Variable in length: 32 bytes of fixed fields plus 8 per key, so two keys need 48 bytes. sizeof
   covers only the fixed part; allocate the rest by hand. */
typedef struct {
  uint32_t algorithm;
  uint32_t operationClass;
  uint32_t mode;
  uint32_t digestLength;
  uint32_t maxKeySize;
  uint32_t handleState;
  uint32_t operationState;
  uint32_t numberOfKeys;
  TEE_OperationInfoKey keyInformation[];
} TEE_OperationInfoMultiple;

/* Algorithms. */
#define TEE_ALG_AES_ECB_NOPAD 0x10000010u
/* The NOPAD modes add no padding: the total input must be a whole number of blocks, so 20 bytes of
   AES data are refused at the final step. */
#define TEE_ALG_AES_CBC_NOPAD 0x10000110u
#define TEE_ALG_AES_CTR 0x10000210u
#define TEE_ALG_AES_CTS 0x10000310u
#define TEE_ALG_AES_XTS 0x10000410u
#define TEE_ALG_AES_CBC_MAC_NOPAD 0x30000110u
#define TEE_ALG_AES_CBC_MAC_PKCS5 0x30000510u
#define TEE_ALG_AES_CMAC 0x30000610u
#define TEE_ALG_AES_CCM 0x40000710u
#define TEE_ALG_AES_GCM 0x40000810u
#define TEE_ALG_DES_ECB_NOPAD 0x10000011u
#define TEE_ALG_DES_CBC_NOPAD 0x10000111u
#define TEE_ALG_DES_CBC_MAC_NOPAD 0x30000111u
#define TEE_ALG_DES_CBC_MAC_PKCS5 0x30000511u
#define TEE_ALG_DES3_ECB_NOPAD 0x10000013u
#define TEE_ALG_DES3_CBC_NOPAD 0x10000113u
#define TEE_ALG_DES3_CBC_MAC_NOPAD 0x30000113u
#define TEE_ALG_DES3_CBC_MAC_PKCS5 0x30000513u
#define TEE_ALG_SM4_ECB_NOPAD 0x10000014u
#define TEE_ALG_SM4_CBC_NOPAD 0x10000114u
#define TEE_ALG_SM4_CTR 0x10000214u
#define TEE_ALG_RSASSA_PKCS1_V1_5_MD5 0x70001830u
#define TEE_ALG_RSASSA_PKCS1_V1_5_SHA1 0x70002830u
#define TEE_ALG_RSASSA_PKCS1_V1_5_SHA224 0x70003830u
#define TEE_ALG_RSASSA_PKCS1_V1_5_SHA256 0x70004830u
#define TEE_ALG_RSASSA_PKCS1_V1_5_SHA384 0x70005830u
#define TEE_ALG_RSASSA_PKCS1_V1_5_SHA512 0x70006830u
#define TEE_ALG_RSASSA_PKCS1_V1_5_MD5SHA1 0x7000F830u
#define TEE_ALG_RSASSA_PKCS1_PSS_MGF1_SHA1 0x70212930u
#define TEE_ALG_RSASSA_PKCS1_PSS_MGF1_SHA224 0x70313930u
/* The hash number occurs twice in the PSS identifiers, here as 4 in 0x70414930: the message digest
   and MGF1 use the same hash. */
#define TEE_ALG_RSASSA_PKCS1_PSS_MGF1_SHA256 0x70414930u
#define TEE_ALG_RSASSA_PKCS1_PSS_MGF1_SHA384 0x70515930u
#define TEE_ALG_RSASSA_PKCS1_PSS_MGF1_SHA512 0x70616930u
#define TEE_ALG_RSAES_PKCS1_V1_5 0x60000130u
#define TEE_ALG_RSAES_PKCS1_OAEP_MGF1_SHA1 0x60210230u
#define TEE_ALG_RSAES_PKCS1_OAEP_MGF1_SHA224 0x60310230u
#define TEE_ALG_RSAES_PKCS1_OAEP_MGF1_SHA256 0x60410230u
#define TEE_ALG_RSAES_PKCS1_OAEP_MGF1_SHA384 0x60510230u
#define TEE_ALG_RSAES_PKCS1_OAEP_MGF1_SHA512 0x60610230u
#define TEE_ALG_RSA_NOPAD 0x60000030u
#define TEE_ALG_DSA_SHA1 0x70002131u
#define TEE_ALG_DSA_SHA224 0x70003131u
#define TEE_ALG_DSA_SHA256 0x70004131u
#define TEE_ALG_DH_DERIVE_SHARED_SECRET 0x80000032u
#define TEE_ALG_MD5 0x50000001u
#define TEE_ALG_SHA1 0x50000002u
#define TEE_ALG_SHA224 0x50000003u
#define TEE_ALG_SHA256 0x50000004u
#define TEE_ALG_SHA384 0x50000005u
#define TEE_ALG_SHA512 0x50000006u
#define TEE_ALG_SM3 0x50000007u
#define TEE_ALG_MD5SHA1 0x5000000Fu
#define TEE_ALG_HMAC_MD5 0x30000001u
#define TEE_ALG_HMAC_SHA1 0x30000002u
#define TEE_ALG_HMAC_SHA224 0x30000003u
#define TEE_ALG_HMAC_SHA256 0x30000004u
#define TEE_ALG_HMAC_SHA384 0x30000005u
#define TEE_ALG_HMAC_SHA512 0x30000006u
#define TEE_ALG_HMAC_SM3 0x30000007u
#define TEE_ALG_ECDSA_P192 0x70001041u
#define TEE_ALG_ECDSA_P224 0x70002041u
/* The digit 3 in 0x70003041 matches TEE_ECC_CURVE_NIST_P256. The curve is part of the algorithm,
   so the key's TEE_ATTR_ECC_CURVE has to agree with it. */
#define TEE_ALG_ECDSA_P256 0x70003041u
#define TEE_ALG_ECDSA_P384 0x70004041u
#define TEE_ALG_ECDSA_P521 0x70005041u
#define TEE_ALG_ECDH_P192 0x80001042u
#define TEE_ALG_ECDH_P224 0x80002042u
#define TEE_ALG_ECDH_P256 0x80003042u
#define TEE_ALG_ECDH_P384 0x80004042u
#define TEE_ALG_ECDH_P521 0x80005042u
#define TEE_ALG_SM2_DSA_SM3 0x70006045u
#define TEE_ALG_SM2_PKE 0x80000045u
#define TEE_ALG_SM2_KEP 0x60000045u
#define TEE_ALG_HKDF_MD5_DERIVE_KEY 0x800010C0u
#define TEE_ALG_HKDF_SHA1_DERIVE_KEY 0x800020C0u
#define TEE_ALG_HKDF_SHA224_DERIVE_KEY 0x800030C0u
#define TEE_ALG_HKDF_SHA256_DERIVE_KEY 0x800040C0u
#define TEE_ALG_HKDF_SHA384_DERIVE_KEY 0x800050C0u
#define TEE_ALG_HKDF_SHA512_DERIVE_KEY 0x800060C0u
#define TEE_ALG_CONCAT_KDF_SHA1_DERIVE_KEY 0x800020C1u
#define TEE_ALG_CONCAT_KDF_SHA224_DERIVE_KEY 0x800030C1u
#define TEE_ALG_CONCAT_KDF_SHA256_DERIVE_KEY 0x800040C1u
#define TEE_ALG_CONCAT_KDF_SHA384_DERIVE_KEY 0x800050C1u
#define TEE_ALG_CONCAT_KDF_SHA512_DERIVE_KEY 0x800060C1u
#define TEE_ALG_PBKDF2_HMAC_SHA1_DERIVE_KEY 0x800020C2u

/* ---- TA entry points (supplied by the TA image) ------------------------- */
TEE_Result TA_CreateEntryPoint(void);
void TA_DestroyEntryPoint(void);
/* Check paramTypes before touching params, as the client chooses them. What is stored in
   *sessionContext comes back in the later calls of this session. If this function fails, no close
   call follows, so it must release what it allocated itself. */
TEE_Result TA_OpenSessionEntryPoint(uint32_t paramTypes, TEE_Param params[4], void **sessionContext);
/* The last call for a session, and so the place to free its context. */
void TA_CloseSessionEntryPoint(void *sessionContext);
TEE_Result TA_InvokeCommandEntryPoint(void *sessionContext, uint32_t commandID, uint32_t paramTypes,
                                      TEE_Param params[4]);

/* ---- TA-to-TA sessions (the TA runtime) --------------------------------- */
TEE_Result TEE_OpenTASession(const TEE_UUID *destination, uint32_t cancellationRequestTimeout,
                             uint32_t paramTypes, TEE_Param params[4], TEE_TASessionHandle *session,
                             uint32_t *returnOrigin);
/* A failure may stem from the transport and not from the command; *returnOrigin tells them apart. */
TEE_Result TEE_InvokeTACommand(TEE_TASessionHandle session, uint32_t cancellationRequestTimeout,
                               uint32_t commandID, uint32_t paramTypes, TEE_Param params[4],
                               uint32_t *returnOrigin);
void TEE_CloseTASession(TEE_TASessionHandle session);

/* ---- panic, properties ---------------------------------------------------- */
__attribute__((noreturn)) void TEE_Panic(TEE_Result panicCode);
TEE_Result TEE_GetPropertyAsUUID(TEE_PropSetHandle propsetOrEnumerator, const char *name, TEE_UUID *value);

/* ---- memory ------------------------------------------------------------- */
TEE_Result TEE_CheckMemoryAccessRights(uint32_t accessFlags, void *buffer, uint32_t size);
/* The areas may overlap. Lengths are 32-bit here and in the calls below: a size_t of 0x100000010
   would silently arrive as 0x10, so check larger types before the call. */
void *TEE_MemMove(void *dest, const void *src, uint32_t size);
int32_t TEE_MemCompare(const void *buffer1, const void *buffer2, uint32_t size);
/* Only the low byte of x is used: 0x1FF fills with 0xFF. */
void *TEE_MemFill(void *buffer, uint32_t x, uint32_t size);
void *TEE_Malloc(uint32_t size, uint32_t hint);
/* A null result leaves the old block allocated. Keep the old pointer until the call has succeeded,
   or the block is lost. */
void *TEE_Realloc(void *buffer, uint32_t newSize);
void TEE_Free(void *buffer);

/* ---- time --------------------------------------------------------------- */
void TEE_GetSystemTime(TEE_Time *time);
TEE_Result TEE_Wait(uint32_t timeout);
/* Distinguish TEE_ERROR_TIME_NOT_SET, where the TA never set a time, from
   TEE_ERROR_TIME_NEEDS_RESET, where the stored one no longer holds. */
TEE_Result TEE_GetTAPersistentTime(TEE_Time *time);
TEE_Result TEE_SetTAPersistentTime(const TEE_Time *time);
/* This clock belongs to the normal world, which can set it back or forth; do not base expiry or
   replay decisions on it. */
void TEE_GetREETime(TEE_Time *time);

/* ---- objects ------------------------------------------------------------ */
TEE_Result TEE_GetObjectInfo1(TEE_ObjectHandle object, TEE_ObjectInfo *objectInfo);
/* Returns nothing, so it cannot report a corrupt object; the variant ending in 1 can. The same
   holds for the other pairs of this kind below. */
void TEE_GetObjectInfo(TEE_ObjectHandle object, TEE_ObjectInfo *objectInfo);
/* Rights can only be taken away: the new usage is the old one ANDed with objectUsage, so 0x7
   restricted with 0x2 leaves 0x2. */
TEE_Result TEE_RestrictObjectUsage1(TEE_ObjectHandle object, uint32_t objectUsage);
void TEE_RestrictObjectUsage(TEE_ObjectHandle object, uint32_t objectUsage);
/* *size is the buffer's capacity on entry and the attribute's length on return; with
   TEE_ERROR_SHORT_BUFFER it is the length needed. */
TEE_Result TEE_GetObjectBufferAttribute(TEE_ObjectHandle object, uint32_t attributeID, void *buffer,
                                        uint32_t *size);
TEE_Result TEE_GetObjectValueAttribute(TEE_ObjectHandle object, uint32_t attributeID, uint32_t *a,
                                       uint32_t *b);
void TEE_CloseObject(TEE_ObjectHandle object);

/* The new object is an empty container. It must be populated, generated or derived into before it
   can serve as a key, and reset before it is filled again. */
TEE_Result TEE_AllocateTransientObject(uint32_t objectType, uint32_t maxObjectSize, TEE_ObjectHandle *object);
void TEE_FreeTransientObject(TEE_ObjectHandle object);
void TEE_ResetTransientObject(TEE_ObjectHandle object);
TEE_Result TEE_PopulateTransientObject(TEE_ObjectHandle object, const TEE_Attribute *attrs,
                                       uint32_t attrCount);
/* Stores the pointer, not the bytes. The identifier must have TEE_ATTR_FLAG_VALUE clear here and
   set for TEE_InitValueAttribute. */
void TEE_InitRefAttribute(TEE_Attribute *attr, uint32_t attributeID, const void *buffer, uint32_t length);
void TEE_InitValueAttribute(TEE_Attribute *attr, uint32_t attributeID, uint32_t a, uint32_t b);
TEE_Result TEE_CopyObjectAttributes1(TEE_ObjectHandle destObject, TEE_ObjectHandle srcObject);
void TEE_CopyObjectAttributes(TEE_ObjectHandle destObject, TEE_ObjectHandle srcObject);
TEE_Result TEE_GenerateKey(TEE_ObjectHandle object, uint32_t keySize, const TEE_Attribute *params,
                           uint32_t paramCount);

/* ---- persistent objects and data streams --------------------------------- */
TEE_Result TEE_OpenPersistentObject(uint32_t storageID, const void *objectID, uint32_t objectIDLen,
                                    uint32_t flags, TEE_ObjectHandle *object);
TEE_Result TEE_CreatePersistentObject(uint32_t storageID, const void *objectID, uint32_t objectIDLen,
                                      uint32_t flags, TEE_ObjectHandle attributes, const void *initialData,
                                      uint32_t initialDataLen, TEE_ObjectHandle *object);
TEE_Result TEE_CloseAndDeletePersistentObject1(TEE_ObjectHandle object);
void TEE_CloseAndDeletePersistentObject(TEE_ObjectHandle object);
TEE_Result TEE_RenamePersistentObject(TEE_ObjectHandle object, const void *newObjectID,
                                      uint32_t newObjectIDLen);
TEE_Result TEE_AllocatePersistentObjectEnumerator(TEE_ObjectEnumHandle *objectEnumerator);
void TEE_FreePersistentObjectEnumerator(TEE_ObjectEnumHandle objectEnumerator);
void TEE_ResetPersistentObjectEnumerator(TEE_ObjectEnumHandle objectEnumerator);
TEE_Result TEE_StartPersistentObjectEnumerator(TEE_ObjectEnumHandle objectEnumerator, uint32_t storageID);
/* Call after TEE_StartPersistentObjectEnumerator, repeatedly until TEE_ERROR_ITEM_NOT_FOUND.
   objectID needs room for TEE_OBJECT_ID_MAX_LEN bytes. */
TEE_Result TEE_GetNextPersistentObject(TEE_ObjectEnumHandle objectEnumerator, TEE_ObjectInfo *objectInfo,
                                       void *objectID, uint32_t *objectIDLen);
/* The end of the data is no error: the call succeeds with *count below size, and with 0 at the
   very end. */
TEE_Result TEE_ReadObjectData(TEE_ObjectHandle object, void *buffer, uint32_t size, uint32_t *count);
TEE_Result TEE_WriteObjectData(TEE_ObjectHandle object, const void *buffer, uint32_t size);
TEE_Result TEE_TruncateObjectData(TEE_ObjectHandle object, uint32_t size);
/* The offset is signed, so one step reaches at most 0x7FFFFFFF while positions go up to
   0xFFFFFFFF. A target before the start becomes 0: from 10, moving by -20 gives 0. */
TEE_Result TEE_SeekObjectData(TEE_ObjectHandle object, int32_t offset, TEE_Whence whence);

/* ---- cryptographic operations ------------------------------------------- */
TEE_Result TEE_AllocateOperation(TEE_OperationHandle *operation, uint32_t algorithm, uint32_t mode,
                                 uint32_t maxKeySize);
void TEE_FreeOperation(TEE_OperationHandle operation);
void TEE_GetOperationInfo(TEE_OperationHandle operation, TEE_OperationInfo *operationInfo);
TEE_Result TEE_GetOperationInfoMultiple(TEE_OperationHandle operation,
                                        TEE_OperationInfoMultiple *operationInfo, uint32_t *operationSize);
void TEE_ResetOperation(TEE_OperationHandle operation);
/* The operation takes a copy of the key, so the key object may be closed afterwards. */
TEE_Result TEE_SetOperationKey(TEE_OperationHandle operation, TEE_ObjectHandle key);
TEE_Result TEE_SetOperationKey2(TEE_OperationHandle operation, TEE_ObjectHandle key1, TEE_ObjectHandle key2);
void TEE_CopyOperation(TEE_OperationHandle dstOperation, TEE_OperationHandle srcOperation);
void TEE_DigestUpdate(TEE_OperationHandle operation, const void *chunk, uint32_t chunkSize);
TEE_Result TEE_DigestDoFinal(TEE_OperationHandle operation, const void *chunk, uint32_t chunkLen, void *hash,
                             uint32_t *hashLen);
void TEE_CipherInit(TEE_OperationHandle operation, const void *IV, uint32_t IVLen);
/* Incomplete blocks are held back: 20 bytes of AES-CBC input yield 16 bytes now, and the other 4
   wait for more data. */
TEE_Result TEE_CipherUpdate(TEE_OperationHandle operation, const void *srcData, uint32_t srcLen,
                            void *destData, uint32_t *destLen);
TEE_Result TEE_CipherDoFinal(TEE_OperationHandle operation, const void *srcData, uint32_t srcLen,
                             void *destData, uint32_t *destLen);
void TEE_MACInit(TEE_OperationHandle operation, const void *IV, uint32_t IVLen);
void TEE_MACUpdate(TEE_OperationHandle operation, const void *chunk, uint32_t chunkSize);
TEE_Result TEE_MACComputeFinal(TEE_OperationHandle operation, const void *message, uint32_t messageLen,
                               void *mac, uint32_t *macLen);
TEE_Result TEE_MACCompareFinal(TEE_OperationHandle operation, const void *message, uint32_t messageLen,
                               const void *mac, uint32_t macLen);
/* tagLen is in bits here, 128 for a 16-byte tag, but in bytes in the two final calls. AADLen and
   payloadLen matter for CCM, which needs the totals in advance. */
TEE_Result TEE_AEInit(TEE_OperationHandle operation, const void *nonce, uint32_t nonceLen, uint32_t tagLen,
                      uint32_t AADLen, uint32_t payloadLen);
/* All additional data must go in before the first payload. */
void TEE_AEUpdateAAD(TEE_OperationHandle operation, const void *AADdata, uint32_t AADdataLen);
TEE_Result TEE_AEUpdate(TEE_OperationHandle operation, const void *srcData, uint32_t srcLen, void *destData,
                        uint32_t *destLen);
TEE_Result TEE_AEEncryptFinal(TEE_OperationHandle operation, const void *srcData, uint32_t srcLen,
                              void *destData, uint32_t *destLen, void *tag, uint32_t *tagLen);
/* Do not act on any decrypted data, including earlier output of TEE_AEUpdate, until this call
   succeeds; TEE_ERROR_MAC_INVALID means that it was altered. */
TEE_Result TEE_AEDecryptFinal(TEE_OperationHandle operation, const void *srcData, uint32_t srcLen,
                              void *destData, uint32_t *destLen, void *tag, uint32_t tagLen);
TEE_Result TEE_AsymmetricEncrypt(TEE_OperationHandle operation, const TEE_Attribute *params,
                                 uint32_t paramCount, const void *srcData, uint32_t srcLen, void *destData,
                                 uint32_t *destLen);
TEE_Result TEE_AsymmetricDecrypt(TEE_OperationHandle operation, const TEE_Attribute *params,
                                 uint32_t paramCount, const void *srcData, uint32_t srcLen, void *destData,
                                 uint32_t *destLen);
/* Takes the finished digest, not the message; hash the message first with a digest operation. */
TEE_Result TEE_AsymmetricSignDigest(TEE_OperationHandle operation, const TEE_Attribute *params,
                                    uint32_t paramCount, const void *digest, uint32_t digestLen,
                                    void *signature, uint32_t *signatureLen);
TEE_Result TEE_AsymmetricVerifyDigest(TEE_OperationHandle operation, const TEE_Attribute *params,
                                      uint32_t paramCount, const void *digest, uint32_t digestLen,
                                      const void *signature, uint32_t signatureLen);
/* derivedKey must be an allocated, still empty transient object. With no result to return, errors
   end in a panic. */
void TEE_DeriveKey(TEE_OperationHandle operation, const TEE_Attribute *params, uint32_t paramCount,
                   TEE_ObjectHandle derivedKey);
void TEE_GenerateRandom(void *randomBuffer, uint32_t randomBufferLen);
/* element is a TEE_ECC_CURVE_* value for curve algorithms, TEE_CRYPTO_ELEMENT_NONE otherwise. */
TEE_Result TEE_IsAlgorithmSupported(uint32_t algId, uint32_t element);

#ifdef __cplusplus
}
#endif

#endif /* TEE_INTERNAL_API_H */
