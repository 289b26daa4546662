/*
 * Judges a client's raw name bytes and turns them into a REE path before any REE request is made.
 * The components are split out only to be checked; the name itself is appended unchanged, so
 * doubled slashes and "." parts reach the REE as the client wrote them.
 */
#include "ree_file/sst_file_names.h"

#include <cstring>
#include <vector>

#include "log.h"
#include "ree_file/sst_file_format.h"

namespace sst {

std::string_view sst_base_name(std::string_view path) {
  const size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

std::optional<std::string> sst_ree_path(std::span<const char> name, Name_use use, const char *op) {
  auto refuse = [op]() -> std::optional<std::string> {
    SST_ERR_IN("client", op, " failed ! invalid name\n");
    return std::nullopt;
  };
  const void *nul = std::memchr(name.data(), 0, name.size());
  if (!nul) return refuse();
  const std::string_view n(name.data(), size_t(static_cast<const char *>(nul) - name.data()));
  if (n.size() > kSstNameMax) return refuse();

  // The components that name something ("" and "." name nothing).
  std::vector<std::string_view> parts;
  // With <= an empty last part is visited too: "a/" gives "a", then "" at 2, and at = 3 ends the
  // loop.
  for (size_t at = 0; at <= n.size();) {
    size_t end = n.find('/', at);
    if (end == std::string_view::npos) end = n.size();
    const std::string_view part = n.substr(at, end - at);
    if (part == "..") return refuse();
    if (!part.empty() && part != ".") parts.push_back(part);
    at = end + 1;
  }
  if (parts.empty() && use != Name_use::listing) return refuse();
  // Tested on the filtered parts, so "./ta/x" and "//ta" are caught as well.
  if (!parts.empty() && parts.front() == "ta") return refuse();
  if (parts.size() == 2 && parts.back() == "tee") return refuse();
  if (use == Name_use::file) {
    const std::string_view base = sst_base_name(n);
    if (base.empty() || base == ".") return refuse();
  }
  std::string path(kSstFilePrefix);
  path.append(n);
  return path;
}

}  // namespace sst
