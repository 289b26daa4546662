// Turning the PT_LOAD segments of a checked image into task regions.
#include <host_ldr/load_plan.h>

#include <l4/sys/types.h>

#include <algorithm>

namespace host::ldr {
namespace {

constexpr std::uint64_t kPageMask = kPageSize - 1;

Elf_error invalid(const char *text) {
  return Elf_error{Elf_errc::bad_header, -L4_EINVAL, text};
}

Load_plan refuse(const char *text) {
  Load_plan p;
  p.error = invalid(text);
  return p;
}

// Translates bit by bit, so other bits in `p_flags` never reach the rights.
unsigned rights_of(std::uint32_t p_flags) {
  unsigned r = 0;
  if (p_flags & PF_R) r |= L4_FPAGE_R;
  if (p_flags & PF_W) r |= L4_FPAGE_W;
  if (p_flags & PF_X) r |= L4_FPAGE_X;
  return r;
}

}  // namespace

Load_plan plan_load(const Elf_image &image) {
  Load_plan plan;
  const std::uint64_t image_size = image.bytes().size();
  bool entry_ok = false;
  const std::uint64_t entry = image.header().e_entry;

  for (const Elf64_Phdr &ph : image.program_headers()) {
    // Skipped before any check, so an empty segment neither fails the plan nor counts as loadable.
    if (ph.p_type != PT_LOAD || ph.p_memsz == 0) continue;
    if (ph.p_filesz > ph.p_memsz) return refuse("segment file size above its memory size");
    // [vaddr, vaddr + memsz) rounded out to pages, without wrapping.
    if (ph.p_vaddr > ~std::uint64_t{0} - ph.p_memsz) return refuse("segment beyond the address space");
    std::uint64_t end = ph.p_vaddr + ph.p_memsz;
    // Rounding up adds as much as `kPageMask`, so the end needs that much room below the top of
    // the address space.
    if (end > ~std::uint64_t{0} - kPageMask) return refuse("segment beyond the address space");
    Segment_plan s{};
    s.addr = ph.p_vaddr & ~kPageMask;
    // With 4 KiB pages, vaddr 0x1234 and memsz 0x2000 end at 0x3234: addr is 0x1000, size 0x3000
    // and dst_off 0x234.
    s.size = ((end + kPageMask) & ~kPageMask) - s.addr;
    s.file_off = ph.p_offset;  // with p_filesz inside the image: parse() checked it
    s.file_size = ph.p_filesz;
    s.dst_off = ph.p_vaddr - s.addr;
    s.rights = rights_of(ph.p_flags);
    std::uint64_t map_off = ph.p_offset - (ph.p_offset & kPageMask);
    // The image's own pages can serve only if the task cannot write them, no zero-filled tail is
    // needed, file and memory offsets within the page agree, and the rounded range lies inside the
    // image.
    s.map_direct = !(ph.p_flags & PF_W) && ph.p_filesz == ph.p_memsz &&
                   (ph.p_offset & kPageMask) == s.dst_off && map_off <= image_size &&
                   s.size <= image_size - map_off;
    if ((ph.p_flags & PF_X) && entry >= ph.p_vaddr && entry - ph.p_vaddr < ph.p_memsz) entry_ok = true;
    plan.segments.push_back(s);
  }
  if (plan.segments.empty()) return refuse("no loadable segment");
  if (!entry_ok) return refuse("entry point outside the executable segments");

  // Regions must not share a page: the task's region map holds each page once.
  std::vector<const Segment_plan *> by_addr;
  // The pointers stay valid because `plan.segments` no longer grows. Sorting them leaves the plan
  // itself in header order.
  for (const Segment_plan &s : plan.segments)
    by_addr.push_back(&s);
  std::sort(by_addr.begin(), by_addr.end(), [](auto *a, auto *b) { return a->addr < b->addr; });
  for (std::size_t i = 1; i < by_addr.size(); ++i)
    if (by_addr[i]->addr < by_addr[i - 1]->addr + by_addr[i - 1]->size) return refuse("overlapping segments");

  plan.pie = image.header().e_type == ET_DYN;
  plan.low = by_addr.front()->addr;
  plan.high = by_addr.back()->addr + by_addr.back()->size;
  plan.entry = entry;
  return plan;
}

// Both stack arguments are in and out, and 0 asks for the default. The size is settled first
// because the default address is counted down from the stack top by the rounded size. A refusal
// may leave them already changed.
Elf_error settle_stack(std::uint64_t &stack_addr, std::uint64_t &stack_size, std::uint64_t kip_addr) {
  if (kip_addr & kPageMask) return invalid("KIP address not page aligned");
  if (stack_size == 0) stack_size = kDefaultStackSize;
  if (stack_size > kMaxStackSize) return invalid("stack size too large");
  stack_size = (stack_size + kPageMask) & ~kPageMask;  // below kMaxStackSize: no wrap
  if (stack_addr == 0) stack_addr = kDefaultStackTop - stack_size;
  if (stack_addr & kPageMask) return invalid("stack address not page aligned");
  if (stack_addr > ~std::uint64_t{0} - stack_size) return invalid("stack beyond the address space");
  // Both addresses are page aligned by now, so testing the first KIP address is enough. A stack at
  // 0xaffff000 of size 0x2000 is refused for a KIP at 0xb0000000, as 0x1000 is below 0x2000.
  if (kip_addr >= stack_addr && kip_addr - stack_addr < stack_size) return invalid("stack over the KIP page");
  return Elf_error{};
}

}  // namespace host::ldr
