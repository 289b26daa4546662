// The normal world's memory: a range of non-secure physical RAM, mapped
// into the machine process, and the pieces carved from it.
//
// Physical RAM is the kernel's RAM memfd; physical address = phys_base +
// offset in the memfd. Until the machine hands out non-secure RAM from its
// physical map, the normal world takes fixed pieces of the map's default
// split (fixed_ram_plan): the top of the non-secure first quarter of RAM,
// and the top page of secure RAM (below the last MiB, which is I/O) for the
// monitor's boot blocks. The rest of the code sees only Ns_memory and
// Ram_window, so switching to the machine's allocator changes
// fixed_ram_plan alone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include <host_monitor/ram_window.h>

namespace host {

class Machine;

// Physical address of RAM offset 0 while the machine has no physical map.
inline constexpr uint64_t kDefaultRamPhysBase = 0x40000000;
inline constexpr uint64_t kPageSize = 4096;

// A range of non-secure RAM as the normal world sees it.
struct Ns_memory {
  uint8_t *bytes = nullptr;  // our mapping
  uint64_t phys = 0;         // physical address of bytes[0]
  uint64_t size = 0;
};

// A shared mapping of part of the RAM memfd; unmapped on destruction.
class Ram_mapping {
 public:
  Ram_mapping() = default;
  // Maps [offset, offset + size) of `fd`; both page-aligned.
  [[nodiscard]] static std::optional<Ram_mapping> map(int fd, uint64_t offset, uint64_t size, std::string *error);
  Ram_mapping(Ram_mapping &&o) noexcept { *this = std::move(o); }
  Ram_mapping &operator=(Ram_mapping &&o) noexcept;
  Ram_mapping(const Ram_mapping &) = delete;
  Ram_mapping &operator=(const Ram_mapping &) = delete;
  ~Ram_mapping();

  [[nodiscard]] uint8_t *bytes() const { return bytes_; }
  [[nodiscard]] uint64_t size() const { return size_; }

 private:
  uint8_t *bytes_ = nullptr;
  uint64_t size_ = 0;
};

// What the normal world uses of physical RAM.
struct Ram_plan {
  Ram_mapping ns_mapping;
  Ram_mapping boot_mapping;
  Ns_memory ns;          // the normal world's memory
  Ram_window boot_page;  // secure page for the monitor's boot blocks
};

// The default split of RAM: [0, ram/4) non-secure, then secure, the last
// MiB I/O when RAM has at least 8 MiB.
struct Default_split {
  uint64_t ns_end = 0;      // end of the non-secure range
  uint64_t secure_end = 0;  // end of the secure range
};
[[nodiscard]] Default_split default_split(uint64_t ram_size);

// The fixed plan: `ns_bytes` (page multiple) at the top of the non-secure
// range, the boot page at the top of the secure range. nullopt with *error
// when RAM is too small.
[[nodiscard]] std::optional<Ram_plan> fixed_ram_plan(Machine &m, uint64_t ns_bytes, uint64_t phys_base,
                                                     std::string *error);

// Hands out page-aligned, zeroed pieces of an Ns_memory front to back.
// Pieces live as long as the memory; nothing is given back.
class Ns_carver {
 public:
  explicit Ns_carver(Ns_memory m) : m_(m) {}
  // nullopt when the rest is too small (or size is 0).
  [[nodiscard]] std::optional<Ns_memory> take(uint64_t size);
  [[nodiscard]] uint64_t left() const { return m_.size - used_; }

 private:
  Ns_memory m_;
  uint64_t used_ = 0;
};

}  // namespace host
