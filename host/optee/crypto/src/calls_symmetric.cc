// utee_cryp_state_*, utee_hash_*, utee_cipher_* and utee_authenc_*: states
// of digests, MACs, ciphers and authenticated encryption.
#include <utee_syscalls.h>

#include "optee_crypto/key_objects.h"
#include "state.h"

using namespace optee_crypto;

namespace {

// The init calls read the key through this each time they run. The state itself keeps just the
// handle, so the key object has to stay open as long as the state is used.
uint32_t secret_of(utee_handle key, Secret *out) {
  return read_attribute(key, UTEE_ATTR_SECRET_VALUE, out);
}

// Writes a 64-bit length back into size_t arithmetic.
size_t room_of(const uint64_t *len) {
  // The length is both capacity in and size out, so a call cannot go on without it.
  if (!len) utee_panic(UTEE_ERROR_BAD_PARAMETERS);
  // Matters where size_t has 32 bits: a length of 2^32 + 16 becomes SIZE_MAX there, where a plain
  // cast would turn it into 16.
  return *len > SIZE_MAX ? SIZE_MAX : size_t(*len);
}

}  // namespace

// Builds a state for one algorithm and mode, both fixed from then on. A digest needs no key, so
// its engine is made here; MAC, cipher and authenticated encryption engines wait for their init
// call, which reads the key. *state is written only on success.
extern "C" uint32_t utee_cryp_state_alloc(uint32_t algorithm, uint32_t mode, utee_handle key1,
                                          utee_handle key2, utee_handle *state) {
  if (!state) utee_panic(UTEE_ERROR_BAD_PARAMETERS);
  auto alg = find_algorithm(algorithm);
  if (!alg || !mode_allowed(*alg, mode)) return UTEE_ERROR_NOT_SUPPORTED;
  auto s = std::make_unique<Crypto_state>();
  s->alg = *alg;
  s->mode = mode;
  s->key1 = key1;
  s->key2 = key2;
  if (alg->kind == Alg_kind::digest) {
    s->digest = Digest::create(alg->digest);
    if (!s->digest) return UTEE_ERROR_NOT_SUPPORTED;
  }
  *state = add_state(std::move(s));
  return UTEE_SUCCESS;
}

// Copies the progress of an operation, not its keys: dst keeps its own key handles, which a later
// init on it will read. Both states must have been allocated for the same algorithm and mode.
extern "C" uint32_t utee_cryp_state_copy(utee_handle dst, utee_handle src) {
  Crypto_state &d = state_of(dst);
  Crypto_state &s = state_of(src);
  if (d.alg.id != s.alg.id || d.mode != s.mode) return UTEE_ERROR_BAD_PARAMETERS;
  if (&d == &s) return UTEE_SUCCESS;
  // An engine that src lacks is cleared in dst too, so a copy of a state that was not initialised
  // is not initialised either.
  d.digest = s.digest ? s.digest->clone() : nullptr;
  d.mac = s.mac ? s.mac->clone() : nullptr;
  d.cipher = s.cipher ? s.cipher->clone() : nullptr;
  d.authenc = s.authenc ? s.authenc->clone() : nullptr;
  // clone() can give null, as Md_digest does when mbedTLS cannot copy the context. Comparing with
  // the source tells that failure from an engine that was absent to begin with.
  if ((s.digest && !d.digest) || (s.mac && !d.mac) || (s.cipher && !d.cipher) || (s.authenc && !d.authenc))
    return UTEE_ERROR_OUT_OF_MEMORY;
  return UTEE_SUCCESS;
}

// Also closes the state's key objects, which the library above hands over
// to the state for good.
extern "C" uint32_t utee_cryp_state_free(utee_handle state) {
  auto s = remove_state(state);  // the engines wipe their keys as they go
  // s still owns the state after its removal from the table, so the handles can be read here. A
  // handle of 0 means there is no key to close.
  if (s->key1) (void)key_objects().close(s->key1);
  if (s->key2) (void)key_objects().close(s->key2);
  return UTEE_SUCCESS;
}

// Starts a message, dropping whatever was hashed before. A digest is just reset and takes no
// notice of the IV; a MAC gets a new engine with the key read afresh.
extern "C" uint32_t utee_hash_init(utee_handle state, const void *iv, size_t iv_len) {
  Crypto_state &s = state_of(state);
  check_buffer(iv, iv_len);
  if (s.alg.kind == Alg_kind::digest) {
    s.digest->reset();
    return UTEE_SUCCESS;
  }
  if (s.alg.kind != Alg_kind::mac) return UTEE_ERROR_BAD_STATE;
  Secret key;
  if (uint32_t r = secret_of(s.key1, &key); r != UTEE_SUCCESS) return r;
  s.mac = Mac::create(s.alg.mac);
  if (Status st = s.mac->init(key, bytes(iv, iv_len)); st != Status::ok) {
    // Without an engine, later update and final calls answer UTEE_ERROR_BAD_STATE instead of
    // running on one whose setup failed.
    s.mac.reset();
    return to_result(st);
  }
  return UTEE_SUCCESS;
}

