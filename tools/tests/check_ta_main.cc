// main of the tools' test images: checks from inside the running program
// that `_ta_cfg` is exported and points at the start of the image's one
// PT_L4_AUX segment, which holds exactly the record; then prints the record
// as ta_cfg_dump does. Exit 0 when all holds.
#include <dlfcn.h>
#include <link.h>

#include <cstdint>
#include <cstdio>

#include "ta_cfg_print.h"
#include "ta_cfg_record.h"

extern "C" const tee_tools::Ta_config_record *const _ta_cfg;

namespace {

struct Aux_segment {
  std::uintptr_t start = 0;
  std::uint64_t size = 0;
  int count = 0;
};

int find_aux(dl_phdr_info *info, std::size_t, void *data) {
  auto *seg = static_cast<Aux_segment *>(data);
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr) &p = info->dlpi_phdr[i];
    if (p.p_type != tee_tools::kPtL4Aux) continue;
    seg->start = info->dlpi_addr + p.p_vaddr;
    seg->size = p.p_memsz;
    ++seg->count;
  }
  return 1;  // the first object is the program itself
}

int fail(const char *what) {
  std::fprintf(stderr, "check_ta_main: %s\n", what);
  return 1;
}

}  // namespace

int main() {
  Aux_segment seg;
  dl_iterate_phdr(find_aux, &seg);
  if (seg.count != 1) return fail("the program has not exactly one PT_L4_AUX segment");
  if (seg.start != reinterpret_cast<std::uintptr_t>(_ta_cfg))
    return fail("_ta_cfg does not point at the segment");
  if (seg.size != sizeof(tee_tools::Ta_config_record)) return fail("the segment is not exactly the record");
  if (dlsym(RTLD_DEFAULT, "_ta_cfg") != &_ta_cfg) return fail("_ta_cfg is not exported");
  if (_ta_cfg->type != tee_tools::kTaConfigType || _ta_cfg->length != tee_tools::kTaConfigLength)
    return fail("the record head is wrong");
  std::fputs(tee_tools::format_ta_config(*_ta_cfg).c_str(), stdout);
  return std::fflush(stdout) == 0 ? 0 : 1;
}
