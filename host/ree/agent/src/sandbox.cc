#include "sandbox.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

#include "ree_agent/vfs_wire.h"

namespace ree_agent {

namespace {

// Called by number, so no C library wrapper is needed. The size tells the kernel which version of
// open_how it is given.
long sys_openat2(int dirfd, const char *path, const open_how &how) {
  return ::syscall(SYS_openat2, dirfd, path, &how, sizeof how);
}

// Looks at the entry itself, not its target. A failed lookup counts as no link.
bool is_symlink(int dirfd, const std::string &name) {
  struct stat st {};
  return ::fstatat(dirfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
}

}  // namespace

int Sandbox::init(const std::filesystem::path &root, bool component_walk, Refusal on_refusal) {
  refusal_ = std::move(on_refusal);
  root_.reset(::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!root_) return -errno;
  walk_ = component_walk;
  if (!walk_) {
    open_how how{};
    how.flags = O_PATH | O_DIRECTORY | O_CLOEXEC;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
    long fd = sys_openat2(root_.get(), ".", how);
    if (fd >= 0)
      ::close(int(fd));
    else if (errno == ENOSYS || errno == EPERM)  // old kernel, or filtered
      walk_ = true;
    else
      return -errno;
  }
  return 0;
}

int Sandbox::refuse(std::string_view path, std::string_view why) const {
  if (refusal_) refusal_(path, why);
  return -EACCES;
}

int Sandbox::split(std::string_view path, std::vector<std::string_view> &parts) const {
  if (path.empty()) return -ENOENT;
  if (path.size() >= ree_vfs::kPathMax) return -ENAMETOOLONG;
  parts.clear();
  size_t pos = 0;
  while (pos <= path.size()) {
    size_t end = path.find('/', pos);
    if (end == std::string_view::npos) end = path.size();
    std::string_view part = path.substr(pos, end - pos);
    pos = end + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") return refuse(path, "'..' component");
    if (part.size() > ree_vfs::kNameMax) return -ENAMETOOLONG;
    parts.push_back(part);
  }
  return 0;
}

int Sandbox::resolve(std::string_view path, const std::vector<std::string_view> &parts, size_t count,
                     int flags, mode_t mode, Unique_fd &out) const {
  if (!(flags & O_CREAT)) mode = 0;
  flags |= O_CLOEXEC;
  if (walk_) return resolve_walk(path, parts, count, flags, mode, out);
  std::string rel;
  for (size_t i = 0; i < count; ++i) {
    if (i) rel += '/';
    rel += parts[i];
  }
  if (rel.empty()) rel = ".";
  open_how how{};
  how.flags = uint64_t(unsigned(flags));
  how.mode = mode;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
  for (int attempt = 0;; ++attempt) {
    long fd = sys_openat2(root_.get(), rel.c_str(), how);
    if (fd >= 0) {
      out.reset(int(fd));
      return 0;
    }
    if (errno == EAGAIN && attempt < 8)  // a rename raced with the lookup
      continue;
    if (errno == EXDEV) return refuse(path, "symbolic link out of the root");
    return -errno;
  }
}

int Sandbox::resolve_walk(std::string_view path, const std::vector<std::string_view> &parts, size_t count,
                          int flags, mode_t mode, Unique_fd &out) const {
  Unique_fd cur(::openat(root_.get(), ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!cur) return -errno;
  if (count == 0) {
    out.reset(::openat(cur.get(), ".", flags, mode));
    return out ? 0 : -errno;
  }
  for (size_t i = 0; i + 1 < count; ++i) {
    const std::string name(parts[i]);
    Unique_fd next(::openat(cur.get(), name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!next) {
      const int e = errno;
      if ((e == ENOTDIR || e == ELOOP) && is_symlink(cur.get(), name))
        return refuse(path, "symbolic link (component walk)");
      return -e;
    }
    cur = std::move(next);
  }
  const std::string last(parts[count - 1]);
  out.reset(::openat(cur.get(), last.c_str(), flags | O_NOFOLLOW, mode));
  if (out) return 0;
  const int e = errno;
  if ((e == ELOOP || e == ENOTDIR) && !(flags & O_NOFOLLOW) && is_symlink(cur.get(), last))
    return refuse(path, "symbolic link (component walk)");
  return -e;
}

int Sandbox::open(std::string_view path, int flags, mode_t mode, Unique_fd &out) const {
  std::vector<std::string_view> parts;
  if (int r = split(path, parts); r < 0) return r;
  if (path.back() == '/') {  // names a directory
    if (flags & O_CREAT) return -EISDIR;
    flags |= O_DIRECTORY;
  }
  return resolve(path, parts, parts.size(), flags, mode, out);
}

int Sandbox::open_parent(std::string_view path, Unique_fd &dir, std::string &name) const {
  std::vector<std::string_view> parts;
  if (int r = split(path, parts); r < 0) return r;
  if (parts.empty()) {
    name.clear();
    return resolve(path, parts, 0, O_PATH | O_DIRECTORY, 0, dir);
  }
  name.assign(parts.back());
  return resolve(path, parts, parts.size() - 1, O_PATH | O_DIRECTORY, 0, dir);
}

int Sandbox::make_dirs(std::string_view path, mode_t mode) const {
  std::vector<std::string_view> parts;
  if (int r = split(path, parts); r < 0) return r;
  Unique_fd dir;
  if (int r = resolve(path, parts, 0, O_PATH | O_DIRECTORY, 0, dir); r < 0) return r;
  for (size_t i = 0; i < parts.size(); ++i) {
    const std::string name(parts[i]);
    if (::mkdirat(dir.get(), name.c_str(), mode) != 0 && errno != EEXIST) return -errno;
    if (int r = resolve(path, parts, i + 1, O_PATH | O_DIRECTORY, 0, dir); r < 0) return r;
  }
  return 0;
}

}  // namespace ree_agent
