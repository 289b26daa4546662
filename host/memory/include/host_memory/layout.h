// The physical memory map of a machine: which RAM ranges belong to the
// normal world (non-secure), to the secure world, and to devices (I/O).
//
// Physical RAM is one memfd; physical address = phys_base + RAM offset.
// Ranges are page-granular and do not overlap; RAM that no range covers is
// not modelled memory (sigma0 refuses it). The address-space controller
// rule: a non-secure mapping that touches a secure range is refused.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace host::memory {

enum class Kind : uint8_t { nonsecure, secure, io };

struct Range {
  uint64_t ram_offset = 0;
  uint64_t size = 0;
  Kind kind = Kind::secure;
};

struct Layout {
  uint64_t phys_base = 0x40000000;  // physical address of RAM offset 0
  // Empty: the default split of RAM (default_ranges).
  std::vector<Range> ranges;
};

// The default split of `ram_size` bytes: the first quarter non-secure,
// then secure RAM, the last MiB I/O (when RAM has at least 8 MiB).
[[nodiscard]] std::vector<Range> default_ranges(uint64_t ram_size);

class Phys_map {
 public:
  // Checks the layout against RAM (page-granular, inside RAM, no overlap,
  // no wrap of physical addresses). nullopt with *why on failure.
  static std::optional<Phys_map> make(const Layout &layout, uint64_t ram_size, std::string *why);

  uint64_t phys_base() const { return phys_base_; }
  uint64_t ram_size() const { return ram_size_; }
  const std::vector<Range> &ranges() const { return ranges_; }  // sorted by offset

  uint64_t ram_to_phys(uint64_t ram) const { return phys_base_ + ram; }
  // The RAM offset of [phys, phys + size) when it lies in RAM.
  [[nodiscard]] std::optional<uint64_t> phys_to_ram(uint64_t phys, uint64_t size) const;
  // Every byte of [ram, ram + size) is in some range (modelled memory).
  [[nodiscard]] bool modelled(uint64_t ram, uint64_t size) const;
  // Some byte of [ram, ram + size) is in a range of kind `k`.
  [[nodiscard]] bool touches(uint64_t ram, uint64_t size, Kind k) const;
  // The one kind of every byte of [ram, ram + size): nullopt for size 0, a
  // range beyond RAM, a byte that no range covers, or two kinds.
  [[nodiscard]] std::optional<Kind> kind_of(uint64_t ram, uint64_t size) const;
  // The ranges of kind `k`.
  [[nodiscard]] std::vector<Range> of_kind(Kind k) const;

 private:
  Phys_map() = default;
  uint64_t phys_base_ = 0;
  uint64_t ram_size_ = 0;
  std::vector<Range> ranges_;
};

}  // namespace host::memory
