// libqVcrypto: digests, AES ciphers, RSA private-key decryption and random
// numbers of the platform (the qv_pf_cp_* calls).
//
// A context is opened for one class and one algorithm and serves only the
// calls of that class. Every call returns 0 on success and a negative
// QV_PF_CP_ERR_* code otherwise; a call on a context of the wrong class, a
// call out of order (update before start) and a bad length are refused
// without touching the output. Closing a context wipes every key and
// intermediate value it held.
//
// A context belongs to one thread at a time; different contexts may be used
// by different threads at once.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum {
  // Classes.
  QV_PF_CP_CLASS_DIGEST = 1,
  QV_PF_CP_CLASS_CIPHER = 2,
  QV_PF_CP_CLASS_ASYM = 5,

  // Class 1 algorithms, with their digest lengths.
  QV_PF_CP_MD5 = 0x1000,     // 16 bytes
  QV_PF_CP_SHA1 = 0x1001,    // 20 bytes
  QV_PF_CP_SHA224 = 0x1002,  // 28 bytes
  QV_PF_CP_SHA256 = 0x1003,  // 32 bytes
  QV_PF_CP_SHA384 = 0x1004,  // 48 bytes
  QV_PF_CP_SHA512 = 0x1005,  // 64 bytes

  // Class 2 algorithms: AES with 16, 24 or 32-byte keys, no padding.
  QV_PF_CP_AES_ECB = 0x2000,
  QV_PF_CP_AES_CBC = 0x2001,
  QV_PF_CP_AES_CTR = 0x2002,  // 128-bit big-endian counter

  // Class 5 algorithms.
  QV_PF_CP_RSA_CRT = 0x5001,  // RSA-1024 private key given by its CRT parts

  // Cipher directions.
  QV_PF_CP_DECRYPT = 0,
  QV_PF_CP_ENCRYPT = 1,

  QV_PF_CP_AES_BLOCK = 16,
  QV_PF_CP_MD_MAX = 64,  // the longest digest

  // RSA-1024 sizes of qv_pf_cp_ac_rsadec_*_crt.
  QV_PF_CP_RSA_MODULUS_LEN = 128,
  QV_PF_CP_RSA_EXPONENT_LEN = 3,  // big-endian public exponent, e.g. 01 00 01
  QV_PF_CP_RSA_PART_LEN = 64,     // p, q, dp, dq, qinv, each big-endian
};

// Error codes (all negative).
enum {
  QV_PF_CP_OK = 0,
  QV_PF_CP_ERR_STATE = -1,           // call out of order (no start, no key)
  QV_PF_CP_ERR_FAILED = -5,          // the operation failed (bad ciphertext, random source)
  QV_PF_CP_ERR_CONTEXT = -9,         // no context, or one of another class
  QV_PF_CP_ERR_NO_MEMORY = -12,      //
  QV_PF_CP_ERR_PARAM = -22,          // bad length, direction, pointer or key
  QV_PF_CP_ERR_NOT_SUPPORTED = -95,  // unknown class or algorithm
  QV_PF_CP_ERR_SHORT_BUFFER = -105,  // output capacity too small
};

// One open context of any class.
typedef struct qv_pf_cp_context qv_pf_cp_context;

// Opens a context of `cls` for `alg` into *ctx (set to NULL on failure).
int qv_pf_cp_open(qv_pf_cp_context **ctx, uint32_t cls, uint32_t alg);

// Wipes and frees the context. NULL is refused with QV_PF_CP_ERR_CONTEXT.
int qv_pf_cp_close(qv_pf_cp_context *ctx);

// ---- Class 1: digests ----

// Starts (or restarts) a digest, dropping any data fed before.
int qv_pf_cp_md_start(qv_pf_cp_context *ctx);

// Feeds `len` bytes (NULL is allowed when len is 0). Repeatable.
int qv_pf_cp_md_update(qv_pf_cp_context *ctx, const void *data, uint32_t len);

// Writes the digest to `out`. *len is the capacity on entry and the digest
// length on return. A capacity below the digest length fails with
// QV_PF_CP_ERR_SHORT_BUFFER and keeps the digest open (a retry may follow);
// success ends it, and the next digest needs qv_pf_cp_md_start.
int qv_pf_cp_md_finish(qv_pf_cp_context *ctx, void *out, uint32_t *len);

