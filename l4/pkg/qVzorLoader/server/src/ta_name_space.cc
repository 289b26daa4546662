#include "ta_name_space.h"

#include <cstdio>
#include <cstring>
#include <new>

#include <l4/sys/ipc.h>
#include <qv_pf_log.h>
#include <qv_secmanager_verify.h>
#include <secmgr_known_tas.h>
#include <zor_request.h>
#include <l4/cxx/exceptions>
#include <l4/re/env>
#include <l4/re/util/env_ns>

#define NS_ERR(fmt, ...) QV_PF_LOG_ERR_AT("ta_name_space", __func__, fmt __VA_OPT__(, ) __VA_ARGS__)

namespace ZorLoader {

const Builtin_ta_image builtin_ta_images[] = {
    {{0x01020304, 0x0506, 0x0708, {0x09, 0x0a, 0x0b, 0x0c, 0x0d, 0x0e, 0x0f, 0x80}}, "rom/test_zor"},
    {{0x01020304, 0x0506, 0x0708, {0x09, 0x0a, 0x0b, 0x0c, 0x0d, 0x0e, 0x0f, 0x81}}, "rom/test_zor_client"},
    {{0x01020304, 0x0506, 0x0708, {0x99, 0x0a, 0x0b, 0x0c, 0x0d, 0x0e, 0x0f, 0x90}}, "rom/test_driver"},
    {{0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}}, ""},
};

namespace {

constexpr std::uint32_t kOpQuery = 0;
constexpr unsigned long kMaxName = 504;
constexpr TEE_UUID kNoUuid{};

// The key: "%08x%04x%04x" and eight "%02x", NUL-filled to 40 bytes.
void make_key(const TEE_UUID &uuid, char (&key)[kImageKeySize]) {
  std::memset(key, 0, sizeof key);
  zor::Uuid_hex hex = zor::uuid_hex(uuid);
  std::memcpy(key, hex.data(), zor::kUuidHexLen);
}

// One attempt to lower the image object's count; bounded, never checked.
void dec_refcnt(L4::Cap<void> obj) {
  constexpr l4_timeout_t kBound = l4_timeout(l4_timeout_rel_us(100000), l4_timeout_rel_us(100000));
  l4_utcb_t *u = l4_utcb();
  u->mrs.mr[0] = L4_KOBJECT_OP_DEC_REFCNT;
  u->mrs.mr[1] = 1;
  (void)l4_ipc_call(obj.cap(), u, l4_msgtag(L4_PROTO_KOBJECT, 2, 0, 0), kBound);
}

}  // namespace

bool image_name_matches(std::span<const char> name, const char *key) {
  if (name.size() != zor::kUuidHexLen && name.size() != zor::kUuidHexLen + 1) return false;
  if (name.size() == zor::kUuidHexLen + 1 && name[zor::kUuidHexLen] != '\0') return false;
  return std::memcmp(name.data(), key, zor::kUuidHexLen) == 0;
}

Ta_name_space &Ta_name_space::instance() {
  static std::mutex start_lock;
  static Ta_name_space *ns = nullptr;  // lives to the end of the program
  static bool registered = false;      // guarded by start_lock
  std::lock_guard<std::mutex> g(start_lock);
  if (!ns) ns = new Ta_name_space;
  if (!registered) {
    ns->server_.start();
    L4Re::Util::Object_registry *r = ns->server_.registry();
    if (!r || !r->register_obj(ns).is_valid()) throw L4::Runtime_error(-L4_ENOMEM);
    registered = true;
    // Image queries are best effort: the thread runs at priority 0.
    l4_sched_param_t sp = l4_sched_param(0);
    (void)l4_scheduler_run_thread(L4Re::Env::env()->scheduler().cap(), ns->server_.thread().cap(), &sp);
  }
  return *ns;
}

Ta_name_space::~Ta_name_space() = default;

std::uint64_t Ta_name_space::add_entry(const TEE_UUID &uuid, L4::Cap<L4Re::Dataspace> image) {
  Cap_ref<L4Re::Dataspace> own = Cap_ref<L4Re::Dataspace>::copy_of(image);
  if (!own) return 0;
  Entry e;
  make_key(uuid, e.key);
  std::memset(e.path, 0, sizeof e.path);
  std::snprintf(e.path, sizeof e.path, "%s/%s", "ta_ns", e.key);
  e.image = std::move(own);
  std::lock_guard<std::mutex> g(lock_);
  e.number = next_number_++;
  entries_.push_back(std::move(e));
  return entries_.back().number;
}

