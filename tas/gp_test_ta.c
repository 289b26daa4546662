/* gp_test_ta: the GlobalPlatform test TA, written in C against the
 * Internal Core API (commands in gp_test_cmds.h). */
#include <pthread.h>
#include <string.h>

#include <mbedtls/dhm.h>
#include <tee_internal_api.h>
#include <utee_syscalls.h>

#include "gp_test_cmds.h"
#include "gp_test_sst.h"

#define PT(a, b, c, d) \
  TEE_PARAM_TYPES(TEE_PARAM_TYPE_##a, TEE_PARAM_TYPE_##b, TEE_PARAM_TYPE_##c, TEE_PARAM_TYPE_##d)

/* A step of a check sequence: the first failing step's number is reported. */
#define CHECK(n, cond)       \
  do {                       \
    if (!(cond)) return (n); \
  } while (0)

TEE_Result TA_CreateEntryPoint(void) {
  return TEE_SUCCESS;
}

void TA_DestroyEntryPoint(void) {}

TEE_Result TA_OpenSessionEntryPoint(uint32_t paramTypes, TEE_Param params[4], void **sessionContext) {
  (void)paramTypes;
  (void)params;
  *sessionContext = NULL;
  return TEE_SUCCESS;
}

void TA_CloseSessionEntryPoint(void *sessionContext) {
  (void)sessionContext;
}

/* ---- memory ----------------------------------------------------------------- */

static uint32_t memory_checks(void) {
  unsigned char *z, *n, *r;
  unsigned i;
  char buf[8] = "abcdefg";
  CHECK(1, TEE_Malloc(16, 1) == NULL);
  z = TEE_Malloc(16, TEE_MALLOC_FILL_ZERO);
  CHECK(2, z != NULL);
  for (i = 0; i < 16; ++i)
    CHECK(3, z[i] == 0);
  TEE_Free(z);
  n = TEE_Malloc(64, TEE_MALLOC_NO_FILL);
  CHECK(4, n != NULL);
  TEE_MemFill(n, 0x5A, 64);
  CHECK(5, n[63] == 0x5A);
  n = TEE_Realloc(n, 128);
  CHECK(6, n != NULL && n[0] == 0x5A);
  TEE_Free(n);
  r = TEE_Realloc(NULL, 32);
  CHECK(7, r != NULL);
  for (i = 0; i < 32; ++i)
    CHECK(8, r[i] == 0);
  TEE_Free(r);
  TEE_Free(NULL);
  CHECK(9, TEE_MemMove(buf + 1, buf, 3) == buf + 1 && memcmp(buf, "aabcefg", 7) == 0);
  CHECK(10, TEE_MemCompare("abc", "abd", 3) < 0 && TEE_MemCompare("abd", "abc", 3) > 0);
  CHECK(11, TEE_MemCompare("abc", "abd", 2) == 0);
  return 0;
}

static TEE_Result access_rights(uint32_t pt, TEE_Param params[4]) {
  static const char constant[] = "read only";
  char stack[32];
  const uintptr_t top = ~(uintptr_t)0 - 4095;
  if (pt != PT(MEMREF_INOUT, VALUE_OUTPUT, VALUE_OUTPUT, VALUE_OUTPUT)) return TEE_ERROR_BAD_PARAMETERS;
  params[1].value.a = TEE_CheckMemoryAccessRights(
      TEE_MEMORY_ACCESS_READ | TEE_MEMORY_ACCESS_WRITE | TEE_MEMORY_ACCESS_ANY_OWNER, params[0].memref.buffer,
      params[0].memref.size);
  params[1].value.b =
      TEE_CheckMemoryAccessRights(TEE_MEMORY_ACCESS_READ | TEE_MEMORY_ACCESS_WRITE, stack, sizeof stack);
  params[2].value.a = TEE_CheckMemoryAccessRights(TEE_MEMORY_ACCESS_WRITE, (void *)constant, sizeof constant);
  params[2].value.b = TEE_CheckMemoryAccessRights(TEE_MEMORY_ACCESS_READ, NULL, 16);
  params[3].value.a = TEE_CheckMemoryAccessRights(TEE_MEMORY_ACCESS_READ, (void *)top, 8192);
  params[3].value.b = 0;
  return TEE_SUCCESS;
}

/* ---- time ----------------------------------------------------------------- */

static uint64_t now_ms(void) {
  TEE_Time t;
  TEE_GetSystemTime(&t);
  return (uint64_t)t.seconds * 1000 + t.millis;
}

struct canceller {
  uint32_t after_ms;
};

static void *cancel_later(void *arg) {
  const struct canceller *c = arg;
  /* Sleep on the platform clock, then ask for the cancellation. */
  (void)utee_wait(c->after_ms);
  utee_request_cancellation();
  return NULL;
}

static TEE_Result wait_cmd(uint32_t pt, TEE_Param params[4], int cancelled) {
  uint64_t t0;
  struct canceller c;
  pthread_t thread;
  if (pt != PT(VALUE_INPUT, VALUE_OUTPUT, NONE, NONE)) return TEE_ERROR_BAD_PARAMETERS;
  c.after_ms = params[0].value.b;
  if (cancelled && pthread_create(&thread, NULL, cancel_later, &c) != 0) return TEE_ERROR_OUT_OF_MEMORY;
  t0 = now_ms();
  params[1].value.a = TEE_Wait(params[0].value.a);
  params[1].value.b = (uint32_t)(now_ms() - t0);
  if (cancelled) pthread_join(thread, NULL);
  return TEE_SUCCESS;
}

/* ---- properties ----------------------------------------------------------- */

static TEE_Result uuid_property(uint32_t pt, TEE_Param params[4], const char *name) {
  TEE_UUID u;
  TEE_Result r;
  if (pt != PT(MEMREF_OUTPUT, NONE, NONE, NONE) || params[0].memref.size < sizeof u)
    return TEE_ERROR_BAD_PARAMETERS;
  memset(&u, 0, sizeof u);
  r = TEE_GetPropertyAsUUID(TEE_PROPSET_TEE_IMPLEMENTATION, name, &u);
  memcpy(params[0].memref.buffer, &u, sizeof u);
  params[0].memref.size = sizeof u;
  return r;
}

/* ---- transient objects ------------------------------------------------------ */

static uint32_t transient_checks(void) {
  static const uint8_t key[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  TEE_ObjectHandle a = TEE_HANDLE_NULL, b = TEE_HANDLE_NULL, pair = TEE_HANDLE_NULL, pub = TEE_HANDLE_NULL;
  TEE_ObjectInfo info;
  TEE_Attribute attr;
  uint8_t out[32];
  uint32_t size, va, vb;

  CHECK(1, TEE_AllocateTransientObject(TEE_TYPE_AES, 256, &a) == TEE_SUCCESS && a != TEE_HANDLE_NULL);
  CHECK(2, TEE_AllocateTransientObject(TEE_TYPE_AES, 100, &b) == TEE_ERROR_NOT_SUPPORTED &&
               b == TEE_HANDLE_NULL);
  CHECK(3, TEE_AllocateTransientObject(0xA0000099u, 128, &b) == TEE_ERROR_NOT_SUPPORTED);
  TEE_GetObjectInfo(a, &info);
  CHECK(4, info.objectType == TEE_TYPE_AES && info.maxObjectSize == 256 && info.objectSize == 0 &&
               info.handleFlags == 0 && info.objectUsage == 0xFFFFFFFFu);
  TEE_InitRefAttribute(&attr, TEE_ATTR_SECRET_VALUE, key, sizeof key);
  CHECK(5, TEE_PopulateTransientObject(a, &attr, 1) == TEE_SUCCESS);
  TEE_GetObjectInfo(a, &info);
  CHECK(6, info.objectSize == 128 && info.handleFlags == TEE_HANDLE_FLAG_INITIALIZED);
  /* A buffer too short gives the size needed. */
  size = 4;
  CHECK(7, TEE_GetObjectBufferAttribute(a, TEE_ATTR_SECRET_VALUE, out, &size) == TEE_ERROR_SHORT_BUFFER &&
               size == 16);
  size = sizeof out;
  CHECK(8, TEE_GetObjectBufferAttribute(a, TEE_ATTR_SECRET_VALUE, out, &size) == TEE_SUCCESS && size == 16 &&
               memcmp(out, key, 16) == 0);
  CHECK(9, TEE_GetObjectBufferAttribute(a, TEE_ATTR_RSA_MODULUS, out, &size) == TEE_ERROR_ITEM_NOT_FOUND);
  /* Copies take the key and the AND of the usages. */
  CHECK(10, TEE_AllocateTransientObject(TEE_TYPE_AES, 128, &b) == TEE_SUCCESS);
  TEE_RestrictObjectUsage(a, TEE_USAGE_ENCRYPT | TEE_USAGE_DECRYPT | TEE_USAGE_EXTRACTABLE);
  TEE_RestrictObjectUsage(b, TEE_USAGE_ENCRYPT | TEE_USAGE_EXTRACTABLE);
  TEE_CopyObjectAttributes(b, a);
  TEE_GetObjectInfo(b, &info);
  CHECK(11, info.objectSize == 128 && info.objectUsage == (TEE_USAGE_ENCRYPT | TEE_USAGE_EXTRACTABLE));
  size = sizeof out;
  CHECK(12, TEE_GetObjectBufferAttribute(b, TEE_ATTR_SECRET_VALUE, out, &size) == TEE_SUCCESS &&
                memcmp(out, key, 16) == 0);
  /* Without the extractable usage the secret stays inside. */
  TEE_RestrictObjectUsage(b, TEE_USAGE_ENCRYPT);
  TEE_GetObjectInfo(b, &info);
  CHECK(13, info.objectUsage == TEE_USAGE_ENCRYPT);
  /* Reset: back to no key and every usage. */
  TEE_ResetTransientObject(b);
  TEE_GetObjectInfo(b, &info);
  CHECK(14, info.objectSize == 0 && info.handleFlags == 0 && info.objectUsage == 0xFFFFFFFFu);
  CHECK(15, TEE_GenerateKey(b, 128, NULL, 0) == TEE_SUCCESS);
  /* A key pair and its public part; the curve as a value attribute. */
  CHECK(16, TEE_AllocateTransientObject(TEE_TYPE_ECDSA_KEYPAIR, 256, &pair) == TEE_SUCCESS);
  TEE_InitValueAttribute(&attr, TEE_ATTR_ECC_CURVE, TEE_ECC_CURVE_NIST_P256, 0);
  CHECK(17, TEE_GenerateKey(pair, 256, &attr, 1) == TEE_SUCCESS);
  CHECK(18, TEE_GetObjectValueAttribute(pair, TEE_ATTR_ECC_CURVE, &va, &vb) == TEE_SUCCESS &&
                va == TEE_ECC_CURVE_NIST_P256 && vb == 0);
  CHECK(19, TEE_AllocateTransientObject(TEE_TYPE_ECDSA_PUBLIC_KEY, 256, &pub) == TEE_SUCCESS);
  TEE_CopyObjectAttributes(pub, pair);
  size = sizeof out;
  CHECK(20, TEE_GetObjectBufferAttribute(pub, TEE_ATTR_ECC_PUBLIC_VALUE_X, out, &size) == TEE_SUCCESS &&
                size == 32);
  CHECK(21, TEE_GetObjectBufferAttribute(pub, TEE_ATTR_ECC_PRIVATE_VALUE, out, &size) ==
                TEE_ERROR_ITEM_NOT_FOUND);
  TEE_FreeTransientObject(a);
  TEE_FreeTransientObject(b);
  TEE_CloseObject(pair);
  TEE_FreeTransientObject(pub);
  TEE_FreeTransientObject(TEE_HANDLE_NULL);
  return 0;
}

static const uint8_t modp2048[] = MBEDTLS_DHM_RFC3526_MODP_2048_P_BIN;
static const uint8_t modp3072[] = MBEDTLS_DHM_RFC3526_MODP_3072_P_BIN;

/* q = (p - 1) / 2 of a safe prime p, big-endian. */
static void half(const uint8_t *p, uint32_t n, uint8_t *q) {
  uint32_t i;
  unsigned carry = 0;
  for (i = 0; i < n; ++i) {
    q[i] = (uint8_t)((carry << 7) | (p[i] >> 1));
    carry = p[i] & 1;
  }
}

static TEE_Result generate(uint32_t pt, TEE_Param params[4]) {
  static uint8_t q[sizeof modp3072];
  static const uint8_t four = 4, two = 2;
  const uint32_t type = params[0].value.a, bits = params[0].value.b;
  TEE_ObjectHandle o = TEE_HANDLE_NULL;
  TEE_Attribute attrs[3];
  uint32_t count = 0;
  TEE_ObjectInfo info;
  TEE_Result r;
  const uint8_t *p = bits == 3072 ? modp3072 : modp2048;
  const uint32_t plen = bits == 3072 ? sizeof modp3072 : sizeof modp2048;
  if (pt != PT(VALUE_INPUT, VALUE_OUTPUT, NONE, NONE)) return TEE_ERROR_BAD_PARAMETERS;
  r = TEE_AllocateTransientObject(type, bits, &o);
  if (r != TEE_SUCCESS) return r;
  switch (type) {
    case TEE_TYPE_ECDSA_KEYPAIR:
    case TEE_TYPE_ECDH_KEYPAIR:
      TEE_InitValueAttribute(&attrs[count++], TEE_ATTR_ECC_CURVE,
                             bits == 192   ? TEE_ECC_CURVE_NIST_P192
                             : bits == 224 ? TEE_ECC_CURVE_NIST_P224
                             : bits == 256 ? TEE_ECC_CURVE_NIST_P256
                             : bits == 384 ? TEE_ECC_CURVE_NIST_P384
                                           : TEE_ECC_CURVE_NIST_P521,
                             0);
      break;
    case TEE_TYPE_DH_KEYPAIR:
      TEE_InitRefAttribute(&attrs[count++], TEE_ATTR_DH_PRIME, p, plen);
      TEE_InitRefAttribute(&attrs[count++], TEE_ATTR_DH_BASE, &two, 1);
      break;
    case TEE_TYPE_DSA_KEYPAIR:
      half(p, plen, q);
      TEE_InitRefAttribute(&attrs[count++], TEE_ATTR_DSA_PRIME, p, plen);
      TEE_InitRefAttribute(&attrs[count++], TEE_ATTR_DSA_SUBPRIME, q, plen);
      TEE_InitRefAttribute(&attrs[count++], TEE_ATTR_DSA_BASE, &four, 1);
      break;
    default:
      break;
  }
  params[1].value.a = TEE_GenerateKey(o, bits, attrs, count);
  TEE_GetObjectInfo(o, &info);
  params[1].value.b = info.objectSize;
  TEE_FreeTransientObject(o);
  return TEE_SUCCESS;
}

/* ---- persistent objects --------------------------------------------------- */

#define RW_META (TEE_DATA_FLAG_ACCESS_READ | TEE_DATA_FLAG_ACCESS_WRITE | TEE_DATA_FLAG_ACCESS_WRITE_META)

static TEE_Result store(uint32_t pt, TEE_Param params[4]) {
  TEE_ObjectHandle o;
  TEE_Result r;
  if (pt != PT(MEMREF_INPUT, MEMREF_INPUT, NONE, NONE)) return TEE_ERROR_BAD_PARAMETERS;
  r = TEE_CreatePersistentObject(TEE_STORAGE_PRIVATE, params[0].memref.buffer, params[0].memref.size,
                                 TEE_DATA_FLAG_ACCESS_WRITE | TEE_DATA_FLAG_OVERWRITE, TEE_HANDLE_NULL,
                                 params[1].memref.buffer, params[1].memref.size, &o);
  if (r == TEE_SUCCESS) TEE_CloseObject(o);
  return r;
}

static TEE_Result load(uint32_t pt, TEE_Param params[4]) {
  TEE_ObjectHandle o;
  TEE_Result r;
  uint32_t n = 0;
  if (pt != PT(MEMREF_INPUT, MEMREF_OUTPUT, NONE, NONE)) return TEE_ERROR_BAD_PARAMETERS;
  r = TEE_OpenPersistentObject(TEE_STORAGE_PRIVATE, params[0].memref.buffer, params[0].memref.size,
                               TEE_DATA_FLAG_ACCESS_READ, &o);
  if (r != TEE_SUCCESS) return r;
  r = TEE_ReadObjectData(o, params[1].memref.buffer, params[1].memref.size, &n);
  params[1].memref.size = n;
  TEE_CloseObject(o);
  return r;
}

static TEE_Result remove_object(uint32_t pt, TEE_Param params[4]) {
  TEE_ObjectHandle o;
  TEE_Result r;
  if (pt != PT(MEMREF_INPUT, NONE, NONE, NONE)) return TEE_ERROR_BAD_PARAMETERS;
  r = TEE_OpenPersistentObject(TEE_STORAGE_PRIVATE, params[0].memref.buffer, params[0].memref.size,
                               TEE_DATA_FLAG_ACCESS_WRITE_META, &o);
  if (r != TEE_SUCCESS) return r;
  return TEE_CloseAndDeletePersistentObject1(o);
}

static TEE_Result count_objects(uint32_t pt, TEE_Param params[4]) {
  TEE_ObjectEnumHandle e;
  TEE_ObjectInfo info;
  char id[TEE_OBJECT_ID_MAX_LEN];
  uint32_t len, n = 0;
  TEE_Result r;
  if (pt != PT(VALUE_OUTPUT, NONE, NONE, NONE)) return TEE_ERROR_BAD_PARAMETERS;
  r = TEE_AllocatePersistentObjectEnumerator(&e);
  if (r != TEE_SUCCESS) return r;
  r = TEE_StartPersistentObjectEnumerator(e, TEE_STORAGE_PRIVATE);
  while (r == TEE_SUCCESS) {
    len = sizeof id;
    r = TEE_GetNextPersistentObject(e, &info, id, &len);
    if (r == TEE_SUCCESS) ++n;
  }
  TEE_FreePersistentObjectEnumerator(e);
  params[0].value.a = n;
  return r == TEE_ERROR_ITEM_NOT_FOUND ? TEE_SUCCESS : r;
}

static uint32_t storage_checks(void) {
  static const char id[] = "gp-test-object", id2[] = "gp-test-renamed";
  TEE_ObjectHandle o = TEE_HANDLE_NULL, o2 = TEE_HANDLE_NULL;
  TEE_ObjectEnumHandle e = TEE_HANDLE_NULL;
  TEE_ObjectInfo info;
  char buf[64], eid[TEE_OBJECT_ID_MAX_LEN];
  uint32_t n, len, found = 0;
  TEE_Result r;

  CHECK(1,
        TEE_CreatePersistentObject(TEE_STORAGE_PRIVATE, id, sizeof id - 1, RW_META | TEE_DATA_FLAG_OVERWRITE,
                                   TEE_HANDLE_NULL, "0123456789", 10, &o) == TEE_SUCCESS);
  CHECK(2, TEE_WriteObjectData(o, "ab", 2) == TEE_SUCCESS);
  TEE_GetObjectInfo(o, &info);
  CHECK(3, info.dataSize == 10 && info.dataPosition == 2 && (info.handleFlags & TEE_HANDLE_FLAG_PERSISTENT));
  CHECK(4, TEE_SeekObjectData(o, 0, TEE_DATA_SEEK_SET) == TEE_SUCCESS);
  CHECK(5, TEE_ReadObjectData(o, buf, sizeof buf, &n) == TEE_SUCCESS && n == 10 &&
               memcmp(buf, "ab23456789", 10) == 0);
  CHECK(6, TEE_SeekObjectData(o, -3, TEE_DATA_SEEK_CUR) == TEE_SUCCESS);
  CHECK(7, TEE_ReadObjectData(o, buf, 2, &n) == TEE_SUCCESS && n == 2 && memcmp(buf, "78", 2) == 0);
  CHECK(8, TEE_SeekObjectData(o, -1, TEE_DATA_SEEK_END) == TEE_SUCCESS);
  CHECK(9, TEE_ReadObjectData(o, buf, 5, &n) == TEE_SUCCESS && n == 1 && buf[0] == '9');
  /* Beyond the end: reads give nothing, a write fills the gap with zeros. */
  CHECK(10, TEE_SeekObjectData(o, 4, TEE_DATA_SEEK_END) == TEE_SUCCESS);
  CHECK(11, TEE_ReadObjectData(o, buf, 5, &n) == TEE_SUCCESS && n == 0);
  CHECK(12, TEE_WriteObjectData(o, "Z", 1) == TEE_SUCCESS);
  TEE_GetObjectInfo(o, &info);
  CHECK(13, info.dataSize == 15);
  CHECK(14, TEE_SeekObjectData(o, 10, TEE_DATA_SEEK_SET) == TEE_SUCCESS);
  CHECK(15, TEE_ReadObjectData(o, buf, 8, &n) == TEE_SUCCESS && n == 5 && memcmp(buf, "\0\0\0\0Z", 5) == 0);
  CHECK(16, TEE_TruncateObjectData(o, 4) == TEE_SUCCESS);
  TEE_GetObjectInfo(o, &info);
  CHECK(17, info.dataSize == 4 && info.dataPosition == 15);
  /* Conflicts: meta access is exclusive; sharing must be allowed both ways. */
  CHECK(18, TEE_OpenPersistentObject(TEE_STORAGE_PRIVATE, id, sizeof id - 1, TEE_DATA_FLAG_ACCESS_READ,
                                     &o2) == TEE_ERROR_ACCESS_CONFLICT &&
                o2 == TEE_HANDLE_NULL);
  CHECK(19, TEE_RenamePersistentObject(o, id2, sizeof id2 - 1) == TEE_SUCCESS);
  TEE_CloseObject(o);
  CHECK(20, TEE_OpenPersistentObject(TEE_STORAGE_PRIVATE, id, sizeof id - 1, TEE_DATA_FLAG_ACCESS_READ, &o) ==
                TEE_ERROR_ITEM_NOT_FOUND);
  CHECK(21,
        TEE_OpenPersistentObject(TEE_STORAGE_PRIVATE, id2, sizeof id2 - 1,
                                 TEE_DATA_FLAG_ACCESS_READ | TEE_DATA_FLAG_SHARE_READ, &o) == TEE_SUCCESS);
  CHECK(22,
        TEE_OpenPersistentObject(TEE_STORAGE_PRIVATE_ALIAS_1, id2, sizeof id2 - 1,
                                 TEE_DATA_FLAG_ACCESS_READ | TEE_DATA_FLAG_SHARE_READ, &o2) == TEE_SUCCESS);
  TEE_CloseObject(o2);
  CHECK(23, TEE_OpenPersistentObject(TEE_STORAGE_PRIVATE, id2, sizeof id2 - 1, TEE_DATA_FLAG_ACCESS_WRITE,
                                     &o2) == TEE_ERROR_ACCESS_CONFLICT);
  CHECK(24,
        TEE_ReadObjectData(o, buf, sizeof buf, &n) == TEE_SUCCESS && n == 4 && memcmp(buf, "ab23", 4) == 0);
  TEE_CloseObject(o);
  /* The enumerator sees the object under its new identifier. */
  CHECK(25, TEE_AllocatePersistentObjectEnumerator(&e) == TEE_SUCCESS);
  CHECK(26, TEE_StartPersistentObjectEnumerator(e, TEE_STORAGE_PRIVATE) == TEE_SUCCESS);
  for (;;) {
    len = sizeof eid;
    r = TEE_GetNextPersistentObject(e, &info, eid, &len);
    if (r != TEE_SUCCESS) break;
    if (len == sizeof id2 - 1 && memcmp(eid, id2, len) == 0) ++found;
  }
  CHECK(27, r == TEE_ERROR_ITEM_NOT_FOUND && found == 1);
  TEE_FreePersistentObjectEnumerator(e);
  /* Delete. */
  CHECK(28, TEE_OpenPersistentObject(TEE_STORAGE_PRIVATE, id2, sizeof id2 - 1,
                                     TEE_DATA_FLAG_ACCESS_WRITE_META, &o) == TEE_SUCCESS);
  TEE_CloseAndDeletePersistentObject(o);
  CHECK(29, TEE_OpenPersistentObject(TEE_STORAGE_PRIVATE, id2, sizeof id2 - 1, TEE_DATA_FLAG_ACCESS_READ,
                                     &o) == TEE_ERROR_ITEM_NOT_FOUND);
  return 0;
}

/* A second handle (or a creation) beside a first one on "gp-conflict". */
static TEE_Result conflict(uint32_t pt, TEE_Param params[4]) {
  static const char id[] = "gp-conflict";
  TEE_ObjectHandle first = TEE_HANDLE_NULL, second = TEE_HANDLE_NULL, o = TEE_HANDLE_NULL;
  TEE_Result r;
  if (pt != PT(VALUE_INPUT, VALUE_INPUT, VALUE_OUTPUT, NONE)) return TEE_ERROR_BAD_PARAMETERS;
  r = TEE_CreatePersistentObject(TEE_STORAGE_PRIVATE, id, sizeof id - 1, TEE_DATA_FLAG_OVERWRITE,
                                 TEE_HANDLE_NULL, "conflict", 8, &o);
  if (r != TEE_SUCCESS) return r;
  TEE_CloseObject(o);
  params[2].value.a =
      TEE_OpenPersistentObject(TEE_STORAGE_PRIVATE, id, sizeof id - 1, params[0].value.a, &first);
  if (params[1].value.a == 0)
    params[2].value.b =
        TEE_OpenPersistentObject(TEE_STORAGE_PRIVATE, id, sizeof id - 1, params[0].value.b, &second);
  else
    params[2].value.b = TEE_CreatePersistentObject(TEE_STORAGE_PRIVATE, id, sizeof id - 1,
                                                   params[0].value.b | TEE_DATA_FLAG_OVERWRITE,
                                                   TEE_HANDLE_NULL, "replaced", 8, &second);
  TEE_CloseObject(second);
  TEE_CloseObject(first);
  r = TEE_OpenPersistentObject(TEE_STORAGE_PRIVATE, id, sizeof id - 1, TEE_DATA_FLAG_ACCESS_WRITE_META, &o);
  if (r != TEE_SUCCESS) return r;
  return TEE_CloseAndDeletePersistentObject1(o);
}

static TEE_Result seek(uint32_t pt, TEE_Param params[4]) {
  static const char id[] = "gp-seek";
  TEE_ObjectHandle o = TEE_HANDLE_NULL;
  TEE_ObjectInfo info;
  TEE_Result r;
  if (pt != PT(VALUE_INPUT, VALUE_OUTPUT, NONE, NONE)) return TEE_ERROR_BAD_PARAMETERS;
  r = TEE_CreatePersistentObject(TEE_STORAGE_PRIVATE, id, sizeof id - 1, RW_META | TEE_DATA_FLAG_OVERWRITE,
                                 TEE_HANDLE_NULL, "0123456789", 10, &o);
  if (r != TEE_SUCCESS) return r;
  r = TEE_SeekObjectData(o, 2, TEE_DATA_SEEK_SET);
  if (r == TEE_SUCCESS) {
    params[1].value.a = TEE_SeekObjectData(o, (int32_t)params[0].value.a, (TEE_Whence)params[0].value.b);
    TEE_GetObjectInfo(o, &info);
    params[1].value.b = info.dataPosition;
  }
  TEE_CloseAndDeletePersistentObject(o);
  return r;
}

static TEE_Result device_info(uint32_t pt, TEE_Param params[4]) {
  uint8_t id[64];
  uint32_t len = sizeof id;
  if (pt != PT(MEMREF_OUTPUT, VALUE_OUTPUT, NONE, NONE)) return TEE_ERROR_BAD_PARAMETERS;
  params[1].value.a = (uint32_t)gp_test_device_info(id, &len);
  params[1].value.b = len;
  if (params[1].value.a != 0) len = 0;
  if (len > sizeof id) len = sizeof id;
  if (params[0].memref.size < len) return TEE_ERROR_SHORT_BUFFER;
  memcpy(params[0].memref.buffer, id, len);
  params[0].memref.size = len;
  return TEE_SUCCESS;
}

/* Requests on another TA's file: the names are copied out of the shared
 * buffer once and must both end within it. */
static TEE_Result intrude(uint32_t pt, TEE_Param params[4]) {
  char names[512];
  int32_t results[GP_INTRUDE_COUNT];
  const char *end, *dir;
  uint32_t n;
  if (pt != PT(MEMREF_INPUT, MEMREF_OUTPUT, NONE, NONE)) return TEE_ERROR_BAD_PARAMETERS;
  n = params[0].memref.size;
  if (n > sizeof names || params[1].memref.size < sizeof results) return TEE_ERROR_BAD_PARAMETERS;
  memcpy(names, params[0].memref.buffer, n);
  end = memchr(names, 0, n);
  if (end == NULL) return TEE_ERROR_BAD_PARAMETERS;
  dir = end + 1;
  if (memchr(dir, 0, n - (uint32_t)(dir - names)) == NULL) return TEE_ERROR_BAD_PARAMETERS;
  gp_test_intrude(names, dir, results);
  memcpy(params[1].memref.buffer, results, sizeof results);
  params[1].memref.size = sizeof results;
  return TEE_SUCCESS;
}

/* ---- dispatch ------------------------------------------------------------- */

static TEE_Result sequence(uint32_t pt, TEE_Param params[4], uint32_t (*run)(void)) {
  if (pt != PT(VALUE_OUTPUT, NONE, NONE, NONE)) return TEE_ERROR_BAD_PARAMETERS;
  params[0].value.a = run();
  return TEE_SUCCESS;
}

static TEE_Result time_cmd(uint32_t pt, TEE_Param params[4], int ree) {
  TEE_Time t;
  if (pt != PT(VALUE_OUTPUT, NONE, NONE, NONE)) return TEE_ERROR_BAD_PARAMETERS;
  if (ree)
    TEE_GetREETime(&t);
  else
    TEE_GetSystemTime(&t);
  params[0].value.a = t.seconds;
  params[0].value.b = t.millis;
  return TEE_SUCCESS;
}

TEE_Result TA_InvokeCommandEntryPoint(void *sessionContext, uint32_t commandID, uint32_t pt,
                                      TEE_Param params[4]) {
  TEE_Time t;
  (void)sessionContext;
  switch (commandID) {
    case GP_CMD_MEMORY:
      return sequence(pt, params, memory_checks);
    case GP_CMD_ACCESS_RIGHTS:
      return access_rights(pt, params);
    case GP_CMD_SYSTEM_TIME:
      return time_cmd(pt, params, 0);
    case GP_CMD_REE_TIME:
      return time_cmd(pt, params, 1);
    case GP_CMD_GET_TA_TIME:
      if (pt != PT(VALUE_OUTPUT, VALUE_OUTPUT, NONE, NONE)) return TEE_ERROR_BAD_PARAMETERS;
      params[0].value.a = TEE_GetTAPersistentTime(&t);
      params[0].value.b = 0;
      params[1].value.a = t.seconds;
      params[1].value.b = t.millis;
      return TEE_SUCCESS;
    case GP_CMD_SET_TA_TIME:
      if (pt != PT(VALUE_INPUT, NONE, NONE, NONE)) return TEE_ERROR_BAD_PARAMETERS;
      t.seconds = params[0].value.a;
      t.millis = params[0].value.b;
      return TEE_SetTAPersistentTime(&t);
    case GP_CMD_WAIT:
      return wait_cmd(pt, params, 0);
    case GP_CMD_WAIT_CANCELLED:
      return wait_cmd(pt, params, 1);
    case GP_CMD_APP_ID:
      return uuid_property(pt, params, "gpd.ta.appID");
    case GP_CMD_DEVICE_ID:
      return uuid_property(pt, params, "gpd.tee.deviceID");
    case GP_CMD_PANIC:
      if (pt != PT(VALUE_INPUT, NONE, NONE, NONE)) return TEE_ERROR_BAD_PARAMETERS;
      TEE_Panic(params[0].value.a);
    case GP_CMD_TRANSIENT:
      return sequence(pt, params, transient_checks);
    case GP_CMD_GENERATE:
      return generate(pt, params);
    case GP_CMD_STORE:
      return store(pt, params);
    case GP_CMD_LOAD:
      return load(pt, params);
    case GP_CMD_REMOVE:
      return remove_object(pt, params);
    case GP_CMD_COUNT:
      return count_objects(pt, params);
    case GP_CMD_STORAGE:
      return sequence(pt, params, storage_checks);
    case GP_CMD_CONFLICT:
      return conflict(pt, params);
    case GP_CMD_SEEK:
      return seek(pt, params);
    case GP_CMD_DEVICE_INFO:
      return device_info(pt, params);
    case GP_CMD_INTRUDE:
      return intrude(pt, params);
    default:
      return TEE_ERROR_NOT_SUPPORTED;
  }
}
