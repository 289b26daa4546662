// The REE file-service client of a task: the REE buffer mapped from the
// normal world, the semaphore that serialises every user of it (handed out
// by "qvgate_vfs" opcode 0), and the agent's error numbers.
//
// Transport of one request: take the semaphore, write the request into the
// buffer, ring the agent through "qvgate_vfs" opcode 1 (returns when the
// agent has answered), read the result and reply data, release the
// semaphore. Reads and writes keep the semaphore across all their chunks.
//
// Concurrency: init_lock_ serialises initialisation (it is held across the
// opcode-0 call, never across a ring); the initialised state is published
// through ready_ (release/acquire) and never changes afterwards. lock_
// guards errno_ and fd_errors_ and is never held across IPC. The order is
// init_lock_ before lock_.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>

#include <l4/sys/types.h>

#include "ree_buffer.h"

namespace qvgate {

class Vfs_interface {
 public:
  // How the REE buffer is mapped (qv_pf_mm_map's signature).
  using Map_fn = int (*)(uint64_t phys, uint32_t size, uint32_t flags, uint64_t *virt);

  explicit Vfs_interface(Map_fn map);
  Vfs_interface();  // maps with qv_pf_mm_map
  ~Vfs_interface();
  Vfs_interface(Vfs_interface const &) = delete;
  Vfs_interface &operator=(Vfs_interface const &) = delete;

  // The task's instance, behind the exported functions.
  static Vfs_interface _instance;

  // 0 when ready; -1 no "qvgate_vfs"; -2 no capability slot; -3 the
  // service refused or failed, or its buffer is too small; -4 the buffer
  // could not be mapped. Logs only when verbose is nonzero.
  int initialize(int verbose);
  bool vfs_ready() { return initialize(0) >= 0; }
  int vfs_errno() const;
  int vfs_ferror(int fd) const;

  // Files.
  int vfs_open(char const *path, int32_t flags, uint32_t mode);
  int vfs_close(int32_t fd);
  int vfs_read(int32_t fd, void *buf, uint64_t len);
  int vfs_write(int32_t fd, void const *data, uint64_t len);
  int vfs_lseek(int32_t fd, int32_t offset, int32_t whence);
  int64_t vfs_tell(int32_t fd);
  int vfs_size(int32_t fd);
  int64_t vfs_ftruncate(int32_t fd, uint32_t length);
  int vfs_ioctl(int32_t fd, int32_t cmd, void *arg);

  // Paths, directories, properties.
  int64_t vfs_rename(char const *old_path, char const *new_path);
  int vfs_copy(char const *src, char const *dst);
  int64_t vfs_unlink(char const *path);
  int vfs_mkdir(char const *path, int32_t mode);
  int vfs_rmdir(char const *path);
  int64_t vfs_opendir(char const *path);
  int vfs_readdir(int64_t handle, int32_t count, void *records);
  int vfs_closedir(int64_t handle);
  int vfs_setprop(char const *name, char const *value);
  int vfs_getprop(char const *name, char *value);
  static int vfs_pronode(char *buf);

  // RPMB.
  int rpmb_open();
  int rpmb_close(int32_t fd);
  int rpmb_command(int32_t fd, void const *req, uint32_t req_len, void *resp, uint32_t resp_len);

  // Bytes one request can carry after the header area (0 until ready).
  [[nodiscard]] uint32_t data_capacity() const {
    return ready_.load(std::memory_order_acquire) ? capacity_ : 0;
  }

 private:
  class Session;

  // Records the agent's (or our own) error number for errno and, for a
  // descriptor operation, under its descriptor.
  void record_error(int32_t err, int32_t const *fd);
  int refuse(int32_t err, int32_t const *fd = nullptr);
  void forget_fd(int32_t fd);

  // Requests with up to two strings as payload and no descriptor.
  int64_t path_request(uint32_t opcode, char const *a, char const *b, uint32_t arg0, int ring_failure);
  // One request on a descriptor with up to three u32 arguments, no payload.
  int fd_request(uint32_t opcode, int32_t fd, uint32_t arg1, uint32_t arg2, int ring_failure, bool fd_error);
  int transfer(bool write, int32_t fd, uint8_t *buf, uint64_t len);

  Map_fn const map_;

  std::mutex init_lock_;
  std::atomic<bool> ready_{false};
  // Written once under init_lock_ before ready_ is set.
  l4_cap_idx_t sem_ = L4_INVALID_CAP;
  Ree_buffer buf_;
  uint32_t capacity_ = 0;

  mutable std::mutex lock_;
  int32_t errno_ = 0;                     // guarded by lock_
  std::map<int32_t, int32_t> fd_errors_;  // guarded by lock_
};

}  // namespace qvgate
