// The REE properties: a map kept in one text file of "name=value" lines,
// rewritten (temporary file + rename) on every change.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "unique_fd.h"

namespace ree_agent {

class Property_store {
 public:
  using Log = std::function<void(std::string_view)>;

  // dir: the folder of the file (the store keeps the descriptor). Loads the
  // file when it exists; malformed lines are logged and skipped.
  [[nodiscard]] int init(Unique_fd dir, std::string file, Log log);

  [[nodiscard]] std::optional<std::string> get(std::string_view name) const;
  // Sets a property (an empty value removes it) and rewrites the file.
  // 0, -EINVAL for a bad name or value, -ENOSPC when full, or the write's error.
  [[nodiscard]] int set(std::string_view name, std::string_view value);

  [[nodiscard]] static bool valid_name(std::string_view name);
  [[nodiscard]] static bool valid_value(std::string_view value);

 private:
  [[nodiscard]] int save() const;

  static constexpr size_t kMaxProperties = 1024;
  Unique_fd dir_;
  std::string file_;
  Log log_;
  std::map<std::string, std::string, std::less<>> props_;
};

}  // namespace ree_agent
