// Memory for drivers: page-granular and physically contiguous dataspaces
// attached into the driver, shared dataspaces, virtual to physical, and
// touching pages before use.
//
// Sizes round up to whole pages: a driver gets at least what it asked for.
#include <qVio.h>

#include <l4/re/c/util/cap_alloc.h>
#include <l4/sys/ipc.h>
#include <l4/sys/kernel_objects.h>
#include <l4/re/env>
#include <l4/re/mem_alloc>
#include <l4/re/rm>

namespace {

constexpr uint64_t kPage = 4096;
constexpr unsigned char kPageAlign = 12;

constexpr unsigned long kAllocContiguous = L4Re::Mem_alloc::Continuous | L4Re::Mem_alloc::Pinned;  // 3
// Search for an address, read-write (0x20006).
constexpr L4Re::Rm::Flags kPagesRegion = L4Re::Rm::F::Search_addr | L4Re::Rm::F::RW;
// Search, map at once, uncached, read-write (0xA0026).
constexpr L4Re::Rm::Flags kContiguousRegion =
    L4Re::Rm::F::Search_addr | L4Re::Rm::F::Eager_map | L4Re::Rm::F::Cache_uncached | L4Re::Rm::F::RW;

// `size` rounded up to whole pages; 0 when it is 0 or too large to round.
uint64_t whole_pages(uint64_t size) {
  if (size > (uint64_t{1} << 62)) return 0;
  return (size + kPage - 1) & ~(kPage - 1);
}

// Allocates and attaches: the slot on success, the error otherwise.
int32_t alloc_attached(uint64_t size, unsigned long alloc_flags, L4Re::Rm::Flags region, l4_cap_idx_t *ds_out,
                       l4_addr_t *va_out) {
  const l4_cap_idx_t slot = l4re_util_cap_alloc();
  if (l4_is_invalid_cap(slot)) return QV_SYS_ENOMEM;
  L4::Cap<L4Re::Dataspace> ds(slot);
  const uint64_t bytes = whole_pages(size);
  long r = bytes == 0 ? -L4_EINVAL : L4Re::Env::env()->mem_alloc()->alloc(long(bytes), ds, alloc_flags);
  l4_addr_t va = 0;
  if (r >= 0) r = L4Re::Env::env()->rm()->attach(&va, bytes, region, ds, 0, kPageAlign);
  if (r < 0) {
    l4re_util_cap_free_um(slot);
    return static_cast<int32_t>(r);
  }
  *ds_out = slot;
  *va_out = va;
  return QV_SYS_OK;
}

// Detaches the region that holds `addr` and releases the slot of its
// dataspace (the last capability frees the memory).
int32_t detach_and_release(l4_addr_t addr) {
  L4::Cap<L4Re::Dataspace> ds;
  const long r = L4Re::Env::env()->rm()->detach(addr, &ds, L4Re::Rm::Detach_overlap);
  if (r < 0) return static_cast<int32_t>(r);
  if (ds.is_valid()) l4re_util_cap_free_um(ds.cap());
  return QV_SYS_OK;
}

}  // namespace

