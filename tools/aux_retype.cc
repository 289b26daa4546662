/*
 * Turns one PT_NOTE program header of an in-memory ELF file into a PT_L4_AUX header over the
 * kAuxSection section. retype_aux_header checks the ELF and program headers, has read_sections
 * copy the section table, finds the section by name and lets check_elements walk its content.
 * Headers are edited as copies, and the image is written only in the last step, so a failure
 * leaves it unchanged.
 */
#include "aux_retype.h"

#include <elf.h>

#include <cstring>
#include <optional>
#include <string_view>
#include <vector>

#include "ta_cfg_record.h"

namespace tee_tools {
namespace {

// Subtracting from size, rather than adding off and len, keeps huge values from the file from
// wrapping. With size 100, off 90 and len 20, 20 <= 10 fails. The first test guards the
// subtraction in the second.
constexpr bool range_ok(std::uint64_t off, std::uint64_t len, std::size_t size) {
  return off <= size && len <= size - off;
}

// Copies the value out because `off` need not be aligned for T. Callers check the range
// beforehand.
template <class T>
T load(std::span<const std::uint8_t> b, std::size_t off) {
  T v;
  std::memcpy(&v, b.data() + off, sizeof v);
  return v;
}

Retype_result fail(std::string msg) {
  return Retype_result{false, false, std::move(msg)};
}

// The section headers of `image`, bounds-checked; nullopt with `why` set
// when they cannot be read.
std::optional<std::vector<Elf64_Shdr>> read_sections(std::span<const std::uint8_t> image,
                                                     const Elf64_Ehdr &eh, std::string &why) {
  if (eh.e_shoff == 0) {
    why = "no section headers";
    return std::nullopt;
  }
  // The first header must be readable before its sh_size can serve as the count below.
  if (eh.e_shentsize != sizeof(Elf64_Shdr) || !range_ok(eh.e_shoff, sizeof(Elf64_Shdr), image.size())) {
    why = "bad section-header table";
    return std::nullopt;
  }
  auto first = load<Elf64_Shdr>(image, eh.e_shoff);
  // ELF stores a section count too large for e_shnum as 0 there and puts the real count in section
  // 0's sh_size.
  std::uint64_t count = eh.e_shnum != 0 ? eh.e_shnum : first.sh_size;
  // The division bounds count first, so the multiplication after it cannot overflow.
  if (count > image.size() / sizeof(Elf64_Shdr) ||
      !range_ok(eh.e_shoff, count * sizeof(Elf64_Shdr), image.size())) {
    why = "section headers beyond the file";
    return std::nullopt;
  }
  std::vector<Elf64_Shdr> sh(count);
  std::memcpy(sh.data(), image.data() + eh.e_shoff, count * sizeof(Elf64_Shdr));
  return sh;
}

// Checks that `content` is a well-formed element sequence holding a
// configuration record.
std::string check_elements(std::span<const std::uint8_t> content) {
  bool record = false;
  std::size_t pos = 0;
  while (pos < content.size()) {
    std::size_t left = content.size() - pos;
    // Even the type 0 element that ends the sequence needs its full 16-byte head.
    if (left < 16) return "truncated element head";
    auto type = load<std::uint64_t>(content, pos);
    auto length = load<std::uint64_t>(content, pos + 8);
    if (type == 0) break;
    // The length includes the head, so 16 is an element without payload. The lower bound makes the
    // loop advance; the upper one keeps pos within content.
    if (length < 16 || length > left) return "element length out of range";
    if (type == kTaConfigType) {
      if (length != kTaConfigLength) return "configuration element of wrong length";
      record = true;
    }
    pos += length;
  }
  return record ? std::string() : std::string("no configuration element");
}

}  // namespace

Retype_result retype_aux_header(std::span<std::uint8_t> image) {
  if (image.size() < sizeof(Elf64_Ehdr) || std::memcmp(image.data(), ELFMAG, SELFMAG) != 0 ||
      image[EI_CLASS] != ELFCLASS64 || image[EI_DATA] != ELFDATA2LSB)
    return fail("not a 64-bit little-endian ELF file");
  auto eh = load<Elf64_Ehdr>(image, 0);
  if (eh.e_phnum == 0 || eh.e_phnum == PN_XNUM || eh.e_phentsize != sizeof(Elf64_Phdr) ||
      !range_ok(eh.e_phoff, std::uint64_t{eh.e_phnum} * sizeof(Elf64_Phdr), image.size()))
    return fail("bad program-header table");
  std::vector<Elf64_Phdr> ph(eh.e_phnum);
  std::memcpy(ph.data(), image.data() + eh.e_phoff, ph.size() * sizeof(Elf64_Phdr));

  std::string why;
  auto sections = read_sections(image, eh, why);
  if (!sections) return fail(why);
  // An index too large for e_shstrndx is likewise held in section 0, in sh_link.
  std::uint64_t strndx = eh.e_shstrndx == SHN_XINDEX ? (*sections)[0].sh_link : eh.e_shstrndx;
  if (strndx >= sections->size()) return fail("bad section-name table index");
  const Elf64_Shdr &strtab = (*sections)[strndx];
  if (!range_ok(strtab.sh_offset, strtab.sh_size, image.size()))
    return fail("section-name table beyond the file");
  std::string_view names(reinterpret_cast<const char *>(image.data() + strtab.sh_offset), strtab.sh_size);

  const Elf64_Shdr *aux = nullptr;
  for (const Elf64_Shdr &s : *sections) {
    if (s.sh_name >= names.size()) continue;
    std::string_view name = names.substr(s.sh_name);
    name = name.substr(0, name.find('\0'));
    if (name != kAuxSection) continue;
    if (aux) return fail(std::string("more than one section ") + kAuxSection);
    // Points into `sections`, which must therefore stay unmodified until the function returns.
    aux = &s;
  }
  if (!aux) return fail(std::string("no section ") + kAuxSection);
  if (aux->sh_type != SHT_PROGBITS || !(aux->sh_flags & SHF_ALLOC) || aux->sh_size == 0 ||
      !range_ok(aux->sh_offset, aux->sh_size, image.size()))
    return fail(std::string("section ") + kAuxSection + " is not allocated data in the file");
  if (std::string bad = check_elements(image.subspan(aux->sh_offset, aux->sh_size)); !bad.empty())
    return fail(std::string("section ") + kAuxSection + ": " + bad);

  bool loaded = false;
  // The section must lie within the segment's file bytes, at the same distance from its start in
  // memory as in the file. In a segment at offset 0x1000 with p_filesz 0x500, a section of 0x100
  // bytes at 0x1400 just fits: 0x400 <= 0x400.
  for (const Elf64_Phdr &p : ph)
    if (p.p_type == PT_LOAD && p.p_offset <= aux->sh_offset && aux->sh_size <= p.p_filesz &&
        aux->sh_offset - p.p_offset <= p.p_filesz - aux->sh_size &&
        aux->sh_addr - p.p_vaddr == aux->sh_offset - p.p_offset)
      loaded = true;
  if (!loaded) return fail(std::string("section ") + kAuxSection + " is not in a loaded segment");

  auto covers = [&](const Elf64_Phdr &p) {
    return p.p_offset == aux->sh_offset && p.p_vaddr == aux->sh_addr && p.p_filesz == aux->sh_size &&
           p.p_memsz == aux->sh_size;
  };
  std::optional<std::size_t> pick;
  // A matching header from an earlier run ends the work here, so repeating the step succeeds
  // without a change.
  for (std::size_t i = 0; i < ph.size(); ++i) {
    if (ph[i].p_type != kPtL4Aux) continue;
    if (!covers(ph[i]))
      return fail(std::string("a PT_L4_AUX header that does not cover ") + kAuxSection + " exists");
    return Retype_result{true, false, {}};
  }
  for (std::size_t i = 0; i < ph.size(); ++i) {
    if (ph[i].p_type != PT_NOTE) continue;
    bool repeats_property = false;
    for (const Elf64_Phdr &q : ph)
      if (q.p_type == PT_GNU_PROPERTY && q.p_offset == ph[i].p_offset && q.p_filesz == ph[i].p_filesz)
        repeats_property = true;
    if (repeats_property) {
      pick = i;
      break;
    }
    pick = i;  // else the last one
  }
  if (!pick) return fail("no PT_NOTE program header to retype");

  Elf64_Phdr &p = ph[*pick];
  p.p_type = kPtL4Aux;
  p.p_flags = PF_R;
  p.p_offset = aux->sh_offset;
  p.p_vaddr = aux->sh_addr;
  p.p_paddr = aux->sh_addr;
  p.p_filesz = aux->sh_size;
  p.p_memsz = aux->sh_size;
  p.p_align = aux->sh_addralign ? aux->sh_addralign : 1;
  // Overwrites just the picked 56-byte entry: with e_phoff 64 and pick 3, it starts at 64 + 3 * 56
  // = 232.
  std::memcpy(image.data() + eh.e_phoff + *pick * sizeof(Elf64_Phdr), &p, sizeof p);
  return Retype_result{true, true, {}};
}

}  // namespace tee_tools
