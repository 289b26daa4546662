// libFuzzer entry: the initial-stack reader over arbitrary stacks. The first
// 16 bytes choose the stack's address and the stack pointer's offset.
#include <host_ldr/initial_stack.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  if (size < 16) return 0;
  std::uint64_t addr, sp_off;
  std::memcpy(&addr, data, 8);
  std::memcpy(&sp_off, data + 8, 8);
  std::span<const std::uint8_t> stack(data + 16, size - 16);
  auto r = host::ldr::parse_initial_stack(stack, addr, addr + sp_off % (stack.size() + 1));
  (void)r;
  return 0;
}
