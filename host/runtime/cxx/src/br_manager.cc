// Receive windows for capabilities of a server loop.
#include <l4/re/util/br_manager>

namespace L4Re {
namespace Util {

Br_manager::~Br_manager() {
  // The count covers the slots filled so far, and these are freed together with the capabilities
  // mapped in them.
  unsigned n = _n.load(std::memory_order_acquire);
  for (unsigned i = 0; i < n; ++i)
    cap_alloc.free(L4::Cap<void>(_caps[i].load()), L4Re::This_task);
}

// The set of slots only grows: with one slot present, a demand for three allocates slots 1 and 2,
// and a later demand for two changes nothing. Slots gained before a failed allocation stay in use.
int Br_manager::alloc_buffer_demand(L4::Type_info::Demand const &d) noexcept {
  if (d.mem || d.ports || d.caps > Max_caps) return -L4_ENOMEM;
  std::lock_guard<std::mutex> g(_grow);
  for (unsigned n = _n.load(); n < d.caps; ++n) {
    L4::Cap<void> c = cap_alloc.alloc<void>();
    if (!c.is_valid()) return -L4_ENOMEM;
    // The slot is stored before the count that publishes it, because get_rcv_cap() and
    // setup_wait() read without the lock.
    _caps[n].store(c.cap());
    _n.store(n + 1, std::memory_order_release);
  }
  return 0;
}

L4::Cap<void> Br_manager::get_rcv_cap(int index) const noexcept {
  if (index < 0 || unsigned(index) >= _n.load(std::memory_order_acquire)) return L4::Cap<void>::invalid();
  return L4::Cap<void>(_caps[index].load());
}

int Br_manager::realloc_rcv_cap(int index) noexcept {
  std::lock_guard<std::mutex> g(_grow);
  if (index < 0 || unsigned(index) >= _n.load()) return -L4_EINVAL;
  L4::Cap<void> c = cap_alloc.alloc<void>();
  if (!c.is_valid()) return -L4_ENOMEM;
  _caps[index].store(c.cap());  // the old slot belongs to whoever took its capability
  return 0;
}

void Br_manager::setup_wait(l4_utcb_t *utcb, L4::Ipc_svr::Reply_mode) noexcept {
  unsigned n = _n.load(std::memory_order_acquire);
  utcb->brs.bdr = 0;
  for (unsigned i = 0; i < n; ++i)
    utcb->brs.br[i] = (_caps[i].load() & L4_CAP_MASK) | L4_RCV_ITEM_SINGLE_CAP;
  // The 0 word ends the list of windows, so entries left from earlier use are not taken for more.
  utcb->brs.br[n] = 0;
}

}  // namespace Util
}  // namespace L4Re
