// Fakes of the storage back ends (see fake_backends.h).
#include "fake_backends.h"

#include <cstring>
#include <stdexcept>

#include "ree_file/sst_files.h"
#include "tee/rpmb_store.h"

namespace sst {

namespace fake {
// These globals link a test with the fakes: the test sets `result`, `word` or `throw_next` before
// a request and reads `last` and `calls` after it. They are plain variables without a lock, so
// requests must not run in parallel.
Call last;
int calls = 0;
std::int64_t result = 0;
std::uint32_t word = 0;
bool throw_next = false;

void reset() {
  last = Call{};
  calls = 0;
  result = 0;
  word = 0;
  throw_next = false;
}

namespace {
// Every fake operation ends here. The call is stored and counted before a possible throw, so a
// test can also inspect the call that failed.
std::int64_t record(int op, Call c = {}) {
  c.op = op;
  last = c;
  ++calls;
  if (throw_next) {
    // The flag is cleared before the throw, so exactly one call fails and the next one returns
    // `result` again.
    throw_next = false;
    throw std::runtime_error("back end failed");
  }
  return result;
}
Call mk(std::int32_t fd, std::uint64_t a, std::uint64_t b, std::uint32_t u) {
  Call c;
  c.fd = fd;
  c.a = a;
  c.b = b;
  c.u = u;
  return c;
}
// The bytes handed over may lack a NUL, so the search is bounded by their size. For the 4 bytes
// "a\0b\0" s1 is "a" and s1_len is 4.
Call named(Sst_name n) {
  Call c;
  c.s1 = std::string(n.data(), strnlen(n.data(), n.size()));
  c.s1_len = n.size();
  return c;
}
}  // namespace
}  // namespace fake

using fake::Call;
using fake::mk;
using fake::record;

// The number given to record() is the protocol opcode, here and in the functions below, and tests
// compare it with the constants.
int32_t sst_vfs_open(sst_storage_client &, Sst_name name, uint32_t flags, uint32_t mode) {
  Call c = fake::named(name);
  c.u = flags;
  c.v = mode;
  return int32_t(record(0, c));
}
int32_t sst_vfs_close(sst_storage_client &, int32_t fd) {
  // The cast keeps the low 32 bits of `result`: 0xFFFFFFFF comes back as -1. Operations with a
  // 64-bit return type hand it on uncut.
  return int32_t(record(1, mk(fd, 0, 0, 0)));
}
int32_t sst_vfs_size(sst_storage_client &, int32_t fd) {
  return int32_t(record(2, mk(fd, 0, 0, 0)));
}
int64_t sst_vfs_tell(sst_storage_client &, int32_t fd) {
  return record(3, mk(fd, 0, 0, 0));
}
int32_t sst_vfs_eof(sst_storage_client &, int32_t fd) {
  return int32_t(record(4, mk(fd, 0, 0, 0)));
}
int64_t sst_vfs_write(sst_storage_client &, int32_t fd, uint64_t va, uint64_t len) {
  return record(5, mk(fd, va, len, 0));
}
int64_t sst_vfs_read(sst_storage_client &, int32_t fd, uint64_t va, uint64_t len) {
  return record(6, mk(fd, va, len, 0));
}
int64_t sst_vfs_lseek(sst_storage_client &, int32_t fd, int64_t offset, uint32_t whence) {
  // A negative offset is stored in the unsigned field as its two's complement, so -1 is recorded
  // as 0xFFFFFFFFFFFFFFFF.
  return record(7, mk(fd, uint64_t(offset), 0, whence));
}
int32_t sst_vfs_ftruncate(sst_storage_client &, int32_t fd, uint64_t length) {
  return int32_t(record(8, mk(fd, length, 0, 0)));
}
int32_t sst_vfs_ferror(sst_storage_client &, int32_t fd) {
  return int32_t(record(9, mk(fd, 0, 0, 0)));
}
int32_t sst_vfs_rename(sst_storage_client &, Sst_name a, Sst_name b) {
  Call c = fake::named(a);
  // Just the text of the second name is kept; s1_len belongs to the first.
  c.s2 = fake::named(b).s1;
  return int32_t(record(10, c));
}
int32_t sst_vfs_unlink(sst_storage_client &, Sst_name n) {
  return int32_t(record(11, fake::named(n)));
}
int32_t sst_vfs_exist(sst_storage_client &, Sst_name n) {
  return int32_t(record(12, fake::named(n)));
}
int32_t sst_vfs_mkdir(sst_storage_client &, Sst_name n, uint32_t mode) {
  Call c = fake::named(n);
  c.u = mode;
  return int32_t(record(13, c));
}
int32_t sst_vfs_rmdir(sst_storage_client &, Sst_name n) {
  return int32_t(record(14, fake::named(n)));
}
int64_t sst_vfs_opendir(sst_storage_client &, Sst_name n) {
  return record(15, fake::named(n));
}
int32_t sst_vfs_readdir(sst_storage_client &, uint64_t handle, uint32_t count, uint64_t va) {
  // `a` holds the directory handle and `b` the buffer address, whereas read and write keep their
  // address in `a`.
  return int32_t(record(16, mk(0, handle, va, count)));
}
int32_t sst_vfs_closedir(sst_storage_client &, uint64_t handle) {
  return int32_t(record(17, mk(0, handle, 0, 0)));
}
int32_t sst_vfs_error(sst_storage_client &) {
  return int32_t(record(18));
}

// This store keeps no blocks; its methods just record and answer.
class Rpmb_backend {};
Rpmb_store::Rpmb_store() = default;
Rpmb_store::~Rpmb_store() = default;
Rpmb_store &Rpmb_store::instance() {
  static Rpmb_store s;
  return s;
}
uint32_t Rpmb_store::config_key(const rpmb_info &) {
  return uint32_t(record(19));
}
// The value is written out before the call is recorded, so it is set even when `result` is a
// failure or the call throws.
uint32_t Rpmb_store::get_key_status(const rpmb_info &, uint32_t *status) {
  *status = fake::word;
  return uint32_t(record(20));
}
uint32_t Rpmb_store::get_block_size(const rpmb_info &, uint32_t *v) {
  *v = fake::word;
  return uint32_t(record(21));
}
uint32_t Rpmb_store::get_block_count(const rpmb_info &, uint32_t *v) {
  *v = fake::word;
  return uint32_t(record(22));
}
uint32_t Rpmb_store::clear_data(rpmb_info &) {
  return uint32_t(record(23));
}
uint32_t Rpmb_store::read_blocks(sst_storage_client &, uint32_t first, uint64_t va, uint64_t bytes) {
  // The first block goes into `u`, the client address into `a` and the byte count into `b`.
  return uint32_t(record(24, mk(0, va, bytes, first)));
}
uint32_t Rpmb_store::write_blocks(sst_storage_client &, uint32_t first, uint64_t va, uint64_t bytes) {
  return uint32_t(record(25, mk(0, va, bytes, first)));
}
// These overloads record the same opcodes as the client ones but no arguments, so `last` has zeros
// in its other fields.
uint32_t Rpmb_store::read_blocks(rpmb_info &, Client_memory &, uint32_t, uint64_t, uint64_t) {
  return uint32_t(record(24));
}
uint32_t Rpmb_store::write_blocks(rpmb_info &, Client_memory &, uint32_t, uint64_t, uint64_t) {
  return uint32_t(record(25));
}

}  // namespace sst