// ---- Class 2: AES ----

// Where the key stream of a CTR operation begins and how many bytes follow.
typedef struct qv_pf_cp_sc_params {
  uint32_t offset;  // byte offset into the first counter block, 0..15
  uint32_t length;  // bytes that follow (informative; not enforced)
} qv_pf_cp_sc_params;

// Starts a cipher operation with a key of 16, 24 or 32 bytes and direction
// QV_PF_CP_ENCRYPT or QV_PF_CP_DECRYPT. ECB takes no IV (NULL, 0); CBC takes
// the 16-byte IV; CTR takes the 16-byte initial counter block (the same as
// qv_pf_cp_sc_start_params with offset 0). CTR is its own inverse, so the
// direction only has to be valid there.
int qv_pf_cp_sc_start(qv_pf_cp_context *ctx, const void *key, uint32_t key_len, const void *iv,
                      uint32_t iv_len, uint32_t dir);

// Starts a CTR operation whose key stream begins `params->offset` bytes into
// the key block of `ctr` (16 bytes, ctr_len 16): the first byte processed is
// combined with byte `offset` of AES(ctr), and the counter then rises by one
// for every further 16 bytes. Only for QV_PF_CP_AES_CTR.
int qv_pf_cp_sc_start_params(qv_pf_cp_context *ctx, const void *key, uint32_t key_len, const void *ctr,
                             uint32_t ctr_len, uint32_t dir, const qv_pf_cp_sc_params *params);

// Processes `len` bytes into `out`, continuing the chain (CBC) or the key
// stream (CTR) of the operation. ECB and CBC need whole 16-byte blocks; CTR
// takes any length. *out_len is the capacity on entry (at least len) and
// the number of bytes written on return. `in` and `out` may be the same
// buffer (not partly overlapping ones).
int qv_pf_cp_sc_update(qv_pf_cp_context *ctx, const void *in, uint32_t len, void *out, uint32_t *out_len);

// As qv_pf_cp_sc_update for the last or only data (len may be 0), then ends
// the operation and wipes its key; the next one needs a start call.
int qv_pf_cp_sc_finish(qv_pf_cp_context *ctx, const void *in, uint32_t len, void *out, uint32_t *out_len);

// ---- Class 5: RSA-1024 private-key decryption ----
//
// Both calls take the key as the modulus n (128 bytes), the public exponent
// e (3 bytes) and the CRT parts p, q, dp, dq and qinv (64 bytes each), all
// big-endian. The parts must belong together (p * q = n, and dp, dq and qinv
// the values that p, q and e give); a key whose parts disagree is refused
// with QV_PF_CP_ERR_PARAM. The input is one 128-byte block below n. The key
// lives only for the call and is wiped before it returns.

// Raw decryption: out receives the 128-byte value input^d mod n.
// `opt` must be empty (NULL, 0). *out_len: capacity (>= 128) in, 128 out.
int qv_pf_cp_ac_rsadec_crt(qv_pf_cp_context *ctx, const uint8_t *n, const uint8_t *e, const uint8_t *p,
                           const uint8_t *q, const uint8_t *dp, const uint8_t *dq, const uint8_t *qinv,
                           const void *opt, uint32_t opt_len, const void *in, uint32_t in_len, void *out,
                           uint32_t *out_len);

// Key unwrap: RSAES-OAEP with SHA-256 (MGF1-SHA-256) and the label `opt`
// (empty: NULL, 0). out receives the message (at most 62 bytes); *out_len:
// capacity in, message length out. A block that does not decode fails with
// QV_PF_CP_ERR_FAILED and leaves out untouched.
int qv_pf_cp_ac_rsadec_oaep_sha256_crt(qv_pf_cp_context *ctx, const uint8_t *n, const uint8_t *e,
                                       const uint8_t *p, const uint8_t *q, const uint8_t *dp,
                                       const uint8_t *dq, const uint8_t *qinv, const void *opt,
                                       uint32_t opt_len, const void *in, uint32_t in_len, void *out,
                                       uint32_t *out_len);

// ---- Random numbers ----

// Fills `len` bytes from the operating system's random source. When the
// source fails, the buffer is zeroed and QV_PF_CP_ERR_FAILED returned.
int qv_pf_cp_rd_random(void *buf, uint32_t len);

#ifdef __cplusplus
}  // extern "C"
#endif
