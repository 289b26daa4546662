// sst_file_ta: a trusted application that keeps files and RPMB blocks
// through libqVsst (commands in sst_file_ta_cmds.h). Built twice, with two
// UUIDs and two RPMB sizes.
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include <qv_sst.h>
#include <tee_ta_api.h>

#include "sst_file_ta_cmds.h"

namespace {

using namespace sst_file_ta;

constexpr std::uint32_t kRecord = 280;  // one directory record
constexpr std::uint32_t kRecordName = 19;

struct Param1 {
  TEE_Param *p;
  std::uint32_t type;
  [[nodiscard]] std::uint8_t *buf() const { return static_cast<std::uint8_t *>(p[1].memref.buffer); }
  [[nodiscard]] std::uint32_t size() const { return type != TEE_PARAM_TYPE_NONE ? p[1].memref.size : 0; }
  void set_size(std::uint64_t n) const {
    if (type != TEE_PARAM_TYPE_NONE) p[1].memref.size = std::uint32_t(n);
  }
  // The first NUL-terminated string, or null.
  [[nodiscard]] const char *name() const {
    return size() && std::memchr(buf(), 0, size()) ? reinterpret_cast<const char *>(buf()) : nullptr;
  }
};

std::uint64_t ns_since(std::chrono::steady_clock::time_point t0) {
  return std::uint64_t(
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - t0).count());
}

TEE_Result list(const Param1 &p1, std::uint32_t &a) {
  const char *dir = p1.name();
  if (!dir) return TEE_ERROR_BAD_PARAMETERS;
  const std::string name(dir);
  const std::int64_t h = sst_vfs_opendir(name.c_str());
  if (h < 0) {
    a = std::uint32_t(h);
    p1.set_size(0);
    return TEE_SUCCESS;
  }
  std::vector<std::uint8_t> recs(4 * kRecord);
  std::string out;
  std::uint32_t n = 0;
  for (;;) {
    const int r = sst_vfs_readdir(std::uint64_t(h), 4, recs.data());
    if (r <= 0) break;
    for (int i = 0; i < r; ++i) {
      out += reinterpret_cast<const char *>(recs.data() + i * kRecord + kRecordName);
      out.push_back('\0');
      ++n;
    }
  }
  (void)sst_vfs_closedir(std::uint64_t(h));
  if (out.size() > p1.size()) return TEE_ERROR_SHORT_BUFFER;
  std::memcpy(p1.buf(), out.data(), out.size());
  p1.set_size(out.size());
  a = n;
  return TEE_SUCCESS;
}

TEE_Result bench_file(const Param1 &p1, std::uint32_t bytes, std::uint32_t rounds) {
  if (p1.size() < 16 || rounds == 0) return TEE_ERROR_BAD_PARAMETERS;
  std::vector<std::uint8_t> data(bytes, 0x5A), back(bytes);
  const int fd = sst_vfs_open("bench.bin", 0x42, 0x1B0);
  if (fd < 0) return TEE_ERROR_GENERIC;
  std::uint64_t w = 0, r = 0;
  for (std::uint32_t i = 0; i < rounds; ++i) {
    (void)sst_vfs_lseek(fd, 0, 0);
    auto t0 = std::chrono::steady_clock::now();
    if (sst_vfs_write(fd, data.data(), bytes) != int(bytes)) return TEE_ERROR_GENERIC;
    w += ns_since(t0);
    (void)sst_vfs_lseek(fd, 0, 0);
    t0 = std::chrono::steady_clock::now();
    if (sst_vfs_read(fd, back.data(), bytes) != int(bytes)) return TEE_ERROR_GENERIC;
    r += ns_since(t0);
  }
  (void)sst_vfs_close(fd);
  (void)sst_vfs_unlink("bench.bin");
  const std::uint64_t v[2] = {w / rounds, r / rounds};
  std::memcpy(p1.buf(), v, sizeof v);
  p1.set_size(sizeof v);
  return back == data ? TEE_SUCCESS : TEE_ERROR_GENERIC;
}

TEE_Result bench_rpmb(const Param1 &p1, std::uint32_t blocks, std::uint32_t rounds) {
  if (p1.size() < 8 || rounds == 0) return TEE_ERROR_BAD_PARAMETERS;
  std::vector<std::uint8_t> data(std::size_t(blocks) * 256, 0xA5);
  const auto t0 = std::chrono::steady_clock::now();
  for (std::uint32_t i = 0; i < rounds; ++i)
    if (sst_rpmb_write_blocks(0, data.data(), data.size()) != 0) return TEE_ERROR_GENERIC;
  const std::uint64_t ns = ns_since(t0) / rounds;
  std::memcpy(p1.buf(), &ns, sizeof ns);
  p1.set_size(sizeof ns);
  return TEE_SUCCESS;
}

}  // namespace