extern "C" uint32_t utee_hash_update(utee_handle state, const void *chunk, size_t len) {
  Crypto_state &s = state_of(state);
  check_buffer(chunk, len);
  // A digest engine exists from allocation on, so a digest can be updated without an init call. A
  // MAC state has no engine until utee_hash_init succeeds.
  if (s.digest) {
    s.digest->update(bytes(chunk, len));
    return UTEE_SUCCESS;
  }
  if (!s.mac) return UTEE_ERROR_BAD_STATE;
  return to_result(s.mac->update(bytes(chunk, len)));
}

// The capacity is checked before the last chunk is taken, so that a short
// buffer leaves the state as it was.
extern "C" uint32_t utee_hash_final(utee_handle state, const void *chunk, size_t len, void *hash,
                                    uint64_t *hash_len) {
  Crypto_state &s = state_of(state);
  check_buffer(chunk, len);
  const size_t room = room_of(hash_len);
  const size_t need = s.digest ? s.digest->length() : s.mac ? s.mac->length() : 0;
  if (!s.digest && !s.mac) return UTEE_ERROR_BAD_STATE;
  // With SHA-256 and room for 20 bytes, the caller gets 32 in *hash_len and can repeat the call
  // with the same last chunk.
  if (room < need) {
    *hash_len = need;
    return UTEE_ERROR_SHORT_BUFFER;
  }
  // Tested after the capacity, so that a null hash with a length of 0 can be used to ask for the
  // size.
  if (!hash) utee_panic(UTEE_ERROR_BAD_PARAMETERS);
  if (s.digest) {
    s.digest->update(bytes(chunk, len));
    // finish() also resets the digest, so the state can take the next message straight away.
    s.digest->finish(static_cast<uint8_t *>(hash));
    *hash_len = need;
    return UTEE_SUCCESS;
  }
  if (Status st = s.mac->update(bytes(chunk, len)); st != Status::ok) return to_result(st);
  size_t out = room;
  Status st = s.mac->final(static_cast<uint8_t *>(hash), &out);
  *hash_len = out;
  // A finished MAC needs utee_hash_init before the next message, unlike a digest. After an error
  // the engine is kept.
  if (st == Status::ok) s.mac.reset();
  return to_result(st);
}

// Reads the key or keys and creates a new engine, replacing one left from an unfinished message.
// k2 stays empty except for XTS, the one mode that has a second key.
extern "C" uint32_t utee_cipher_init(utee_handle state, const void *iv, size_t iv_len) {
  Crypto_state &s = state_of(state);
  check_buffer(iv, iv_len);
  if (s.alg.kind != Alg_kind::cipher) return UTEE_ERROR_BAD_STATE;
  Secret k1, k2;
  if (uint32_t r = secret_of(s.key1, &k1); r != UTEE_SUCCESS) return r;
  if (cipher_needs_two_keys(s.alg.cipher))
    if (uint32_t r = secret_of(s.key2, &k2); r != UTEE_SUCCESS) return r;
  s.cipher = Cipher::create(s.alg.cipher);
  const Direction dir = s.mode == kModeEncrypt ? Direction::encrypt : Direction::decrypt;
  if (Status st = s.cipher->init(dir, k1, k2, bytes(iv, iv_len)); st != Status::ok) {
    s.cipher.reset();
    return to_result(st);
  }
  return UTEE_SUCCESS;
}

// Common body of update and final; last selects the engine call and whether the engine is dropped
// afterwards.
static uint32_t cipher_step(utee_handle state, const void *src, size_t len, void *dst, uint64_t *dst_len,
                            bool last) {
  Crypto_state &s = state_of(state);
  check_buffer(src, len);
  size_t room = room_of(dst_len);
  if (!s.cipher) return UTEE_ERROR_BAD_STATE;
  // dst is checked only if the output can fit. With less room the engine reports the size it needs
  // before it writes, so a null dst with length 0 works as a size query.
  if (room >= len) check_buffer(dst, len);
  auto *out = static_cast<uint8_t *>(dst);
  // room goes in as the capacity and comes back as the bytes written, or needed if the buffer is
  // short. It is handed to the caller whatever the status: 32 bytes of input with room for 16
  // return 32.
  Status st =
      last ? s.cipher->final(bytes(src, len), out, &room) : s.cipher->update(bytes(src, len), out, &room);
  *dst_len = room;
  // A successful final ends the message, and the next one needs utee_cipher_init. A failed one
  // keeps the engine, so a call with a short buffer can be repeated.
  if (st == Status::ok && last) s.cipher.reset();
  return to_result(st);
}

