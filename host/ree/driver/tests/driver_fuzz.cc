// Fuzz target: the first byte picks the parser (answered record or out
// ring), the rest is what the secure side wrote.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>

#include "untrusted_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0) return 0;
  const std::span<const uint8_t> rest(data + 1, size - 1);
  const std::string broke = data[0] % 2 == 0 ? ree_driver::testing::exercise_answered_record(rest)
                                             : ree_driver::testing::exercise_out_ring(rest);
  if (!broke.empty()) {
    std::fprintf(stderr, "invariant broken: %s\n", broke.c_str());
    std::abort();
  }
  return 0;
}
