// libqVgate: files, directories and properties of the normal world and its
// RPMB device, reached through the gateway's "qvgate_vfs" service and the
// normal world's agent.
//
// Every call serialises on the one REE buffer semaphore that all secure
// tasks share. Results: as listed per call; -1 means the call failed
// (vanu_vfs_errno then tells the agent's error number, or the library's own
// for a request it refused: 36 a path or name that does not fit the REE
// buffer, 7 data that does not fit, 5 an answer the agent could not have
// given), -2 that the gateway could not be reached after the buffer was
// ready.
#pragma once

#include <cstddef>
#include <cstdint>

// One directory record as readdir delivers it (the agent's format).
inline constexpr size_t VANU_VFS_DIR_RECORD_SIZE = 280;
// Longest property value getprop delivers.
inline constexpr size_t VANU_VFS_PROP_VALUE_MAX = 92;

// The argument of an ioctl whose command has no fixed form: `length` bytes
// at `data` go to the agent and come back from it.
struct vanu_vfs_ioctl_buf {
  uint32_t length;
  void *data;
};
static_assert(sizeof(vanu_vfs_ioctl_buf) == 16 && offsetof(vanu_vfs_ioctl_buf, data) == 8);

extern "C" {
// 1 when the REE buffer is ready, else 0.
int vanu_vfs_ready(void);

// Linux open flags and mode; the descriptor, or -1.
int vanu_vfs_open(const char *path, int32_t flags, uint32_t mode);
int vanu_vfs_close(int32_t fd);
// Bytes moved (less than asked at the end of the file), or -1 / -2. One
// call moves at most 0x7ffff000 bytes.
int vanu_vfs_read(int32_t fd, void *buf, uint64_t len);
int vanu_vfs_write(int32_t fd, const void *data, uint64_t len);
int vanu_vfs_lseek(int32_t fd, int32_t offset, int32_t whence);
int64_t vanu_vfs_tell(int32_t fd);
// The file's size; the position is kept. A failing step fails the call.
int vanu_vfs_size(int32_t fd);
int64_t vanu_vfs_ftruncate(int32_t fd, uint32_t length);
// Commands 7 and 8: a u32 comes back at arg; 0x75: the u32 at arg goes and
// comes back; 0x50: 16 bytes come back at arg; others: arg is a
// vanu_vfs_ioctl_buf.
int vanu_vfs_ioctl(int32_t fd, int32_t cmd, void *arg);
int vanu_vfs_ferror(int32_t fd);
int vanu_vfs_errno(void);

// Value length (1 to 92), or -1. `value` holds at least 92 bytes.
int vanu_vfs_getprop(const char *name, char *value);
int vanu_vfs_setprop(const char *name, const char *value);
// Writes the proinfo node's path (47 bytes with the NUL) and returns 46.
int vanu_vfs_pronode(char *buf);

int64_t vanu_vfs_rename(const char *old_path, const char *new_path);
int vanu_vfs_copy(const char *src_path, const char *dst_path);
int64_t vanu_vfs_unlink(const char *path);
int vanu_vfs_mkdir(const char *path, int32_t mode);
int vanu_vfs_rmdir(const char *path);

int64_t vanu_vfs_opendir(const char *path);
// Up to `count` records of VANU_VFS_DIR_RECORD_SIZE bytes (no more than
// the REE buffer holds); their number, or the negative error.
int vanu_vfs_readdir(int64_t handle, int32_t count, void *records);
int vanu_vfs_closedir(int64_t handle);

// The RPMB device: results as the agent gives them (negative: the negated
// error number); -1 when the gateway cannot be reached.
int vanu_rpmb_open(void);
int vanu_rpmb_command(int32_t fd, const void *req, uint32_t req_len, void *resp, uint32_t resp_len);
int vanu_rpmb_close(int32_t fd);
}
