// Data-cache maintenance by address range.
#include <qVio.h>

#include <l4/sys/arch_cache.h>

#include "cache_range.h"

namespace {

enum class Op { clean, clean_invalidate };

void maintain(l4_addr_t start, l4_addr_t end, Op op) {
  const qvsys::Line_walk w = qvsys::line_walk(l4_arch_ctr_el0(), start, end);
  l4_arch_dsb_ish();
  l4_addr_t a = w.first;
  for (uint64_t i = 0; i < w.lines; ++i, a += w.line) {
    if (op == Op::clean)
      l4_arch_dc_cvac(a);
    else
      l4_arch_dc_civac(a);
  }
  l4_arch_dsb_ish();
}

}  // namespace

extern "C" {

void qv_sys_cache_clean(l4_addr_t start, l4_addr_t end) {
  maintain(start, end, Op::clean);
}

void qv_sys_cache_flush(l4_addr_t start, l4_addr_t end) {
  maintain(start, end, Op::clean_invalidate);
}

void qv_sys_cache_inv(l4_addr_t start, l4_addr_t end) {
  maintain(start, end, Op::clean_invalidate);
}

}  // extern "C"
