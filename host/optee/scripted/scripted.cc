// The scripted utee calls.
#include <utee_scripted.h>

#include <cstring>
#include <initializer_list>
#include <mutex>

namespace utee_scripted {

namespace {

// Taken for short stretches inside the helpers and never while a scripted member runs. It is not
// recursive, so a function that holds it must not call next_handle(), count(), last() or reset().
std::mutex g_mu;  // guards g_calls and g_next_handle
// answer() reads the members without taking g_mu, so set them before the code under test starts
// its calls, not while another thread is inside one.
Script g_script;
std::vector<Call> g_calls;
// Grows by one with each handle given out, so the first calls yield 0x100, 0x101 and so on.
// Objects, enumerators and states draw from this one counter, so their numbers do not collide
// between two resets.
utee_handle g_next_handle = 0x100;

// Flattens an argument to 64 bits so that calls with different signatures fit one log type. A
// pointer is logged as its address, not as the data behind it.
template <typename T>
std::uint64_t word(T v) {
  // The choice has to be made at compile time: static_cast from a pointer to an integer does not
  // compile, so the branch not taken must be discarded.
  if constexpr (std::is_pointer_v<T>)
    return reinterpret_cast<std::uintptr_t>(v);
  else
    return static_cast<std::uint64_t>(v);
}

// Logs a call under its name without the utee_ prefix, with word 0 as the first parameter, word 1
// as the second and so on. The calls below record before they answer, so a call that is scripted
// to fail is in the log too.
template <typename... A>
void record(const char *name, A... args) {
  // Released on return, before answer() runs, so a scripted member may itself use count(), last()
  // or another utee call without a deadlock.
  std::lock_guard<std::mutex> g(g_mu);
  g_calls.push_back(Call{name, {word(args)...}});
}

// Reads and advances the counter in one locked step, so two threads cannot receive the same
// number.
utee_handle next_handle() {
  std::lock_guard<std::mutex> g(g_mu);
  return g_next_handle++;
}

// The fallback of the calls that hand out a handle: the next one, into *out.
auto hand_out(utee_handle *out) {
  // The closure only keeps the pointer. The number is drawn when answer() runs the fallback, so a
  // scripted call uses none up, and `out` must then be non-null.
  return [out] {
    *out = next_handle();
    return std::uint32_t(UTEE_SUCCESS);
  };
}

// Calls the script's member when it is set; otherwise `fallback`.
template <typename F, typename D, typename... A>
std::uint32_t answer(const F &f, D fallback, A... args) {
  // A member that is set takes over completely: its return value is passed on as it is, and it has
  // to fill the out parameters itself, a handle included.
  if (f) return f(args...);
  return fallback();
}

// The fallback for calls that hand out no handle. It writes nothing, so out parameters keep what
// the caller put there.
std::uint32_t ok() {
  return UTEE_SUCCESS;
}

}  // namespace

// Gives write access to the live script. A member set through it stays in force for all later
// calls until it is replaced or reset() runs.
Script &script() {
  return g_script;
}
// Refers to the live log and takes no lock. The next recorded call may reallocate the vector, so
// do not keep iterators or element references across utee calls.
const std::vector<Call> &calls() {
  return g_calls;
}
// Wants the exact recorded name: "get_time" matches, "utee_get_time" gives 0.
std::size_t count(std::string_view name) {
  std::lock_guard<std::mutex> g(g_mu);
  std::size_t n = 0;
  for (const Call &c : g_calls)
    if (c.name == name) ++n;
  return n;
}
// Searches from the newest entry back and returns a copy, which later calls and reset() do not
// affect. When nothing matches the result is a default Call, so ask count() first if the call may
// be absent.
Call last(std::string_view name) {
  std::lock_guard<std::mutex> g(g_mu);
  for (auto it = g_calls.rbegin(); it != g_calls.rend(); ++it)
    if (it->name == name) return *it;
  return Call{};
}
// Clears script, log and counter under one lock. Handle numbers start over, so a handle kept from
// before can equal one given out afterwards. References from script() and calls() stay valid,
// since both objects are changed in place.
void reset() {
  std::lock_guard<std::mutex> g(g_mu);
  g_script = Script{};
  g_calls.clear();
  g_next_handle = 0x100;
}

}  // namespace utee_scripted

