// The partial-block buffer of the buffered cipher and authenticated
// encryption modes. With block size B, buffer size S (B, or 2B for the
// two-block modes CTS and XTS, which must keep their last two blocks for
// the final step) and L (1 for two-block modes, else 0):
//   1. bytes in the buffer are topped up to the end of their block (past
//      the first block: up to S); an unfinished block ends the update;
//   2. with at least S + L bytes in buffer and source together, the part of
//      the buffer beyond the last S bytes is fed (and the rest of the source
//      is appended when the buffer keeps bytes);
//   3. with at least S + L bytes of source left, all of it but the last S
//      (CTS) or S - 1 (others) bytes, rounded up to whole blocks, is fed
//      directly;
//   4. the rest of the source goes into the buffer.
#include <algorithm>
#include <cstring>

#include "tee_crypto_operation.h"

namespace gp::crypto {
namespace {

size_t round_up(size_t v, size_t b) {
  return (v + b - 1) / b * b;
}

bool is_cts(const TEE_OperationHandle op) {
  return op->info.algorithm == TEE_ALG_AES_CTS;
}

// One pass over the steps; with `run` false only the counts move, which
// gives the exact output of an update before it is made.
struct Pass {
  TEE_OperationHandle op;
  bool run;
  Update_call update;
  uint8_t *dst;
  size_t room;
  size_t produced = 0;
  size_t buffered;

  void feed(const uint8_t *p, size_t n) {
    if (n == 0) return;
    if (run) {
      uint64_t len = room - produced;
      const uint32_t r = update(op->state, p, n, dst + produced, &len);
      if (r != TEE_SUCCESS) TEE_Panic(r);
      produced += size_t(len);
    } else {
      produced += n;
    }
  }

  // src is read only when running; positions count from it.
  void go(const uint8_t *src, size_t len) {
    const size_t b = op->block_size;
    const size_t s = op->two_block_buffer ? 2 * b : b;
    const size_t l = op->two_block_buffer ? 1 : 0;
    size_t pos = 0;
    if (buffered > 0) {
      const size_t end = buffered < b ? b : s;
      const size_t take = std::min(len, end - buffered);
      if (run) std::memcpy(op->buffer + buffered, src, take);
      buffered += take;
      pos += take;
      if (buffered % b != 0) return;
    }
    if (buffered > 0 && buffered + (len - pos) >= s + l) {
      const size_t n = std::min(buffered, round_up(buffered + (len - pos) - s, b));
      feed(op->buffer, n);
      if (run && n < buffered) std::memmove(op->buffer, op->buffer + n, buffered - n);
      buffered -= n;
      if (buffered > 0) {
        if (run && len > pos) std::memcpy(op->buffer + buffered, src + pos, len - pos);
        buffered += len - pos;
        return;
      }
    }
    if (len - pos >= s + l) {
      const size_t rest = len - pos;
      const size_t n = is_cts(op) ? round_up(rest - s, b) : round_up(rest - s + 1, b);
      if (run) {
        feed(src + pos, n);
      } else {
        produced += n;
      }
      pos += n;
    }
    if (run && len > pos) std::memcpy(op->buffer + buffered, src + pos, len - pos);
    buffered += len - pos;
  }
};

}  // namespace

size_t buffered_output(const TEE_OperationHandle op, size_t len) {
  Pass p{op, false, nullptr, nullptr, 0, 0, op->buffered};
  // the source bytes are not read in a dry pass
  p.go(nullptr, len);
  return p.produced;
}

void buffer_update(TEE_OperationHandle op, Update_call update, const void *src, size_t len, uint8_t *dst,
                   size_t *out_len) {
  check_buffer(src, len);
  if (len == 0) {
    *out_len = 0;
    return;
  }
  Pass p{op, true, update, dst, *out_len, 0, op->buffered};
  p.go(static_cast<const uint8_t *>(src), len);
  op->buffered = p.buffered;
  *out_len = p.produced;
}

std::vector<utee_attribute> to_records(const TEE_Attribute *attrs, uint32_t count) {
  panic_if(attrs == nullptr && count != 0);
  std::vector<utee_attribute> out(count);
  for (uint32_t i = 0; i < count; ++i) {
    out[i].attribute_id = attrs[i].attributeID;
    if (attrs[i].attributeID & TEE_ATTR_FLAG_VALUE) {
      out[i].a = attrs[i].content.value.a;
      out[i].b = attrs[i].content.value.b;
    } else {
      out[i].a = uint64_t(reinterpret_cast<uintptr_t>(attrs[i].content.ref.buffer));
      out[i].b = attrs[i].content.ref.length;
    }
  }
  return out;
}

}  // namespace gp::crypto
