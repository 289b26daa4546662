// utee_storage_*: persistent objects in the TA's object store, their data
// streams and enumerators.
//
// Every object open in this process has one shared Persistent_object; each
// handle is an Object that points to it and keeps its own flags and data
// position. The file is rewritten whole after every change, so the store
// always holds a complete object. All state is guarded by object_lock().
#include "storage.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>

#include <utee_backend.h>
#include <utee_syscalls.h>

#include "store_result.h"

namespace optee {

namespace {

using Guard = std::lock_guard<std::recursive_mutex>;

constexpr std::uint32_t kAccessFlags =
    UTEE_DATA_FLAG_ACCESS_READ | UTEE_DATA_FLAG_ACCESS_WRITE | UTEE_DATA_FLAG_ACCESS_WRITE_META;
// What an open may ask for; any other bit is refused. The overwrite flag is valid for create only
// and is masked off before the flags are kept in a handle.
constexpr std::uint32_t kOpenFlags = kAccessFlags | UTEE_DATA_FLAG_SHARE_READ | UTEE_DATA_FLAG_SHARE_WRITE;
constexpr std::uint32_t kCreateFlags = kOpenFlags | UTEE_DATA_FLAG_OVERWRITE;

// The objects open in this process, by file name.
std::map<std::string, std::weak_ptr<Persistent_object>> g_open;

// A snapshot of the file names taken at the start, with `next` as the index of the name to give
// out. Objects created later do not appear in it.
struct Enumerator {
  bool started = false;
  std::vector<std::string> names;
  std::size_t next = 0;
};
// Apart from the object table, so an object's handle passed to an enumerator call is not found and
// ends the TA. Guarded by object_lock().
std::map<utee_handle, Enumerator> g_enums;

// The identifier is only checked and not passed to the store, so all three values name the same
// storage: an object created under one can be opened under another.
bool known_storage(std::uint32_t id) {
  return id == UTEE_STORAGE_PRIVATE || id == UTEE_STORAGE_PRIVATE_ALIAS_1 ||
         id == UTEE_STORAGE_PRIVATE_ALIAS_2;
}

// Checks an identifier from the TA.
std::uint32_t check_id(const void *id, std::size_t len) {
  // A null identifier with length 0 is valid and names the object with the empty identifier.
  if (len > UTEE_OBJECT_ID_MAX_LEN || (id == nullptr && len != 0)) return UTEE_ERROR_BAD_PARAMETERS;
  return UTEE_SUCCESS;
}

std::vector<std::uint8_t> id_bytes(const void *id, std::size_t len) {
  const auto *p = static_cast<const std::uint8_t *>(id);
  return len ? std::vector<std::uint8_t>(p, p + len) : std::vector<std::uint8_t>();
}

// Gives the shared object if some handle still holds it, else null. An entry whose object is gone
// is removed on the way.
std::shared_ptr<Persistent_object> open_object(const std::string &name) {
  auto it = g_open.find(name);
  if (it == g_open.end()) return nullptr;
  std::shared_ptr<Persistent_object> p = it->second.lock();
  if (!p) g_open.erase(it);
  return p;
}

// Loads the object of `name` from the store.
std::uint32_t load(const std::string &name, std::span<const std::uint8_t> want_id,
                   std::optional<Persistent_object> &out) {
  std::vector<std::uint8_t> rec;
  const utee::Store_result r = utee::backend().read(name, rec);
  if (r != utee::Store_result::Ok) return to_utee(r);
  out = decode_object(rec);
  // A file whose contents name another identifier is no object of ours.
  if (!out || !std::equal(out->id.begin(), out->id.end(), want_id.begin(), want_id.end()))
    return UTEE_ERROR_CORRUPT_OBJECT;
  return UTEE_SUCCESS;
}

std::uint32_t store(const Persistent_object &p) {
  return to_utee(utee::backend().write(p.name, encode_object(p)));
}

// A new handle onto `p`, opened with `flags`.
utee_handle add_handle(const std::shared_ptr<Persistent_object> &p, std::uint32_t flags) {
  // The handle gets its own attributes, size and usage, so a later change of usage must be pushed
  // to each handle, as persistent_restrict_usage does. The key size also serves as the maximum
  // size.
  auto o = std::make_shared<Object>(p->type, p->key_size);
  o->set_key(p->attrs, p->key_size);
  o->set_usage(p->usage);
  o->persistent_ = p;
  o->data_flags = flags;
  o->position = 0;
  // A plain pointer that owns nothing: persistent_close must take it out before the Object dies.
  // Ownership runs the other way, from the handle's shared_ptr to the object.
  p->handles.push_back(o.get());
  g_open[p->name] = p;
  return add_object(std::move(o));
}

// The persistent object behind a handle; a handle of a transient object
// ends the TA.
Persistent_object &persistent_or_panic(const Object &o) {
  // The line below dereferences the pointer, so this relies on utee_panic not returning.
  if (!o.persistent()) utee_panic(UTEE_ERROR_BAD_PARAMETERS);
  return *o.persistent_;
}

// Rewrites `p` after a change; on failure `undo` puts the old state back.
template <typename Undo>
std::uint32_t commit(Persistent_object &p, Undo undo) {
  // The caller has already changed `p` in memory. The undo runs only on failure, so memory and
  // store agree again afterwards.
  const std::uint32_t r = store(p);
  if (r != UTEE_SUCCESS) undo();
  return r;
}

}  // namespace

// The caller must pass a persistent object, as the pointer is used unchecked. Type, usage and data
// size are shared by all handles, while the position and the access flags are this handle's own.
std::uint32_t persistent_info(const Object &o, utee_object_info &info) {
  const Persistent_object &p = *o.persistent_;
  info = utee_object_info{};
  info.object_type = p.type;
  info.object_size = p.key_size;
  info.max_object_size = p.key_size;
  info.object_usage = p.usage;
  info.data_size = std::uint32_t(p.data.size());
  info.data_position = std::uint32_t(o.position);
  info.handle_flags = UTEE_HANDLE_FLAG_PERSISTENT | UTEE_HANDLE_FLAG_INITIALIZED | o.data_flags;
  return UTEE_SUCCESS;
}

std::uint32_t persistent_restrict_usage(Object &o, std::uint32_t usage) {
  Persistent_object &p = *o.persistent_;
  const std::uint32_t old = p.usage;
  // Usage bits can only be taken away: 0b0111 restricted with 0b1101 leaves 0b0101.
  p.usage &= usage;
  const std::uint32_t r = commit(p, [&] { p.usage = old; });
  // The handles follow only after the store has accepted the change, so a failed write leaves them
  // all as they were.
  if (r == UTEE_SUCCESS)
    for (Object *h : p.handles)
      h->set_usage(p.usage);
  return r;
}

void persistent_close(Object &o) {
  Persistent_object &p = *o.persistent_;
  // The order matters: the reset below may destroy `p`, so its handle list and name must be used
  // before it. The entry in g_open goes with the last handle; until then others can still join the
  // object.
  std::erase(p.handles, &o);
  if (p.handles.empty()) g_open.erase(p.name);
  o.persistent_.reset();
}

}  // namespace optee

