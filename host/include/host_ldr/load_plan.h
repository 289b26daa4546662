// What loading a checked ELF image means: the regions of the new task that
// its PT_LOAD segments become, each checked once here, so that the loader
// only carries the plan out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include <host_ldr/elf_image.h>

namespace host::ldr {

inline constexpr std::uint64_t kPageSize = 0x1000;

// One PT_LOAD segment as a region of the task.
struct Segment_plan {
  std::uint64_t addr;       // page-aligned start in the task (before the load bias)
  std::uint64_t size;       // page-rounded size of the region
  std::uint64_t file_off;   // image offset of the segment's file bytes
  std::uint64_t file_size;  // number of file bytes (the rest of the region is zero)
  std::uint64_t dst_off;    // offset of the file bytes in the region
  unsigned rights;          // L4_FPAGE_R / W / X from the segment's flags
  bool map_direct;          // map [file_off - dst_off, + size) of the image itself
                            // instead of a copy (read-only, no zero fill needed)
};

struct Load_plan {
  Elf_error error;
  bool pie = false;       // position-independent: the task picks the base
  std::uint64_t low = 0;  // page-aligned span of all regions
  std::uint64_t high = 0;
  std::uint64_t entry = 0;             // entry point (before the load bias)
  std::vector<Segment_plan> segments;  // in program-header order

  explicit operator bool() const { return error.code == Elf_errc::none; }
};

// Checks every PT_LOAD of `image` (at least one; file size not above memory
// size; the page-rounded region inside the address space; regions not
// overlapping) and the entry point (inside an executable segment). A
// segment is mapped directly when it is read-only, has no zero fill, its
// file offset and address agree within the page, and the page-rounded range
// lies inside the image. Every refusal has the error code bad_header and
// err -L4_EINVAL.
[[nodiscard]] Load_plan plan_load(const Elf_image &image);

// Initial-stack settings of a program: defaults for what it does not give
// (size 0: kDefaultStackSize; address 0: the stack ends at
// kDefaultStackTop), then checks: the size at most kMaxStackSize (rounded
// up to whole pages), the address page aligned, the stack inside the
// address space and off the KIP page, the KIP address page aligned.
inline constexpr std::uint64_t kDefaultStackSize = 0x10000;
inline constexpr std::uint64_t kDefaultStackTop = 0xa0000000;
inline constexpr std::uint64_t kMaxStackSize = 0x4000000;

[[nodiscard]] Elf_error settle_stack(std::uint64_t &stack_addr, std::uint64_t &stack_size,
                                     std::uint64_t kip_addr);

}  // namespace host::ldr
