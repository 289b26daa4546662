#include "sec_file_util.h"

#include <cstring>

#include <vanu_vfs.h>
#include <l4/re/env>
#include <l4/re/rm>
#include <l4/re/util/cap_alloc>
#include <l4/re/util/env_ns>

#include "sec_log.h"
#include "sec_mem_util.h"
#include "sec_str_util.h"

#define FILE_ERR(fmt, ...) SEC_ERR("sec_file_util", fmt __VA_OPT__(, ) __VA_ARGS__)

namespace secmgr {

namespace {

constexpr std::int32_t kRdOnly = 0;
constexpr std::int32_t kRdWr = 2;
constexpr std::int32_t kWrCreate = 65;  // O_WRONLY | O_CREAT
constexpr std::uint32_t kMode0660 = 432;

// An open REE file, closed when it goes.
class Ree_fd {
 public:
  Ree_fd(const char *path, std::int32_t flags, std::uint32_t mode) : fd_(vanu_vfs_open(path, flags, mode)) {}
  ~Ree_fd() {
    if (fd_ >= 0) (void)vanu_vfs_close(fd_);
  }
  Ree_fd(const Ree_fd &) = delete;
  Ree_fd &operator=(const Ree_fd &) = delete;
  [[nodiscard]] bool ok() const { return fd_ >= 0; }
  [[nodiscard]] std::int32_t get() const { return fd_; }

