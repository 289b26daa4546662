// ELF header and program-header checks of an in-memory image.
#include <host_ldr/elf_image.h>

#include <l4/sys/types.h>

#include <cstring>

namespace host::ldr {
namespace {

static_assert(sizeof(Elf64_Ehdr) == 64);
static_assert(sizeof(Elf64_Phdr) == 56);
// The machine sits at the same place in 32- and 64-bit headers, so it can be
// checked before the class.
static_assert(offsetof(Elf32_Ehdr, e_type) == offsetof(Elf64_Ehdr, e_type));
static_assert(offsetof(Elf32_Ehdr, e_machine) == offsetof(Elf64_Ehdr, e_machine));
// The 16 ident bytes, the 2-byte type and the 2-byte machine make 20, the least input that the
// first two checks of parse() can read.
constexpr std::size_t kIdentAndMachine = offsetof(Elf64_Ehdr, e_machine) + sizeof(Elf64_Half);

Elf_parse_result fail(Elf_errc code, const char *text) {
  Elf_parse_result r;
  r.error = Elf_error{code, -L4_EINVAL, text};
  return r;
}

// [off, off + len) lies within [0, size), without overflow.
constexpr bool range_ok(std::uint64_t off, std::uint64_t len, std::size_t size) {
  // `off` is tested first so that `size - off` cannot go below zero. With size 100 and off 90, a
  // length of 10 passes and 11 does not; off 100 with length 0 passes.
  return off <= size && len <= size - off;
}

std::uint16_t load_u16(std::span<const std::uint8_t> b, std::size_t off) {
  std::uint16_t v;
  std::memcpy(&v, b.data() + off, sizeof v);
  return v;
}

}  // namespace

// The result keeps a view of `image`, not a copy, so the caller's buffer must outlive it. Only the
// ELF header and the program headers are copied out, which also spares them any alignment demand.
Elf_parse_result parse(std::span<const std::uint8_t> image) {
  if (image.size() < kIdentAndMachine || std::memcmp(image.data(), ELFMAG, SELFMAG) != 0 ||
      image[EI_DATA] != kElfData)
    return fail(Elf_errc::not_elf, "not an ELF binary");
  std::uint16_t type = load_u16(image, offsetof(Elf64_Ehdr, e_type));
  if ((type != ET_EXEC && type != ET_DYN) || load_u16(image, offsetof(Elf64_Ehdr, e_machine)) != kElfMachine)
    return fail(Elf_errc::not_elf, "not an ELF binary");
  // Must come before the size check below: a 32-bit header is 52 bytes, so a short 32-bit file
  // would otherwise be reported as a bad header.
  if (image[EI_CLASS] != ELFCLASS64) return fail(Elf_errc::not_64bit, "not an 64 bit ELF binary");

  if (image.size() < sizeof(Elf64_Ehdr)) return fail(Elf_errc::bad_header, "ELF header beyond the image");
  Elf_parse_result r;
  Elf_image &img = r.image;
  std::memcpy(&img.ehdr_, image.data(), sizeof img.ehdr_);
  const Elf64_Ehdr &eh = img.ehdr_;

  if (eh.e_phnum == PN_XNUM) return fail(Elf_errc::bad_header, "extended program-header count not supported");
  if (eh.e_phnum != 0) {
    if (eh.e_phentsize != sizeof(Elf64_Phdr))
      return fail(Elf_errc::bad_header, "bad program-header entry size");
    std::uint64_t table = std::uint64_t{eh.e_phnum} * sizeof(Elf64_Phdr);
    if (!range_ok(eh.e_phoff, table, image.size()))
      return fail(Elf_errc::phdrs_out_of_bounds, "program headers beyond the image");
    img.phdrs_.resize(eh.e_phnum);
    std::memcpy(img.phdrs_.data(), image.data() + eh.e_phoff, table);
  }
  // Covers headers of every type, not just PT_LOAD; segment_bytes() and plan_load() rely on it and
  // do not check file ranges again.
  for (const Elf64_Phdr &ph : img.phdrs_)
    if (!range_ok(ph.p_offset, ph.p_filesz, image.size()))
      return fail(Elf_errc::segment_out_of_bounds, "segment beyond the image");

  img.bytes_ = image;
  return r;
}

std::span<const std::uint8_t> Elf_image::segment_bytes(std::size_t index) const {
  // A bad index gives an empty span, the same answer as for a segment without file bytes.
  if (index >= phdrs_.size()) return {};
  const Elf64_Phdr &ph = phdrs_[index];
  return bytes_.subspan(ph.p_offset, ph.p_filesz);
}

}  // namespace host::ldr