extern "C" {

TEE_Result TA_CreateEntryPoint(void) {
  return TEE_SUCCESS;
}

void TA_DestroyEntryPoint(void) {}

TEE_Result TA_OpenSessionEntryPoint(std::uint32_t, TEE_Param[4], void **ctx) {
  *ctx = nullptr;
  return TEE_SUCCESS;
}

void TA_CloseSessionEntryPoint(void *) {}

TEE_Result TA_InvokeCommandEntryPoint(void *, std::uint32_t cmd, std::uint32_t pt, TEE_Param params[4]) {
  if (TEE_PARAM_TYPE_GET(pt, 0) != TEE_PARAM_TYPE_VALUE_INOUT) return TEE_ERROR_BAD_PARAMETERS;
  const std::uint32_t t1 = TEE_PARAM_TYPE_GET(pt, 1);
  if (t1 != TEE_PARAM_TYPE_NONE && t1 != TEE_PARAM_TYPE_MEMREF_INPUT && t1 != TEE_PARAM_TYPE_MEMREF_OUTPUT &&
      t1 != TEE_PARAM_TYPE_MEMREF_INOUT)
    return TEE_ERROR_BAD_PARAMETERS;
  const std::uint32_t t2 = TEE_PARAM_TYPE_GET(pt, 2);
  if (t2 != TEE_PARAM_TYPE_NONE && t2 != TEE_PARAM_TYPE_VALUE_INPUT) return TEE_ERROR_BAD_PARAMETERS;
  const Param1 p1{params, t1};
  std::uint32_t &a = params[0].value.a;
  std::uint32_t &b = params[0].value.b;
  const std::uint32_t in_a = a, in_b = b;
  const std::uint32_t extra = t2 == TEE_PARAM_TYPE_VALUE_INPUT ? params[2].value.a : 0;
  auto set = [&](long r) { a = std::uint32_t(r); };
  const std::int32_t fd = std::int32_t(in_a);

  switch (cmd) {
    case F_OPEN:
      if (!p1.name()) return TEE_ERROR_BAD_PARAMETERS;
      set(sst_vfs_open(p1.name(), in_a, in_b));
      return TEE_SUCCESS;
    case F_CLOSE:
      set(sst_vfs_close(fd));
      return TEE_SUCCESS;
    case F_SIZE:
      set(sst_vfs_size(fd));
      return TEE_SUCCESS;
    case F_TELL:
      set(sst_vfs_tell(fd));
      return TEE_SUCCESS;
    case F_EOF:
      set(sst_vfs_eof(fd));
      return TEE_SUCCESS;
    case F_FERROR:
      set(sst_vfs_ferror(fd));
      return TEE_SUCCESS;
    case F_WRITE:
      set(sst_vfs_write(fd, p1.buf(), p1.size()));
      return TEE_SUCCESS;
    case F_READ: {
      const int r = sst_vfs_read(fd, p1.buf(), p1.size());
      set(r);
      p1.set_size(r < 0 ? 0 : std::uint32_t(r));
      return TEE_SUCCESS;
    }
    case F_SEEK:
      set(sst_vfs_lseek(fd, std::int32_t(in_b), extra));
      return TEE_SUCCESS;
    case F_TRUNCATE:
      set(sst_vfs_ftruncate(fd, in_b));
      return TEE_SUCCESS;
    case F_RENAME: {
      const char *from = p1.name();
      if (!from) return TEE_ERROR_BAD_PARAMETERS;
      const std::size_t at = std::strlen(from) + 1;
      if (at >= p1.size() || !std::memchr(p1.buf() + at, 0, p1.size() - at)) return TEE_ERROR_BAD_PARAMETERS;
      set(sst_vfs_rename(from, from + at));
      return TEE_SUCCESS;
    }
    case F_UNLINK:
    case F_EXIST:
    case F_RMDIR:
    case F_MKDIR:
      if (!p1.name()) return TEE_ERROR_BAD_PARAMETERS;
      if (cmd == F_UNLINK) set(sst_vfs_unlink(p1.name()));
      if (cmd == F_EXIST) set(sst_vfs_exist(p1.name()));
      if (cmd == F_RMDIR) set(sst_vfs_rmdir(p1.name()));
      if (cmd == F_MKDIR) set(sst_vfs_mkdir(p1.name(), in_a));
      return TEE_SUCCESS;
    case F_LIST:
      return list(p1, a);
    case F_ERROR:
      set(sst_vfs_error());
      return TEE_SUCCESS;
    case R_KEY_STATUS:
    case R_BLOCK_SIZE:
    case R_BLOCK_COUNT: {
      std::uint32_t v = 0xEEEEEEEE;
      if (cmd == R_KEY_STATUS) set(sst_rpmb_get_key_status(&v));
      if (cmd == R_BLOCK_SIZE) set(sst_rpmb_get_block_size(&v));
      if (cmd == R_BLOCK_COUNT) set(sst_rpmb_get_block_count(&v));
      b = v;
      return TEE_SUCCESS;
    }
    case R_CONFIG_KEY:
      set(sst_rpmb_config_key());
      return TEE_SUCCESS;
    case R_CLEAR:
      set(sst_rpmb_clear_data());
      return TEE_SUCCESS;
    case R_WRITE:
      set(sst_rpmb_write_blocks(in_a, p1.buf(), p1.size()));
      return TEE_SUCCESS;
    case R_READ:
      set(sst_rpmb_read_blocks(in_a, p1.buf(), p1.size()));
      return TEE_SUCCESS;
    case BENCH_FILE:
      return bench_file(p1, in_a, in_b);
    case BENCH_RPMB:
      return bench_rpmb(p1, in_a, in_b);
    default:
      return TEE_ERROR_BAD_PARAMETERS;
  }
}

}  // extern "C"