Cap_ref<L4Re::Dataspace> Ta_name_space::open_ta_image(const TEE_UUID &uuid, std::uint64_t *entry) {
  Cap_ref<L4Re::Dataspace> image;
  // The security manager's storage identity is no TA's: an image that
  // claims it would be registered as the owner of the manager's RPMB
  // region and its anti-rollback counters.
  if (zor::uuid_equal(uuid, secmgr::kSecmgrUuid)) {
    NS_ERR("ta '%s' has the security manager's storage identity: refused\n", zor::uuid_hex(uuid).data());
    return image;
  }
  const Builtin_ta_image *row = builtin_ta_images;
  while (!zor::uuid_equal(row->uuid, kNoUuid) && !zor::uuid_equal(row->uuid, uuid))
    ++row;
  if (!zor::uuid_equal(row->uuid, kNoUuid)) {
    image = Cap_ref<L4Re::Dataspace>::alloc();
    if (image && L4Re::Util::query_path(row->path, image.get()) < 0) image.reset();
  } else {
    image = open_file_from_vfs(uuid);
  }
  if (!image) return image;
  const std::uint64_t number = add_entry(uuid, image.get());
  if (number == 0) image.reset();
  if (entry) *entry = number;
  return image;
}

Cap_ref<L4Re::Dataspace> Ta_name_space::open_file_from_vfs(const TEE_UUID &uuid) {
  char key[kImageKeySize];
  make_key(uuid, key);
  Cap_ref<L4Re::Dataspace> slot = Cap_ref<L4Re::Dataspace>::alloc();
  if (!slot) {
    NS_ERR("fail to allocate cap\n\n");
    return slot;
  }
  L4::Cap<L4Re::Dataspace> c = slot.get();
  if (open_verified_ta(kVerifyOwner, key, &c) != 0) {
    NS_ERR("open ta '%s' failed!\n\n", key);
    // Nothing arrived, so the slot holds no mapping: give it back as it is.
    L4Re::Util::cap_alloc.free(slot.release());
    return slot;
  }
  return slot;
}

void Ta_name_space::image_name(std::uint64_t entry, char (&out)[kImagePathSize]) const {
  std::lock_guard<std::mutex> g(lock_);
  for (const Entry &e : entries_) {
    if (entry != 0 && e.number == entry) {
      std::memcpy(out, e.path, sizeof out);
      return;
    }
  }
  throw L4::Element_not_found(-L4_ENOENT, "TA is not loaded yet");
}

void Ta_name_space::drop_image(std::uint64_t entry) {
  std::list<Entry> gone;
  {
    std::lock_guard<std::mutex> g(lock_);
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
      if (entry != 0 && it->number == entry) {
        gone.splice(gone.end(), entries_, it);
        break;
      }
    }
  }
  // The entry's reference goes with `gone`, outside the lock.
}

std::size_t Ta_name_space::entries() const {
  std::lock_guard<std::mutex> g(lock_);
  return entries_.size();
}

// The namespace protocol has no rights of its own here: every TA may ask
// (an entry is handed out once).
int Ta_name_space::dispatch(unsigned long /*rights*/, L4::Ipc::Iostream &ios) {
  if (ios.label() != L4RE_PROTO_NAMESPACE) return -L4_EBADPROTO;
  switch (zor::read_opcode(ios)) {
    case kOpQuery: {
      // The name must lie within the received message.
      const void *p = nullptr;
      unsigned long len = 0;
      if (!ios.get_bytes(p, len) || len > kMaxName) return -L4_ENOENT;
      return int(query(std::span<const char>(static_cast<const char *>(p), len), ios));
    }
    default:
      return -L4_ENOSYS;
  }
}

long Ta_name_space::query(std::span<const char> name, L4::Ipc::Iostream &ios) {
  std::list<Entry> found;
  {
    std::lock_guard<std::mutex> g(lock_);
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
      if (image_name_matches(name, it->key)) {
        found.splice(found.end(), entries_, it);
        break;
      }
    }
  }
  if (found.empty()) return -L4_ENOENT;
  // The image stays kept until the next successful query, so that it is
  // valid while the reply maps it; the previous one goes now.
  kept_ = std::move(found.front().image);
  found.clear();
  dec_refcnt(kept_.get());
  ios << L4::Ipc::Snd_fpage::obj(kept_.get(), L4_CAP_FPAGE_RWS, 0);
  return 0;
}

}  // namespace ZorLoader