 private:
  std::int32_t fd_;
};

}  // namespace

int read_vfs_file_ds(const char *path, L4::Cap<L4Re::Dataspace> *slot) {
  if (is_empty_str(path) || !slot) {
    FILE_ERR("invalid parameters\n\n");
    return 1;
  }
  Ree_fd fd(path, kRdOnly, 0);
  if (!fd.ok()) {
    FILE_ERR("open file failed, path: '%s'\n\n", path);
    return 3;
  }
  const int size = vanu_vfs_size(fd.get());
  if (size < 0) {
    FILE_ERR("get file size failed , err:%d\n\n", size);
    return -1;
  }
  // The size comes from the REE: bound it before anything is allocated.
  if (std::uint64_t(size) < kImageMin || std::uint64_t(size) > kImageMax) {
    FILE_ERR("file '%s' has %d bytes, outside %llu to %llu\n\n", path, size, (unsigned long long)kImageMin,
             (unsigned long long)kImageMax);
    return -1;
  }
  Ref_cap ds(allocate_memory(size));
  if (slot->is_valid()) release_cap(*slot);
  *slot = L4::Cap<L4Re::Dataspace>::invalid();
  if (!ds) {
    FILE_ERR("allocate memory failed\n\n");
    return -1;
  }
  Region region;
  region.reset(attach_memory(ds.get()));
  if (!region.addr()) {
    FILE_ERR("attach memory failed\n\n");
    return -1;
  }
  const int n = vanu_vfs_read(fd.get(), reinterpret_cast<void *>(region.addr()), std::uint64_t(size));
  if (n != size) {
    FILE_ERR("read file failed, ret: %d\n\n", n);
    return -1;
  }
  region.reset();
  *slot = ds.release();
  return 0;
}

bool vfs_file_exists(const char *path) {
  if (is_empty_str(path)) return false;
  Ree_fd fd(path, kRdOnly, 0);
  if (!fd.ok()) {
    SEC_DETAIL("file '%s' is not existed: fd (%d)\n\n", path, int(fd.get()));
    return false;
  }
  return true;
}

int vfs_ioctl(const char *path, std::uint32_t cmd, void *arg) {
  if (is_empty_str(path)) return 1;
  SEC_PROGRESS("%s path_name = %s\n", __func__, path);
  Ree_fd fd(path, kRdWr, 0);
  if (!fd.ok()) {
    FILE_ERR("open file failed, path: '%s'\n\n", path);
    return 3;
  }
  const int r = vanu_vfs_ioctl(fd.get(), std::int32_t(cmd), arg);
  if (r < 0) {
    FILE_ERR("ioctl failed, err:%d\n", r);
    return 4;
  }
  return r;
}

int write_vfs_file(const char *path, const void *bytes, std::uint32_t len) {
  if (is_empty_str(path) || !bytes || len == 0) return 1;
  SEC_PROGRESS("%s path_name = %s\n", __func__, path);
  Ree_fd fd(path, kWrCreate, kMode0660);
  if (!fd.ok()) return 3;
  const int n = vanu_vfs_write(fd.get(), bytes, len);
  if (n != int(len)) {
    FILE_ERR("write count %d != expected %d\n\n", n, int(len));
    return 8;
  }
  return 0;
}

int read_vfs_file(const char *path, void *buffer, std::uint32_t len) {
  if (is_empty_str(path) || !buffer || len == 0) return 1;
  SEC_PROGRESS("%s path_name = %s\n", __func__, path);
  Ree_fd fd(path, kRdOnly, 0);
  if (!fd.ok()) return 3;
  const int n = vanu_vfs_read(fd.get(), buffer, len);
  if (n != int(len)) {
    FILE_ERR("read count %d != expected %d\n\n", n, int(len));
    return 7;
  }
  return 0;
}

int get_vfs_file_size(const char *path) {
  if (is_empty_str(path)) return -1;
  SEC_PROGRESS("%s path_name = %s\n", __func__, path);
  Ree_fd fd(path, kRdOnly, 0);
  if (!fd.ok()) {
    FILE_ERR("open file failed, path: '%s' .\n\n", path);
    return -2;
  }
  const int size = vanu_vfs_size(fd.get());
  if (size < 0) FILE_ERR("read file size failed: %d\n\n", size);
  return size;
}

int create_vfs_dir(const char *path) {
  if (is_empty_str(path)) return 1;
  if (vanu_vfs_mkdir(path, 0777) == 0) return 0;
  // An existing directory opens; the handle goes back at once.
  if (const std::int64_t h = vanu_vfs_opendir(path); h >= 0) {
    (void)vanu_vfs_closedir(h);
    return 0;
  }
  FILE_ERR("fail to create dir '%s'\n\n", path);
  return 6;
}

int delete_vfs_file(const char *path) {
  if (is_empty_str(path)) return 1;
  const std::int64_t r = vanu_vfs_unlink(path);
  if (r != 0) {
    FILE_ERR("delete file '%s' failed: res (%d)\n\n", path, int(r));
    return 5;
  }
  return 0;
}

namespace {

// The ROM's own dataspace of the file (read-only), in a fresh slot.
int rom_query(const char *path, Ref_cap &out) {
  if (is_empty_str(path)) return 1;
  Ref_cap rom(L4Re::Util::cap_alloc.alloc<L4Re::Dataspace>());
  if (!rom) return -1;
  if (const long r = L4Re::Util::query_path(path, rom.get()); r < 0) {
    FILE_ERR("open file failed, path: '%s' (%ld)\n\n", path, r);
    return 3;
  }
  out = std::move(rom);
  return 0;
}

// The ROM dataspace attached read-only: its address, or 0.
l4_addr_t attach_read_only(const Ref_cap &ds, long size, Region &region) {
  l4_addr_t a = 0;
  if (size < 1 ||
      L4Re::Env::env()->rm()->attach(&a, static_cast<unsigned long>(size),
                                     L4Re::Rm::F::Search_addr | L4Re::Rm::F::R, ds.get(), 0, 12) < 0)
    return 0;
  region.reset(a);
  return a;
}

}  // namespace

int read_rom_file_ds(const char *path, L4::Cap<L4Re::Dataspace> *slot) {
  if (!slot) return 1;
  Ref_cap rom;
  if (int r = rom_query(path, rom); r != 0) return r;
  const long size = rom->size();
  if (size < 0) {
    FILE_ERR("get file size failed , err:%d\n\n", int(size));
    return -1;
  }
  Ref_cap ds(allocate_memory(size));
  if (!ds) return -1;
  Region from, to;
  unsigned long to_size = 0;
  l4_addr_t ta = 0;
  const l4_addr_t fa = attach_read_only(rom, size, from);
  if (!fa || attach_dataspace(ds.get(), &ta, &to_size, &to) != 0) return -1;
  std::memcpy(reinterpret_cast<void *>(ta), reinterpret_cast<const void *>(fa),
              static_cast<std::size_t>(size));
  if (slot->is_valid()) release_cap(*slot);
  *slot = ds.release();
  return 0;
}

long get_rom_file_size(const char *path) {
  if (is_empty_str(path)) return -1;
  Ref_cap rom;
  if (rom_query(path, rom) != 0) return -2;
  return rom->size();
}

int read_rom_file(const char *path, void *buffer, std::uint32_t len) {
  if (is_empty_str(path) || !buffer || len == 0) return 1;
  Ref_cap rom;
  if (rom_query(path, rom) != 0) return 3;
  Region from;
  const long size = rom->size();
  const l4_addr_t fa = attach_read_only(rom, size, from);
  if (!fa || size < long(len)) {
    FILE_ERR("read file failed, ret: %d\n\n", int(size));
    return 7;
  }
  std::memcpy(buffer, reinterpret_cast<const void *>(fa), len);
  return 0;
}

}  // namespace secmgr
