// The agent's state and its request handlers (one per opcode, spread over
// file_ops.cc, dir_ops.cc, prop_ops.cc, ioctl_ops.cc and rpmb_ops.cc).
//
// Lock order: Agent::Impl::mutex, then the Rpmb_device's own lock.
#pragma once

#include <dirent.h>
#include <sys/types.h>

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "log_limiter.h"
#include "property_store.h"
#include "ree_agent/agent.h"
#include "request.h"
#include "sandbox.h"
#include "unique_fd.h"

namespace ree_agent {

enum class File_kind { file, rpmb };
enum class Node { none, tz_vfs, notify };

struct Open_file {
  File_kind kind = File_kind::file;
  Node node = Node::none;
  Unique_fd fd;  // not used for RPMB descriptors
};

struct Dir_closer {
  void operator()(DIR *d) const { ::closedir(d); }
};
using Dir_ptr = std::unique_ptr<DIR, Dir_closer>;

struct Node_id {
  dev_t dev = 0;
  ino_t ino = 0;
  bool valid = false;
};

struct Agent::Impl {
  Impl(std::filesystem::path root, Agent_options options);

  // With `mutex` held.
  int32_t handle(uint8_t *buf, size_t size);
  int32_t dispatch(const Request &rq);

  int32_t op_open(const Request &rq);
  int32_t op_read(const Request &rq);
  int32_t op_write(const Request &rq);
  int32_t op_ioctl(const Request &rq);
  int32_t op_close(const Request &rq);
  int32_t op_ftruncate(const Request &rq);
  int32_t op_unlink(const Request &rq);
  int32_t op_lseek(const Request &rq);
  int32_t op_rename(const Request &rq);
  int32_t op_copy(const Request &rq);
  int32_t op_mkdir(const Request &rq);
  int32_t op_rmdir(const Request &rq);
  int32_t op_opendir(const Request &rq);
  int32_t op_readdir(const Request &rq);
  int32_t op_closedir(const Request &rq);
  int32_t op_setprop(const Request &rq);
  int32_t op_getprop(const Request &rq);
  int32_t op_rpmb_open(const Request &rq);
  int32_t op_rpmb_close(const Request &rq);
  int32_t op_rpmb_command(const Request &rq);

  // A new descriptor for f, or -EMFILE.
  int32_t add_file(Open_file f);
  // The open file or -EBADF; a descriptor of the other kind gives `wrong_kind`.
  int32_t find_file(uint32_t fd, File_kind kind, int32_t wrong_kind, Open_file *&out);
  Node node_of(int fd) const;
  void record_notification(const uint8_t *text, size_t len);

  void log(std::string_view line) const;
  // A malformed request: refused, logged with rate limiting per (op, why).
  int32_t malformed(std::string_view op, std::string_view why, int32_t result, std::string_view detail = {});
  void refuse_path(std::string_view path, std::string_view why);

  int setup();

  const std::filesystem::path root;
  Agent_options opt;
  int status = 0;

  mutable std::mutex mutex;  // guards everything below
  Sandbox sandbox;
  std::map<int32_t, Open_file> files;
  std::map<uint64_t, Dir_ptr> dirs;
  uint64_t next_dir = 1;
  Property_store props;
  Node_id tz_vfs_id, notify_id;
  std::deque<std::string> notifications;
  std::vector<std::string> pending_notify;  // handed to on_notify after the request
  std::unique_ptr<Rpmb_device> rpmb;
  Log_limiter limiter;
  uint64_t refused = 0;
};

}  // namespace ree_agent
