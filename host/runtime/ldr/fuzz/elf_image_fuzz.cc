// libFuzzer entry: the ELF checks, the segment plan and the aux walk over
// arbitrary bytes.
#include <host_ldr/elf_image.h>
#include <host_ldr/load_plan.h>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  std::span<const std::uint8_t> bytes(data, size);
  if (auto r = host::ldr::parse(bytes)) {
    host::ldr::Load_plan plan = host::ldr::plan_load(r.image);
    (void)plan;
    host::ldr::Aux_info aux = host::ldr::read_aux(r.image);
    std::uint64_t stack_addr = aux.stack_addr.value_or(0), stack_size = aux.stack_size.value_or(0);
    (void)host::ldr::settle_stack(stack_addr, stack_size, aux.kip_addr.value_or(0xb0000000));
  }
  // The walk on its own, as if the input were one segment.
  host::ldr::Aux_info seg;
  host::ldr::walk_aux(bytes, seg);
  return 0;
}
