#include "property_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "ree_agent/vfs_wire.h"

namespace ree_agent {

namespace {

constexpr size_t kMaxFile = 1 << 20;

int write_all(int fd, std::string_view s) {
  while (!s.empty()) {
    ssize_t r = ::write(fd, s.data(), s.size());
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return -errno;
    s.remove_prefix(size_t(r));
  }
  return 0;
}

}  // namespace

bool Property_store::valid_name(std::string_view name) {
  if (name.empty() || name.size() > ree_vfs::kPropNameMax) return false;
  for (char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                    c == '_' || c == '-' || c == '@' || c == ':';
    if (!ok) return false;
  }
  return true;
}

// '=' is allowed in a value because init() splits at the first one. An empty value passes here
// too; set() treats it as a removal.
bool Property_store::valid_value(std::string_view value) {
  // Readers keep values in buffers of kPropValueMax bytes with the NUL.
  return value.size() < ree_vfs::kPropValueMax && value.find('\n') == std::string_view::npos &&
         value.find('\0') == std::string_view::npos;
}

int Property_store::init(Unique_fd dir, std::string file, Log log) {
  dir_ = std::move(dir);
  file_ = std::move(file);
  log_ = std::move(log);
  Unique_fd fd(::openat(dir_.get(), file_.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) return errno == ENOENT ? 0 : -errno;
  std::string text;
  char buf[4096];
  for (;;) {
    ssize_t r = ::read(fd.get(), buf, sizeof buf);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return -errno;
    if (r == 0) break;
    text.append(buf, size_t(r));
    if (text.size() > kMaxFile) return -EFBIG;
  }
  size_t pos = 0, bad = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    std::string_view line(text.data() + pos, end - pos);
    pos = end + 1;
    const size_t eq = line.find('=');
    if (eq == std::string_view::npos || !valid_name(line.substr(0, eq)) ||
        !valid_value(line.substr(eq + 1)) || eq + 1 == line.size() || props_.size() >= kMaxProperties) {
      ++bad;
      continue;
    }
    props_.insert_or_assign(std::string(line.substr(0, eq)), std::string(line.substr(eq + 1)));
  }
  if (bad && log_) log_("property file " + file_ + ": skipped " + std::to_string(bad) + " malformed lines");
  return 0;
}

std::optional<std::string> Property_store::get(std::string_view name) const {
  auto it = props_.find(name);
  if (it == props_.end()) return std::nullopt;
  return it->second;
}

int Property_store::set(std::string_view name, std::string_view value) {
  if (!valid_name(name) || !valid_value(value)) return -EINVAL;
  auto it = props_.find(name);
  std::optional<std::string> old;
  if (it != props_.end())
    old = it->second;
  else if (value.empty())
    return 0;
  else if (props_.size() >= kMaxProperties)
    return -ENOSPC;
  if (value.empty())
    props_.erase(it);
  else
    props_.insert_or_assign(std::string(name), std::string(value));
  if (int r = save(); r < 0) {
    if (old)
      props_.insert_or_assign(std::string(name), *old);
    else
      props_.erase(std::string(name));
    return r;
  }
  return 0;
}

int Property_store::save() const {
  std::string text;
  for (const auto &[k, v] : props_)
    text += k + '=' + v + '\n';
  const std::string tmp = file_ + ".new";
  Unique_fd fd(
      ::openat(dir_.get(), tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd) return -errno;
  if (int r = write_all(fd.get(), text); r < 0) return r;
  if (::fsync(fd.get()) != 0) return -errno;
  fd.reset();
  if (::renameat(dir_.get(), tmp.c_str(), dir_.get(), file_.c_str()) != 0) return -errno;
  return 0;
}

}  // namespace ree_agent
