// The storage client protocol (sst_client, 70) on each per-client gate.
//
// Dispatch reads the opcode, checks that the request carries the opcode's
// fields (else -1001), copies strings out of the registers (a string
// without a NUL inside its length is refused) and checks client buffers
// before anything is mapped: an address range that wraps, a file transfer
// above 0x7FFFFFFF and an RPMB transfer above 0xFFFFFFFF bytes are refused
// (-1; 0xFFFF300F for RPMB operations), and a length of 0 maps nothing and
// gives 0. Then the handler checks the client's kind and calls the layer
// below: encrypted REE files for ops 0-18, the RPMB store for 19-25.
#include <array>
#include <cstring>
#include <exception>

#include <vanu_vfs.h>

#include "client.h"
#include "log.h"
#include "ree_file/sst_files.h"
#include "tee/rpmb_store.h"

namespace sst {

namespace {

// The server's copy of a received string.
struct Sst_ipc_string {
  char data[kMsgBytes];
  std::uint64_t length;
};

// Reads a string argument: 0, -1001 when it does not fit the message, -1
// when it is empty or holds no NUL.
long get_string(L4::Ipc::Iostream &ios, Sst_ipc_string &s) {
  void const *p = nullptr;
  unsigned long len = 0;
  if (!ios.get_bytes(p, len) || len > 0xFFFFFFFEul) return -L4_EMSGTOOSHORT;
  if (len == 0) return kErrFailed;
  std::memcpy(s.data, p, len);  // len <= 488: it fits the message
  s.length = len;
  if (std::memchr(s.data, '\0', len) == nullptr) return kErrFailed;
  return 0;
}

Sst_name name_of(const Sst_ipc_string &s) {
  return Sst_name(s.data, s.length);
}

// A 32-bit result in the reply label.
long r32(std::int32_t v) {
  return v;
}
// A TEE result in the reply label (sign-extended from 32 bits).
long tee(std::uint32_t v) {
  return static_cast<std::int32_t>(v);
}

bool range_wraps(std::uint64_t addr, std::uint64_t len) {
  std::uint64_t end = 0;
  return len != 0 && __builtin_add_overflow(addr, len - 1, &end);
}

// Runs one handler; an exception out of it is logged and answered -1, and
// so is an operation whose client memory went away under it (the TA ended:
// what the layer did with that memory is of no consequence).
template <typename F>
long guarded(sst_storage_client &c, const char *handler, F &&f) {
  unsigned long const lost = c.lost_windows;
  long r;
  try {
    r = f();
  } catch (...) {
    SST_ERR_IN("client", handler, "exception happened\n");
    return kErrFailed;
  }
  if (c.lost_windows != lost) {
    SST_ERR_IN("client", handler, "client memory went away during the request\n");
    return kErrFailed;
  }
  return r;
}

// Runs `op` (which writes one value into *v) and puts the value into word 0.
template <typename F>
long put_word(L4::Ipc::Iostream &ios, F &&op) {
  std::uint32_t v = 0;
  std::uint32_t const res = op(&v);
  ios << v;
  return tee(res);
}

}  // namespace

long sst_storage_client::op_dispatch(l4_umword_t, L4::Ipc::Iostream &ios) {
  std::uint32_t op = 0;
  (void)ios.get(op);
  unsigned long const bytes = ios.bytes_received();
  sst_storage_client &c = *this;
  bool const file = is_file_client();
  bool const rpmb = is_rpmb_client();

  // Requests with an fd at 4 (and possibly more): read the common fields.
  std::uint32_t fd_raw = 0;
  std::int32_t fd = 0;
  auto need = [&](unsigned long n) { return bytes >= n; };

  switch (op) {
    case kOpVfsOpen: {
      Sst_ipc_string s;
      std::uint32_t flags = 0, mode = 0;
      if (long r = get_string(ios, s); r == -L4_EMSGTOOSHORT)
        return r;
      else if (!ios.get(flags) || !ios.get(mode))
        return -L4_EMSGTOOSHORT;
      else if (r != 0)
        return r;
      if (!file) return kErrFailed;
      return guarded(c, "op_sst_vfs_open", [&] { return r32(sst_vfs_open(c, name_of(s), flags, mode)); });
    }
    case kOpVfsClose:
    case kOpVfsSize:
    case kOpVfsTell:
    case kOpVfsEof:
    case kOpVfsFerror: {
      if (!need(8)) return -L4_EMSGTOOSHORT;
      (void)ios.get(fd_raw);
      fd = static_cast<std::int32_t>(fd_raw);
      if (!file) return kErrFailed;
      switch (op) {
        case kOpVfsClose:
          return guarded(c, "op_sst_vfs_close", [&] { return r32(sst_vfs_close(c, fd)); });
        case kOpVfsSize:
          return guarded(c, "op_sst_vfs_size", [&] { return r32(sst_vfs_size(c, fd)); });
        case kOpVfsTell:
          return guarded(c, "op_sst_vfs_tell", [&] { return label_result(sst_vfs_tell(c, fd)); });
        case kOpVfsEof:
          return guarded(c, "op_sst_vfs_eof", [&] { return r32(sst_vfs_eof(c, fd)); });
        default:
          return guarded(c, "op_sst_vfs_ferror", [&] { return r32(sst_vfs_ferror(c, fd)); });
      }
    }
    case kOpVfsWrite:
    case kOpVfsRead: {
      if (!need(24)) return -L4_EMSGTOOSHORT;
      std::uint64_t addr = 0, len = 0;
      ios >> fd_raw >> addr >> len;
      fd = static_cast<std::int32_t>(fd_raw);
      if (!file) return kErrFailed;
      if (len > kMaxFileTransfer || range_wraps(addr, len)) return kErrFailed;
      if (len == 0) return 0;
      if (op == kOpVfsWrite)
        return guarded(c, "op_sst_vfs_write", [&] { return label_result(sst_vfs_write(c, fd, addr, len)); });
      return guarded(c, "op_sst_vfs_read", [&] { return label_result(sst_vfs_read(c, fd, addr, len)); });
    }
    case kOpVfsLseek: {
      if (!need(20)) return -L4_EMSGTOOSHORT;
      std::uint64_t offset = 0;
      std::uint32_t whence = 0;
      ios >> fd_raw >> offset >> whence;
      fd = static_cast<std::int32_t>(fd_raw);
      if (!file) return kErrFailed;
      return guarded(c, "op_sst_vfs_lseek", [&] {
        return label_result(sst_vfs_lseek(c, fd, static_cast<std::int64_t>(offset), whence));
      });
    }
    case kOpVfsFtruncate: {
      if (!need(16)) return -L4_EMSGTOOSHORT;
      std::uint64_t length = 0;
      ios >> fd_raw >> length;
      fd = static_cast<std::int32_t>(fd_raw);
      if (!file) return kErrFailed;
      return guarded(c, "op_sst_vfs_ftruncate", [&] { return r32(sst_vfs_ftruncate(c, fd, length)); });
    }
    case kOpVfsRename: {
      Sst_ipc_string a, b;
      long const ra = get_string(ios, a);
      if (ra == -L4_EMSGTOOSHORT) return ra;
      long const rb = get_string(ios, b);
      if (rb == -L4_EMSGTOOSHORT) return rb;
      if (ra != 0 || rb != 0) return kErrFailed;
      if (!file) return kErrFailed;
      return guarded(c, "op_sst_vfs_rename", [&] { return r32(sst_vfs_rename(c, name_of(a), name_of(b))); });
    }
    case kOpVfsUnlink:
    case kOpVfsExist:
    case kOpVfsMkdir:
    case kOpVfsRmdir:
    case kOpVfsOpendir: {
      Sst_ipc_string s;
      std::uint32_t mode = 0;
      long const r = get_string(ios, s);
      if (r == -L4_EMSGTOOSHORT) return r;
      if (op == kOpVfsMkdir && !ios.get(mode)) return -L4_EMSGTOOSHORT;
      if (r != 0) return r;
      if (!file) return kErrFailed;
      switch (op) {
        case kOpVfsUnlink:
          return guarded(c, "op_sst_vfs_unlink", [&] { return r32(sst_vfs_unlink(c, name_of(s))); });
        case kOpVfsExist:
          return guarded(c, "op_sst_vfs_exist", [&] { return r32(sst_vfs_exist(c, name_of(s))); });
        case kOpVfsMkdir:
          return guarded(c, "op_sst_vfs_mkdir", [&] { return r32(sst_vfs_mkdir(c, name_of(s), mode)); });
        case kOpVfsRmdir:
          return guarded(c, "op_sst_vfs_rmdir", [&] { return r32(sst_vfs_rmdir(c, name_of(s))); });
        default:
          return guarded(c, "op_sst_vfs_opendir",
                         [&] { return label_result(sst_vfs_opendir(c, name_of(s))); });
      }
    }
    case kOpVfsReaddir: {
      if (!need(32)) return -L4_EMSGTOOSHORT;
      std::uint64_t handle = 0, addr = 0;
      std::uint32_t count = 0;
      ios >> handle >> count >> addr;
      if (!file) return kErrFailed;
      if (range_wraps(addr, std::uint64_t{count} * kDirRecordBytes)) return kErrFailed;
      return guarded(c, "op_sst_vfs_readdir", [&] { return r32(sst_vfs_readdir(c, handle, count, addr)); });
    }
    case kOpVfsClosedir: {
      if (!need(16)) return -L4_EMSGTOOSHORT;
      std::uint64_t handle = 0;
      ios >> handle;
      if (!file) return kErrFailed;
      return guarded(c, "op_sst_vfs_closedir", [&] { return r32(sst_vfs_closedir(c, handle)); });
    }
    case kOpVfsError:
      if (!file) return kErrFailed;
      return guarded(c, "op_sst_vfs_error", [&] { return r32(sst_vfs_error(c)); });

    case kOpRpmbConfigKey:
      if (!rpmb) return kErrFailed;
      return guarded(c, "op_sst_rpmb_config_key",
                     [&] { return tee(Rpmb_store::instance().config_key(c.rpmb)); });
    case kOpRpmbKeyStatus:
    case kOpRpmbBlockSize:
    case kOpRpmbBlockCount: {
      if (!rpmb) return tee(kTeeErrorNotRpmbClient);
      Rpmb_store &s = Rpmb_store::instance();
      if (op == kOpRpmbKeyStatus)
        return guarded(c, "op_sst_rpmb_get_key_status", [&] {
          return put_word(ios, [&](std::uint32_t *v) { return s.get_key_status(c.rpmb, v); });
        });
      if (op == kOpRpmbBlockSize)
        return put_word(ios, [&](std::uint32_t *v) { return s.get_block_size(c.rpmb, v); });
      return put_word(ios, [&](std::uint32_t *v) { return s.get_block_count(c.rpmb, v); });
    }
    case kOpRpmbClearData:
      // Zero blocks go over the client's whole region.
      if (!rpmb) return tee(kTeeErrorNotRpmbClient);
      return guarded(c, "op_sst_rpmb_clear_data",
                     [&] { return tee(Rpmb_store::instance().clear_data(c.rpmb)); });
    case kOpRpmbReadBlocks:
    case kOpRpmbWriteBlocks: {
      if (!need(24)) return -L4_EMSGTOOSHORT;
      std::uint32_t first = 0;
      std::uint64_t addr = 0, len = 0;
      ios >> first >> addr >> len;
      if (!rpmb) return tee(kTeeErrorNotRpmbClient);
      if (len > kMaxRpmbTransfer || range_wraps(addr, len)) return tee(kTeeErrorOverflow);
      if (len == 0) return 0;
      Rpmb_store &s = Rpmb_store::instance();
      if (op == kOpRpmbReadBlocks)
        return guarded(c, "op_sst_rpmb_read_blocks", [&] { return tee(s.read_blocks(c, first, addr, len)); });
      return guarded(c, "op_sst_rpmb_write_blocks", [&] { return tee(s.write_blocks(c, first, addr, len)); });
    }

    case kOpDerivedKey: {
      if (!file) return kErrFailed;
      std::uint8_t t[kKeyBytes];
      std::array<std::uint8_t, kDerivedKeyBytes> k;
      std::uint32_t n = k.size();
      long r = kErrFailed;
      if (derive_file_header_key(c.client_storage_key, c.client_storage_key_len, t) == 0 &&
          derive_key(t, sizeof t, &c.uuid, sizeof c.uuid, k.data(), &n) == 0) {
        ios << std::uint16_t(kDerivedKeyBytes);
        ios.put(k);
        r = 0;
      }
      wipe(t, sizeof t);
      wipe(k.data(), k.size());
      return r;
    }
    default:
      return -L4_ENOSYS;
  }
}

}  // namespace sst
