// The own region map of a task: L4Re::Detail::local_* behind L4Re::Rm.
//
// Lock order: Local_rm::mu, then nothing (no IPC is made while it is held).
#include <sys/mman.h>

#include <cerrno>
#include <cstdio>
#include <mutex>
#include <set>

#include <host_rm/local_rm.h>
#include <host_rm/region_list.h>
#include <l4/sys/kernel_objects.h>
#include <l4/re/dataspace>
#include <l4/re/rm>

#include "local_rm.h"

namespace host::rm {

namespace {

constexpr uint64_t kReserveSize = 16ull << 30;  // 16 GiB of address space, no memory
constexpr unsigned kMaxAutoAlign = 21;          // search alignment for large mappings

// Rounds down to a power of two: 0x5000 gives 14, because 2^14 is 0x4000. Zero gives 0.
unsigned log2_floor(uint64_t v) {
  unsigned o = 0;
  while (v >> (o + 1))
    ++o;
  return o;
}

}  // namespace

// Built on first use, so the import that runs from a constructor before main finds it ready.
Local_rm &Local_rm::get() noexcept {
  static Local_rm rm;
  return rm;
}

// Call with mu_ held and before anything is added to list_, which is replaced here by an empty
// list with the real bounds. After a failed mmap base_ stays 0, so the next call tries again.
bool Local_rm::ensure_reserved() {
  if (base_) return true;
  void *p = mmap(nullptr, kReserveSize, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (p == MAP_FAILED) return false;
  base_ = reinterpret_cast<uint64_t>(p);
  size_ = kReserveSize;
  list_ = Region_list(base_, base_ + size_);
  return true;
}

bool Local_rm::in_reserve(uint64_t start, uint64_t size) const {
  // Compares by subtraction, because start + size could overflow. The size test must come first to
  // keep size_ - size from wrapping. Before the reservation exists the answer is false.
  return base_ && start >= base_ && size <= size_ && start - base_ <= size_ - size;
}

// True when the address space is already held for us, either by the reservation or by a single
// area. Such a range needs no claim and must go back to PROT_NONE, not to the system, when a
// region leaves it.
bool Local_rm::covered(uint64_t start, uint64_t size) const {
  if (in_reserve(start, size)) return true;
  const Area *a = list_.area_containing(start);
  return a && size <= a->size && start - a->start <= a->size - size;
}

// Takes address space outside the held ranges without disturbing existing mappings. If anything is
// mapped there already, the call fails and that mapping stays as it was.
bool Local_rm::claim(uint64_t start, uint64_t size) {
  if (covered(start, size)) return true;
  void *want = reinterpret_cast<void *>(start);
  void *p =
      mmap(want, size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_FIXED_NOREPLACE, -1, 0);
  if (p == want) return true;
  if (p != MAP_FAILED) munmap(p, size);  // an old kernel ignoring the flag
  return false;
}

void Local_rm::release(uint64_t start, uint64_t size, bool keep_reserved) {
  void *at = reinterpret_cast<void *>(start);
  // MAP_FIXED swaps the old pages for an empty reservation in one step. An munmap followed by an
  // mmap would leave a gap in which another thread's mmap could land.
  if (keep_reserved)
    (void)mmap(at, size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_FIXED, -1, 0);
  else
    (void)munmap(at, size);
}

// Splits the range into the largest naturally aligned flexpages that fit. For 0x3000 with size
// 0x5000, 0x3000 is only page-aligned and goes as 4 KiB; then 0x4000 to 0x8000 goes as one 16 KiB
// page.
void Local_rm::kernel_unmap(uint64_t start, uint64_t size) {
  uint64_t a = start, end = start + size;
  while (a < end) {
    unsigned o = 12;
    while (o < 47) {
      uint64_t s = uint64_t{1} << (o + 1);
      if ((a & (s - 1)) || s > end - a) break;
      ++o;
    }
    (void)l4_task_unmap(L4_BASE_TASK_CAP, l4_fpage(a, o, L4_FPAGE_RWX), L4_FP_ALL_SPACES);
    a += uint64_t{1} << o;
  }
}

// Requests pages until the whole range is mapped. The dataspace picks the flexpage size, so one
// answer may cover many pages. On an error the pages mapped so far remain, and attach revokes
// them.
long Local_rm::populate(uint64_t start, uint64_t size, l4_cap_idx_t ds, uint64_t offs, unsigned long flags) {
  L4::Cap<L4Re::Dataspace> mem(ds);
  unsigned long map_flags = flags & (L4RE_FLAG_RIGHTS_MASK | L4RE_FLAG_CACHING_MASK);
  uint64_t end = start + size;
  for (uint64_t a = start; a < end;) {
    l4_fpage_t got;
    long r = mem->map(offs + (a - start), map_flags, a, start, end, &got);
    if (r < 0) return r;
    uint64_t d = l4_fpage_page(got);
    unsigned o = l4_fpage_order(got);
    // Checked before the shift below: less than a page is no valid answer, and a huge order would
    // make the size meaningless.
    if (o < 12 || o > 47) return -L4_EFAULT;
    uint64_t s = uint64_t{1} << o;
    // The page must contain the requested address, or the loop would not advance, and must lie
    // wholly in the region. With start 0x10000, an answer of 0x10000 with order 13 moves on to
    // 0x12000.
    if (a < d || a - d >= s || d < start || s > end - d) return -L4_EFAULT;
    a = d + s;
  }
  return 0;
}

// Works in three steps: choose, record and claim the range under the lock; map the pages without
// it; lock again to finish or undo. *start is written only on success.
long Local_rm::attach(uint64_t *start, uint64_t size, unsigned long flags, l4_cap_idx_t ds, uint64_t offs,
                      unsigned align) {
  if (!start || size == 0 || l4_is_invalid_cap(ds) || (offs & (kPage - 1))) return -L4_EINVAL;
  if ((flags & L4RE_FLAG_RIGHTS_MASK) == 0) return -L4_EINVAL;
  // Keeps the rounding below from wrapping to 0. A size of 0x1001 becomes 0x2000.
  if (size > ~uint64_t{0} - (kPage - 1)) return -L4_EINVAL;
  uint64_t rsize = (size + kPage - 1) & ~(kPage - 1);
  if (offs + rsize < offs) return -L4_EINVAL;
  if (align < 12) align = 12;
  if (align >= 48) return -L4_EINVAL;
  const bool in_area = (flags & L4RE_RM_IN_AREA) != 0;

  Region r;
  {
    std::lock_guard<std::mutex> g(mu_);
    if (!ensure_reserved()) return -L4_ENOMEM;
    uint64_t addr = *start;
    if (flags & L4RE_RM_SEARCH_ADDR) {
      // Larger alignment lets the server send large flexpages.
      unsigned a = align;
      unsigned want = log2_floor(rsize);
      if (want > kMaxAutoAlign) want = kMaxAutoAlign;
      // A large flexpage needs the same alignment in the dataspace as in memory, so the offset
      // limits what is worth asking for. A 3 MiB region wants 2^21, but with offset 0x10000 only
      // 2^16 is of use.
      if (offs) {
        unsigned tz = unsigned(__builtin_ctzll(offs));
        if (tz < want) want = tz;
      }
      if (want > a) a = want;
      // For a search in an area the hint selects the area, so even 0 is passed on unchanged.
      uint64_t hint = in_area ? addr : (addr ? addr : base_);
      long e = list_.find_free(rsize, a, hint, in_area, &addr);
      // The larger alignment is only a wish; when it finds no room, the caller's own alignment is
      // tried.
      if (e == -L4_ENOMEM && a > align) e = list_.find_free(rsize, align, hint, in_area, &addr);
      if (e < 0) return e;
    } else if (!Region_list::valid_range(addr, rsize)) {
      return -L4_EINVAL;
    }
    r.start = addr;
    r.size = rsize;
    r.offset = offs;
    r.flags = flags & L4RE_RM_REGION_FLAGS;
    r.ds = ds;
    r.in_area = in_area;
    // Recording first lets the overlap rules refuse the range before any address space is touched.
    long e = list_.add_region(r);
    if (e < 0) return e;
    if (!claim(addr, rsize)) {
      (void)list_.remove_region(addr);
      return -L4_EADDRNOTAVAIL;
    }
    // From here until the mark is erased, detach answers -L4_EBUSY, so nobody can remove the
    // region while its pages arrive without the lock.
    busy_.insert(addr);
  }

  long e = populate(r.start, r.size, ds, offs, r.flags);
  if (e < 0) {
    kernel_unmap(r.start, r.size);
    std::lock_guard<std::mutex> g(mu_);
    busy_.erase(r.start);
    (void)list_.remove_region(r.start);
    // Whether the range is covered is asked again here, because an enclosing area may have been
    // freed while the lock was open.
    release(r.start, r.size, covered(r.start, r.size));
    return e;
  }
  std::lock_guard<std::mutex> g(mu_);
  busy_.erase(r.start);
  *start = r.start;
  return 0;
}

// Accepts any address inside the region, not just its start.
long Local_rm::detach(uint64_t addr, l4_cap_idx_t *ds) {
  Region r;
  {
    std::lock_guard<std::mutex> g(mu_);
    const Region *p = list_.find(addr);
    if (!p || addr < p->start) return -L4_ENOENT;
    if (busy_.count(p->start)) return -L4_EBUSY;
    // Copied, since the pointer into the list may not be used once the lock is dropped. The busy
    // mark also turns away a second detach of the same region.
    r = *p;
    busy_.insert(r.start);
  }
  // The range stays listed (busy) until it is reserved again, so that no
  // other attachment can land there while its old pages go.
  kernel_unmap(r.start, r.size);
  std::lock_guard<std::mutex> g(mu_);
  (void)list_.remove_region(r.start);
  busy_.erase(r.start);
  release(r.start, r.size, covered(r.start, r.size));
  // The dataspace capability is handed back, not freed; its slot remains the caller's business.
  if (ds) *ds = r.ds;
  return 0;
}

// Reserves a range for later attachments. Inside the reservation a list entry is enough, as the
// address space is already held; elsewhere the range is mapped PROT_NONE, and the entry is taken
// back if that fails.
long Local_rm::reserve_area(uint64_t *start, uint64_t size, unsigned long flags, unsigned align) {
  if (!start || size == 0 || size > ~uint64_t{0} - (kPage - 1)) return -L4_EINVAL;
  uint64_t rsize = (size + kPage - 1) & ~(kPage - 1);
  if (align < 12) align = 12;
  if (align >= 48) return -L4_EINVAL;
  std::lock_guard<std::mutex> g(mu_);
  if (!ensure_reserved()) return -L4_ENOMEM;
  uint64_t addr = *start;
  if (flags & L4RE_RM_SEARCH_ADDR) {
    long e = list_.find_free(rsize, align, addr ? addr : base_, false, &addr);
    if (e < 0) return e;
  } else if (!Region_list::valid_range(addr, rsize)) {
    return -L4_EINVAL;
  }
  Area a{addr, rsize, flags & L4RE_RM_REGION_FLAGS};
  long e = list_.add_area(a);
  if (e < 0) return e;
  if (!in_reserve(addr, rsize)) {
    void *want = reinterpret_cast<void *>(addr);
    void *p = mmap(want, rsize, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_FIXED_NOREPLACE,
                   -1, 0);
    if (p != want) {
      if (p != MAP_FAILED) munmap(p, rsize);
      (void)list_.remove_area(addr);
      return -L4_EADDRNOTAVAIL;
    }
  }
  *start = addr;
  return 0;
}

long Local_rm::free_area(uint64_t addr) {
  std::lock_guard<std::mutex> g(mu_);
  const Area *a = list_.area_containing(addr);
  // An address in the middle of an area is refused; only its exact start names it.
  if (!a || a->start != addr) return -L4_ENOENT;
  Area area = *a;
  (void)list_.remove_area(addr);
  if (in_reserve(area.start, area.size)) return 0;
  // Outside the reservation the area owned its range: give back what no
  // region inside it uses.
  uint64_t at = area.start, end = area.start + area.size;
  // Unmaps the gaps between regions. For an area from 0x10000 to 0x20000 with a region at 0x14000
  // of size 0x2000, these are 0x10000 to 0x14000 and 0x16000 to 0x20000. The region's own range is
  // unmapped when it is detached.
  while (at < end) {
    const Region *r = list_.find(at, end - at);
    uint64_t gap_end = r ? (r->start > at ? r->start : at) : end;
    if (gap_end > at) munmap(reinterpret_cast<void *>(at), gap_end - at);
    if (!r) break;
    at = r->start + r->size;
  }
  return 0;
}

// *addr and *size are the query on entry and the whole region found on return; on failure they
// keep their values. The other outputs may be null. Regions still being filled are reported too.
long Local_rm::find(uint64_t *addr, uint64_t *size, uint64_t *offset, unsigned long *flags,
                    l4_cap_idx_t *ds) {
  if (!addr || !size) return -L4_EINVAL;
  std::lock_guard<std::mutex> g(mu_);
  const Region *r = list_.find(*addr, *size);
  if (!r) return -L4_ENOENT;
  *addr = r->start;
  *size = r->size;
  if (offset) *offset = r->offset;
  if (flags) *flags = r->flags;
  if (ds) *ds = r->ds;
  return 0;
}

long Local_rm::reservation(uint64_t *base, uint64_t *size) {
  std::lock_guard<std::mutex> g(mu_);
  if (!ensure_reserved()) return -L4_ENOMEM;
  if (base) *base = base_;
  if (size) *size = size_;
  return 0;
}

unsigned long Local_rm::region_count() {
  std::lock_guard<std::mutex> g(mu_);
  return list_.regions();
}

unsigned long Local_rm::area_count() {
  std::lock_guard<std::mutex> g(mu_);
  return list_.areas();
}

}  // namespace host::rm

using host::rm::Local_rm;

namespace L4Re::Detail {

long local_attach(l4_addr_t *start, unsigned long size, unsigned long flags, l4_cap_idx_t mem, l4_addr_t offs,
                  unsigned char align) noexcept {
  // The list and the busy set allocate memory and may throw. An exception leaving a noexcept
  // function would end the program, so it becomes an error code here and in the wrappers below.
  try {
    return Local_rm::get().attach(start, size, flags, mem, offs, align);
  } catch (...) {
    return -L4_ENOMEM;
  }
}

long local_detach(l4_addr_t addr, l4_cap_idx_t *mem) noexcept {
  try {
    return Local_rm::get().detach(addr, mem);
  } catch (...) {
    return -L4_ENOMEM;
  }
}

long local_reserve_area(l4_addr_t *start, unsigned long size, unsigned long flags,
                        unsigned char align) noexcept {
  try {
    return Local_rm::get().reserve_area(start, size, flags, align);
  } catch (...) {
    return -L4_ENOMEM;
  }
}

long local_free_area(l4_addr_t addr) noexcept {
  try {
    return Local_rm::get().free_area(addr);
  } catch (...) {
    return -L4_ENOMEM;
  }
}

long local_find(l4_addr_t *addr, unsigned long *size, l4_addr_t *offset, unsigned long *flags,
                l4_cap_idx_t *mem) noexcept {
  try {
    return Local_rm::get().find(addr, size, offset, flags, mem);
  } catch (...) {
    return -L4_ENOMEM;
  }
}

}  // namespace L4Re::Detail

extern "C" {

long host_rm_reservation(l4_addr_t *base, unsigned long *size) noexcept {
  try {
    return Local_rm::get().reservation(base, size);
  } catch (...) {
    return -L4_ENOMEM;
  }
}

// Counting does not set up the reservation; before first use the result is 0.
unsigned long host_rm_region_count(void) noexcept {
  return Local_rm::get().region_count();
}
unsigned long host_rm_area_count(void) noexcept {
  return Local_rm::get().area_count();
}

}  // extern "C"
