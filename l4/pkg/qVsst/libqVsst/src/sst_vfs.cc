// The file functions on the caller's "sst_vfs" gate (ops 0 to 18).
#include <qv_sst.h>

#include <cstdlib>
#include <cstring>

#include "sst_call.h"

using namespace sst_lib;

#define VFS_ERR(fmt, ...) SST_LIB_ERR("sst", fmt __VA_OPT__(, ) __VA_ARGS__)

namespace {

// One request on "sst_vfs": the label, logged with `fn`'s own line when
// negative. `fill` writes the arguments behind the opcode.
template <typename F>
long vfs_call(const char *fn, std::uint32_t op, F &&fill) {
  L4::Ipc::Iostream ios(l4_utcb());
  return client_call(fn, "sst_vfs", ios, op, fill);
}

void put_name(L4::Ipc::Iostream &ios, const char *name) {
  ios.put_bytes(name, std::strlen(name) + 1);
}

bool names_ok(const char *fn, const char *a, const char *b = "") {
  if (a && b) return true;
  QV_PF_LOG_ERR_AT("sst", fn, " failed ! invalid parameters\n");
  return false;
}

int fd_call(const char *fn, std::uint32_t op, std::int32_t fd) {
  return int(vfs_call(fn, op, [&](L4::Ipc::Iostream &ios) { ios << std::uint32_t(fd); }));
}

}  // namespace

int sst_vfs_open(const char *name, std::uint32_t flags, std::uint32_t mode) {
  if (!names_ok(__func__, name)) return -1;
  return int(vfs_call(__func__, sst::kOpVfsOpen, [&](L4::Ipc::Iostream &ios) {
    put_name(ios, name);
    ios << flags << mode;
  }));
}

int sst_vfs_close(std::int32_t fd) {
  return fd_call(__func__, sst::kOpVfsClose, fd);
}
int sst_vfs_size(std::int32_t fd) {
  return fd_call(__func__, sst::kOpVfsSize, fd);
}
int sst_vfs_tell(std::int32_t fd) {
  return fd_call(__func__, sst::kOpVfsTell, fd);
}
int sst_vfs_eof(std::int32_t fd) {
  return fd_call(__func__, sst::kOpVfsEof, fd);
}
int sst_vfs_ferror(std::int32_t fd) {
  return fd_call(__func__, sst::kOpVfsFerror, fd);
}

int sst_vfs_write(std::int32_t fd, const void *buf, std::uint64_t len) {
  if (!buf) {
    VFS_ERR(" failed ! invalid parameters\n");
    return -1;
  }
  if (len > sst::kMaxFileTransfer) {
    VFS_ERR(" failed ! sst_vfs_write return %d\n", -1);
    return -1;
  }
  if (!find("sst_vfs").is_valid()) {
    VFS_ERR(" failed ! query 'sst_vfs' capability\n");
    return -1;
  }
  if (len == 0) return 0;
  auto *bounce = static_cast<std::uint8_t *>(std::malloc(sst::kWriteChunk));
  if (!bounce) {
    VFS_ERR(" failed ! malloc(%ld) return NULL\n", long(sst::kWriteChunk));
    return -1;
  }
  auto const *src = static_cast<const std::uint8_t *>(buf);
  std::uint64_t done = 0;
  while (done < len) {
    std::uint64_t const chunk = len - done < sst::kWriteChunk ? len - done : sst::kWriteChunk;
    std::memcpy(bounce, src + done, chunk);
    long const r = vfs_call(__func__, sst::kOpVfsWrite, [&](L4::Ipc::Iostream &ios) {
      ios << std::uint32_t(fd) << std::uint64_t(reinterpret_cast<std::uintptr_t>(bounce)) << chunk;
    });
    if (r != long(chunk)) {
      if (r >= 0) VFS_ERR(" failed ! sst_vfs_write return %d\n", int(r));
      std::free(bounce);
      return -1;
    }
    done += chunk;
  }
  std::free(bounce);
  return int(done);
}

int sst_vfs_read(std::int32_t fd, void *buf, std::uint64_t len) {
  if (!buf) {
    VFS_ERR(" failed ! invalid parameters\n");
    return -1;
  }
  if (len > sst::kMaxFileTransfer) {
    VFS_ERR(" failed ! sst_vfs_read return %d\n", -1);
    return -1;
  }
  return int(vfs_call(__func__, sst::kOpVfsRead, [&](L4::Ipc::Iostream &ios) {
    ios << std::uint32_t(fd) << std::uint64_t(reinterpret_cast<std::uintptr_t>(buf)) << len;
  }));
}

int sst_vfs_lseek(std::int32_t fd, std::int64_t offset, std::uint32_t whence) {
  return int(vfs_call(__func__, sst::kOpVfsLseek, [&](L4::Ipc::Iostream &ios) {
    ios << std::uint32_t(fd) << std::uint64_t(offset) << whence;
  }));
}

int sst_vfs_ftruncate(std::int32_t fd, std::uint64_t length) {
  return int(vfs_call(__func__, sst::kOpVfsFtruncate,
                      [&](L4::Ipc::Iostream &ios) { ios << std::uint32_t(fd) << length; }));
}

int sst_vfs_rename(const char *old_name, const char *new_name) {
  if (!names_ok(__func__, old_name, new_name)) return -1;
  return int(vfs_call(__func__, sst::kOpVfsRename, [&](L4::Ipc::Iostream &ios) {
    put_name(ios, old_name);
    put_name(ios, new_name);
  }));
}

int sst_vfs_unlink(const char *name) {
  if (!names_ok(__func__, name)) return -1;
  return int(vfs_call(__func__, sst::kOpVfsUnlink, [&](L4::Ipc::Iostream &ios) { put_name(ios, name); }));
}

int sst_vfs_exist(const char *name) {
  if (!names_ok(__func__, name)) return -1;
  return int(vfs_call(__func__, sst::kOpVfsExist, [&](L4::Ipc::Iostream &ios) { put_name(ios, name); }));
}

int sst_vfs_mkdir(const char *name, std::uint32_t mode) {
  if (!names_ok(__func__, name)) return -1;
  return int(vfs_call(__func__, sst::kOpVfsMkdir, [&](L4::Ipc::Iostream &ios) {
    put_name(ios, name);
    ios << mode;
  }));
}

int sst_vfs_rmdir(const char *name) {
  if (!names_ok(__func__, name)) return -1;
  return int(vfs_call(__func__, sst::kOpVfsRmdir, [&](L4::Ipc::Iostream &ios) { put_name(ios, name); }));
}

std::int64_t sst_vfs_opendir(const char *name) {
  if (!names_ok(__func__, name)) return -1;
  return vfs_call(__func__, sst::kOpVfsOpendir, [&](L4::Ipc::Iostream &ios) { put_name(ios, name); });
}

int sst_vfs_readdir(std::uint64_t dir, std::uint32_t count, void *buf) {
  if (!buf) {
    VFS_ERR(" failed ! invalid parameters\n");
    return -1;
  }
  return int(vfs_call(__func__, sst::kOpVfsReaddir, [&](L4::Ipc::Iostream &ios) {
    ios << dir << count << std::uint64_t(reinterpret_cast<std::uintptr_t>(buf));
  }));
}

int sst_vfs_closedir(std::uint64_t dir) {
  return int(vfs_call(__func__, sst::kOpVfsClosedir, [&](L4::Ipc::Iostream &ios) { ios << dir; }));
}

int sst_vfs_error() {
  return int(vfs_call(__func__, sst::kOpVfsError, nothing));
}
