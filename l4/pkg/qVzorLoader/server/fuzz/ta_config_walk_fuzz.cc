// Fuzz target: the configuration walk over arbitrary segment bytes, and the
// whole image read over arbitrary files.
#include <ta_config.h>
#include <ta_image.h>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  zor::Ta_config rec{};
  bool found = false;
  (void)zor::walk_ta_config({data, size}, rec, found);
  if (found && zor::log_tag(rec).size() > 15) __builtin_trap();
  zor::Ta_image_result r = zor::check_and_read_ta_image({data, size});
  if (r.config.found && zor::log_tag(r.config.record).size() > 15) __builtin_trap();
  return 0;
}
