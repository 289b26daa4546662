// The exported vanu_vfs_* and vanu_rpmb_* functions: each calls the
// method of the task's Vfs_interface.
#include <vanu_vfs.h>

#include "vfs_interface.h"

using qvgate::Vfs_interface;

namespace {
Vfs_interface &vfs() {
  return Vfs_interface::_instance;
}
}  // namespace

extern "C" {

int vanu_vfs_ready(void) {
  return vfs().vfs_ready() ? 1 : 0;
}
int vanu_vfs_open(const char *path, int32_t flags, uint32_t mode) {
  return vfs().vfs_open(path, flags, mode);
}
int vanu_vfs_close(int32_t fd) {
  return vfs().vfs_close(fd);
}
int vanu_vfs_read(int32_t fd, void *buf, uint64_t len) {
  return vfs().vfs_read(fd, buf, len);
}
int vanu_vfs_write(int32_t fd, const void *data, uint64_t len) {
  return vfs().vfs_write(fd, data, len);
}
int vanu_vfs_lseek(int32_t fd, int32_t offset, int32_t whence) {
  return vfs().vfs_lseek(fd, offset, whence);
}
int64_t vanu_vfs_tell(int32_t fd) {
  return vfs().vfs_tell(fd);
}
int vanu_vfs_size(int32_t fd) {
  return vfs().vfs_size(fd);
}
int64_t vanu_vfs_ftruncate(int32_t fd, uint32_t length) {
  return vfs().vfs_ftruncate(fd, length);
}
int vanu_vfs_ioctl(int32_t fd, int32_t cmd, void *arg) {
  return vfs().vfs_ioctl(fd, cmd, arg);
}
int vanu_vfs_ferror(int32_t fd) {
  return vfs().vfs_ferror(fd);
}
int vanu_vfs_errno(void) {
  return vfs().vfs_errno();
}
int vanu_vfs_getprop(const char *name, char *value) {
  return vfs().vfs_getprop(name, value);
}
int vanu_vfs_setprop(const char *name, const char *value) {
  return vfs().vfs_setprop(name, value);
}
int vanu_vfs_pronode(char *buf) {
  return Vfs_interface::vfs_pronode(buf);
}
int64_t vanu_vfs_rename(const char *old_path, const char *new_path) {
  return vfs().vfs_rename(old_path, new_path);
}
int vanu_vfs_copy(const char *src_path, const char *dst_path) {
  return vfs().vfs_copy(src_path, dst_path);
}
int64_t vanu_vfs_unlink(const char *path) {
  return vfs().vfs_unlink(path);
}
int vanu_vfs_mkdir(const char *path, int32_t mode) {
  return vfs().vfs_mkdir(path, mode);
}
int vanu_vfs_rmdir(const char *path) {
  return vfs().vfs_rmdir(path);
}
int64_t vanu_vfs_opendir(const char *path) {
  return vfs().vfs_opendir(path);
}
int vanu_vfs_readdir(int64_t handle, int32_t count, void *records) {
  return vfs().vfs_readdir(handle, count, records);
}
int vanu_vfs_closedir(int64_t handle) {
  return vfs().vfs_closedir(handle);
}
int vanu_rpmb_open(void) {
  return vfs().rpmb_open();
}
int vanu_rpmb_command(int32_t fd, const void *req, uint32_t req_len, void *resp, uint32_t resp_len) {
  return vfs().rpmb_command(fd, req, req_len, resp, resp_len);
}
int vanu_rpmb_close(int32_t fd) {
  return vfs().rpmb_close(fd);
}

}  // extern "C"
