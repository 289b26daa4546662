// The task's mappings as the access-rights check walks them.
#pragma once

#include <cstdint>
#include <functional>

namespace optee {

struct Mapping {
  std::uintptr_t start;
  std::uintptr_t end;  // exclusive
  bool read;
  bool write;
};

// Gives the next mapping in address order; false at the end.
using Map_reader = std::function<bool(Mapping &)>;

// True when every byte of [start, end) lies in a mapping with the rights
// asked for. Mappings come in ascending order.
[[nodiscard]] bool range_has_rights(std::uintptr_t start, std::uintptr_t end, bool need_read, bool need_write,
                                    const Map_reader &next);

}  // namespace optee
