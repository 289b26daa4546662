// ta_l4aux_patch [--remove-on-error] <image>
//
// Post-link step of tee_add_ta_image: retypes a program header of <image>
// to PT_L4_AUX over the section ".l4aux" (see aux_retype.h). With
// --remove-on-error a failure also removes <image>, so that the build links
// it again instead of keeping an image without its segment.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "aux_retype.h"
#include "file_io.h"

namespace {

int fail(const char *path, const std::string &msg, bool remove) {
  std::fprintf(stderr, "ta_l4aux_patch: %s: %s\n", path, msg.c_str());
  if (remove) ::unlink(path);
  return 1;
}

}  // namespace

int main(int argc, char **argv) {
  bool remove = false;
  int arg = 1;
  if (arg < argc && std::strcmp(argv[arg], "--remove-on-error") == 0) {
    remove = true;
    ++arg;
  }
  if (arg + 1 != argc) {
    std::fprintf(stderr, "usage: ta_l4aux_patch [--remove-on-error] <image>\n");
    return 2;
  }
  const char *path = argv[arg];
  std::vector<std::uint8_t> image;
  if (std::string err = tee_tools::read_file(path, image); !err.empty()) return fail(path, err, remove);
  tee_tools::Retype_result r = tee_tools::retype_aux_header(image);
  if (!r.ok) return fail(path, r.message, remove);
  if (!r.changed) return 0;
  if (std::string err = tee_tools::write_file_in_place(path, image); !err.empty())
    return fail(path, err, remove);
  return 0;
}