extern "C" uint32_t utee_cipher_update(utee_handle state, const void *src, size_t len, void *dst,
                                       uint64_t *dst_len) {
  return cipher_step(state, src, len, dst, dst_len, false);
}

extern "C" uint32_t utee_cipher_final(utee_handle state, const void *src, size_t len, void *dst,
                                      uint64_t *dst_len) {
  return cipher_step(state, src, len, dst, dst_len, true);
}

// Starts a message whose tag, AAD and payload lengths are declared in advance. An unsuitable tag
// length gives a different error from an unsuitable nonce length, and both are found before the
// key is read.
extern "C" uint32_t utee_authenc_init(utee_handle state, const void *nonce, size_t nonce_len, size_t tag_len,
                                      size_t aad_len, size_t payload_len) {
  Crypto_state &s = state_of(state);
  check_buffer(nonce, nonce_len);
  if (s.alg.kind != Alg_kind::authenc) return UTEE_ERROR_BAD_STATE;
  if (!authenc_tag_length_ok(s.alg.authenc, tag_len)) return UTEE_ERROR_NOT_SUPPORTED;
  if (!authenc_nonce_length_ok(s.alg.authenc, nonce_len)) return UTEE_ERROR_BAD_PARAMETERS;
  Secret key;
  if (uint32_t r = secret_of(s.key1, &key); r != UTEE_SUCCESS) return r;
  if (!s.authenc) s.authenc = Authenc::create(s.alg.authenc);  // a new message reuses the engine
  const Direction dir = s.mode == kModeEncrypt ? Direction::encrypt : Direction::decrypt;
  if (Status st = s.authenc->init(dir, key, bytes(nonce, nonce_len), tag_len, aad_len, payload_len);
      st != Status::ok) {
    // An engine that failed to start is dropped, so the calls that follow return
    // UTEE_ERROR_BAD_STATE. The next init creates another.
    s.authenc.reset();
    return to_result(st);
  }
  return UTEE_SUCCESS;
}

// Tests just that init has succeeded; the order of AAD and payload calls is not checked at this
// level.
extern "C" uint32_t utee_authenc_update_aad(utee_handle state, const void *aad, size_t len) {
  Crypto_state &s = state_of(state);
  check_buffer(aad, len);
  if (!s.authenc) return UTEE_ERROR_BAD_STATE;
  return to_result(s.authenc->update_aad(bytes(aad, len)));
}

extern "C" uint32_t utee_authenc_update_payload(utee_handle state, const void *src, size_t len, void *dst,
                                                uint64_t *dst_len) {
  Crypto_state &s = state_of(state);
  check_buffer(src, len);
  size_t room = room_of(dst_len);
  if (!s.authenc) return UTEE_ERROR_BAD_STATE;
  if (room >= len) check_buffer(dst, len);
  Status st = s.authenc->update_payload(bytes(src, len), static_cast<uint8_t *>(dst), &room);
  *dst_len = room;
  return to_result(st);
}

extern "C" uint32_t utee_authenc_enc_final(utee_handle state, const void *src, size_t len, void *dst,
                                           uint64_t *dst_len, void *tag, uint64_t *tag_len) {
  Crypto_state &s = state_of(state);
  check_buffer(src, len);
  // Data and tag have separate capacities, and both lengths are written back after the engine
  // call, also when it fails.
  size_t room = room_of(dst_len), tag_room = room_of(tag_len);
  if (!s.authenc) return UTEE_ERROR_BAD_STATE;
  if (room >= len) check_buffer(dst, len);
  // A null tag is accepted only together with a tag length of 0.
  if (tag_room && !tag) utee_panic(UTEE_ERROR_BAD_PARAMETERS);
  Status st = s.authenc->enc_final(bytes(src, len), static_cast<uint8_t *>(dst), &room,
                                   static_cast<uint8_t *>(tag), &tag_room);
  *dst_len = room;
  *tag_len = tag_room;
  return to_result(st);
}

// The tag is input here, so its length comes by value and is not written back. *dst_len is updated
// on failure too, so a caller must go by the result, not by the length, before using the data.
extern "C" uint32_t utee_authenc_dec_final(utee_handle state, const void *src, size_t len, void *dst,
                                           uint64_t *dst_len, const void *tag, size_t tag_len) {
  Crypto_state &s = state_of(state);
  check_buffer(src, len);
  check_buffer(tag, tag_len);
  size_t room = room_of(dst_len);
  if (!s.authenc) return UTEE_ERROR_BAD_STATE;
  if (room >= len) check_buffer(dst, len);
  Status st = s.authenc->dec_final(bytes(src, len), static_cast<uint8_t *>(dst), &room, bytes(tag, tag_len));
  *dst_len = room;
  return to_result(st);
}

extern "C" uint32_t utee_cryp_random_number_generate(void *buffer, size_t len) {
  check_buffer(buffer, len);
  return to_result(random_bytes(static_cast<uint8_t *>(buffer), len));
}
