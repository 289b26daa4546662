#include <host_memory/layout.h>

#include <algorithm>

namespace host::memory {

namespace {

constexpr uint64_t kPage = 4096;
constexpr uint64_t kMiB = 1ull << 20;

}  // namespace

std::vector<Range> default_ranges(uint64_t ram_size) {
  ram_size &= ~(kPage - 1);
  std::vector<Range> v;
  // Below four pages there is no split, and make() then yields a map without ranges. With 16 MiB
  // the split is 4 MiB non-secure, 11 MiB secure and 1 MiB I/O.
  if (ram_size < 4 * kPage) return v;
  uint64_t io = ram_size >= 8 * kMiB ? kMiB : 0;
  uint64_t ns = (ram_size / 4) & ~(kPage - 1);
  v.push_back(Range{0, ns, Kind::nonsecure});
  v.push_back(Range{ns, ram_size - io - ns, Kind::secure});
  if (io) v.push_back(Range{ram_size - io, io, Kind::io});
  return v;
}

std::optional<Phys_map> Phys_map::make(const Layout &layout, uint64_t ram_size, std::string *why) {
  auto fail = [&](std::string s) -> std::optional<Phys_map> {
    if (why) *why = std::move(s);
    return std::nullopt;
  };
  if (ram_size == 0 || (ram_size & (kPage - 1)))
    return fail("RAM size is not a positive multiple of the page size");
  if (layout.phys_base & (kPage - 1)) return fail("physical base is not page-aligned");
  if (layout.phys_base + ram_size < layout.phys_base) return fail("physical addresses of RAM wrap");
  Phys_map m;
  m.phys_base_ = layout.phys_base;
  m.ram_size_ = ram_size;
  m.ranges_ = layout.ranges.empty() ? default_ranges(ram_size) : layout.ranges;
  std::sort(m.ranges_.begin(), m.ranges_.end(),
            [](const Range &a, const Range &b) { return a.ram_offset < b.ram_offset; });
  uint64_t end = 0;
  for (const Range &r : m.ranges_) {
    if (r.size == 0 || ((r.ram_offset | r.size) & (kPage - 1)))
      return fail("a range is empty or not page-granular");
    if (r.ram_offset > ram_size || r.size > ram_size - r.ram_offset) return fail("a range lies outside RAM");
    if (r.ram_offset < end) return fail("ranges overlap");
    end = r.ram_offset + r.size;
  }
  return m;
}

std::optional<uint64_t> Phys_map::phys_to_ram(uint64_t phys, uint64_t size) const {
  if (phys < phys_base_) return std::nullopt;
  uint64_t off = phys - phys_base_;
  if (off > ram_size_ || size > ram_size_ - off) return std::nullopt;
  return off;
}

bool Phys_map::modelled(uint64_t ram, uint64_t size) const {
  if (ram > ram_size_ || size > ram_size_ - ram) return false;
  // `at` is the first byte not yet known to be covered. It jumps to the end of each range that
  // holds it, so a request may span adjacent ranges of different kinds. An empty request inside
  // RAM counts as modelled.
  uint64_t at = ram, end = ram + size;
  for (const Range &r : ranges_) {
    if (at >= end) break;
    if (r.ram_offset + r.size <= at) continue;
    if (r.ram_offset > at) return false;  // a hole
    at = r.ram_offset + r.size;
  }
  return at >= end;
}

bool Phys_map::touches(uint64_t ram, uint64_t size, Kind k) const {
  if (size == 0) return false;
  // A request that wraps is cut off at the top of the address space, so it still touches whatever
  // lies above `ram`.
  uint64_t end = ram + size < ram ? ~uint64_t{0} : ram + size;
  for (const Range &r : ranges_)
    if (r.kind == k && r.ram_offset < end && ram < r.ram_offset + r.size) return true;
  return false;
}

std::optional<Kind> Phys_map::kind_of(uint64_t ram, uint64_t size) const {
  if (size == 0 || !modelled(ram, size)) return std::nullopt;
  std::optional<Kind> kind;
  const uint64_t end = ram + size;  // modelled: no wrap
  for (const Range &r : ranges_) {
    if (r.ram_offset >= end || r.ram_offset + r.size <= ram) continue;
    if (kind && *kind != r.kind) return std::nullopt;
    kind = r.kind;
  }
  return kind;
}

std::vector<Range> Phys_map::of_kind(Kind k) const {
  std::vector<Range> v;
  for (const Range &r : ranges_)
    if (r.kind == k) v.push_back(r);
  return v;
}

}  // namespace host::memory
