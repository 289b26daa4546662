// Handlers of the REE directory opcodes.
#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "agent_impl.h"

namespace ree_agent {

using ree_vfs::Dir_record;

int32_t Agent::Impl::op_opendir(const Request &rq) {
  // The handle (or the negative result) goes to bytes 4..11 as well.
  auto answer = [&](int64_t v) {
    rq.put_u64(ree_vfs::kOffDirHandle, uint64_t(v));
    return v < 0 ? int32_t(v) : 0;
  };
  std::string path;
  if (int r = rq.strings({&path, 1}); r < 0)
    return answer(r == -ENAMETOOLONG ? r : malformed("opendir", "bad path payload", r));
  if (dirs.size() >= opt.max_dirs) return answer(-EMFILE);
  Unique_fd fd;
  if (int r = sandbox.open(path, O_RDONLY | O_DIRECTORY, 0, fd); r < 0) return answer(r);
  Dir_ptr dir(::fdopendir(fd.get()));
  if (!dir) return answer(-errno);
  (void)fd.release();  // owned by dir now
  const uint64_t handle = next_dir++;
  dirs.emplace(handle, std::move(dir));
  return answer(int64_t(handle));
}

int32_t Agent::Impl::op_readdir(const Request &rq) {
  auto it = dirs.find(rq.arg0_u64());
  if (it == dirs.end()) return -EBADF;
  // The count is a maximum: at most as many records as the data area holds.
  const size_t room = (rq.size() - ree_vfs::kDataArea) / sizeof(Dir_record);
  const size_t count = std::min<size_t>(rq.arg2(), room);
  size_t n = 0;
  while (n < count) {
    errno = 0;
    const dirent *de = ::readdir(it->second.get());
    if (!de) {
      if (errno && n == 0) return -errno;
      break;
    }
    Dir_record rec{};
    rec.d_ino = de->d_ino;
    rec.d_off = de->d_off;
    rec.d_reclen = sizeof(Dir_record);
    rec.d_type = de->d_type;
    std::memcpy(rec.d_name, de->d_name, ::strnlen(de->d_name, sizeof rec.d_name - 1));
    std::memcpy(rq.at(ree_vfs::kDataArea + n * sizeof rec), &rec, sizeof rec);
    ++n;
  }
  return int32_t(n);
}

int32_t Agent::Impl::op_closedir(const Request &rq) {
  auto it = dirs.find(rq.arg0_u64());
  if (it == dirs.end()) return -EBADF;
  DIR *d = it->second.release();
  dirs.erase(it);
  return ::closedir(d) == 0 ? 0 : -errno;
}

}  // namespace ree_agent
