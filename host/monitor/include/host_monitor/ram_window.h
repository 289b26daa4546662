// A range of physical RAM as the machine process sees it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace host {

struct Ram_window {
  uint8_t *bytes = nullptr;  // the range's bytes in this process
  uint64_t phys_base = 0;    // physical address of bytes[0]
  size_t size = 0;           // bytes in the range
};

}  // namespace host