extern "C" {

int32_t qv_sys_4k_mem_alloc(uint64_t size, l4_addr_t *addr, uint32_t flag, l4_cap_idx_t *ds) {
  if (addr == nullptr || ds == nullptr) return QV_SYS_ENOOUT;
  return alloc_attached(size, flag == 1 ? kAllocContiguous : 0, kPagesRegion, ds, addr);
}

int32_t qv_sys_mem_alloc(uint64_t size, l4_addr_t *addr, uint32_t flag, l4_cap_idx_t *ds) {
  return qv_sys_4k_mem_alloc(size, addr, flag, ds);
}

int32_t qv_sys_4k_mem_free(l4_cap_idx_t /*ds*/, l4_addr_t addr) {
  return detach_and_release(addr);
}

int32_t qv_sys_mem_free(l4_cap_idx_t ds, l4_addr_t addr) {
  return qv_sys_4k_mem_free(ds, addr);
}

int32_t qv_sys_continuous_mem_alloc(uint64_t size, l4_cap_idx_t *ds, l4_addr_t *va, uint64_t *pa) {
  if (ds == nullptr || va == nullptr || pa == nullptr) return QV_SYS_ENOOUT;
  l4_cap_idx_t slot = L4_INVALID_CAP;
  l4_addr_t at = 0;
  if (int32_t r = alloc_attached(size, kAllocContiguous, kContiguousRegion, &slot, &at); r != QV_SYS_OK)
    return r;
  uint64_t phys = 0;
  if (qv_sys_virt_to_phys(at, &phys) != QV_SYS_OK) {
    (void)detach_and_release(at);
    return QV_SYS_EREFUSED;
  }
  *ds = slot;
  *va = at;
  *pa = phys;
  return QV_SYS_OK;
}

int32_t qv_sys_phy_mem_alloc(uint64_t size, l4_cap_idx_t *ds, l4_addr_t *va, uint64_t *pa) {
  return qv_sys_continuous_mem_alloc(size, ds, va, pa);
}

int32_t qv_sys_continuous_mem_free(l4_cap_idx_t /*ds*/, l4_addr_t addr) {
  return detach_and_release(addr);
}

int32_t qv_sys_phy_mem_free(l4_cap_idx_t ds, l4_addr_t addr) {
  return qv_sys_continuous_mem_free(ds, addr);
}

int32_t qv_sys_shared_mem_map(l4_cap_idx_t ds, l4_addr_t *addr, uint64_t *size) {
  if (l4_is_invalid_cap(ds)) return QV_SYS_ENOMEM;
  if (addr == nullptr || size == nullptr) return QV_SYS_ENOOUT;
  L4::Cap<L4Re::Dataspace> d(ds);
  const long bytes = d->size();
  if (bytes < 0) return static_cast<int32_t>(bytes);
  l4_addr_t at = 0;
  const long r =
      L4Re::Env::env()->rm()->attach(&at, static_cast<unsigned long>(bytes), kPagesRegion, d, 0, kPageAlign);
  if (r < 0) return static_cast<int32_t>(r);
  *addr = at;
  *size = static_cast<uint64_t>(bytes);
  return QV_SYS_OK;
}

int32_t qv_sys_shared_mem_unmap(l4_cap_idx_t ds, l4_addr_t addr) {
  if (l4_is_invalid_cap(ds)) return QV_SYS_ENOMEM;
  return detach_and_release(addr);
}

int32_t qv_sys_virt_to_phys(l4_addr_t va, uint64_t *pa) {
  if (pa == nullptr) return QV_SYS_ENOOUT;
  l4_utcb_t *u = l4_utcb();
  u->mrs.mr[0] = L4_TASK_OP_VIRT_TO_PHYS;
  u->mrs.mr[1] = va;
  const l4_msgtag_t t = l4_ipc_call(L4_BASE_TASK_CAP, u, l4_msgtag(L4_PROTO_TASK, 2, 0, 0), L4_IPC_NEVER);
  *pa = u->mrs.mr[1];  // written in every case, as the reply left it
  if (t.has_error() || t.label() != 0) return QV_SYS_EREFUSED;
  return QV_SYS_OK;
}

void qv_sys_l4_touch_rw(l4_addr_t addr, uint32_t size) {
  if (size == 0) return;
  const l4_addr_t first = addr & ~(kPage - 1);
  // The last byte's page; a range that runs past the top ends at the top.
  const l4_addr_t last_byte = addr + (size - 1) < addr ? ~l4_addr_t{0} : addr + (size - 1);
  const l4_addr_t last = last_byte & ~(kPage - 1);
  for (l4_addr_t p = first;; p += kPage) {
    volatile uint8_t *b = reinterpret_cast<volatile uint8_t *>(p);
    *b = *b;
    if (p == last) break;
  }
}

}  // extern "C"
