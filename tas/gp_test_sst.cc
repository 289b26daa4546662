// gp_test_ta's requests to the storage client library (gp_test_sst.h).
#include "gp_test_sst.h"

#include <cstdlib>
#include <cstring>
#include <vector>

#include <qv_sst.h>
#include <sst_protocol.h>

namespace {

constexpr std::uint32_t kReadOnly = 0;         // O_RDONLY
constexpr std::uint32_t kCreateTrunc = 0x242;  // O_CREAT | O_RDWR | O_TRUNC
constexpr std::uint32_t kCreate = 0x42;        // O_CREAT | O_RDWR
constexpr std::uint32_t kMode = 0660;
constexpr char kOwnName[] = "gp-intruder-file";  // in this TA's storage, outside its GP directory

// An open's result: 0 when the file opened (it is closed again), else the result.
std::int32_t opened(const char *path, std::uint32_t flags) {
  const int fd = sst_vfs_open(path, flags, kMode);
  if (fd < 0) return fd;
  (void)sst_vfs_close(fd);
  return 0;
}

std::int32_t listed(const char *dir) {
  const std::int64_t d = sst_vfs_opendir(dir);
  if (d < 0) return std::int32_t(d);
  std::vector<std::uint8_t> records(sst::kDirRecordBytes * 16);
  std::int32_t total = 0;
  for (;;) {
    const int n = sst_vfs_readdir(std::uint64_t(d), 16, records.data());
    if (n < 0) total = n;
    if (n <= 0) break;
    total += n;
  }
  (void)sst_vfs_closedir(std::uint64_t(d));
  return total;
}

}  // namespace

extern "C" std::int32_t gp_test_device_info(std::uint8_t *id, std::uint32_t *len) {
  device_info_record *rec = nullptr;
  const int r = qv_pf_info_get_deviceinfo(&rec);
  if (r != 0 || rec == nullptr) return r != 0 ? r : -1;
  const std::uint32_t n = rec->id_len < *len ? rec->id_len : *len;
  std::memcpy(id, rec->id, n);
  *len = rec->id_len;
  std::free(rec);
  return 0;
}

extern "C" void gp_test_intrude(const char *path, const char *dir, std::int32_t results[GP_INTRUDE_COUNT]) {
  results[GP_INTRUDE_OPEN_READ] = opened(path, kReadOnly);
  results[GP_INTRUDE_OPEN_TRUNC] = opened(path, kCreateTrunc);
  results[GP_INTRUDE_UNLINK] = sst_vfs_unlink(path);
  (void)sst_vfs_unlink(kOwnName);
  results[GP_INTRUDE_RENAME_AWAY] = sst_vfs_rename(path, kOwnName);
  (void)sst_vfs_unlink(kOwnName);
  const int fd = sst_vfs_open(kOwnName, kCreate, kMode);
  if (fd >= 0) {
    (void)sst_vfs_write(fd, "planted", 7);
    (void)sst_vfs_close(fd);
  }
  results[GP_INTRUDE_RENAME_OVER] = fd < 0 ? fd : sst_vfs_rename(kOwnName, path);
  (void)sst_vfs_unlink(kOwnName);
  results[GP_INTRUDE_LISTED] = listed(dir);
}
