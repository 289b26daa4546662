// The record of a mapped parameter buffer: mapping a TA's buffer on the
// client side (ZOR_CTRL_GET_BUFFER) and releasing a record on either side.
#include <atomic>
#include <new>

#include <l4/sys/ipc.h>
#include <l4/re/dataspace>
#include <l4/re/env>
#include <l4/re/rm>
#include <l4/re/util/cap_alloc>

#include <zor_control.h>
#include <zor_param_block.h>

#include "zor_agent.h"

namespace zor {

namespace {

void free_slot(L4::Cap<void> c) {
  L4Re::Util::cap_alloc.free(c, L4Re::This_task);
}

}  // namespace

void release_buffer(Zor_ipc_buffer *b) {
  if (b == nullptr) return;
  if (std::atomic_ref<int>(b->count).fetch_sub(1, std::memory_order_acq_rel) != 1) return;
  if (b->addr != 0) {
    L4::Cap<L4Re::Dataspace> back;
    (void)L4Re::Env::env()->rm()->detach(b->addr, &back);
  }
  free_slot(b->ds);
  free_slot(b->sem);
  delete b;
}

long map_target_buffer(L4::Cap<void> gate, Zor_ipc_buffer **out) {
  if (out == nullptr) return -L4_EINVAL;
  *out = nullptr;
  if (!gate.is_valid()) return -L4_EINVAL;

  auto ds = L4Re::Util::cap_alloc.alloc<L4Re::Dataspace>();
  auto sem = L4Re::Util::cap_alloc.alloc<L4::Semaphore>();
  auto fail = [&](long err) {
    free_slot(ds);
    free_slot(sem);
    return err;
  };
  if (!ds.is_valid() || !sem.is_valid()) return fail(-L4_ENOMEM);

  l4_utcb_t *u = l4_utcb();
  u->brs.bdr = 0;
  u->brs.br[0] = (ds.cap() & L4_CAP_MASK) | L4_RCV_ITEM_SINGLE_CAP;
  u->brs.br[1] = (sem.cap() & L4_CAP_MASK) | L4_RCV_ITEM_SINGLE_CAP;
  u->brs.br[2] = 0;
  u->mrs.mr[0] = ZOR_CTRL_GET_BUFFER;
  l4_msgtag_t const t = l4_ipc_call(gate.cap(), u, l4_msgtag(0, 1, 0, 0), L4_IPC_NEVER);
  long const ipc_err = t.has_error() ? -(L4_EIPC_LO + l4_ipc_error_code(u)) : 0;
  u->brs.br[0] = 0;  // no later reply may land in these slots
  if (ipc_err != 0) return fail(ipc_err);
  if (t.label() != 0) return fail(t.label() < 0 ? t.label() : -L4_EINVAL);
  // Both capabilities must have arrived: an answer without them leaves the
  // slots empty, and nothing may be attached from an empty slot.
  if (ds.validate().label() != 1 || sem.validate().label() != 1) return fail(-L4_EINVAL);

  long const size = ds->size();
  if (size < 0) return fail(size);
  // A buffer always holds the header; a TA hands out at most the largest
  // buffer there is.
  if (static_cast<std::uint64_t>(size) <= kParamDataOffset || static_cast<std::uint64_t>(size) > kIpcBufMax)
    return fail(-L4_EINVAL);

  l4_addr_t addr = 0;
  long const r = L4Re::Env::env()->rm()->attach(&addr, static_cast<unsigned long>(size),
                                                L4Re::Rm::F::Search_addr | L4Re::Rm::F::RW, ds, 0, 12);
  if (r < 0) return fail(r);
  if (addr == 0) return fail(-L4_ENOMEM);

  auto *b = new (std::nothrow) Zor_ipc_buffer{1, addr, static_cast<std::uint64_t>(size), ds, sem};
  if (b == nullptr) {
    L4::Cap<L4Re::Dataspace> back;
    (void)L4Re::Env::env()->rm()->detach(addr, &back);
    return fail(-L4_ENOMEM);
  }
  *out = b;
  return 0;
}

}  // namespace zor
