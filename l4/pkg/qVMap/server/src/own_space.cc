#include "own_space.h"

#include <l4/re/env>
#include <l4/re/rm>
#include <l4/sys/task>

namespace qvmap {

long Task_space::reserve(unsigned order, l4_addr_t *addr) {
  *addr = 0;
  return L4Re::Env::env()->rm()->reserve_area(addr, 1UL << order, L4Re::Rm::F::Search_addr,
                                              static_cast<unsigned char>(order));
}

long Task_space::free(l4_addr_t addr) {
  return L4Re::Env::env()->rm()->free_area(addr);
}

void Task_space::unmap(l4_addr_t addr, unsigned order) {
  // Pages that never arrived are simply not there; nothing to report.
  (void)L4Re::Env::env()->task()->unmap(l4_fpage(addr, order, L4_FPAGE_RWX), L4_FP_ALL_SPACES);
}

}  // namespace qvmap