using namespace utee_scripted;

// For calls whose default is plain success. Those that must produce a handle call answer()
// directly with hand_out(), because ok() would leave the caller's handle unset.
#define SCRIPTED(member, ...) answer(g_script.member, ok, __VA_ARGS__)

extern "C" {

uint32_t utee_get_time(uint32_t c, utee_time *t) {
  record("get_time", c, t);
  return SCRIPTED(get_time, c, t);
}
uint32_t utee_set_ta_time(const utee_time *t) {
  record("set_ta_time", t);
  return SCRIPTED(set_ta_time, t);
}
uint32_t utee_wait(uint32_t ms) {
  record("wait", ms);
  return SCRIPTED(wait, ms);
}
// Only logged: there is no result to script, and no later call here behaves differently because of
// it.
void utee_request_cancellation(void) {
  record("request_cancellation");
}
// Logs first, then leaves by exception, so the entry is still there once the test has caught
// Panic. Code after a utee_panic() call does not run, and locals on the way out are destroyed as
// usual.
void utee_panic(uint32_t code) {
  record("panic", code);
  throw Panic{code};
}
// Grants access to any buffer, null included, unless scripted. To test a refusal, set the member
// to return an error.
uint32_t utee_check_access_rights(uint32_t f, const void *b, size_t s) {
  record("check_access_rights", f, b, s);
  return SCRIPTED(check_access_rights, f, b, s);
}
// Compares for real instead of asking the script, since a fixed answer would be wrong for half of
// the callers' cases. The result is that of std::memcmp: zero when the bytes are equal.
int consttime_memcmp(const void *a, const void *b, size_t n) {
  record("consttime_memcmp", a, b, n);
  return std::memcmp(a, b, n);
}

// The object calls are logged as cryp_obj_..., while their script members are named obj_..., so
// the two spellings must not be mixed up.
uint32_t utee_cryp_obj_get_info(utee_handle o, utee_object_info *i) {
  record("cryp_obj_get_info", o, i);
  return SCRIPTED(obj_get_info, o, i);
}
uint32_t utee_cryp_obj_restrict_usage(utee_handle o, uint32_t u) {
  record("cryp_obj_restrict_usage", o, u);
  return SCRIPTED(obj_restrict_usage, o, u);
}
// Unscripted, *s keeps the caller's value, so a size query reads back its own number.
uint32_t utee_cryp_obj_get_attr(utee_handle o, uint32_t id, void *b, uint64_t *s) {
  record("cryp_obj_get_attr", o, id, b, s);
  return SCRIPTED(obj_get_attr, o, id, b, s);
}
// Handles are not tracked: closing an unknown handle, or one handle twice, succeeds. To find
// leaks, compare the counts of the allocating and closing calls.
uint32_t utee_cryp_obj_close(utee_handle o) {
  record("cryp_obj_close", o);
  return SCRIPTED(obj_close, o);
}
uint32_t utee_cryp_obj_alloc(uint32_t type, uint32_t max, utee_handle *o) {
  record("cryp_obj_alloc", type, max, o);
  return answer(g_script.obj_alloc, hand_out(o), type, max, o);
}
uint32_t utee_cryp_obj_reset(utee_handle o) {
  record("cryp_obj_reset", o);
  return SCRIPTED(obj_reset, o);
}
uint32_t utee_cryp_obj_populate(utee_handle o, const utee_attribute *a, uint32_t n) {
  record("cryp_obj_populate", o, a, n);
  return SCRIPTED(obj_populate, o, a, n);
}
uint32_t utee_cryp_obj_copy(utee_handle d, utee_handle s) {
  record("cryp_obj_copy", d, s);
  return SCRIPTED(obj_copy, d, s);
}
uint32_t utee_cryp_obj_generate_key(utee_handle o, uint32_t size, const utee_attribute *p, uint32_t n) {
  record("cryp_obj_generate_key", o, size, p, n);
  return SCRIPTED(obj_generate_key, o, size, p, n);
}

// The log keeps the address and length of the id, not its bytes. A test that checks the name must
// copy it inside the scripted member, while the buffer is still alive.
uint32_t utee_storage_obj_open(uint32_t sid, const void *id, size_t len, uint32_t flags, utee_handle *o) {
  record("storage_obj_open", sid, id, len, flags, o);
  return answer(g_script.storage_obj_open, hand_out(o), sid, id, len, flags, o);
}
uint32_t utee_storage_obj_create(uint32_t sid, const void *id, size_t len, uint32_t flags, utee_handle attr,
                                 const void *data, size_t dlen, utee_handle *o) {
  record("storage_obj_create", sid, id, len, flags, attr, data, dlen, o);
  return answer(g_script.storage_obj_create, hand_out(o), sid, id, len, flags, attr, data, dlen, o);
}
uint32_t utee_storage_obj_del(utee_handle o) {
  record("storage_obj_del", o);
  return SCRIPTED(storage_obj_del, o);
}
uint32_t utee_storage_obj_rename(utee_handle o, const void *id, size_t len) {
  record("storage_obj_rename", o, id, len);
  return SCRIPTED(storage_obj_rename, o, id, len);
}
uint32_t utee_storage_alloc_enum(utee_handle *e) {
  record("storage_alloc_enum", e);
  return answer(g_script.storage_alloc_enum, hand_out(e), e);
}
uint32_t utee_storage_free_enum(utee_handle e) {
  record("storage_free_enum", e);
  return SCRIPTED(storage_free_enum, e);
}
uint32_t utee_storage_reset_enum(utee_handle e) {
  record("storage_reset_enum", e);
  return SCRIPTED(storage_reset_enum, e);
}
uint32_t utee_storage_start_enum(utee_handle e, uint32_t sid) {
  record("storage_start_enum", e, sid);
  return SCRIPTED(storage_start_enum, e, sid);
}
// The fallback reports success every time, so a caller that loops until an error would never stop.
// Script this member to return an error after the last entry.
uint32_t utee_storage_next_enum(utee_handle e, utee_object_info *i, void *id, uint64_t *len) {
  record("storage_next_enum", e, i, id, len);
  return SCRIPTED(storage_next_enum, e, i, id, len);
}
uint32_t utee_storage_obj_read(utee_handle o, void *b, size_t s, uint64_t *c) {
  record("storage_obj_read", o, b, s, c);
  return SCRIPTED(storage_obj_read, o, b, s, c);
}
uint32_t utee_storage_obj_write(utee_handle o, const void *b, size_t s) {
  record("storage_obj_write", o, b, s);
  return SCRIPTED(storage_obj_write, o, b, s);
}
uint32_t utee_storage_obj_trunc(utee_handle o, size_t s) {
  record("storage_obj_trunc", o, s);
  return SCRIPTED(storage_obj_trunc, o, s);
}
// The offset is signed and is sign-extended in the log: -4 appears as 0xFFFFFFFFFFFFFFFC. Convert
// the word back to a signed type before comparing.
uint32_t utee_storage_obj_seek(utee_handle o, int32_t off, uint32_t whence) {
  record("storage_obj_seek", o, off, whence);
  return SCRIPTED(storage_obj_seek, o, off, whence);
}

uint32_t utee_cryp_state_alloc(uint32_t alg, uint32_t mode, utee_handle k1, utee_handle k2, utee_handle *s) {
  record("cryp_state_alloc", alg, mode, k1, k2, s);
  return answer(g_script.cryp_state_alloc, hand_out(s), alg, mode, k1, k2, s);
}
uint32_t utee_cryp_state_copy(utee_handle d, utee_handle s) {
  record("cryp_state_copy", d, s);
  return SCRIPTED(cryp_state_copy, d, s);
}
uint32_t utee_cryp_state_free(utee_handle s) {
  record("cryp_state_free", s);
  return SCRIPTED(cryp_state_free, s);
}
uint32_t utee_hash_init(utee_handle s, const void *iv, size_t len) {
  record("hash_init", s, iv, len);
  return SCRIPTED(hash_init, s, iv, len);
}
uint32_t utee_hash_update(utee_handle s, const void *c, size_t len) {
  record("hash_update", s, c, len);
  return SCRIPTED(hash_update, s, c, len);
}
uint32_t utee_hash_final(utee_handle s, const void *c, size_t len, void *h, uint64_t *hl) {
  record("hash_final", s, c, len, h, hl);
  return SCRIPTED(hash_final, s, c, len, h, hl);
}
uint32_t utee_cipher_init(utee_handle s, const void *iv, size_t len) {
  record("cipher_init", s, iv, len);
  return SCRIPTED(cipher_init, s, iv, len);
}
uint32_t utee_cipher_update(utee_handle s, const void *src, size_t len, void *dst, uint64_t *dl) {
  record("cipher_update", s, src, len, dst, dl);
  return SCRIPTED(cipher_update, s, src, len, dst, dl);
}
uint32_t utee_cipher_final(utee_handle s, const void *src, size_t len, void *dst, uint64_t *dl) {
  record("cipher_final", s, src, len, dst, dl);
  return SCRIPTED(cipher_final, s, src, len, dst, dl);
}
uint32_t utee_authenc_init(utee_handle s, const void *n, size_t nl, size_t tl, size_t al, size_t pl) {
  record("authenc_init", s, n, nl, tl, al, pl);
  return SCRIPTED(authenc_init, s, n, nl, tl, al, pl);
}
uint32_t utee_authenc_update_aad(utee_handle s, const void *a, size_t len) {
  record("authenc_update_aad", s, a, len);
  return SCRIPTED(authenc_update_aad, s, a, len);
}
uint32_t utee_authenc_update_payload(utee_handle s, const void *src, size_t len, void *dst, uint64_t *dl) {
  record("authenc_update_payload", s, src, len, dst, dl);
  return SCRIPTED(authenc_update_payload, s, src, len, dst, dl);
}
uint32_t utee_authenc_enc_final(utee_handle s, const void *src, size_t len, void *dst, uint64_t *dl,
                                void *tag, uint64_t *tl) {
  record("authenc_enc_final", s, src, len, dst, dl, tag, tl);
  return SCRIPTED(authenc_enc_final, s, src, len, dst, dl, tag, tl);
}
// The last word logged here is the size itself, whereas for authenc_enc_final it is the address of
// a size. Any tag is accepted unless the member is scripted to refuse it.
uint32_t utee_authenc_dec_final(utee_handle s, const void *src, size_t len, void *dst, uint64_t *dl,
                                const void *tag, size_t tl) {
  record("authenc_dec_final", s, src, len, dst, dl, tag, tl);
  return SCRIPTED(authenc_dec_final, s, src, len, dst, dl, tag, tl);
}
uint32_t utee_asymm_operate(utee_handle s, const utee_attribute *p, uint32_t n, const void *src, size_t len,
                            void *dst, uint64_t *dl) {
  record("asymm_operate", s, p, n, src, len, dst, dl);
  return SCRIPTED(asymm_operate, s, p, n, src, len, dst, dl);
}
// Succeeds for any signature unless scripted, so a test of the rejection path has to return the
// error itself.
uint32_t utee_asymm_verify(utee_handle s, const utee_attribute *p, uint32_t n, const void *d, size_t dl,
                           const void *sig, size_t sl) {
  record("asymm_verify", s, p, n, d, dl, sig, sl);
  return SCRIPTED(asymm_verify, s, p, n, d, dl, sig, sl);
}
uint32_t utee_cryp_derive_key(utee_handle s, const utee_attribute *p, uint32_t n, utee_handle o) {
  record("cryp_derive_key", s, p, n, o);
  return SCRIPTED(cryp_derive_key, s, p, n, o);
}
// Leaves the buffer as it was unless scripted. A test that depends on the bytes must write them
// from the member.
uint32_t utee_cryp_random_number_generate(void *b, size_t len) {
  record("cryp_random_number_generate", b, len);
  return SCRIPTED(cryp_random_number_generate, b, len);
}

}  // extern "C"
