// The RPMB functions on the caller's "sst_rpmb" gate (ops 19 to 25) and the
// derived key on "sst_vfs" (op 26).
#include <qv_sst.h>

#include <cstdlib>
#include <cstring>

#include "sst_call.h"

using namespace sst_lib;

#define RPMB_ERR(fmt, ...) SST_LIB_ERR("sst", fmt __VA_OPT__(, ) __VA_ARGS__)

namespace {

// One request on "sst_rpmb": the label, logged with `fn`'s line when
// negative. With `value`, the reply's first u32 is stored there.
template <typename F>
long rpmb_call(const char *fn, std::uint32_t op, F &&fill, std::uint32_t *value = nullptr) {
  L4::Ipc::Iostream ios(l4_utcb());
  long const r = client_call(fn, "sst_rpmb", ios, op, fill, value ? 1 : 0);
  if (r >= 0 && value) (void)ios.get(*value);
  return r;
}

bool ptr_ok(const char *fn, const void *p) {
  if (p) return true;
  QV_PF_LOG_ERR_AT("sst", fn, " failed ! invalid parameters\n");
  return false;
}

long blocks_call(const char *fn, std::uint32_t op, std::uint32_t first, const void *buf,
                 std::uint64_t bytes) {
  return rpmb_call(fn, op, [&](L4::Ipc::Iostream &ios) {
    ios << first << std::uint64_t(reinterpret_cast<std::uintptr_t>(buf)) << bytes;
  });
}

}  // namespace

int sst_rpmb_config_key() {
  return int(rpmb_call(__func__, sst::kOpRpmbConfigKey, nothing));
}

int sst_rpmb_get_key_status(std::uint32_t *status) {
  if (!ptr_ok(__func__, status)) return -1;
  return int(rpmb_call(__func__, sst::kOpRpmbKeyStatus, nothing, status));
}

int sst_rpmb_get_block_size(std::uint32_t *size) {
  if (!ptr_ok(__func__, size)) return -1;
  return int(rpmb_call(__func__, sst::kOpRpmbBlockSize, nothing, size));
}

int sst_rpmb_get_block_count(std::uint32_t *count) {
  if (!ptr_ok(__func__, count)) return -1;
  return int(rpmb_call(__func__, sst::kOpRpmbBlockCount, nothing, count));
}

int sst_rpmb_clear_data() {
  return int(rpmb_call(__func__, sst::kOpRpmbClearData, nothing));
}

int sst_rpmb_read_blocks(std::uint32_t first, void *buf, std::uint64_t bytes) {
  if (!ptr_ok(__func__, buf)) return -1;
  return int(blocks_call(__func__, sst::kOpRpmbReadBlocks, first, buf, bytes));
}

int sst_rpmb_write_blocks(std::uint32_t first, const void *buf, std::uint64_t bytes) {
  if (!ptr_ok(__func__, buf)) return -1;
  if (!find("sst_rpmb").is_valid()) {
    RPMB_ERR(" failed ! query 'sst_rpmb' capability\n");
    return -1;
  }
  if (bytes == 0) return 0;
  std::uint32_t bs = 0;
  if (int r = sst_rpmb_get_block_size(&bs); r < 0) return r;
  if (bs == 0) {  // a chunk of no bytes would never advance
    RPMB_ERR(" failed ! sst_rpmb_write_blocks return %d\n", -1);
    return -1;
  }
  std::uint64_t const chunk_max = std::uint64_t{8} * bs;
  auto *bounce = static_cast<std::uint8_t *>(sst_io_buffer_alloc(chunk_max));
  if (!bounce) {
    RPMB_ERR(" failed ! malloc(%ld) return NULL\n", long(chunk_max));
    return -1;
  }
  auto const *src = static_cast<const std::uint8_t *>(buf);
  long r = 0;
  for (std::uint64_t done = 0; done < bytes; done += chunk_max, first += 8) {
    std::uint64_t const chunk = bytes - done < chunk_max ? bytes - done : chunk_max;
    std::memcpy(bounce, src + done, chunk);
    r = blocks_call(__func__, sst::kOpRpmbWriteBlocks, first, bounce, chunk);
    if (r < 0) break;
  }
  sst_io_buffer_free(bounce);
  return int(r);
}

int sst_query_derived_key(void *key, std::uint64_t *len) {
  if (!key || !len) {
    RPMB_ERR(" failed ! invalid parameters\n");
    return -1;
  }
  L4::Cap<void> gate = find("sst_vfs");
  if (!gate.is_valid()) {
    RPMB_ERR(" failed ! query 'sst_vfs' capability\n");
    return -1;
  }
  L4::Ipc::Iostream ios(l4_utcb());
  ios << std::uint32_t(sst::kOpDerivedKey);
  long r = call(ios, gate, sst::kProtoSstClient, 1);
  if (r == 0) r = take_bytes(ios, key, cap16(*len));
  // The key is in the message registers only until the next IPC.
  if (r < 0) {
    RPMB_ERR(" failed ! sst_query_derived_key return %d\n", int(r));
    return -1;
  }
  return 0;
}
