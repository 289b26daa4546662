// Fuzz target: the parameter-block slot checks and the TA side of the
// shared parameter buffer over hostile buffer contents. The input gives the
// buffer's size and bytes, then what the TA reports back. The buffer is an
// allocation of exactly its size, so the sanitizer sees any access beyond
// it; the TA touches every byte of every memory reference it is given.
#include <fuzzer/FuzzedDataProvider.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <zor_param_block.h>

#include "ta_buffer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  FuzzedDataProvider in(data, size);
  const std::uint64_t bytes = in.ConsumeIntegralInRange<std::uint64_t>(zor::kParamDataOffset, 3 * 4096);
  std::vector<std::uint8_t> shared = in.ConsumeBytes<std::uint8_t>(bytes);
  shared.resize(bytes);
  const std::uint32_t reported = in.ConsumeIntegral<std::uint32_t>();

  // The checks on a private copy on their own: an accepted slot lies in the
  // data area.
  std::array<zor::Zor_param_slot, zor::kParamCount> slots;
  std::uint32_t types = 0;
  std::memcpy(slots.data(), shared.data(), sizeof slots);
  std::memcpy(&types, shared.data() + offsetof(zor::Zor_param_block, param_types), sizeof types);
  const bool accepted = zor::check_param_slots(types, slots, bytes) == 0;
  if (accepted) {
    for (std::size_t i = 0; i < zor::kParamCount; ++i) {
      if (!zor::is_memref(zor::param_type(types, i))) continue;
      const std::uint64_t off = slots[i].memref.offset, n = slots[i].memref.size;
      if (off < zor::kParamDataOffset || off > bytes || n > bytes - off) std::abort();
    }
  }

  zor::Zor_ipc_buffer b{};
  b.addr = reinterpret_cast<l4_addr_t>(shared.data());
  b.size = bytes;
  zor::Ta_params p;
  const int r = zor::load_params(b, p);
  if ((r == 0) != accepted) std::abort();
  if (r != 0) return 0;
  for (std::size_t i = 0; i < zor::kParamCount; ++i) {
    if (!zor::is_memref(zor::param_type(p.types, i))) {
      p.params[i].value.a ^= reported;  // the TA's outputs
      continue;
    }
    auto *at = static_cast<std::uint8_t *>(p.params[i].memref.buffer);
    const std::size_t n = p.params[i].memref.size;
    if (at < shared.data() + zor::kParamDataOffset || at + n > shared.data() + bytes) std::abort();
    if (n != 0) std::memset(at, 0x5a, n);
    p.params[i].memref.size = reported;  // a short buffer reports any size
  }
  zor::store_params(b, p, reported);
  return 0;
}
