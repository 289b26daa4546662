#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <system_error>

#include "agent_impl.h"
#include "ree_agent/ree_paths.h"

namespace ree_agent {

using ree_vfs::Opcode;

namespace {

constexpr size_t kMaxNotifications = 1024;
constexpr size_t kMaxNotificationText = 4096;
// Lowest descriptor number add_file hands out, so 0 to 2 never refer to an open file.
constexpr int32_t kFirstFd = 3;

Node_id node_id_of(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return {};
  return {st.st_dev, st.st_ino, true};
}

}  // namespace

Agent::Impl::Impl(std::filesystem::path root_dir, Agent_options options)
    : root(std::move(root_dir)), opt(std::move(options)) {
  status = setup();
  if (status < 0) log("unusable REE root " + root.string() + ": error " + std::to_string(-status));
}

int Agent::Impl::setup() {
  std::error_code ec;
  std::filesystem::create_directories(root, ec);
  if (ec) return -ec.value();
  if (int r = sandbox.init(root, opt.component_walk,
                           [this](std::string_view p, std::string_view why) { refuse_path(p, why); });
      r < 0)
    return r;
  for (const char *folder : kStandardFolders)
    if (int r = sandbox.make_dirs(folder, 0771); r < 0) return r;
  if (int r = sandbox.make_dirs(kPropertyFolder, 0771); r < 0) return r;
  for (auto [path, id] : {std::pair{kTzVfsNode, &tz_vfs_id}, std::pair{kNotifyNode, &notify_id}}) {
    Unique_fd fd;
    if (int r = sandbox.open(path, O_RDWR | O_CREAT, 0660, fd); r < 0) return r;
    *id = node_id_of(fd.get());
  }
  Unique_fd prop_dir;
  if (int r = sandbox.open(kPropertyFolder, O_PATH | O_DIRECTORY, 0, prop_dir); r < 0) return r;
  if (int r = props.init(std::move(prop_dir), kPropertyFile, [this](std::string_view l) { log(l); }); r < 0)
    return r;
  if (!opt.rpmb_image.empty()) {
    rpmb = std::make_unique<Rpmb_device>(opt.rpmb_image, opt.rpmb_geometry);
    if (int r = rpmb->status(); r < 0)
      log("RPMB image " + opt.rpmb_image.string() + " unusable: error " + std::to_string(-r));
  }
  return 0;
}

void Agent::Impl::log(std::string_view line) const {
  if (opt.log) {
    opt.log(line);
    return;
  }
  std::fprintf(stderr, "ree_agent: %.*s\n", int(line.size()), line.data());
}

// Returns the given result so that callers can refuse in one statement. The detail is left out of
// the limiter's key: unknown opcodes 200 and 201 share one counter, and the second is logged with
// "(2 times)".
int32_t Agent::Impl::malformed(std::string_view op, std::string_view why, int32_t result,
                               std::string_view detail) {
  std::string reason = std::string(op) + ": " + std::string(why);
  if (uint64_t n = limiter.count(reason))
    log("refused malformed request, " + reason + (detail.empty() ? "" : " " + std::string(detail)) +
        (n > 1 ? " (" + std::to_string(n) + " times)" : ""));
  return result;
}

void Agent::Impl::refuse_path(std::string_view path, std::string_view why) {
  // Counts each refusal, including those the limiter keeps out of the log.
  ++refused;
  std::string reason = "path leaves the REE root (" + std::string(why) + ")";
  if (uint64_t n = limiter.count(reason))
    log("refused " + std::string(path.substr(0, 256)) + ": " + reason +
        (n > 1 ? " (" + std::to_string(n) + " times)" : ""));
}

int32_t Agent::Impl::add_file(Open_file f) {
  int32_t fd = kFirstFd;
  for (const auto &[n, _] : files) {
    if (n != fd) break;
    ++fd;
  }
  if (size_t(fd - kFirstFd) >= opt.max_files) return -EMFILE;
  files.emplace(fd, std::move(f));
  return fd;
}

int32_t Agent::Impl::find_file(uint32_t fd, File_kind kind, int32_t wrong_kind, Open_file *&out) {
  auto it = files.find(int32_t(fd));
  if (fd > INT32_MAX || it == files.end()) return -EBADF;
  if (it->second.kind != kind) return wrong_kind;
  out = &it->second;
  return 0;
}

Node Agent::Impl::node_of(int fd) const {
  const Node_id id = node_id_of(fd);
  if (!id.valid) return Node::none;
  if (tz_vfs_id.valid && id.dev == tz_vfs_id.dev && id.ino == tz_vfs_id.ino) return Node::tz_vfs;
  if (notify_id.valid && id.dev == notify_id.dev && id.ino == notify_id.ino) return Node::notify;
  return Node::none;
}

void Agent::Impl::record_notification(const uint8_t *text, size_t len) {
  std::string s(reinterpret_cast<const char *>(text), std::min(len, kMaxNotificationText));
  if (notifications.size() == kMaxNotifications) notifications.pop_front();
  notifications.push_back(s);
  if (opt.on_notify) pending_notify.push_back(std::move(s));
}

int32_t Agent::Impl::handle(uint8_t *buf, size_t size) {
  if (!buf || size < sizeof(uint32_t)) return malformed("request", "no buffer", -EINVAL);
  Request rq(buf, size);
  int32_t r;
  if (status < 0)
    r = -EIO;
  else if (size < ree_vfs::kHeaderArea)
    r = malformed("request", "buffer smaller than the header area", -EINVAL);
  else
    r = dispatch(rq);
  rq.put_u32(ree_vfs::kOffResult, uint32_t(r));
  return r;
}

int32_t Agent::Impl::dispatch(const Request &rq) {
  switch (Opcode(rq.opcode())) {
    case Opcode::open:
      return op_open(rq);
    case Opcode::read:
      return op_read(rq);
    case Opcode::write:
      return op_write(rq);
    case Opcode::ioctl:
      return op_ioctl(rq);
    case Opcode::close:
      return op_close(rq);
    case Opcode::ftruncate:
      return op_ftruncate(rq);
    case Opcode::unlink:
      return op_unlink(rq);
    case Opcode::lseek:
      return op_lseek(rq);
    case Opcode::rename:
      return op_rename(rq);
    case Opcode::copy:
      return op_copy(rq);
    case Opcode::mkdir:
      return op_mkdir(rq);
    case Opcode::rmdir:
      return op_rmdir(rq);
    case Opcode::opendir:
      return op_opendir(rq);
    case Opcode::readdir:
      return op_readdir(rq);
    case Opcode::closedir:
      return op_closedir(rq);
    case Opcode::setprop:
      return op_setprop(rq);
    case Opcode::getprop:
      return op_getprop(rq);
    case Opcode::rpmb_open:
      return op_rpmb_open(rq);
    case Opcode::rpmb_close:
      return op_rpmb_close(rq);
    case Opcode::rpmb_command:
      return op_rpmb_command(rq);
  }
  return malformed("request", "unknown opcode", -ENOSYS, std::to_string(rq.opcode()));
}

Agent::Agent(std::filesystem::path root_dir, Agent_options options)
    : impl_(std::make_unique<Impl>(std::move(root_dir), std::move(options))) {}

Agent::~Agent() = default;

int Agent::status() const {
  return impl_->status;
}

int32_t Agent::handle_request(uint8_t *buf, size_t size) {
  std::vector<std::string> notes;
  int32_t r;
  {
    std::lock_guard g(impl_->mutex);
    r = impl_->handle(buf, size);
    // Takes the queued texts while the lock is still held, leaving the queue empty for the next
    // request.
    notes.swap(impl_->pending_notify);
  }
  // Called without the mutex, so the callback may use methods that lock it, such as
  // notifications(), without deadlocking.
  for (const auto &n : notes)
    impl_->opt.on_notify(n);
  return r;
}

const std::filesystem::path &Agent::root() const {
  return impl_->root;
}

size_t Agent::open_files() const {
  std::lock_guard g(impl_->mutex);
  return impl_->files.size();
}

size_t Agent::open_dirs() const {
  std::lock_guard g(impl_->mutex);
  return impl_->dirs.size();
}

std::vector<std::string> Agent::notifications() const {
  std::lock_guard g(impl_->mutex);
  return {impl_->notifications.begin(), impl_->notifications.end()};
}

std::optional<std::string> Agent::property(std::string_view name) const {
  std::lock_guard g(impl_->mutex);
  return impl_->props.get(name);
}

uint64_t Agent::refused_paths() const {
  std::lock_guard g(impl_->mutex);
  return impl_->refused;
}

Rpmb_device *Agent::rpmb() {
  return impl_->rpmb.get();
}

}  // namespace ree_agent
