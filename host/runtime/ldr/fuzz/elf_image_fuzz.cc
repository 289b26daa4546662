// libFuzzer entry: the ELF checks and the aux walk over arbitrary bytes.
#include <host_ldr/elf_image.h>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  std::span<const std::uint8_t> bytes(data, size);
  if (auto r = host::ldr::parse(bytes)) {
    host::ldr::Aux_info aux = host::ldr::read_aux(r.image);
    (void)aux;
  }
  // The walk on its own, as if the input were one segment.
  host::ldr::Aux_info seg;
  host::ldr::walk_aux(bytes, seg);
  return 0;
}
