#include "sec_mem_util.h"

#include <l4/sys/ipc.h>
#include <l4/sys/kernel_objects.h>
#include <l4/re/env>
#include <l4/re/mem_alloc>
#include <l4/re/rm>
#include <l4/re/util/cap_alloc>

#include "sec_log.h"

#define MEM_ERR(fmt, ...) SEC_ERR("sec_mem_util", fmt __VA_OPT__(, ) __VA_ARGS__)

namespace secmgr {

Ref_cap Ref_cap::copy_of(L4::Cap<L4Re::Dataspace> c) noexcept {
  if (!c.is_valid()) return Ref_cap();
  Ref_cap n(L4Re::Util::cap_alloc.alloc<L4Re::Dataspace>());
  if (!n.is_valid()) return n;
  const l4_msgtag_t t =
      l4_task_map(L4_BASE_TASK_CAP, L4_BASE_TASK_CAP, l4_obj_fpage(c.cap(), 0, L4_CAP_FPAGE_RWSD),
                  l4_map_obj_control(n.get().cap(), 0) | L4_FPAGE_C_OBJ_RIGHTS);
  if (l4_error(t) < 0) {
    L4Re::Util::cap_alloc.free(n.release());
    return Ref_cap();
  }
  return n;
}

void Ref_cap::reset(L4::Cap<L4Re::Dataspace> c) noexcept {
  if (c_.is_valid()) release_cap(c_);
  c_ = c;
}

void Region::reset(l4_addr_t addr) noexcept {
  if (addr_) detach_memory(addr_);
  addr_ = addr;
}

L4::Cap<L4Re::Dataspace> allocate_memory(long size) {
  if (size < 1) {
    MEM_ERR("incorrect parameter, size=%ld\n\n", size);
    return L4::Cap<L4Re::Dataspace>::invalid();
  }
  L4::Cap<L4Re::Dataspace> ds = L4Re::Util::cap_alloc.alloc<L4Re::Dataspace>();
  if (!ds.is_valid()) {
    MEM_ERR("dataspace cap allocation failed\n\n");
    return ds;
  }
  if (L4Re::Env::env()->mem_alloc()->alloc(size, ds, 0, 0) < 0) {
    MEM_ERR("memory allocation failed\n\n");
    L4Re::Util::cap_alloc.free(ds);
    return L4::Cap<L4Re::Dataspace>::invalid();
  }
  return ds;
}

l4_addr_t attach_memory(L4::Cap<L4Re::Dataspace> ds) {
  if (!ds.is_valid()) {
    MEM_ERR("invalid dataspace cap\n\n");
    return 0;
  }
  const long size = ds->size();
  l4_addr_t addr = 0;
  if (size < 1 || L4Re::Env::env()->rm()->attach(&addr, static_cast<unsigned long>(size),
                                                 L4Re::Rm::F::Search_addr | L4Re::Rm::F::RW, ds, 0, 12) < 0) {
    MEM_ERR("map dataspace to address space failed\n\n");
    return 0;
  }
  return addr;
}

void detach_memory(l4_addr_t addr) {
  if (addr) (void)L4Re::Env::env()->rm()->detach(addr, nullptr);
}

int attach_dataspace(L4::Cap<L4Re::Dataspace> slot, l4_addr_t *addr, unsigned long *size, Region *region) {
  if (!slot.is_valid()) {
    MEM_ERR("cap is not valid\n\n");
    return -1;
  }
  const long s = slot->size();
  if (s < 0) {
    MEM_ERR("Failed(%d) to attach ds\n\n", int(s));
    return int(s);
  }
  l4_addr_t a = 0;
  const long r = L4Re::Env::env()->rm()->attach(&a, static_cast<unsigned long>(s),
                                                L4Re::Rm::F::Search_addr | L4Re::Rm::F::RW, slot, 0, 12);
  if (r < 0) {
    MEM_ERR("Failed(%d) to attach ds\n\n", int(r));
    return int(r);
  }
  if (region) region->reset(a);
  *addr = a;
  *size = static_cast<unsigned long>(s);
  return 0;
}

void release_cap(L4::Cap<void> cap) {
  if (!cap.is_valid()) return;
  // The own slot only: the tasks the object was handed to keep their copies.
  (void)l4_task_unmap(L4_BASE_TASK_CAP, l4_obj_fpage(cap.cap(), 0, L4_CAP_FPAGE_RWSD), 0);
  L4Re::Util::cap_alloc.free(cap);
}

void release_region(Region *region) {
  if (region) region->reset();
}

void dec_refcnt(L4::Cap<void> obj) {
  constexpr l4_timeout_t kBound = l4_timeout(l4_timeout_rel_us(100000), l4_timeout_rel_us(100000));
  l4_utcb_t *u = l4_utcb();
  u->mrs.mr[0] = L4_KOBJECT_OP_DEC_REFCNT;
  u->mrs.mr[1] = 1;
  (void)l4_ipc_call(obj.cap(), u, l4_msgtag(L4_PROTO_KOBJECT, 2, 0, 0), kBound);
}

}  // namespace secmgr
