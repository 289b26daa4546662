// The task's own address space through its region map (host_rm).
#include <l4/re/env>
#include <l4/re/rm>
#include <l4/sys/task>

#include "map_ports.h"

namespace qvmap {

long Task_local_space::reserve(uint64_t size, unsigned align_order, l4_addr_t *addr) {
  *addr = 0;
  return L4Re::Env::env()->rm()->reserve_area(addr, size, L4Re::Rm::F::Search_addr,
                                              static_cast<unsigned char>(align_order));
}

long Task_local_space::free(l4_addr_t addr) {
  return L4Re::Env::env()->rm()->free_area(addr);
}

void Task_local_space::unmap(l4_addr_t addr, unsigned order) {
  (void)L4Re::Env::env()->task()->unmap(l4_fpage(addr, order, L4_FPAGE_RWX), L4_FP_ALL_SPACES);
}

}  // namespace qvmap
