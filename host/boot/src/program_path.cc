#include <host_boot/program_path.h>

#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>

namespace host::boot {

Program_lookup resolve_program(const std::string &boot_dir, const std::string &program) {
  Program_lookup r;
  if (program.empty()) {
    r.why = "no program";
    return r;
  }
  if (program[0] == '/') {
    // An absolute program is used as it stands, whatever boot_dir says.
    r.path = program;
  } else if (boot_dir.empty()) {
    r.why = "relative program " + program + " without a boot directory";
    return r;
  } else {
    r.path = boot_dir;
    if (r.path.back() != '/') r.path += '/';
    r.path += program;
  }
  struct stat st {};
  // stat follows symbolic links, so a link to a regular file passes.
  if (stat(r.path.c_str(), &st) != 0) {
    r.why = r.path + ": " + std::strerror(errno);
    return r;
  }
  if (!S_ISREG(st.st_mode)) {
    r.why = r.path + ": not a regular file";
    return r;
  }
  if (access(r.path.c_str(), X_OK) != 0) {
    r.why = r.path + ": not executable";
    return r;
  }
  r.found = true;
  return r;
}

}  // namespace host::boot
