// ta_cfg_dump <image>
//
// Prints the configuration record of a TA or driver image, read the way the
// platform's loader reads it (ta_cfg_print.h gives the format).
// Exit status: 0 printed; 1 the image holds no record; 2 the file cannot be
// read or is no ELF executable for this machine.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <host_ldr/elf_image.h>

#include "file_io.h"
#include "ta_cfg_print.h"
#include "ta_cfg_record.h"

static_assert(host::ldr::kTaConfigSize == sizeof(tee_tools::Ta_config_record));
static_assert(host::ldr::kPtL4Aux == tee_tools::kPtL4Aux);

int main(int argc, char **argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: ta_cfg_dump <image>\n");
    return 2;
  }
  const char *path = argv[1];
  std::vector<std::uint8_t> bytes;
  if (std::string err = tee_tools::read_file(path, bytes); !err.empty()) {
    std::fprintf(stderr, "ta_cfg_dump: %s: %s\n", path, err.c_str());
    return 2;
  }
  host::ldr::Elf_parse_result elf = host::ldr::parse(bytes);
  if (!elf) {
    std::fprintf(stderr, "ta_cfg_dump: %s: %s\n", path, elf.error.text);
    return 2;
  }
  host::ldr::Aux_info aux = host::ldr::read_aux(elf.image);
  if (aux.malformed)
    std::fprintf(stderr, "ta_cfg_dump: %s: auxiliary data ends in a malformed element\n", path);
  if (!aux.ta_config) {
    std::fprintf(stderr, "ta_cfg_dump: %s: no configuration record\n", path);
    return 1;
  }
  tee_tools::Ta_config_record rec;
  std::memcpy(&rec, aux.ta_config->data(), sizeof rec);
  std::fputs(tee_tools::format_ta_config(rec).c_str(), stdout);
  return std::fflush(stdout) == 0 ? 0 : 2;
}
