// Handlers of the REE file opcodes.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <vector>

#include "agent_impl.h"

namespace ree_agent {

namespace {

namespace lf = ree_vfs::linux_flags;

// Linux open flags of the normal world to the host's. Hints without effect
// here (O_DIRECT, O_LARGEFILE, O_CLOEXEC) are dropped; O_PATH, O_TMPFILE and
// unknown bits are refused.
int translate_open_flags(uint32_t wire, int &host) {
  if ((wire & lf::kAccMode) == lf::kAccMode) return -EINVAL;
  static constexpr struct {
    uint32_t wire;
    int host;
  } kMap[] = {
      {lf::kWrOnly, O_WRONLY},       {lf::kRdWr, O_RDWR},
      {lf::kCreat, O_CREAT},         {lf::kExcl, O_EXCL},
      {lf::kNoCtty, O_NOCTTY},       {lf::kTrunc, O_TRUNC},
      {lf::kAppend, O_APPEND},       {lf::kNonBlock, O_NONBLOCK},
      {lf::kDSync, O_DSYNC},         {lf::kSyncBit, O_SYNC & ~O_DSYNC},
      {lf::kDirectory, O_DIRECTORY}, {lf::kNoFollow, O_NOFOLLOW},
      {lf::kNoATime, O_NOATIME},     {lf::kDirect, 0},
      {lf::kLargeFile, 0},           {lf::kCloExec, 0},
  };
  uint32_t left = wire;
  host = 0;
  for (const auto &m : kMap)
    if (wire & m.wire) {
      host |= m.host;
      left &= ~m.wire;
    }
  return left ? -EINVAL : 0;
}

// Permission bits of new files and folders: no set-user or set-group id
// bits for what the secure side creates.
mode_t creation_mode(uint32_t wire) {
  return mode_t(wire & 01777);
}

int32_t result_of(ssize_t r) {
  return r < 0 ? -errno : int32_t(r);
}

// Repeats only when a signal interrupted the call before any data moved. A short read is returned
// as it is.
ssize_t retry_read(int fd, void *buf, size_t n) {
  ssize_t r;
  do
    r = ::read(fd, buf, n);
  while (r < 0 && errno == EINTR);
  return r;
}

// May write fewer bytes than asked; callers that need all of them must loop, as op_copy does.
ssize_t retry_write(int fd, const void *buf, size_t n) {
  ssize_t r;
  do
    r = ::write(fd, buf, n);
  while (r < 0 && errno == EINTR);
  return r;
}

}  // namespace

int32_t Agent::Impl::op_open(const Request &rq) {
  std::string path;
  if (int r = rq.strings({&path, 1}); r < 0)
    return r == -ENAMETOOLONG ? r : malformed("open", "bad path payload", r);
  int flags;
  if (int r = translate_open_flags(rq.arg0(), flags); r < 0) return r;
  if (files.size() >= opt.max_files) return -EMFILE;
  Open_file f;
  if (int r = sandbox.open(path, flags, creation_mode(rq.arg1()), f.fd); r < 0) return r;
  f.node = node_of(f.fd.get());
  return add_file(std::move(f));
}

int32_t Agent::Impl::op_read(const Request &rq) {
  const uint32_t n = rq.arg1();
  if (!rq.fits(ree_vfs::kDataArea, n) || n > INT32_MAX)
    return malformed("read", "length beyond the buffer", -EFAULT);
  Open_file *f;
  if (int32_t r = find_file(rq.arg0(), File_kind::file, -EINVAL, f); r < 0) return r;
  if (f->node == Node::tz_vfs) return -EINVAL;
  return result_of(retry_read(f->fd.get(), rq.at(ree_vfs::kDataArea), n));
}

int32_t Agent::Impl::op_write(const Request &rq) {
  const uint32_t n = rq.arg1();
  if (rq.total() < ree_vfs::kDataArea || rq.total() - ree_vfs::kDataArea != n)
    return malformed("write", "total length and chunk size disagree", -EINVAL);
  if (!rq.fits(ree_vfs::kDataArea, n) || n > INT32_MAX)
    return malformed("write", "length beyond the buffer", -EFAULT);
  Open_file *f;
  if (int32_t r = find_file(rq.arg0(), File_kind::file, -EINVAL, f); r < 0) return r;
  if (f->node == Node::tz_vfs) return -EINVAL;
  if (f->node != Node::notify) return result_of(retry_write(f->fd.get(), rq.at(ree_vfs::kDataArea), n));
  // The notification node keeps a log: every write becomes one line at the
  // end of its file. What is written and what is recorded are one copy.
  std::vector<uint8_t> text(rq.at(ree_vfs::kDataArea), rq.at(ree_vfs::kDataArea) + n);
  if (::lseek(f->fd.get(), 0, SEEK_END) < 0) return -errno;
  const ssize_t w = retry_write(f->fd.get(), text.data(), text.size());
  if (w < 0) return -errno;
  if (w > 0) {
    if (retry_write(f->fd.get(), "\n", 1) < 0) return -errno;
    record_notification(text.data(), size_t(w));
  }
  return int32_t(w);
}

int32_t Agent::Impl::op_close(const Request &rq) {
  auto it = files.find(int32_t(rq.arg0()));
  if (rq.arg0() > INT32_MAX || it == files.end()) return -EBADF;
  const int fd = it->second.fd.release();
  files.erase(it);
  if (fd >= 0 && ::close(fd) != 0 && errno != EINTR) return -errno;
  return 0;
}

int32_t Agent::Impl::op_ftruncate(const Request &rq) {
  Open_file *f;
  if (int32_t r = find_file(rq.arg0(), File_kind::file, -EINVAL, f); r < 0) return r;
  if (f->node == Node::tz_vfs) return -EINVAL;
  return ::ftruncate(f->fd.get(), off_t(rq.arg1())) == 0 ? 0 : -errno;
}

int32_t Agent::Impl::op_lseek(const Request &rq) {
  Open_file *f;
  if (int32_t r = find_file(rq.arg0(), File_kind::file, -ESPIPE, f); r < 0) return r;
  const int32_t offset = int32_t(rq.arg1());
  const int32_t whence = int32_t(rq.arg2());
  if (whence < ree_vfs::kSeekSet || whence > ree_vfs::kSeekHole) return -EINVAL;
  static constexpr int kWhence[] = {SEEK_SET, SEEK_CUR, SEEK_END, SEEK_DATA, SEEK_HOLE};
  const int fd = f->fd.get();
  const off_t old = ::lseek(fd, 0, SEEK_CUR);
  const off_t pos = ::lseek(fd, off_t(offset), kWhence[whence]);
  if (pos < 0) return -errno;
  if (pos > INT32_MAX) {  // offsets of the secure side are 32-bit
    if (old >= 0) (void)::lseek(fd, old, SEEK_SET);
    return -EOVERFLOW;
  }
  return int32_t(pos);
}

int32_t Agent::Impl::op_unlink(const Request &rq) {
  std::string path, name;
  if (int r = rq.strings({&path, 1}); r < 0)
    return r == -ENAMETOOLONG ? r : malformed("unlink", "bad path payload", r);
  Unique_fd dir;
  if (int r = sandbox.open_parent(path, dir, name); r < 0) return r;
  if (name.empty()) return -EISDIR;
  return ::unlinkat(dir.get(), name.c_str(), 0) == 0 ? 0 : -errno;
}

int32_t Agent::Impl::op_rename(const Request &rq) {
  std::string paths[2], names[2];
  if (int r = rq.strings(paths); r < 0)
    return r == -ENAMETOOLONG ? r : malformed("rename", "bad path payload", r);
  Unique_fd dirs_[2];
  for (int i = 0; i < 2; ++i)
    if (int r = sandbox.open_parent(paths[i], dirs_[i], names[i]); r < 0) return r;
  if (names[0].empty() || names[1].empty()) return -EBUSY;
  return ::renameat(dirs_[0].get(), names[0].c_str(), dirs_[1].get(), names[1].c_str()) == 0 ? 0 : -errno;
}

int32_t Agent::Impl::op_copy(const Request &rq) {
  std::string paths[2];
  if (int r = rq.strings(paths); r < 0)
    return r == -ENAMETOOLONG ? r : malformed("copy", "bad path payload", r);
  Unique_fd src, dst;
  if (int r = sandbox.open(paths[0], O_RDONLY, 0, src); r < 0) return r;
  struct stat ss {
  }, ds{};
  if (::fstat(src.get(), &ss) != 0) return -errno;
  if (S_ISDIR(ss.st_mode)) return -EISDIR;
  if (!S_ISREG(ss.st_mode)) return -EINVAL;
  // Truncate only after checking that the destination is another file.
  if (int r = sandbox.open(paths[1], O_WRONLY | O_CREAT, ss.st_mode & 0777, dst); r < 0) return r;
  if (::fstat(dst.get(), &ds) != 0) return -errno;
  if (ds.st_dev == ss.st_dev && ds.st_ino == ss.st_ino) return -EINVAL;
  if (::ftruncate(dst.get(), 0) != 0) return -errno;
  std::vector<uint8_t> buf(64 * 1024);
  for (;;) {
    const ssize_t r = retry_read(src.get(), buf.data(), buf.size());
    if (r < 0) return -errno;
    if (r == 0) return 0;
    for (ssize_t done = 0; done < r;) {
      const ssize_t w = retry_write(dst.get(), buf.data() + done, size_t(r - done));
      if (w < 0) return -errno;
      done += w;
    }
  }
}

int32_t Agent::Impl::op_mkdir(const Request &rq) {
  std::string path, name;
  if (int r = rq.strings({&path, 1}); r < 0)
    return r == -ENAMETOOLONG ? r : malformed("mkdir", "bad path payload", r);
  Unique_fd dir;
  if (int r = sandbox.open_parent(path, dir, name); r < 0) return r;
  if (name.empty()) return -EEXIST;
  return ::mkdirat(dir.get(), name.c_str(), creation_mode(rq.arg0())) == 0 ? 0 : -errno;
}

int32_t Agent::Impl::op_rmdir(const Request &rq) {
  std::string path, name;
  if (int r = rq.strings({&path, 1}); r < 0)
    return r == -ENAMETOOLONG ? r : malformed("rmdir", "bad path payload", r);
  Unique_fd dir;
  if (int r = sandbox.open_parent(path, dir, name); r < 0) return r;
  if (name.empty()) return -EBUSY;
  return ::unlinkat(dir.get(), name.c_str(), AT_REMOVEDIR) == 0 ? 0 : -errno;
}

}  // namespace ree_agent
