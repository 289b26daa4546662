// A checked view of an ELF executable held in memory.
//
// The bytes come from an untrusted image. parse() checks the ELF header, the
// program-header table and the file range of every segment against the
// image size before anything else reads them; the program headers are copied
// out once, so later changes to the image bytes cannot change what was
// checked. The view does not own the bytes: they must outlive it.
#pragma once

#include <elf.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include <host_ldr/l4_aux.h>

namespace host {

// The machine whose programs the platform runs, and its file encoding.
inline constexpr std::uint16_t kElfMachine = EM_X86_64;
inline constexpr unsigned char kElfData = ELFDATA2LSB;

namespace ldr {

enum class Elf_errc {
  none,
  not_elf,     // no ELF executable for this machine
  not_64bit,   // right machine, but not a 64-bit file
  bad_header,  // header truncated or inconsistent
  phdrs_out_of_bounds,
  segment_out_of_bounds,
};

struct Elf_error {
  Elf_errc code = Elf_errc::none;
  int err = 0;            // platform error number (-L4_EINVAL for every fault)
  const char *text = "";  // static text for the error report
};

struct Elf_parse_result;
[[nodiscard]] Elf_parse_result parse(std::span<const std::uint8_t> image);

class Elf_image {
 public:
  Elf_image() = default;  // an empty view: no header, no segments

  std::span<const std::uint8_t> bytes() const { return bytes_; }
  const Elf64_Ehdr &header() const { return ehdr_; }

  // The program headers in table order, copied from the image.
  std::span<const Elf64_Phdr> program_headers() const { return phdrs_; }

  // File bytes of program header `index` (checked by parse()); empty for an
  // index past the table.
  [[nodiscard]] std::span<const std::uint8_t> segment_bytes(std::size_t index) const;

 private:
  friend Elf_parse_result parse(std::span<const std::uint8_t> image);

  std::span<const std::uint8_t> bytes_;
  Elf64_Ehdr ehdr_{};
  std::vector<Elf64_Phdr> phdrs_;
};

struct Elf_parse_result {
  Elf_error error;
  Elf_image image;  // empty unless error.code is none

  explicit operator bool() const { return error.code == Elf_errc::none; }
};

// Checks, in this order: magic, encoding, file type (executable or
// position-independent executable) and machine ("not an ELF binary"); class
// ("not an 64 bit ELF binary"); then the header, the program-header table
// and every segment's file range against the image size.
[[nodiscard]] Elf_parse_result parse(std::span<const std::uint8_t> image);

// What the platform reads from a program's PT_L4_AUX segments.
struct Aux_info {
  std::optional<std::array<std::uint8_t, kTaConfigSize>> ta_config;  // aux_ta_config, raw
  std::optional<std::uint64_t> stack_size;                           // aux_stack_size
  std::optional<std::uint64_t> stack_addr;                           // aux_stack_addr
  std::optional<std::uint64_t> kip_addr;                             // aux_kip_addr
  bool malformed = false;  // some walk ended at an element it could not read

  bool operator==(const Aux_info &) const = default;
};

// Walks the elements of one PT_L4_AUX segment into `into`. A later element
// replaces what an earlier one gave. The walk ends at a type-0 element, at
// the end of the segment, and (setting `malformed`) at an element whose head
// does not fit, whose length is below the head size or runs past the
// segment, or that is shorter than its type needs (80 bytes for
// aux_ta_config, 24 for the word elements). Elements of other types are
// stepped over.
void walk_aux(std::span<const std::uint8_t> segment, Aux_info &into);

// Walks every PT_L4_AUX segment with a file size in table order: the last
// element of each type found wins.
[[nodiscard]] Aux_info read_aux(const Elf_image &image);

}  // namespace ldr
}  // namespace host
