// The dolk_* service API: caches, SMC, heap, time, contiguous and physical
// memory, string helpers and trace lines, mostly forwarded to the driver
// system library, the physical-memory mapping library and the C library.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <dolk_drv.h>
#include <l4/sys/ipc.h>
#include <l4/sys/kernel_objects.h>
#include <l4/sys/kip.h>
#include <l4/util/util.h>
#include <qVio.h>
#include <qv_pf_mm.h>

#include "log.h"
#include "mem_flags.h"

namespace {

constexpr char kSrc[] = "drv_fwk";

// The framework's one dataspace variable of dolk_continuous_mem_alloc:
// every allocation overwrites it (the free does not need it).
l4_cap_idx_t g_contiguous_ds = L4_INVALID_CAP;

struct Timer {
  uint64_t counter = 0;
  uint64_t frequency = 0;
};

// Task operation 13 on the own task: reply word 1 the counter, word 2 the
// frequency.
Timer read_timer() {
  Timer t;
  l4_utcb_t *u = l4_utcb();
  u->mrs.mr[0] = L4_TASK_OP_TIMER_COUNTER;
  const l4_msgtag_t tag = l4_ipc_call(L4_BASE_TASK_CAP, u, l4_msgtag(L4_PROTO_TASK, 1, 0, 0), L4_IPC_NEVER);
  if (!tag.has_error() && tag.label() == 0 && tag.words() >= 3) {
    t.counter = u->mrs.mr[1];
    t.frequency = u->mrs.mr[2];
  }
  return t;
}

int print(const char *format, ...) {
  va_list ap;
  va_start(ap, format);
  const int r = dolk_printf_va(format, ap);
  va_end(ap);
  return r;
}

// Whole seconds of the counter, from one reading of counter and frequency
// (the frequency as dolk_drv_get_cntfrq gives it).
unsigned long long seconds_now() {
  const Timer t = read_timer();
  const uint32_t f = static_cast<uint32_t>(t.frequency);
  return f == 0 ? 0 : static_cast<unsigned long long>(t.counter / f);
}

}  // namespace

extern "C" {

void dolk_clean_dcache_all(void) {}

void dolk_clean_invalidate_dcache_all(void) {}

void dolk_clean_dcache_range(l4_addr_t addr, uint64_t len) {
  qv_sys_cache_clean(addr, addr + len);
}

void dolk_clean_invalidate_dcache_range(l4_addr_t addr, uint64_t len) {
  qv_sys_cache_flush(addr, addr + len);
}

int32_t dolk_smc_call(uint32_t fid, uint32_t a1, uint32_t a2, uint32_t a3, uint32_t *out) {
  return qv_sys_smc_call(fid, a1, a2, a3, out);
}

void *dolk_malloc(size_t size) {
  return std::malloc(size);
}

void *dolk_realloc(void *p, size_t size) {
  return std::realloc(p, size);
}

void dolk_free(void *p) {
  std::free(p);
}

void dolk_msleep(uint32_t ms) {
  l4_sleep(ms);
}

int32_t dolk_continuous_mem_alloc(uint64_t size, l4_addr_t *va, uint64_t *pa) {
  return qv_sys_phy_mem_alloc(size, &g_contiguous_ds, va, pa);
}

int32_t dolk_continuous_mem_free(l4_addr_t va) {
  return qv_sys_phy_mem_free(L4_INVALID_CAP, va);
}

int dolk_printf_va(const char *format, va_list ap) {
  return std::vprintf(format, ap);
}

void dolk_get_system_time(dolk_time_t *t) {
  if (t == nullptr) return;
  const uint64_t us = l4_kip_clock();
  t->seconds = static_cast<uint32_t>(us / 1000000);
  t->milliseconds = static_cast<uint32_t>((us / 1000) % 1000);
}

char *dolk_strncpy(char *dst, const char *src, size_t n) {
  std::memcpy(dst, src, n);  // exactly n bytes, as the driver API has it
  return dst;
}

size_t dolk_strlen(const char *s) {
  return std::strlen(s);
}

void *dolk_memcpy(void *dst, const void *src, size_t n) {
  return std::memcpy(dst, src, n);
}

void *dolk_memset(void *dst, int byte, size_t n) {
  return std::memset(dst, byte, n);
}

void *dolk_get_ree_shared_msg(void) {
  return get_dci_buf();
}

uint64_t dolk_drv_get_cntvct(void) {
  return read_timer().counter;
}

uint32_t dolk_drv_get_cntfrq(void) {
  return static_cast<uint32_t>(read_timer().frequency);
}

int dolk_mmap_region(uint64_t pa, void **out, uint32_t size, uint32_t flags) {
  const drv::Translated_flags f = drv::translate_mem_flags(flags);
  if (f.executable) DRV_ERR(kSrc, "dolk_mmap_region : DOLK_MAP_EXECUTABLE not supported\n");
  uint64_t va = 0;
  if (out == nullptr || qv_pf_mm_map_s_drm(pa, size, f.flags, &va) != 0) {
    DRV_ERR(kSrc, "map phys memory fail\n");
    return -1;
  }
  *out = reinterpret_cast<void *>(va);
  return 0;
}

int dolk_unmmap_region(l4_addr_t va, uint64_t pa) {
  if (qv_pf_mm_unmap_s_drm(va, pa) != 0) {
    DRV_ERR(kSrc, "unmap phys memory fail\n");
    return -1;
  }
  return 0;
}

void dolk_trace_start(const char *name) {
  (void)print("%s:%llu:Drv_%s\n", "dolk_trace_start", seconds_now(), name);
}

void dolk_trace_end(void) {
  (void)print("%s:%llu:Drv_end\n", "dolk_trace_end", seconds_now());
}

}  // extern "C"
