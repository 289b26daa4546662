/*
 * Feeds parse both good and damaged ELF bytes and checks what comes back. A TA image and the
 * test's own executable must be accepted, and the table of refusals must each give the listed code
 * and text along with an empty image. Small helpers copy the shared image, change one header in
 * the copy and return the bytes, so the tests don't disturb each other. The remaining tests cover
 * values that sit exactly on a limit and bytes that change after parsing.
 */
#include <host_ldr/elf_image.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>

#include "test_image.h"

namespace {

using host::ldr::Elf_errc;
using host::ldr::kPtL4Aux;
using host::ldr::parse;
using ldr_test::Bytes;
using ldr_test::ta_image;

TEST(ElfParse, AcceptsTaImageAndCopiesItsProgramHeaders) {
  const Bytes &img = ta_image();
  auto r = parse(img);
  ASSERT_TRUE(r) << r.error.text;
  EXPECT_EQ(r.error.err, 0);
  EXPECT_EQ(r.image.header().e_machine, host::kElfMachine);
  // The same address shows that the parsed image refers to the caller's buffer, which must
  // therefore outlive r.
  EXPECT_EQ(r.image.bytes().data(), img.data());
  ASSERT_EQ(r.image.program_headers().size(), ldr_test::ehdr(img).e_phnum);
  for (std::size_t i = 0; i < r.image.program_headers().size(); ++i) {
    Elf64_Phdr want = ldr_test::phdr(img, i);
    const Elf64_Phdr &got = r.image.program_headers()[i];
    EXPECT_EQ(std::memcmp(&want, &got, sizeof want), 0) << "program header " << i;
    auto seg = r.image.segment_bytes(i);
    EXPECT_EQ(seg.size(), want.p_filesz);
    // An empty segment has no bytes to point at, so only its size is checked.
    if (want.p_filesz) {
      EXPECT_EQ(seg.data(), img.data() + want.p_offset);
    }
  }
  // The index one past the last header gives an empty range.
  EXPECT_TRUE(r.image.segment_bytes(r.image.program_headers().size()).empty());

  int aux = ldr_test::find_phdr(img, kPtL4Aux);
  ASSERT_GE(aux, 0) << "the image has no PT_L4_AUX header";
  EXPECT_EQ(r.image.segment_bytes(aux).size(), host::ldr::kTaConfigSize);
}

TEST(ElfParse, AcceptsOrdinaryExecutableWithoutAuxData) {
  Bytes self = ldr_test::read_file("/proc/self/exe");
  auto r = parse(self);
  ASSERT_TRUE(r) << r.error.text;
  host::ldr::Aux_info aux = host::ldr::read_aux(r.image);
  // Without a PT_L4_AUX header, read_aux must report the default values.
  EXPECT_EQ(aux, host::ldr::Aux_info{});
}

// A 64-byte header of a 32-bit file: the class is the only fault.
Bytes elf32_header(std::uint16_t machine) {
  Elf32_Ehdr h{};
  std::memcpy(h.e_ident, ELFMAG, SELFMAG);
  h.e_ident[EI_CLASS] = ELFCLASS32;
  h.e_ident[EI_DATA] = ELFDATA2LSB;
  h.e_ident[EI_VERSION] = EV_CURRENT;
  h.e_type = ET_EXEC;
  h.e_machine = machine;
  h.e_version = EV_CURRENT;
  h.e_phoff = sizeof h;
  h.e_ehsize = sizeof h;
  h.e_phentsize = sizeof(Elf32_Phdr);
  // Elf32_Ehdr takes 52 bytes. The 12 zero bytes behind it bring the buffer to the size of a
  // 64-bit header, so its length gives no reason for a refusal.
  Bytes b(64, 0);
  std::memcpy(b.data(), &h, sizeof h);
  return b;
}

// One row of the table. The input is a function so that it is built when its test runs, not while
// the table is initialised.
struct Refusal {
  const char *name;
  std::function<Bytes()> make;
  Elf_errc code;
  std::string text;
};

Bytes edited(const std::function<void(Bytes &)> &edit) {
  Bytes b = ta_image();
  edit(b);
  return b;
}

Bytes edited_ehdr(const std::function<void(Elf64_Ehdr &)> &edit) {
  return edited([&](Bytes &b) {
    Elf64_Ehdr h = ldr_test::ehdr(b);
    edit(h);
    ldr_test::set_ehdr(b, h);
  });
}

// Edits the PT_L4_AUX header, which the image must have, as the index is used unchecked. The edit
// also gets the image size, so that it can place the segment relative to the end.
Bytes edited_aux_phdr(const std::function<void(Elf64_Phdr &, std::size_t image_size)> &edit) {
  return edited([&](Bytes &b) {
    int i = ldr_test::find_phdr(b, kPtL4Aux);
    Elf64_Phdr p = ldr_test::phdr(b, i);
    edit(p, b.size());
    ldr_test::set_phdr(b, i, p);
  });
}

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
// These strings must stay above kRefusals: dynamic initialisation within a file follows the order
// of definition, and the table copies them.
const std::string kNotElf = "not an ELF binary";
const std::string kNot64 = "not an 64 bit ELF binary";

const Refusal kRefusals[] = {
    {"empty", [] { return Bytes{}; }, Elf_errc::not_elf, kNotElf},
    {"text_file",
     [] {
       std::string t = "#!/bin/sh\necho this is no ELF file\n";
       return Bytes(t.begin(), t.end());
     },
     Elf_errc::not_elf, kNotElf},
    {"cut_before_machine", [] { return Bytes(ta_image().begin(), ta_image().begin() + 19); },
     Elf_errc::not_elf, kNotElf},
    {"other_machine", [] { return edited_ehdr([](Elf64_Ehdr &h) { h.e_machine = EM_AARCH64; }); },
     Elf_errc::not_elf, kNotElf},
    {"big_endian", [] { return edited([](Bytes &b) { b[EI_DATA] = ELFDATA2MSB; }); }, Elf_errc::not_elf,
     kNotElf},
    {"relocatable_object", [] { return edited_ehdr([](Elf64_Ehdr &h) { h.e_type = ET_REL; }); },
     Elf_errc::not_elf, kNotElf},
    {"bad_magic", [] { return edited([](Bytes &b) { b[1] = 'e'; }); }, Elf_errc::not_elf, kNotElf},
    {"elf32_this_machine", [] { return elf32_header(EM_X86_64); }, Elf_errc::not_64bit, kNot64},
    {"elf32_other_machine_fails_machine_first", [] { return elf32_header(EM_ARM); }, Elf_errc::not_elf,
     kNotElf},
    {"class_none", [] { return edited([](Bytes &b) { b[EI_CLASS] = ELFCLASSNONE; }); }, Elf_errc::not_64bit,
     kNot64},
    {"cut_header", [] { return Bytes(ta_image().begin(), ta_image().begin() + 63); }, Elf_errc::bad_header,
     "ELF header beyond the image"},
    {"phentsize", [] { return edited_ehdr([](Elf64_Ehdr &h) { h.e_phentsize = 32; }); }, Elf_errc::bad_header,
     "bad program-header entry size"},
    {"extended_phnum", [] { return edited_ehdr([](Elf64_Ehdr &h) { h.e_phnum = PN_XNUM; }); },
     Elf_errc::bad_header, "extended program-header count not supported"},
    {"truncated_phdr_table",
     [] {
       // Drops the last byte of the table. The ELF header stays whole, so the table check is the
       // one that fails.
       Elf64_Ehdr h = ldr_test::ehdr(ta_image());
       return Bytes(ta_image().begin(), ta_image().begin() + h.e_phoff + h.e_phnum * sizeof(Elf64_Phdr) - 1);
     },
     Elf_errc::phdrs_out_of_bounds, "program headers beyond the image"},
    {"phoff_past_end", [] { return edited_ehdr([](Elf64_Ehdr &h) { h.e_phoff = ta_image().size(); }); },
     Elf_errc::phdrs_out_of_bounds, "program headers beyond the image"},
    {"phoff_wraps", [] { return edited_ehdr([](Elf64_Ehdr &h) { h.e_phoff = kMax - 8; }); },
     Elf_errc::phdrs_out_of_bounds, "program headers beyond the image"},
    {"cut_inside_last_segment",
     [] {
       // Finds the highest file end of all segments; the last header need not describe the last
       // bytes.
       std::uint64_t end = 0;
       for (int i = 0; i < ldr_test::ehdr(ta_image()).e_phnum; ++i) {
         Elf64_Phdr p = ldr_test::phdr(ta_image(), i);
         end = std::max<std::uint64_t>(end, p.p_offset + p.p_filesz);
       }
       // One byte less than that end leaves at least one segment short.
       return Bytes(ta_image().begin(), ta_image().begin() + end - 1);
     },
     Elf_errc::segment_out_of_bounds, "segment beyond the image"},
    {"segment_one_byte_too_long",
     [] {
       // Offset plus size comes to the image size plus one, the smallest overrun.
       return edited_aux_phdr([](Elf64_Phdr &p, std::size_t size) { p.p_filesz = size - p.p_offset + 1; });
     },
     Elf_errc::segment_out_of_bounds, "segment beyond the image"},
    {"segment_offset_past_end",
     [] {
       return edited_aux_phdr([](Elf64_Phdr &p, std::size_t size) {
         // Even an empty segment may not start beyond the end. Starting exactly at the end is
         // accepted, as a later test shows.
         p.p_offset = size + 1;
         p.p_filesz = 0;
       });
     },
     Elf_errc::segment_out_of_bounds, "segment beyond the image"},
    {"segment_range_wraps",
     [] {
       return edited_aux_phdr([](Elf64_Phdr &p, std::size_t) {
         // The sum wraps: 16 + (2^64 - 9) is 7 in 64 bits, so a check that merely adds offset and
         // size would accept this segment.
         p.p_offset = 16;
         p.p_filesz = kMax - 8;
       });
     },
     Elf_errc::segment_out_of_bounds, "segment beyond the image"},
};

class ElfRefusal : public testing::TestWithParam<Refusal> {};

// Whatever the code, err is -22 (-EINVAL), and a refused image exposes neither bytes nor headers.
TEST_P(ElfRefusal, FailsWithEinvalAndText) {
  Bytes b = GetParam().make();
  auto r = parse(b);
  EXPECT_FALSE(r);
  EXPECT_EQ(r.error.code, GetParam().code);
  EXPECT_EQ(r.error.err, -22);
  EXPECT_EQ(std::string(r.error.text), GetParam().text);
  EXPECT_TRUE(r.image.program_headers().empty());
  EXPECT_TRUE(r.image.bytes().empty());
}

// The row names become test names, so they must be unique and use only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Table, ElfRefusal, testing::ValuesIn(kRefusals),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(ElfParse, AcceptsSegmentsEndingExactlyAtTheImageEnd) {
  // Offset plus size equals the image size, the largest end that passes.
  Bytes b = edited_aux_phdr([](Elf64_Phdr &p, std::size_t size) { p.p_offset = size - p.p_filesz; });
  auto r = parse(b);
  ASSERT_TRUE(r) << r.error.text;
  Bytes empty_at_end = edited_aux_phdr([](Elf64_Phdr &p, std::size_t size) {
    p.p_offset = size;
    p.p_filesz = 0;
  });
  EXPECT_TRUE(parse(empty_at_end));
}

TEST(ElfParse, AcceptsImageWithoutProgramHeaders) {
  // Whatever e_phoff says: no table is read.
  Bytes b = edited_ehdr([](Elf64_Ehdr &h) {
    // With a count of zero, the offset and entry size below must not matter, though the table
    // above shows bad values of both being refused when there are headers.
    h.e_phnum = 0;
    h.e_phoff = kMax;
    h.e_phentsize = 0;
  });
  auto r = parse(b);
  ASSERT_TRUE(r) << r.error.text;
  EXPECT_TRUE(r.image.program_headers().empty());
}

// The segment size must come from the headers copied by parse. Reading them again from the buffer
// would pick up the size written below.
TEST(ElfParse, KeepsCheckedHeadersWhenTheBytesChangeLater) {
  Bytes b = ta_image();
  auto r = parse(b);
  ASSERT_TRUE(r);
  int aux = ldr_test::find_phdr(b, kPtL4Aux);
  Elf64_Phdr p = ldr_test::phdr(b, aux);
  p.p_filesz = kMax;  // a later writer cannot widen the checked range
  ldr_test::set_phdr(b, aux, p);
  EXPECT_EQ(r.image.segment_bytes(aux).size(), host::ldr::kTaConfigSize);
}

}  // namespace
