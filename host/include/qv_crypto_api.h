// The platform's crypto_* calls: hash, MAC and cipher contexts named by
// GlobalPlatform algorithm identifiers, and random numbers.
//
// Every call except the free calls returns 0 on success and a negative
// CRYPTO_ERR_* code otherwise. Each kind of context has its own handle type.
// A call out of order (update before init) or with a bad length is refused
// without touching the output. Freeing a context wipes its keys.
//
// Note the cipher modes: CRYPTO_MODE_ENCRYPT is 0 and CRYPTO_MODE_DECRYPT 1,
// the opposite of the qv_pf_cp_* directions.
//
// A context belongs to one thread at a time.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum {
  // Hash algorithms.
  CRYPTO_ALG_MD5 = 0x50000001,
  CRYPTO_ALG_SHA1 = 0x50000002,
  CRYPTO_ALG_SHA224 = 0x50000003,
  CRYPTO_ALG_SHA256 = 0x50000004,
  CRYPTO_ALG_SHA384 = 0x50000005,
  CRYPTO_ALG_SHA512 = 0x50000006,

  // MAC algorithms.
  CRYPTO_ALG_HMAC_MD5 = 0x30000001,
  CRYPTO_ALG_HMAC_SHA1 = 0x30000002,
  CRYPTO_ALG_HMAC_SHA224 = 0x30000003,
  CRYPTO_ALG_HMAC_SHA256 = 0x30000004,
  CRYPTO_ALG_HMAC_SHA384 = 0x30000005,
  CRYPTO_ALG_HMAC_SHA512 = 0x30000006,

  // Cipher algorithms: AES without padding, keys of 16, 24 or 32 bytes.
  CRYPTO_ALG_AES_ECB_NOPAD = 0x10000010,
  CRYPTO_ALG_AES_CBC_NOPAD = 0x10000110,

  // Cipher modes.
  CRYPTO_MODE_ENCRYPT = 0,
  CRYPTO_MODE_DECRYPT = 1,
};

// Error codes (all negative).
enum {
  CRYPTO_OK = 0,
  CRYPTO_ERR_STATE = -1,           // call out of order (no init)
  CRYPTO_ERR_FAILED = -5,          // the operation failed (random source)
  CRYPTO_ERR_CONTEXT = -9,         // no context
  CRYPTO_ERR_NO_MEMORY = -12,      //
  CRYPTO_ERR_PARAM = -22,          // bad length, mode, pointer or key
  CRYPTO_ERR_NOT_SUPPORTED = -95,  // unknown algorithm
  CRYPTO_ERR_SHORT_BUFFER = -105,  // output too small
};

typedef struct crypto_hash_ctx crypto_hash_ctx;
typedef struct crypto_mac_ctx crypto_mac_ctx;
typedef struct crypto_cipher_ctx crypto_cipher_ctx;

// ---- Hash ----

// Allocates a hash context for `algo` into *ctx (NULL on failure).
int crypto_hash_alloc_ctx(crypto_hash_ctx **ctx, uint32_t algo);
// Starts (or restarts) a hash.
int crypto_hash_init(crypto_hash_ctx *ctx);
// Feeds `len` bytes (NULL is allowed when len is 0). Repeatable.
int crypto_hash_update(crypto_hash_ctx *ctx, const void *data, size_t len);
// Writes the digest; `len` must be at least the digest length, of which
// exactly the digest length is written. Ends the hash (next: init).
int crypto_hash_final(crypto_hash_ctx *ctx, void *digest, size_t len);
// Wipes and frees; NULL is ignored.
void crypto_hash_free_ctx(crypto_hash_ctx *ctx);

// ---- MAC ----

// Allocates a MAC context for `algo` into *ctx (NULL on failure).
int crypto_mac_alloc_ctx(crypto_mac_ctx **ctx, uint32_t algo);
// Starts (or restarts) a MAC with a key of at least one byte.
int crypto_mac_init(crypto_mac_ctx *ctx, const void *key, size_t key_len);
// Feeds `len` bytes (NULL is allowed when len is 0). Repeatable.
int crypto_mac_update(crypto_mac_ctx *ctx, const void *data, size_t len);
// Writes the MAC; `len` must be at least the MAC length, of which exactly
// the MAC length is written. Ends the MAC and wipes its key (next: init).
int crypto_mac_final(crypto_mac_ctx *ctx, void *mac, size_t len);
// Wipes and frees; NULL is ignored.
void crypto_mac_free_ctx(crypto_mac_ctx *ctx);

// ---- Cipher ----

// Allocates a cipher context for `algo` into *ctx (NULL on failure).
int crypto_cipher_alloc_ctx(crypto_cipher_ctx **ctx, uint32_t algo);
// Starts a cipher operation in `mode` with key1 (16, 24 or 32 bytes). key2
// must be empty (NULL, 0). ECB takes no IV (NULL, 0); CBC takes a 16-byte IV.
int crypto_cipher_init(crypto_cipher_ctx *ctx, uint32_t mode, const void *key1, size_t key1_len,
                       const void *key2, size_t key2_len, const void *iv, size_t iv_len);
// Processes `len` bytes (whole 16-byte blocks) into `out`, which may be the
// same buffer as `in`. `mode` must be the one given to init. The CBC chain
// runs on across calls; `last_block` (0 or 1) does not change the result.
int crypto_cipher_update(crypto_cipher_ctx *ctx, uint32_t mode, int last_block, const void *in, size_t len,
                         void *out);
// Ends the operation and wipes its key (next: init).
int crypto_cipher_final(crypto_cipher_ctx *ctx);
// Wipes and frees; NULL is ignored.
void crypto_cipher_free_ctx(crypto_cipher_ctx *ctx);

// ---- Random numbers ----

// Fills `len` bytes from the operating system's random source. When the
// source fails, the buffer is zeroed and CRYPTO_ERR_FAILED returned.
int crypto_rng_read(void *buf, size_t len);

#ifdef __cplusplus
}  // extern "C"
#endif