using namespace optee;

extern "C" {

uint32_t utee_storage_obj_open(uint32_t storage_id, const void *id, size_t id_len, uint32_t flags,
                               utee_handle *obj) {
  // A missing output pointer ends the TA, while a bad identifier or bad flags only return an
  // error.
  if (obj == nullptr) utee_panic(UTEE_ERROR_BAD_PARAMETERS);
  if (std::uint32_t r = check_id(id, id_len); r != UTEE_SUCCESS) return r;
  if ((flags & ~kOpenFlags) != 0) return UTEE_ERROR_BAD_PARAMETERS;
  if (!known_storage(storage_id)) return UTEE_ERROR_ITEM_NOT_FOUND;
  Guard g(object_lock());
  const std::vector<std::uint8_t> want = id_bytes(id, id_len);
  std::string name;
  if (std::uint32_t r = object_file_name(want, name); r != UTEE_SUCCESS) return r;
  std::shared_ptr<Persistent_object> p = open_object(name);
  // An object already open is joined, not loaded again, so all handles see the same data. The new
  // flags must suit every handle: one with ACCESS_WRITE_META keeps all others out.
  if (p) {
    for (const Object *h : p->handles)
      if (!flags_compatible(flags, h->data_flags)) return UTEE_ERROR_ACCESS_CONFLICT;
  } else {
    std::optional<Persistent_object> loaded;
    if (std::uint32_t r = load(name, want, loaded); r != UTEE_SUCCESS) return r;
    p = std::make_shared<Persistent_object>(std::move(*loaded));
    // The record does not hold the file name, so it is set here. add_handle needs it as the key
    // into g_open, and later writes go to it.
    p->name = name;
  }
  *obj = add_handle(p, flags);
  return UTEE_SUCCESS;
}

uint32_t utee_storage_obj_create(uint32_t storage_id, const void *id, size_t id_len, uint32_t flags,
                                 utee_handle attr_obj, const void *data, size_t len, utee_handle *obj) {
  if (obj == nullptr) utee_panic(UTEE_ERROR_BAD_PARAMETERS);
  if (std::uint32_t r = check_id(id, id_len); r != UTEE_SUCCESS) return r;
  if ((flags & ~kCreateFlags) != 0) return UTEE_ERROR_BAD_PARAMETERS;
  if ((data == nullptr && len != 0) || len > UTEE_DATA_MAX_POSITION) return UTEE_ERROR_BAD_PARAMETERS;
  if (!known_storage(storage_id)) return UTEE_ERROR_ITEM_NOT_FOUND;
  Guard g(object_lock());
  // The object is built in full before the store is touched, so an early return leaves nothing
  // behind.
  auto p = std::make_shared<Persistent_object>();
  p->id = id_bytes(id, id_len);
  if (std::uint32_t r = object_file_name(p->id, p->name); r != UTEE_SUCCESS) return r;
  // With handle 0 the object has no key attributes, only data, and its type, size and usage keep
  // their defaults.
  if (attr_obj != 0) {
    const std::shared_ptr<Object> a = object_or_panic(attr_obj);
    // A transient object without a key has nothing to store.
    if (!a->initialized()) return UTEE_ERROR_BAD_STATE;
    p->type = a->type();
    p->key_size = a->key_size();
    p->usage = a->usage();
    p->attrs = a->attributes();
  }
  const auto *d = static_cast<const std::uint8_t *>(data);
  if (len) p->data.assign(d, d + len);
  // An object that is open cannot be replaced; one that exists only with
  // the overwrite flag.
  if (open_object(p->name)) return UTEE_ERROR_ACCESS_CONFLICT;
  if ((flags & UTEE_DATA_FLAG_OVERWRITE) == 0) {
    std::vector<std::uint8_t> rec;
    const utee::Store_result r = utee::backend().read(p->name, rec);
    // A corrupt file counts as existing, so it is replaced only when the caller asks for
    // overwriting.
    if (r == utee::Store_result::Ok || r == utee::Store_result::Corrupt) return UTEE_ERROR_ACCESS_CONFLICT;
    if (r != utee::Store_result::Not_found) return to_utee(r);
  }
  // Stored before the handle is made, so a failed write leaves no open handle. The new handle
  // starts at position 0, even when initial data was given.
  if (std::uint32_t r = store(*p); r != UTEE_SUCCESS) return r;
  *obj = add_handle(p, flags & kOpenFlags);
  return UTEE_SUCCESS;
}

uint32_t utee_storage_obj_del(utee_handle obj) {
  Guard g(object_lock());
  const std::shared_ptr<Object> o = object_or_panic(obj);
  Persistent_object &p = persistent_or_panic(*o);
  // This right is never shared, so the handle at hand is the only one open on the object.
  if ((o->data_flags & UTEE_DATA_FLAG_ACCESS_WRITE_META) == 0) return UTEE_ERROR_ACCESS_DENIED;
  const utee::Store_result r = utee::backend().remove(p.name);
  // A file that is already gone counts as deleted. After any other failure the handle stays open
  // and usable.
  if (r != utee::Store_result::Ok && r != utee::Store_result::Not_found) return to_utee(r);
  // Closing detaches the handle before the table lets go of it; `o` keeps the Object alive until
  // the end of the call.
  persistent_close(*o);
  (void)remove_object(obj);
  return UTEE_SUCCESS;
}

uint32_t utee_storage_obj_rename(utee_handle obj, const void *new_id, size_t new_id_len) {
  if (std::uint32_t r = check_id(new_id, new_id_len); r != UTEE_SUCCESS) return r;
  Guard g(object_lock());
  const std::shared_ptr<Object> o = object_or_panic(obj);
  Persistent_object &p = persistent_or_panic(*o);
  if ((o->data_flags & UTEE_DATA_FLAG_ACCESS_WRITE_META) == 0) return UTEE_ERROR_ACCESS_DENIED;
  std::vector<std::uint8_t> id = id_bytes(new_id, new_id_len);
  // Without this shortcut the existence check below would find the object's own file and report a
  // conflict.
  if (id == p.id) return UTEE_SUCCESS;
  std::string name;
  if (std::uint32_t r = object_file_name(id, name); r != UTEE_SUCCESS) return r;
  if (open_object(name)) return UTEE_ERROR_ACCESS_CONFLICT;
  std::vector<std::uint8_t> rec;
  const utee::Store_result exists = utee::backend().read(name, rec);
  // Rename has no overwrite option, so any file under the new name blocks it, even a corrupt one.
  if (exists == utee::Store_result::Ok || exists == utee::Store_result::Corrupt)
    return UTEE_ERROR_ACCESS_CONFLICT;
  if (exists != utee::Store_result::Not_found) return to_utee(exists);
  // The object under its new name first, then the old file goes.
  Persistent_object renamed = p;
  renamed.id = id;
  renamed.name = name;
  // On failure the old file and the object in memory are unchanged. Storing before removing means
  // a complete copy exists at every moment.
  if (std::uint32_t r = store(renamed); r != UTEE_SUCCESS) return r;
  const utee::Store_result gone = utee::backend().remove(p.name);
  // The old file could not be removed, so the new one is taken back and the object keeps its old
  // name.
  if (gone != utee::Store_result::Ok && gone != utee::Store_result::Not_found) {
    (void)utee::backend().remove(name);
    return to_utee(gone);
  }
  // The old name is copied because `p.name` is overwritten before the entry under it is erased.
  // Memory changes only from here on, when both store steps are done.
  const std::string old = p.name;
  const std::shared_ptr<Persistent_object> keep = o->persistent_;
  p.id = std::move(id);
  p.name = name;
  g_open.erase(old);
  // Later opens look the object up by its new file name, so the entry has to move along with it.
  g_open[name] = keep;
  return UTEE_SUCCESS;
}

uint32_t utee_storage_alloc_enum(utee_handle *e) {
  if (e == nullptr) utee_panic(UTEE_ERROR_BAD_PARAMETERS);
  Guard g(object_lock());
  // Taken from the same counter as object handles, which keeps the two kinds apart. The enumerator
  // must be started before it gives anything.
  const utee_handle h = new_handle();
  g_enums.emplace(h, Enumerator{});
  *e = h;
  return UTEE_SUCCESS;
}

namespace {

// The reference points into the map and is good until the enumerator is freed, so callers keep the
// lock while they use it.
Enumerator &enum_or_panic(utee_handle e) {
  auto it = g_enums.find(e);
  if (it == g_enums.end()) utee_panic(UTEE_ERROR_BAD_PARAMETERS);
  return it->second;
}

}  // namespace

uint32_t utee_storage_free_enum(utee_handle e) {
  Guard g(object_lock());
  (void)enum_or_panic(e);
  g_enums.erase(e);
  return UTEE_SUCCESS;
}

uint32_t utee_storage_reset_enum(utee_handle e) {
  Guard g(object_lock());
  // Back to the state after allocation: it must be started again before the next object can be
  // read.
  enum_or_panic(e) = Enumerator{};
  return UTEE_SUCCESS;
}

uint32_t utee_storage_start_enum(utee_handle e, uint32_t storage_id) {
  Guard g(object_lock());
  Enumerator &en = enum_or_panic(e);
  // Cleared first, so a start that fails leaves an enumerator that is not started instead of one
  // still on its old list.
  en = Enumerator{};
  if (!known_storage(storage_id)) return UTEE_ERROR_ITEM_NOT_FOUND;
  std::vector<std::string> names;
  const utee::Store_result r = utee::backend().list(kObjectFilePrefix, names);
  if (r != utee::Store_result::Ok) return to_utee(r);
  // Sorts by file name, which comes from a keyed hash. The order is the same for the same set of
  // objects but has nothing to do with their identifiers.
  std::sort(names.begin(), names.end());
  en.names = std::move(names);
  en.started = true;
  // An empty store is reported here already, not only by the first call for an object.
  return en.names.empty() ? UTEE_ERROR_ITEM_NOT_FOUND : UTEE_SUCCESS;
}

uint32_t utee_storage_next_enum(utee_handle e, utee_object_info *info, void *id, uint64_t *id_len) {
  Guard g(object_lock());
  Enumerator &en = enum_or_panic(e);
  if (info == nullptr || id_len == nullptr) return UTEE_ERROR_BAD_PARAMETERS;
  if (!en.started || en.next >= en.names.size()) return UTEE_ERROR_ITEM_NOT_FOUND;
  // Moves on before the object is read, so one bad file cannot block the rest. With three names
  // and the second corrupt, the calls give the first object, CORRUPT_OBJECT, the third object and
  // then ITEM_NOT_FOUND.
  const std::string name = en.names[en.next++];
  std::shared_ptr<Persistent_object> open = open_object(name);
  std::optional<Persistent_object> loaded;
  // An open object is described from memory and needs no store access.
  const Persistent_object *p = open.get();
  if (!p) {
    std::vector<std::uint8_t> rec;
    const utee::Store_result r = utee::backend().read(name, rec);
    // The file vanished after the list was taken. ITEM_NOT_FOUND would tell the caller that the
    // enumeration is over, so another code is used.
    if (r != utee::Store_result::Ok)
      return r == utee::Store_result::Not_found ? UTEE_ERROR_CORRUPT_OBJECT : to_utee(r);
    loaded = decode_object(rec);
    std::string expect;
    // There is no wanted identifier to compare with here, so the file name is worked out again
    // from the one in the record. This catches a valid record lying under another object's name.
    if (!loaded || object_file_name(loaded->id, expect) != UTEE_SUCCESS || expect != name)
      return UTEE_ERROR_CORRUPT_OBJECT;
    p = &*loaded;
  }
  // `id_len` is the buffer's capacity on entry and the identifier's length on return.
  if (*id_len < p->id.size()) return UTEE_ERROR_SHORT_BUFFER;
  if (!p->id.empty() && id == nullptr) return UTEE_ERROR_BAD_PARAMETERS;
  utee_object_info i{};
  i.object_type = p->type;
  i.object_size = p->key_size;
  i.max_object_size = p->key_size;
  i.object_usage = p->usage;
  i.data_size = std::uint32_t(p->data.size());
  // No handle is involved, so there are no access flags and the position stays 0.
  i.handle_flags = UTEE_HANDLE_FLAG_PERSISTENT | UTEE_HANDLE_FLAG_INITIALIZED;
  *info = i;
  if (!p->id.empty()) std::memcpy(id, p->id.data(), p->id.size());
  *id_len = p->id.size();
  return UTEE_SUCCESS;
}

uint32_t utee_storage_obj_read(utee_handle obj, void *buffer, size_t size, uint64_t *count) {
  Guard g(object_lock());
  const std::shared_ptr<Object> o = object_or_panic(obj);
  Persistent_object &p = persistent_or_panic(*o);
  if ((o->data_flags & UTEE_DATA_FLAG_ACCESS_READ) == 0) return UTEE_ERROR_ACCESS_DENIED;
  if (count == nullptr || (buffer == nullptr && size != 0)) return UTEE_ERROR_BAD_PARAMETERS;
  // The position can lie past the end after a seek or a truncation; that reads as 0 bytes with
  // success, not as an error. With 10 bytes of data, position 8 and size 5, `have` is 2, so 2
  // bytes are copied and the position becomes 10.
  const std::uint64_t have = o->position < p.data.size() ? p.data.size() - o->position : 0;
  const std::uint64_t n = std::min<std::uint64_t>(have, size);
  if (n) std::memcpy(buffer, p.data.data() + o->position, n);
  o->position += n;
  *count = n;
  return UTEE_SUCCESS;
}

uint32_t utee_storage_obj_write(utee_handle obj, const void *buffer, size_t size) {
  Guard g(object_lock());
  const std::shared_ptr<Object> o = object_or_panic(obj);
  Persistent_object &p = persistent_or_panic(*o);
  if ((o->data_flags & UTEE_DATA_FLAG_ACCESS_WRITE) == 0) return UTEE_ERROR_ACCESS_DENIED;
  if (buffer == nullptr && size != 0) return UTEE_ERROR_BAD_PARAMETERS;
  // The position never exceeds the maximum, as seek and write both check it, so the subtraction
  // cannot wrap. Adding `size` first could.
  if (size > UTEE_DATA_MAX_POSITION - o->position) return UTEE_ERROR_OVERFLOW;
  const std::uint64_t end = o->position + size;
  std::vector<std::uint8_t> old;
  try {
    // The copy is made before the resize, so running out of memory at either step leaves the data
    // as it was.
    old = p.data;
    // A gap between the old end and the position is filled with zeros: 4 bytes of data and a
    // 2-byte write at position 10 give 12 bytes, with 4 to 9 zero.
    if (p.data.size() < end) p.data.resize(end, 0);
  } catch (const std::bad_alloc &) {
    return UTEE_ERROR_OUT_OF_MEMORY;
  }
  if (size) std::memcpy(p.data.data() + o->position, buffer, size);
  // The undo swaps the old bytes back in, which needs no memory and so cannot fail.
  const std::uint32_t r = commit(p, [&] { p.data.swap(old); });
  // The position moves only when the write has reached the store, so a failed write can be
  // repeated at the same place.
  if (r == UTEE_SUCCESS) o->position = end;
  return r;
}

uint32_t utee_storage_obj_trunc(utee_handle obj, size_t size) {
  Guard g(object_lock());
  const std::shared_ptr<Object> o = object_or_panic(obj);
  Persistent_object &p = persistent_or_panic(*o);
  if ((o->data_flags & UTEE_DATA_FLAG_ACCESS_WRITE) == 0) return UTEE_ERROR_ACCESS_DENIED;
  if (size > UTEE_DATA_MAX_POSITION) return UTEE_ERROR_OVERFLOW;
  std::vector<std::uint8_t> old;
  try {
    old = p.data;
    // Cuts the data or extends it with zeros. No handle's position changes, so one may end up past
    // the new end.
    p.data.resize(size, 0);
  } catch (const std::bad_alloc &) {
    return UTEE_ERROR_OUT_OF_MEMORY;
  }
  return commit(p, [&] { p.data.swap(old); });
}

// Needs no access right and never touches the store. A position past the end is allowed; the data
// grows only when something is written there.
uint32_t utee_storage_obj_seek(utee_handle obj, int32_t offset, uint32_t whence) {
  Guard g(object_lock());
  const std::shared_ptr<Object> o = object_or_panic(obj);
  Persistent_object &p = persistent_or_panic(*o);
  std::int64_t base = 0;
  switch (whence) {
    case UTEE_DATA_SEEK_SET:
      base = 0;
      break;
    case UTEE_DATA_SEEK_CUR:
      base = std::int64_t(o->position);
      break;
    case UTEE_DATA_SEEK_END:
      base = std::int64_t(p.data.size());
      break;
    default:
      return UTEE_ERROR_BAD_PARAMETERS;
  }
  // Signed 64-bit arithmetic, so a negative offset works: position 5 with offset -8 gives -3,
  // which becomes 0.
  std::int64_t pos = base + offset;
  if (pos < 0) pos = 0;  // before the start: the start
  // Returns before the position is stored, so the handle stays where it was. Reads and writes rely
  // on this limit.
  if (pos > std::int64_t(UTEE_DATA_MAX_POSITION)) return UTEE_ERROR_OVERFLOW;
  o->position = std::uint64_t(pos);
  return UTEE_SUCCESS;
}

}  // extern "C"
