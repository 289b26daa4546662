/*
 * Splits a program name into two views without copying; they point into the caller's text, which
 * must outlive the result.
 */
#include "program_name.h"

namespace host::l4re {

Name_result split_program_name(std::string_view full) {
  Name_result r;
  if (full.empty()) {
    r.error = "empty program name";
    return r;
  }
  if (full.find('\0') != std::string_view::npos) {
    r.error = "program name with a NUL byte";
    return r;
  }
  std::size_t slash = full.find('/');
  if (slash == std::string_view::npos) {
    r.error = "program name without a namespace (\"<namespace>/<name>\")";
    return r;
  }
  std::string_view ns = full.substr(0, slash), name = full.substr(slash + 1);
  // The order decides which error is named when several apply: "/" has both parts empty and is
  // reported for its namespace.
  if (ns.empty()) {
    r.error = "empty namespace in the program name";
  } else if (ns.size() > kMaxNamespace) {
    r.error = "namespace of the program name longer than 16 characters";
  } else if (name.empty()) {
    r.error = "nothing behind the namespace in the program name";
  } else if (name.size() > kMaxName) {
    r.error = "program name longer than 255 characters behind its namespace";
  } else {
    r.value = Program_name{ns, name};
  }
  return r;
}

}  // namespace host::l4re
