// The storage server with a small in-memory store under its core, for
// whole-system tests of the core alone (start-up, registration, the client
// protocol, windows onto client memory, identity) with real TAs:
//   - file operations: `sst_vfs_read` fills the client's buffer with
//     kFakeByte(i) through a window, `sst_vfs_write` reads it through one;
//     every other file operation answers -1;
//   - RPMB: blocks kept in memory per client; reads and writes go through
//     windows onto the client's buffer; key status 0.
#include <cstring>
#include <map>
#include <vector>

#include "ree_file/sst_files.h"
#include "server_main.h"
#include "tee/rpmb_store.h"
#include "user_buffer.h"

namespace sst {

namespace {
// The result is cut to 8 bits. 5 is odd, so the pattern runs through all 256 byte values before it
// repeats. It starts with 0x3C, then 0x3C ^ 5 = 0x39. The index counts from the start of the
// buffer, not from a page.
constexpr std::uint8_t fake_byte(std::uint64_t i) {
  return std::uint8_t(0x3C ^ (i * 5));
}
}  // namespace

int32_t sst_vfs_open(sst_storage_client &, Sst_name, uint32_t, uint32_t) {
  return -1;
}
int32_t sst_vfs_close(sst_storage_client &, int32_t) {
  return -1;
}
int32_t sst_vfs_size(sst_storage_client &, int32_t) {
  return -1;
}
int64_t sst_vfs_tell(sst_storage_client &, int32_t) {
  return -1;
}
int32_t sst_vfs_eof(sst_storage_client &, int32_t) {
  return -1;
}
int64_t sst_vfs_write(sst_storage_client &c, int32_t, uint64_t va, uint64_t len) {
  User_buffer b(c, va, len);
  if (!b.ok()) return -1;
  // The volatile sink forces a real load for each byte, so the whole range is read through the
  // window. Without it the compiler could drop the loop.
  volatile std::uint8_t sink = 0;
  for (std::uint64_t i = 0; i < len; ++i)
    sink = sink ^ b.data()[i];
  return int64_t(len);
}
// The window lives as long as `b`, so the buffer may be touched only inside this function. The
// result is the full length; there are no short reads.
int64_t sst_vfs_read(sst_storage_client &c, int32_t, uint64_t va, uint64_t len) {
  User_buffer b(c, va, len);
  if (!b.ok()) return -1;
  for (std::uint64_t i = 0; i < len; ++i)
    b.data()[i] = fake_byte(i);
  return int64_t(len);
}
int64_t sst_vfs_lseek(sst_storage_client &, int32_t, int64_t, uint32_t) {
  return -1;
}
int32_t sst_vfs_ftruncate(sst_storage_client &, int32_t, uint64_t) {
  return -1;
}
int32_t sst_vfs_ferror(sst_storage_client &, int32_t) {
  return -1;
}
int32_t sst_vfs_rename(sst_storage_client &, Sst_name, Sst_name) {
  return -1;
}
int32_t sst_vfs_unlink(sst_storage_client &, Sst_name) {
  return -1;
}
// 0 for every name, so a client sees no file as present.
int32_t sst_vfs_exist(sst_storage_client &, Sst_name) {
  return 0;
}
int32_t sst_vfs_mkdir(sst_storage_client &, Sst_name, uint32_t) {
  return -1;
}
int32_t sst_vfs_rmdir(sst_storage_client &, Sst_name) {
  return -1;
}
int64_t sst_vfs_opendir(sst_storage_client &, Sst_name) {
  return -1;
}
int32_t sst_vfs_readdir(sst_storage_client &, uint64_t, uint32_t, uint64_t) {
  return -1;
}
int32_t sst_vfs_closedir(sst_storage_client &, uint64_t) {
  return -1;
}
int32_t sst_vfs_error(sst_storage_client &) {
  return 0;
}

// The blocks of every client, by uuid.
class Rpmb_backend {
 public:
  // The key is the uuid's 16 raw bytes, because a vector brings the ordering that a map needs. The
  // value is the client's whole region, block after block.
  std::map<std::vector<std::uint8_t>, std::vector<std::uint8_t>> blocks;
};

Rpmb_store::Rpmb_store() : b_(new Rpmb_backend) {}
Rpmb_store::~Rpmb_store() = default;
Rpmb_store &Rpmb_store::instance() {
  static Rpmb_store s;
  return s;
}
uint32_t Rpmb_store::config_key(const rpmb_info &) {
  return 0;
}
uint32_t Rpmb_store::get_key_status(const rpmb_info &, uint32_t *status) {
  *status = 0;
  return 0;
}
uint32_t Rpmb_store::get_block_size(const rpmb_info &info, uint32_t *v) {
  *v = info.block_size;
  return 0;
}
uint32_t Rpmb_store::get_block_count(const rpmb_info &info, uint32_t *v) {
  *v = info.block_count;
  return 0;
}
uint32_t Rpmb_store::clear_data(rpmb_info &) {
  return 0;
}

namespace {
// The first access creates the region, and resize() fills it with zeros, so unwritten blocks read
// as 0. Later calls with the same block count leave the contents alone. For 4 blocks the region
// has 1024 bytes.
std::vector<std::uint8_t> &region(Rpmb_backend &b, const rpmb_info &info) {
  auto const *u = reinterpret_cast<const std::uint8_t *>(&info.uuid);
  std::vector<std::uint8_t> &r = b.blocks[std::vector<std::uint8_t>(u, u + 16)];
  r.resize(std::size_t(info.block_count) * 256);
  return r;
}
// A partial block counts as a whole one: 257 bytes need (257 + 255) / 256 = 2 blocks, so with 4
// blocks they fit at block 2 but not at 3. The sum is made in 64 bits, so a large `first` cannot
// wrap.
bool in_region(const rpmb_info &info, uint32_t first, uint64_t bytes) {
  return std::uint64_t(first) + (bytes + 255) / 256 <= info.block_count;
}
}  // namespace

uint32_t Rpmb_store::read_blocks(sst_storage_client &c, uint32_t first, uint64_t va, uint64_t bytes) {
  // The range is checked before the window is opened. It also keeps the memcpy below inside the
  // region's vector.
  if (!in_region(c.rpmb, first, bytes)) return kTeeErrorOverflow;
  User_buffer b(c, va, bytes);
  if (!b.ok()) return uint32_t(-1);
  std::memcpy(b.data(), region(*b_, c.rpmb).data() + std::size_t(first) * 256, bytes);
  return 0;
}
uint32_t Rpmb_store::write_blocks(sst_storage_client &c, uint32_t first, uint64_t va, uint64_t bytes) {
  if (!in_region(c.rpmb, first, bytes)) return kTeeErrorOverflow;
  User_buffer b(c, va, bytes);
  if (!b.ok()) return uint32_t(-1);
  std::vector<std::uint8_t> &r = region(*b_, c.rpmb);
  std::memcpy(r.data() + std::size_t(first) * 256, b.data(), bytes);
  // The rest of the last block is cleared. For 300 bytes that is 256 - 44 = 212 bytes, up to 512.
  // The outer modulo turns 256 into 0 when the data ends on a block boundary; without it the next
  // block would be wiped, or memory behind the region.
  std::memset(r.data() + std::size_t(first) * 256 + bytes, 0, (256 - bytes % 256) % 256);
  return 0;
}
// The two overloads on an rpmb_info move no data here; the blocks are reached through the ones
// that take a client.
uint32_t Rpmb_store::read_blocks(rpmb_info &, Client_memory &, uint32_t, uint64_t, uint64_t) {
  return uint32_t(-1);
}
uint32_t Rpmb_store::write_blocks(rpmb_info &, Client_memory &, uint32_t, uint64_t, uint64_t) {
  return uint32_t(-1);
}

}  // namespace sst

int main() {
  sst::qvsst_main();
}
