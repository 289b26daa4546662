// The RPMB operations of the storage client protocol over the transport
// and the binding layer.
#include "tee/rpmb_store.h"

#include <algorithm>
#include <cstring>

#include "log.h"
#include "tee/rpmb_binding.h"
#include "tee/rpmb_transport.h"

namespace sst {

// Runs the storage clients' RPMB operations. Block operations first pass through prepare, which
// checks the key state and the range and binds the client's region if that has not happened yet.
// Reads and writes then map the client's buffer and move one 256-byte block at a time through the
// binding, while clearing writes zeros and needs no buffer. Key operations go straight to the
// transport, and the size queries return what the client's record holds. The transport and the
// binding sit in one backend, so clients of a store share its device state.
class Rpmb_backend {
 public:
  Rpmb_transport t;
  // Built from t, so t must stay declared above it: members are constructed in declaration order
  // and destroyed in reverse.
  Rpmb_binding binding{t};

  // Checks and binds for a block access of `bytes` from client block
  // `first`: 0 to go on, kDone when there is nothing to do, or the failure.
  static constexpr Rpmb_result kDone = 1;
  [[nodiscard]] Rpmb_result prepare(rpmb_info &info, uint32_t first, uint64_t bytes, const char *op);
};

namespace {

constexpr uint32_t kBlock = kRpmbBlockBytes;

}  // namespace

Rpmb_result Rpmb_backend::prepare(rpmb_info &info, uint32_t first, uint64_t bytes, const char *op) {
  // Comes before any device traffic, because the flag decides whether a later "key not programmed"
  // answer is believed.
  t.note_client_flags(info.flags);
  if (t.key_status() == kKeyStateNotProgrammed) {
    SST_ERR_IN("tee_rpmb_fs", op, "Failed, rpmb key is not programed. status=%x\n", unsigned(t.key_status()));
    return kRpmbErrBadState;
  }
  // The range, in 64 bits, before anything else: a client without blocks
  // never reaches the binding.
  const uint64_t n = (bytes + kBlock - 1) / kBlock;
  // Example: 600 bytes from block 6 make n = 3, and 6 + 3 = 9 fails for a client of 8 blocks.
  if (uint64_t(first) + n > info.block_count) {
    SST_ERR_IN("tee_rpmb_fs", op, "Failed, start %d count %d overflow(%d)\n", int(first), int(n),
               int(info.block_count));
    return kRpmbErrOverflow;
  }
  // Tested after the range, so an empty access that starts beyond the client's blocks still gets
  // the overflow result.
  if (bytes == 0) return kDone;
  // A client that is already bound skips the setup and goes straight on.
  if (!info.ready) {
    if (Rpmb_result r = binding.rpmb_setup(info); r != kRpmbOk) {
      SST_ERR_IN("tee_rpmb_fs", op, "Failed, rpmb_setup return 0x%x\n", r);
      return r;
    }
    // The binding may have given the client another block count.
    if (uint64_t(first) + n > info.block_count) return kRpmbErrOverflow;
  }
  return kRpmbOk;
}

Rpmb_store::Rpmb_store() : b_(std::make_unique<Rpmb_backend>()) {}
// Defaulted here and not in the header, where Rpmb_backend is incomplete and unique_ptr could not
// delete it.
Rpmb_store::~Rpmb_store() = default;

Rpmb_store &Rpmb_store::instance() {
  static Rpmb_store store;
  return store;
}

uint32_t Rpmb_store::config_key(const rpmb_info &info) {
  return b_->t.sst_rpmb_config_key(info.flags);
}

uint32_t Rpmb_store::get_key_status(const rpmb_info &info, uint32_t *status) {
  b_->t.note_client_flags(info.flags);
  *status = (info.flags & RPMB_INFO_VIRTUAL) ? 0 : uint32_t(b_->t.rpmb_get_key_status());
  return kRpmbOk;
}

uint32_t Rpmb_store::get_block_size(const rpmb_info &info, uint32_t *block_size) {
  *block_size = info.block_size;
  return kRpmbOk;
}

uint32_t Rpmb_store::get_block_count(const rpmb_info &info, uint32_t *block_count) {
  *block_count = info.block_count;
  return kRpmbOk;
}

uint32_t Rpmb_store::clear_data(rpmb_info &info) {
  // Widened first: from 16777216 blocks on, the product no longer fits in 32 bits.
  const uint64_t bytes = uint64_t(info.block_count) * kBlock;
  Rpmb_result r = b_->prepare(info, 0, bytes, "sst_rpmb_clear_data");
  if (r == Rpmb_backend::kDone) return kRpmbOk;
  if (r != kRpmbOk) return r;
  const uint8_t zero[kBlock] = {};
  // Reads the count again after prepare, since the binding may have changed it. Blocks cleared
  // before a failure stay cleared.
  for (uint32_t blk = 0; blk < info.block_count; ++blk)
    if (r = b_->binding.write_block(info, blk, zero); r != kRpmbOk) {
      SST_ERR("tee_rpmb_fs", "Failed, clear block %u return 0x%x\n", blk, r);
      return r;
    }
  return kRpmbOk;
}

uint32_t Rpmb_store::read_blocks(sst_storage_client &c, uint32_t first, uint64_t va, uint64_t bytes) {
  Record_memory mem(c);
  return read_blocks(c.rpmb, mem, first, va, bytes);
}

uint32_t Rpmb_store::write_blocks(sst_storage_client &c, uint32_t first, uint64_t va, uint64_t bytes) {
  Record_memory mem(c);
  return write_blocks(c.rpmb, mem, first, va, bytes);
}

uint32_t Rpmb_store::read_blocks(rpmb_info &info, Client_memory &mem, uint32_t first, uint64_t va,
                                 uint64_t bytes) {
  Rpmb_result r = b_->prepare(info, first, bytes, "rpmb_read_blocks");
  if (r == Rpmb_backend::kDone) return kRpmbOk;
  if (r != kRpmbOk) return r;
  uint64_t end = 0;
  if (__builtin_add_overflow(va, bytes, &end)) return kRpmbErrOverflow;
  Mapped_user_buffer buf(mem);
  if (buf.map(va, bytes) != 0) {
    // This result is 0xFFFFFFFF and not one of the kRpmbErr values.
    SST_ERR("client", " failed !  map_user_buffer returned %d\n", -1);
    return uint32_t(-1);
  }
  uint8_t block[kBlock];
  for (uint64_t done = 0; done < bytes; done += kBlock) {
    const uint32_t b = first + uint32_t(done / kBlock);
    if (r = b_->binding.read_block(info, b, block); r != kRpmbOk) {
      SST_ERR("client", " failed !  rpmb_read_blocks returned 0x%x\n", r);
      wipe(block, sizeof block);
      return r;
    }
    // The last copy is cut to what is left: for 600 bytes the steps copy 256, 256 and 88, so
    // nothing lands beyond the client's buffer.
    std::memcpy(buf.data() + done, block, size_t(std::min<uint64_t>(kBlock, bytes - done)));
  }
  // The stack copy held the client's data, so it is wiped here as on the failure path.
  wipe(block, sizeof block);
  return kRpmbOk;
}

uint32_t Rpmb_store::write_blocks(rpmb_info &info, Client_memory &mem, uint32_t first, uint64_t va,
                                  uint64_t bytes) {
  Rpmb_result r = b_->prepare(info, first, bytes, "rpmb_write_blocks");
  if (r == Rpmb_backend::kDone) return kRpmbOk;
  if (r != kRpmbOk) return r;
  uint64_t end = 0;
  if (__builtin_add_overflow(va, bytes, &end)) return kRpmbErrOverflow;
  Mapped_user_buffer buf(mem);
  if (buf.map(va, bytes) != 0) {
    SST_ERR("client", " failed !  map_user_buffer returned %d\n", -1);
    return uint32_t(-1);
  }
  // A short last block is padded with zeros, never merged with what the
  // device holds.
  uint8_t block[kBlock];
  for (uint64_t done = 0; done < bytes; done += kBlock) {
    const uint32_t b = first + uint32_t(done / kBlock);
    const size_t n = size_t(std::min<uint64_t>(kBlock, bytes - done));
    // Cleared on each round so that a short last block carries no bytes of the one before: 300
    // bytes give a full block, then 44 bytes and 212 zeros.
    std::memset(block, 0, sizeof block);
    std::memcpy(block, buf.data() + done, n);
    if (r = b_->binding.write_block(info, b, block); r != kRpmbOk) {
      SST_ERR("client", " failed !  rpmb_write_blocks returned 0x%x\n", r);
      wipe(block, sizeof block);
      return r;
    }
  }
  wipe(block, sizeof block);
  return kRpmbOk;
}

const Rpmb_transport &Rpmb_store::transport() const {
  return b_->t;
}
const Rpmb_binding &Rpmb_store::binding() const {
  return b_->binding;
}

}  // namespace sst
