/* The platform's TEE calls (liboptee), linked into every TA. Valid C and
 * C++.
 *
 * Each call answers a result code of utee_types.h. Lengths written back are
 * 64-bit; handles are utee_handle values, never 0 for a live object. A
 * handle that the calls did not hand out, or that was closed, ends the TA
 * (utee_panic with UTEE_ERROR_BAD_PARAMETERS): handles are the caller's
 * own, so a stray one is a programming error.
 *
 * Objects and their attributes (utee_cryp_obj_*) follow the object types of
 * utee_types.h with their key-size rules; persistent objects, their data
 * streams and enumerators (utee_storage_*) live in the TA's own object store
 * (utee_backend.h). The cryptographic calls (utee_cryp_state_* to
 * utee_cryp_random_number_generate) work on the same objects. */
#ifndef UTEE_SYSCALLS_H
#define UTEE_SYSCALLS_H

#include <stddef.h>
#include <stdint.h>

#include "utee_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- time, waiting, ending the TA, memory -------------------------------- */

/* category UTEE_TIME_SYSTEM: time since the TA started (the platform's
 * monotonic, possibly scaled clock); UTEE_TIME_REE: the normal world's wall
 * clock; UTEE_TIME_TA_PERSISTENT: the TA's own time, UTEE_ERROR_TIME_NOT_SET
 * until it is set, UTEE_ERROR_TIME_NEEDS_RESET when the REE clock went back
 * since, UTEE_ERROR_OVERFLOW (time holds the seconds truncated to 32 bits)
 * when the seconds passed 2^32 - 1. */
uint32_t utee_get_time(uint32_t category, struct utee_time *time);
/* Sets the TA's persistent time (kept in its object store). */
uint32_t utee_set_ta_time(const struct utee_time *time);
/* Sleeps `milliseconds` on the platform clock; UTEE_ERROR_CANCEL when a
 * cancellation was requested before or during the wait. */
uint32_t utee_wait(uint32_t milliseconds);
/* Requests cancellation of the TA's current (or next) wait: the wait
 * answers UTEE_ERROR_CANCEL and the request is used up. Any thread may ask. */
void utee_request_cancellation(void);
/* Ends the TA: a log line "TA panic 0x%x", then the task's crash path.
 * Never returns. */
__attribute__((noreturn)) void utee_panic(uint32_t code);
/* 0 when [buffer, buffer + size) is mapped in the task with the rights
 * that `flags` asks for (UTEE_MEMORY_ACCESS_READ, _WRITE; _ANY_OWNER is
 * accepted and not examined), UTEE_ERROR_ACCESS_DENIED otherwise. A size
 * of 0 is accepted. */
uint32_t utee_check_access_rights(uint32_t flags, const void *buffer, size_t size);
/* Compares in time that depends only on n; 0 when equal. */
int consttime_memcmp(const void *b1, const void *b2, size_t n);

/* ---- objects and attributes -------------------------------------------- */

uint32_t utee_cryp_obj_get_info(utee_handle obj, struct utee_object_info *info);
/* usage &= objectUsage. */
uint32_t utee_cryp_obj_restrict_usage(utee_handle obj, uint32_t usage);
/* Copies attribute `id` into buffer; *size carries the capacity in and the
 * attribute's length out (UTEE_ERROR_SHORT_BUFFER with the length needed).
 * A value attribute comes back as 8 bytes, a then b. UTEE_ERROR_ITEM_NOT_FOUND
 * when the object has no such attribute; UTEE_ERROR_ACCESS_DENIED for a
 * protected attribute of an object without UTEE_USAGE_EXTRACTABLE;
 * UTEE_ERROR_BAD_STATE before the object is initialized. */
uint32_t utee_cryp_obj_get_attr(utee_handle obj, uint32_t id, void *buffer, uint64_t *size);
uint32_t utee_cryp_obj_close(utee_handle obj);
/* A transient object of `type` for keys up to max_size bits:
 * UTEE_ERROR_NOT_SUPPORTED for an unknown type or a size the type does not
 * allow. */
uint32_t utee_cryp_obj_alloc(uint32_t type, uint32_t max_size, utee_handle *obj);
uint32_t utee_cryp_obj_reset(utee_handle obj);
/* Sets the attributes of an uninitialized transient object.
 * UTEE_ERROR_BAD_PARAMETERS for a value the type does not accept (a key
 * size it does not allow, larger than the object's maximum);
 * UTEE_ERROR_BAD_STATE for a missing, unknown or repeated attribute or an
 * initialized object. */
uint32_t utee_cryp_obj_populate(utee_handle obj, const struct utee_attribute *attrs, uint32_t count);
/* Copies src's attributes into the uninitialized transient dst (the same
 * type, or dst the public type of src's key pair). */
