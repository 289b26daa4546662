/*
 * Turns arbitrary bytes into what a secure side could write and checks that the driver's readers
 * keep their bounds. One function overwrites the record of a built request and completes it, with
 * guard bytes around the caller's buffers to reveal stray writes. The other treats the bytes as
 * small operations that scribble on a ring or poll it. Both build their state afresh per call, so
 * a result depends on the input alone, and both report the first broken rule as text.
 */
#include "untrusted_input.h"

#include <array>
#include <cstddef>
#include <cstring>
#include <vector>

#include "ree_driver/nq_ring.h"
#include "ree_driver/optee_msg.h"
#include "ree_driver/optee_msg_wire.h"

namespace ree_driver::testing {

namespace {

constexpr uint8_t kGuard = 0xa5;

// Takes up to 8 bytes off the front and advances the caller's span. Missing bytes count as zero:
// on a little-endian host the rest 01 02 03 yields 0x030201, and an empty span yields 0. The
// length test keeps memcpy away from a possibly null pointer.
uint64_t take_u64(std::span<const uint8_t> &d) {
  uint64_t v = 0;
  const size_t n = d.size() < 8 ? d.size() : 8;
  if (n != 0) std::memcpy(&v, d.data(), n);
  d = d.subspan(n);
  return v;
}

}  // namespace

std::string exercise_answered_record(std::span<const uint8_t> data) {
  std::vector<uint64_t> mem(4096 / 8);
  Shm_pool pool(Region{reinterpret_cast<std::byte *>(mem.data()), 4096, 0x50000000});
  // Caller buffers with guard bytes on both sides.
  std::array<uint8_t, 8 + 16 + 8> out{};
  std::array<uint8_t, 8 + 8 + 8> both{};
  out.fill(kGuard);
  both.fill(kGuard);
  const char in[4] = {'i', 'n', 'p', 't'};
  Tee_param p[4];
  p[0] = {Param_type::value_inout, 1, 2};
  p[1].type = Param_type::mem_out;
  // Skips the 8 front guard bytes; 16 usable bytes and 8 more guard bytes follow.
  p[1].buffer = out.data() + 8;
  p[1].size = 16;
  p[2].type = Param_type::mem_inout;
  p[2].buffer = both.data() + 8;
  p[2].size = 8;
  p[3].type = Param_type::mem_in;
  p[3].buffer = const_cast<char *>(in);
  p[3].size = sizeof in;
  {
    // Lives in an inner scope so that the request has given its blocks back before the leak check
    // at the end.
    auto r = Optee_request::invoke(pool, 7, 1, p);
    if (!r) return "request not built";
    // Byte 0 steers: bit 0 forces a return origin 0..5, bit 1 small reported
    // sizes (0..63); the rest overwrites the record from its start.
    const uint8_t steer = data.empty() ? 0 : data[0];
    const auto raw = data.empty() ? data : data.subspan(1);
    // Clamped to the record, so the harness itself cannot write past it.
    const size_t n = raw.size() < r->size() ? raw.size() : r->size();
    if (n != 0) std::memcpy(r->record(), raw.data(), n);
    if (steer & 1) {
      // Written after the raw bytes so that it wins. The range 0 to 5 covers the valid origins 1
      // to 4 and one value on either side: steer 0x15 gives 5, which must not be accepted.
      const uint32_t origin = (steer >> 2) % 6;
      std::memcpy(r->record() + offsetof(optee::Msg_arg, ret_origin), &origin, 4);
    }
    if (steer & 2) {
      for (unsigned i = 1; i <= 2; ++i) {
        uint64_t size = 0;
        // Parameters follow a 32-byte header at 32 bytes each, so the two output buffers have
        // their entries at offsets 64 and 96.
        std::byte *field = r->record() + 32 + 32 * i + offsetof(optee::Msg_param, b);
        std::memcpy(&size, field, 8);
        // Sizes up to 63 fall on both sides of the capacities 16 and 8, where random 64-bit values
        // would nearly always be too large.
        size %= 64;
        std::memcpy(field, &size, 8);
      }
    }
    auto o = r->complete(p);
    if (o) {
      if (o->origin < 1 || o->origin > 4) return "impossible origin accepted";
      if (o->session != 7) return "invoke changed its session";
    } else if (o.status() != Status::refused && o.status() != Status::bad_reply) {
      return "unexpected status";
    }
    if (p[3].size != sizeof in) return "input size changed";
  }
  // Walks the front guard forwards and the rear guard backwards in one loop.
  for (size_t i = 0; i < 8; ++i) {
    if (out[i] != kGuard || out[out.size() - 1 - i] != kGuard) return "wrote around the output buffer";
    if (both[i] != kGuard || both[both.size() - 1 - i] != kGuard) return "wrote around the in-out buffer";
  }
  if (pool.blocks_in_use() != 0) return "pool blocks leaked";
  return "";
}

std::string exercise_out_ring(std::span<const uint8_t> data) {
  constexpr uint64_t kCap = 8;
  // A 64-byte header and 8 entries of 64 bytes make 72 words: the header is words 0 to 7, and
  // entry p starts at word 8 + 8 * p.
  std::vector<uint64_t> mem((64 + 64 * kCap) / 8);
  auto ring = Nq_ring::format(Region{reinterpret_cast<std::byte *>(mem.data()), mem.size() * 8, 0});
  if (!ring) return "ring not formatted";
  Nq_consumer c(*ring);
  std::vector<nq::Entry> got;
  while (!data.empty()) {
    const uint8_t op = data[0];
    data = data.subspan(1);
    switch (op % 4) {
      case 0:  // header word
        mem[(op >> 2) % 8] = take_u64(data);
        break;
      case 1:  // entry word
        mem[8 + (op >> 2) % (mem.size() - 8)] = take_u64(data);
        break;
      case 2: {  // a well-formed append at the producer the header shows
        // An earlier operation may have put any value in the producer word, so it is reduced
        // before it serves as an index.
        const uint64_t p = mem[2] % kCap;
        mem[8 + p * 8] = 64 + op % 8;
        mem[8 + p * 8 + 2] = take_u64(data);
        // Advances after the entry is filled and wraps from 7 to 0. Nothing checks for a full
        // ring, so appends can overtake the consumer.
        mem[2] = (p + 1) % kCap;
        break;
      }
      default: {
        // Emptied first, so the count returned by poll can be compared with the size.
        got.clear();
        const size_t n = c.poll(got);
        if (n != got.size()) return "count differs from entries";
        if (n >= kCap) return "more entries than the ring holds";
        for (const auto &e : got)
          if (e.code == nq::kConsumedMark) return "delivered a consumed slot";
        if (c.index() >= kCap) return "consumer index left the ring";
        break;
      }
    }
  }
  return "";
}

}  // namespace ree_driver::testing
