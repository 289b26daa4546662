/*
 * Decides the kind of a TA by building the path its image would have and probing whether that file
 * exists in the REE. The same path builders serve the managers that read the image, so a TA is
 * classified and read by one rule. The system path also depends on the root selector, which has to
 * be set before the first query to take effect there.
 */
#include "ta_type.h"

#include <atomic>
#include <cstdio>
#include <cstring>

#include <secmgr_known_tas.h>

#include "../util/sec_file_util.h"
#include "../util/sec_log.h"
#include "../util/sec_str_util.h"
#include "secmgr_build_settings.h"

namespace secmgr {

namespace {

// Atomic because it may be set in one thread and read in another.
std::atomic<std::int32_t> g_selector{0};

// The legacy registration: empty, and nothing in the system fills it.
const Ta_name_entry kLegacyRegistration{};

constexpr const char kTzVfsNode[] = "/dev/tz_vfs";
constexpr std::uint32_t kIoctlFpUuid = 80;

bool is_zero(const TEE_UUID &u) {
  return zor::uuid_equal(u, TEE_UUID{});
}

}  // namespace

void set_ta_root_selector(std::int32_t selector) {
  g_selector.store(selector);
}

std::int32_t ta_root_selector() {
  return g_selector.load();
}

bool is_legacy_ta(const char *name) {
  // The prefix test has to come first: the registered name is empty, and without the test an empty
  // name would equal it and count as legacy.
  return is_legacy_name(name) && strings_equal(name, kLegacyRegistration.name);
}

int get_legacy_uuid(const char *name, TEE_UUID *out) {
  if (is_empty_str(name) || !is_legacy_ta(name) || !out) return -1;
  *out = kLegacyRegistration.uuid;
  return 0;
}

int get_system_ta_path(char (&path)[kTaPathSize], const TEE_UUID &uuid) {
  const char *root = ta_root_selector() == kSystemPartitionSelector ? "/system" : "/vendor";
  // The longest result is 50 characters (15 for "/vendor/pyx/ta/", 32 digits, 3 for ".ta"), well
  // inside the buffer.
  std::snprintf(path, sizeof path, "%s/%s/%s.ta", root, "pyx/ta", zor::uuid_hex(uuid).data());
  return 0;
}

int get_third_ta_path(char (&path)[kTaPathSize], const TEE_UUID &uuid) {
  const zor::Uuid_hex hex = zor::uuid_hex(uuid);
  std::snprintf(path, sizeof path, "%s/%s/%s.ta", "/data/vendor/pyx/ta", hex.data(), hex.data());
  return 0;
}

int get_legacy_ta_path(char (&path)[kTaPathSize], const char *name) {
  // The name becomes a directory name: only a plain name of up to 39
  // characters may.
  const std::size_t n = name ? strnlen(name, 40) : 0;
  // The scan stops at 40, so n is 40 for every longer name and the test against 39 catches them
  // all. "." and ".." pass the character check below but would name another directory.
  if (n == 0 || n > 39 || std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) return -1;
  for (std::size_t i = 0; i < n; ++i) {
    const char c = name[i];
    // A slash is not in this set, so the name stays a single path component.
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
          c == '.' || c == '-'))
      return -1;
  }
  std::snprintf(path, sizeof path, "%s/%s/tee", "/data/vendor/pyx", name);
  return 0;
}

bool is_system_ta(const TEE_UUID &uuid) {
  // A zero UUID stands for a request without one; it must not be looked up as a file named with 32
  // zeros.
  if (is_zero(uuid)) return false;
  char path[kTaPathSize];
  (void)get_system_ta_path(path, uuid);
  if (!vfs_file_exists(path)) return false;
  SEC_DETAIL("ta is installed in path '%s'\n\n", path);
  return true;
}

bool is_third_ta(const TEE_UUID &uuid) {
  if (is_zero(uuid)) return false;
  char path[kTaPathSize];
  (void)get_third_ta_path(path, uuid);
  if (!vfs_file_exists(path)) return false;
  SEC_DETAIL("ta is installed in path '%s'\n\n", path);
  return true;
}

std::uint32_t get_ta_type(const TEE_UUID &uuid, const char *name) {
  // The order decides ties: a UUID with a file in both places is a system TA, and its copy under
  // /data is not used.
  if (is_legacy_ta(name)) return kTaLegacy;
  if (is_system_ta(uuid)) return kTaSystem;
  if (is_third_ta(uuid)) return kTaThird;
  return kTaNotInstalled;
}

bool is_fp_ta(const TEE_UUID &uuid) {
  std::uint8_t fp[16] = {};
  const int r = vfs_ioctl(kTzVfsNode, kIoctlFpUuid, fp);
  if (r != 0) {
    SEC_ERR("sec_mgr_ta", "Failed to get fp uuid,err:%d\n", r);
    return false;
  }
  // Compares raw memory, so the 16 bytes have to be in the memory layout of TEE_UUID, not in the
  // order of its text.
  if (std::memcmp(fp, &uuid, sizeof fp) != 0) return false;
  // The REE names its fingerprint TA; the build says which ones it may name.
  if (kFpTaUuidCount == 0) {
    SEC_PROGRESS("fingerprint TA %s named by the REE may run without RPMB\n", zor::uuid_hex(uuid).data());
    return true;
  }
  for (std::size_t i = 0; i < kFpTaUuidCount; ++i)
    if (zor::uuid_equal(kFpTaUuids[i], uuid)) return true;
  SEC_ERR("sec_mgr_ta", "fingerprint TA %s named by the REE is not one of this build's\n",
          zor::uuid_hex(uuid).data());
  return false;
}

}  // namespace secmgr