uint32_t utee_cryp_obj_copy(utee_handle dst, utee_handle src);
/* Generates a key of key_size bits into an uninitialized transient object.
 * UTEE_ERROR_BAD_PARAMETERS for a size the type does not allow or above the
 * object's maximum, and for missing or bad domain parameters. */
uint32_t utee_cryp_obj_generate_key(utee_handle obj, uint32_t key_size, const struct utee_attribute *params,
                                    uint32_t count);

/* ---- persistent objects ------------------------------------------------ */

uint32_t utee_storage_obj_open(uint32_t storage_id, const void *id, size_t id_len, uint32_t flags,
                               utee_handle *obj);
/* attr_obj: 0 for a pure data object, or an initialized object whose type,
 * key size, usage and attributes the new object takes. */
uint32_t utee_storage_obj_create(uint32_t storage_id, const void *id, size_t id_len, uint32_t flags,
                                 utee_handle attr_obj, const void *data, size_t len, utee_handle *obj);
/* Closes the handle and deletes the object (needs UTEE_DATA_FLAG_ACCESS_WRITE_META). */
uint32_t utee_storage_obj_del(utee_handle obj);
uint32_t utee_storage_obj_rename(utee_handle obj, const void *new_id, size_t new_id_len);
uint32_t utee_storage_alloc_enum(utee_handle *e);
uint32_t utee_storage_free_enum(utee_handle e);
uint32_t utee_storage_reset_enum(utee_handle e);
uint32_t utee_storage_start_enum(utee_handle e, uint32_t storage_id);
/* *id_len carries the capacity of id in and the identifier's length out. */
uint32_t utee_storage_next_enum(utee_handle e, struct utee_object_info *info, void *id, uint64_t *id_len);
uint32_t utee_storage_obj_read(utee_handle obj, void *buffer, size_t size, uint64_t *count);
uint32_t utee_storage_obj_write(utee_handle obj, const void *buffer, size_t size);
uint32_t utee_storage_obj_trunc(utee_handle obj, size_t size);
uint32_t utee_storage_obj_seek(utee_handle obj, int32_t offset, uint32_t whence);

/* ---- cryptographic states ---------------------------------------------- */

/* A state for `algorithm` in `mode` that refers to the key objects key1
 * and key2 (0: none): later inits use their contents at that time.
 * Freeing the state closes key1 and key2. */
uint32_t utee_cryp_state_alloc(uint32_t algorithm, uint32_t mode, utee_handle key1, utee_handle key2,
                               utee_handle *state);
uint32_t utee_cryp_state_copy(utee_handle dst, utee_handle src);
uint32_t utee_cryp_state_free(utee_handle state);
uint32_t utee_hash_init(utee_handle state, const void *iv, size_t iv_len);
uint32_t utee_hash_update(utee_handle state, const void *chunk, size_t len);
uint32_t utee_hash_final(utee_handle state, const void *chunk, size_t len, void *hash, uint64_t *hash_len);
uint32_t utee_cipher_init(utee_handle state, const void *iv, size_t iv_len);
uint32_t utee_cipher_update(utee_handle state, const void *src, size_t len, void *dst, uint64_t *dst_len);
uint32_t utee_cipher_final(utee_handle state, const void *src, size_t len, void *dst, uint64_t *dst_len);
uint32_t utee_authenc_init(utee_handle state, const void *nonce, size_t nonce_len, size_t tag_len,
                           size_t aad_len, size_t payload_len);
uint32_t utee_authenc_update_aad(utee_handle state, const void *aad, size_t len);
uint32_t utee_authenc_update_payload(utee_handle state, const void *src, size_t len, void *dst,
                                     uint64_t *dst_len);
uint32_t utee_authenc_enc_final(utee_handle state, const void *src, size_t len, void *dst, uint64_t *dst_len,
                                void *tag, uint64_t *tag_len);
uint32_t utee_authenc_dec_final(utee_handle state, const void *src, size_t len, void *dst, uint64_t *dst_len,
                                const void *tag, size_t tag_len);
uint32_t utee_asymm_operate(utee_handle state, const struct utee_attribute *params, uint32_t count,
                            const void *src, size_t len, void *dst, uint64_t *dst_len);
uint32_t utee_asymm_verify(utee_handle state, const struct utee_attribute *params, uint32_t count,
                           const void *digest, size_t digest_len, const void *sig, size_t sig_len);
uint32_t utee_cryp_derive_key(utee_handle state, const struct utee_attribute *params, uint32_t count,
                              utee_handle derived);
uint32_t utee_cryp_random_number_generate(void *buffer, size_t len);

#ifdef __cplusplus
}
#endif

#endif /* UTEE_SYSCALLS_H */
