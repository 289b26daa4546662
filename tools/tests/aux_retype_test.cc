/*
 * Checks retype_aux_header on in-memory copies of a built image that already has its PT_L4_AUX
 * header. The helpers copy ELF headers out of and back into the byte vector, so a test can edit
 * one header and run the function on the result. One test expects no change, one undoes the patch
 * and expects it to be made again, and a table of damaged images expects a given message with the
 * bytes untouched.
 */
#include "aux_retype.h"

#include <elf.h>
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "ta_cfg_record.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using tee_tools::kPtL4Aux;
using tee_tools::retype_aux_header;

Bytes read_file(const char *path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Copied out with memcpy because a byte vector holds no Elf64_Ehdr object to point at. The vector
// must hold at least a whole ELF header.
Elf64_Ehdr ehdr(const Bytes &b) {
  Elf64_Ehdr h;
  std::memcpy(&h, b.data(), sizeof h);
  return h;
}
Elf64_Phdr phdr(const Bytes &b, int i) {
  Elf64_Phdr p;
  std::memcpy(&p, b.data() + ehdr(b).e_phoff + i * sizeof p, sizeof p);
  return p;
}
void set_phdr(Bytes &b, int i, const Elf64_Phdr &p) {
  std::memcpy(b.data() + ehdr(b).e_phoff + i * sizeof p, &p, sizeof p);
}
// Gives the index of the first header of this type, or -1. The result must be checked or known to
// exist before it goes to phdr, which does no range check.
int find(const Bytes &b, std::uint32_t type) {
  for (int i = 0; i < ehdr(b).e_phnum; ++i)
    if (phdr(b, i).p_type == type) return i;
  return -1;
}

// Read once and shared by the tests, which is why each takes its own copy before editing.
const Bytes &image() {
  static const Bytes b = read_file(TEST_TA_IMAGE);
  return b;
}

// Running the function on a finished image must succeed with `changed` false; ta_l4aux_patch
// relies on that to skip the write.
TEST(AuxRetype, PatchedImageIsLeftUnchanged) {
  Bytes b = image();
  auto r = retype_aux_header(b);
  EXPECT_TRUE(r.ok) << r.message;
  EXPECT_FALSE(r.changed);
  EXPECT_EQ(b, image());
}

TEST(AuxRetype, CoversExactlyTheSectionAndPrefersTheRedundantNote) {
  // Undo the build's patch: the header goes back to being the note that
  // repeats PT_GNU_PROPERTY (or, without that, any note).
  Bytes b = image();
  int aux = find(b, kPtL4Aux);
  ASSERT_GE(aux, 0);
  // Saved before the slot is overwritten below, since the build's offset and address are the
  // expected values later on.
  Elf64_Phdr want = phdr(b, aux);
  int prop = find(b, PT_GNU_PROPERTY);
  Elf64_Phdr p = prop >= 0 ? phdr(b, prop) : want;
  p.p_type = PT_NOTE;
  set_phdr(b, aux, p);

  auto r = retype_aux_header(b);
  ASSERT_TRUE(r.ok) << r.message;
  EXPECT_TRUE(r.changed);
  // The bytes match only if the same slot is chosen again. Without a PT_GNU_PROPERTY header no
  // note is known to be redundant, so a different one may be taken and only the header's contents
  // are checked.
  if (prop >= 0) {
    EXPECT_EQ(b, image()) << "another header was retyped";
  }
  Elf64_Phdr got = phdr(b, find(b, kPtL4Aux));
  EXPECT_EQ(got.p_offset, want.p_offset);
  EXPECT_EQ(got.p_vaddr, want.p_vaddr);
  EXPECT_EQ(got.p_filesz, sizeof(tee_tools::Ta_config_record));
  EXPECT_EQ(got.p_memsz, sizeof(tee_tools::Ta_config_record));
  EXPECT_EQ(got.p_flags, unsigned{PF_R});
  EXPECT_EQ(got.p_offset % 8, 0u);
}

struct Refusal {
  const char *name;
  std::function<void(Bytes &)> edit;
  std::string message;
};

// Applies `f` to the image's PT_L4_AUX header, which must still be present.
void edit_aux_phdr(Bytes &b, const std::function<void(Elf64_Phdr &)> &f) {
  int i = find(b, kPtL4Aux);
  Elf64_Phdr p = phdr(b, i);
  f(p);
  set_phdr(b, i, p);
}

// Rewrites the u64 at `at` within the ".l4aux" section.
void edit_section(Bytes &b, std::size_t at, std::uint64_t v) {
  std::memcpy(b.data() + phdr(b, find(b, kPtL4Aux)).p_offset + at, &v, sizeof v);
}

// Offsets 0 and 8 in the section are the record's type and length. Length 8 is smaller than the
// 16-byte head, 88 runs past the 80-byte section, and 40 lies within range but is not the 80 a
// configuration element needs.
const Refusal kRefusals[] = {
    {"not_elf", [](Bytes &b) { b.assign(100, 'x'); }, "not a 64-bit little-endian ELF file"},
    {"ordinary_program", [](Bytes &b) { b = read_file("/proc/self/exe"); }, "no section .l4aux"},
    {"no_note_to_retype",
     [](Bytes &b) {
       for (int i = 0; i < ehdr(b).e_phnum; ++i) {
         Elf64_Phdr p = phdr(b, i);
         // The existing PT_L4_AUX header has to go as well, or the image would still count as
         // patched and no note would be looked for.
         if (p.p_type == PT_NOTE || p.p_type == kPtL4Aux) p.p_type = PT_NULL;
         set_phdr(b, i, p);
       }
     },
     "no PT_NOTE program header to retype"},
    {"foreign_aux_header", [](Bytes &b) { edit_aux_phdr(b, [](Elf64_Phdr &p) { p.p_filesz = 16; }); },
     "a PT_L4_AUX header that does not cover .l4aux exists"},
    {"element_length_below_head", [](Bytes &b) { edit_section(b, 8, 8); },
     "section .l4aux: element length out of range"},
    {"element_length_past_section", [](Bytes &b) { edit_section(b, 8, 88); },
     "section .l4aux: element length out of range"},
    {"record_of_wrong_length", [](Bytes &b) { edit_section(b, 8, 40); },
     "section .l4aux: configuration element of wrong length"},
    {"no_record", [](Bytes &b) { edit_section(b, 0, 0); }, "section .l4aux: no configuration element"},
    {"no_section_headers",
     [](Bytes &b) {
       Elf64_Ehdr h = ehdr(b);
       h.e_shoff = 0;
       std::memcpy(b.data(), &h, sizeof h);
     },
     "no section headers"},
    {"section_headers_cut", [](Bytes &b) { b.resize(ehdr(b).e_shoff + 10); }, "bad section-header table"},
    {"phdr_table_cut",
     [](Bytes &b) {
       Elf64_Ehdr h = ehdr(b);
       // Only 8 bytes are left after this offset, less than one 56-byte program header.
       h.e_phoff = b.size() - 8;
       std::memcpy(b.data(), &h, sizeof h);
     },
     "bad program-header table"},
};

class AuxRetypeRefusal : public testing::TestWithParam<Refusal> {};

TEST_P(AuxRetypeRefusal, FailsWithMessageAndKeepsTheBytes) {
  Bytes b = image();
  GetParam().edit(b);
  // Taken after the edit, so the comparison shows that the refusal itself changed nothing.
  Bytes before = b;
  auto r = retype_aux_header(b);
  EXPECT_FALSE(r.ok);
  EXPECT_FALSE(r.changed);
  EXPECT_EQ(r.message, GetParam().message);
  EXPECT_EQ(b, before);
}

INSTANTIATE_TEST_SUITE_P(Table, AuxRetypeRefusal, testing::ValuesIn(kRefusals),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
