// Checks across the lines of a parsed boot description.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <host_boot/description.h>

namespace host::boot::detail {

struct Check_error {
  int line;
  std::string message;
};

// Every gate a capability or a report names is declared; every `start` and
// `step start` names a declared task; every task is started exactly once;
// no stage is empty. `start_lines` holds the line of each entry of
// d.start_at_once.
[[nodiscard]] std::optional<Check_error> check_references(const Description &d,
                                                          const std::vector<int> &start_lines);

}  // namespace host::boot::detail
