// The object registry: gates of server objects, bound to one server thread.
#include <l4/re/util/object_registry>

#include <l4/re/util/cap_alloc>
#include <l4/sys/ipc_gate>

namespace L4Re {
namespace Util {

namespace {

// An invalid capability that carries the (negative) error number.
L4::Cap<void> failed(long err) noexcept {
  return L4::Cap<void>(l4_cap_idx_t(err) | L4_INVALID_CAP_BIT);
}

// Whether the server loop can give the object the receive windows it needs.
bool demand_met(L4::Ipc_svr::Server_iface *sif, L4::Epiface const *o) {
  L4::Type_info::Demand d = o->get_buffer_demand();
  if (d.no_demand()) return true;
  return sif && sif->alloc_buffer_demand(d) >= 0;
}

}  // namespace

Object_registry::~Object_registry() {
  std::lock_guard<std::mutex> g(_lock);
  while (_head)
    do_unregister(_head, true);
}

unsigned Object_registry::size() const {
  std::lock_guard<std::mutex> g(_lock);
  return _count;
}

L4::Cap<void> Object_registry::register_obj(L4::Epiface *o, char const *name) {
  if (!o || !name) return failed(-L4_EINVAL);
  L4::Cap<L4::Ipc_gate> gate = L4Re::Env::env()->get_cap<L4::Ipc_gate>(name);
  if (!gate.is_valid()) return failed(-L4_ENOENT);

  std::lock_guard<std::mutex> g(_lock);
  if (o->_registry) return failed(-L4_EEXIST);
  if (!demand_met(_sif, o)) return failed(-L4_ENOMEM);
  long r = l4_error(gate->bind_thread(_server, o->label()));
  if (r < 0) return failed(r);

  // The gate leads to `o` now; an object registered here behind the same
  // gate is no longer reachable.
  for (L4::Epiface *p = _head; p; p = p->_reg_next)
    if (p->_cap == gate) {
      unlink(p);
      p->set_server(nullptr, L4::Cap<void>::invalid());
      break;
    }
  return finish_register(o, gate, false);
}

L4::Cap<void> Object_registry::register_obj(L4::Epiface *o) {
  if (!o) return failed(-L4_EINVAL);
  std::lock_guard<std::mutex> g(_lock);
  if (o->_registry) return failed(-L4_EEXIST);
  if (!demand_met(_sif, o)) return failed(-L4_ENOMEM);
  L4::Cap<void> cap = cap_alloc.alloc<void>();
  if (!cap.is_valid()) return failed(-L4_ENOMEM);
  long r = l4_error(_factory->create_gate(cap, _server, o->label()));
  if (r < 0) {
    cap_alloc.free(cap);
    return failed(r);
  }
  return finish_register(o, cap, true);
}

int Object_registry::unregister_obj(L4::Epiface *o, bool unmap) {
  std::lock_guard<std::mutex> g(_lock);
  if (!o || o->_registry != this) return -L4_ENOENT;
  return do_unregister(o, unmap);
}

L4::Cap<void> Object_registry::finish_register(L4::Epiface *o, L4::Cap<void> cap, bool owned) {
  o->_registry = this;
  o->_cap_owned = owned;
  o->set_server(_sif, cap);
  o->_reg_prev = nullptr;
  o->_reg_next = _head;
  if (_head) _head->_reg_prev = o;
  _head = o;
  ++_count;
  return cap;
}

void Object_registry::unlink(L4::Epiface *o) noexcept {
  if (o->_reg_prev)
    o->_reg_prev->_reg_next = o->_reg_next;
  else
    _head = o->_reg_next;
  if (o->_reg_next) o->_reg_next->_reg_prev = o->_reg_prev;
  o->_reg_prev = o->_reg_next = nullptr;
  o->_registry = nullptr;
  --_count;
}

int Object_registry::do_unregister(L4::Epiface *o, bool unmap) {
  L4::Cap<void> cap = o->obj_cap();
  bool owned = o->_cap_owned;
  unlink(o);
  o->_cap_owned = false;
  o->set_server(nullptr, L4::Cap<void>::invalid());
  if (owned) {
    if (unmap)
      cap_alloc.free(cap, L4Re::This_task);
    else
      cap_alloc.free(cap);
  } else {
    // A named gate stays; bound with label 0 its requests name no object.
    (void)L4::cap_cast<L4::Ipc_gate>(cap)->bind_thread(_server, 0);
  }
  return 0;
}

}  // namespace Util
}  // namespace L4Re
