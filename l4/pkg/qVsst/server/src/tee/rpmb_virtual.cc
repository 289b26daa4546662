// Virtual RPMB: each client block is a REE file of its own under
// "/mnt/vendor/persist/rpmb/", the 256 bytes encrypted with AES-128-ECB
// under the client's RPMB key; an empty or missing file reads as zeros.
#include <cstdio>
#include <cstring>

#include <tee_uuid.h>
#include <vanu_vfs.h>

#include "key.h"
#include "log.h"
#include "tee/rpmb_binding.h"
#include "tee/rpmb_block_crypt.h"

namespace sst {

namespace {

// O_CREAT on the read path lets a block that was never written open as a new empty file, whose
// read of 0 bytes then yields zeros instead of an error.
constexpr int32_t kReadFlags = 0x1040;   // O_CREAT | O_DSYNC
constexpr int32_t kWriteFlags = 0x1041;  // O_CREAT | O_DSYNC | O_WRONLY
constexpr uint32_t kMode = 0x1B0;        // 0660

struct Block_path {
  char s[64];
};

// The index is padded to at least three digits, so block 7 ends in "_007" and block 1000 in
// "_1000". Reads and writes must both build the name here, or a stored block would not be found
// again.
Block_path block_path(const rpmb_info &info, uint32_t b) {
  Block_path p;
  std::snprintf(p.s, sizeof p.s, "/mnt/vendor/persist/rpmb/%s_%03u", zor::uuid_hex(info.uuid).data(), b);
  return p;
}

}  // namespace

// Reads straight into the caller's buffer and decrypts there, so `block` must hold
// kRpmbBlockBytes. On failure the buffer is zeroed as well: the caller never sees ciphertext or
// part of a block, but only the result tells a failure from an empty block.
Rpmb_result rpmb_read_virt_block(const rpmb_info &info, uint32_t b, uint8_t *block) {
  const Block_path p = block_path(info, b);
  const int fd = vanu_vfs_open(p.s, kReadFlags, kMode);
  Rpmb_result r = kRpmbOk;
  if (fd < 0) {
    SST_ERR("tee_rpmb_fs", "Failed, vanu_vfs_open %s return %d\n", p.s, fd);
    r = kRpmbErrGeneric;
  } else {
    const int n = vanu_vfs_read(fd, block, kRpmbBlockBytes);
    (void)vanu_vfs_close(fd);
    if (n == int(kRpmbBlockBytes)) {
      if (r = rpmb_crypt_block(block, info.client_rpmb_key, kRpmbDecrypt); r != kRpmbOk)
        SST_ERR("tee_rpmb_fs", "Failed, rpmb_crypt_block %s return 0x%x\n", p.s, r);
    } else if (n == 0) {
      std::memset(block, 0, kRpmbBlockBytes);
    } else {
      // A negative count and a short one both end here; a file of 100 bytes is an error, not a
      // block padded with zeros.
      SST_ERR("tee_rpmb_fs", "Failed, vanu_vfs_read %s return %d\n", p.s, n);
      r = kRpmbErrGeneric;
    }
  }
  if (r != kRpmbOk) {
    std::memset(block, 0, kRpmbBlockBytes);
    SST_ERR("tee_rpmb_fs", "Failed, rpmb_read_virt_block return 0x%x\n", r);
  }
  return r;
}

// Encrypts a local copy because the caller's block is const. Encryption comes before the open, so
// a cipher failure leaves the file untouched.
Rpmb_result rpmb_write_virt_block(const rpmb_info &info, uint32_t b, const uint8_t *block) {
  const Block_path p = block_path(info, b);
  uint8_t sealed[kRpmbBlockBytes];
  std::memcpy(sealed, block, sizeof sealed);
  Rpmb_result r = rpmb_crypt_block(sealed, info.client_rpmb_key, kRpmbEncrypt);
  if (r != kRpmbOk) {
    SST_ERR("tee_rpmb_fs", "Failed, rpmb_crypt_block %s return 0x%x\n", p.s, r);
  } else if (const int fd = vanu_vfs_open(p.s, kWriteFlags, kMode); fd < 0) {
    SST_ERR("tee_rpmb_fs", "Failed, vanu_vfs_open %s return %d\n", p.s, fd);
    r = kRpmbErrGeneric;
  } else {
    const int n = vanu_vfs_write(fd, sealed, sizeof sealed);
    (void)vanu_vfs_close(fd);
    // The cast keeps the comparison signed, and a partial write counts as a failure.
    if (n != int(sizeof sealed)) {
      SST_ERR("tee_rpmb_fs", "Failed, vanu_vfs_write %s return %d\n", p.s, n);
      r = kRpmbErrGeneric;
    }
  }
  // Reached on each path, since after a failed encryption the copy may still hold plaintext.
  wipe(sealed, sizeof sealed);
  if (r != kRpmbOk) SST_ERR("tee_rpmb_fs", "Failed, rpmb_write_virt_block return 0x%x\n", r);
  return r;
}

}  // namespace sst
