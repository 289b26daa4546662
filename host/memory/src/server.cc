#include "server.h"

#include <unistd.h>

#include <l4/sys/host_mem.h>
#include <l4/sys/ipc.h>
#include <l4/sys/kernel_objects.h>

#include "memory_impl.h"

namespace host::memory {

namespace {

// Slots of the server's own capabilities (the kernel hands out thread
// slots from the top of the table).
constexpr uint64_t kFirstSlot = 64;
constexpr uint64_t kLastSlot = 1u << 15;

}  // namespace

Object::Object(Server &s, Kind k) : srv_(s), kind_(k) {
  Memory_impl &m = s.mem();
  switch (k) {
    case Kind::dataspace:
      ++m.n_ds;
      break;
    case Kind::region_map:
      ++m.n_rm;
      break;
    case Kind::log:
      ++m.n_log;
      break;
    case Kind::scheduler:
      ++m.n_sched;
      break;
    case Kind::service:
      break;
  }
}

Object::~Object() {
  Memory_impl &m = srv_.mem();
  switch (kind_) {
    case Kind::dataspace:
      --m.n_ds;
      break;
    case Kind::region_map:
      --m.n_rm;
      break;
    case Kind::log:
      --m.n_log;
      break;
    case Kind::scheduler:
      --m.n_sched;
      break;
    case Kind::service:
      break;
  }
}

Server::Server(Memory_impl &m) : mem_(m), next_slot_(kFirstSlot) {
  rcv_slot_ = alloc_slot();
}

Server::~Server() {
  // The task is gone by now; what the objects hold goes with it.
  for (auto &[label, o] : objects_)
    o->release();
  objects_.clear();
}

void Server::add_service(Object *o) {
  services_[o->label()] = o;
}

// Reuses returned slots before touching new ones, and gives an invalid capability once the range
// is used up.
l4_cap_idx_t Server::alloc_slot() {
  if (!free_slots_.empty()) {
    l4_cap_idx_t c = free_slots_.back();
    free_slots_.pop_back();
    return c;
  }
  if (next_slot_ >= kLastSlot) return L4_INVALID_CAP;
  return l4_cap_from_slot(next_slot_++);
}

void Server::drop(l4_cap_idx_t slot) {
  if (l4_is_invalid_cap(slot)) return;
  // Own task only: copies mapped on from this capability stay valid.
  (void)l4_task_unmap(L4_BASE_TASK_CAP, l4_obj_fpage(slot, 0, L4_CAP_FPAGE_RWSD), 0);
  free_slots_.push_back(slot & L4_CAP_MASK);
}

// Takes the object over in every case: on failure it is released and destroyed here, and the
// caller only passes on *err.
l4_cap_idx_t Server::new_gate(std::unique_ptr<Object> o, long *err) {
  l4_cap_idx_t slot = alloc_slot();
  if (l4_is_invalid_cap(slot)) {
    o->release();
    *err = -L4_ENOMEM;
    return L4_INVALID_CAP;
  }
  l4_umword_t label = o->label();
  long r = l4_error(l4_factory_create_gate(L4_BASE_FACTORY_CAP, slot, L4_BASE_THREAD_CAP, label));
  if (r < 0) {
    free_slots_.push_back(slot);
    o->release();
    *err = r;
    return L4_INVALID_CAP;
  }
  // Entered before the loop waits again, so the first call through the new gate finds its object.
  objects_[label] = std::move(o);
  *err = 0;
  return slot;
}

void Server::grant(L4::Ipc::Iostream &ios, l4_cap_idx_t slot, unsigned rights) {
  ios << L4::Ipc::Snd_fpage::obj(L4::Cap<void>(slot), rights, 0, L4::Ipc::Snd_fpage::Grant);
  // The slot must stay reserved until the reply has gone out; after_reply then gives it back.
  granted_.push_back(slot);
}

// Keeps the received capability by swapping slots instead of moving it. The replacement is
// allocated first, so when none is left the capability stays where it is and is dropped after the
// reply.
l4_cap_idx_t Server::take_received() {
  if (!got_cap_) return L4_INVALID_CAP;
  l4_cap_idx_t fresh = alloc_slot();
  if (l4_is_invalid_cap(fresh)) return L4_INVALID_CAP;
  l4_cap_idx_t kept = rcv_slot_;
  rcv_slot_ = fresh;
  got_cap_ = false;
  cap_handled_ = true;
  return kept;
}

// Empties the receive slot but does not free it, since the next request receives into it again.
void Server::drop_received() {
  if (!got_cap_) return;
  (void)l4_task_unmap(L4_BASE_TASK_CAP, l4_obj_fpage(rcv_slot_, 0, L4_CAP_FPAGE_RWSD), 0);
  got_cap_ = false;
  cap_handled_ = true;
}

Object *Server::local_object(l4_cap_idx_t cap) {
  l4_umword_t label = 0;
  if (l4host_local_label_u(cap, &label, l4_utcb()) < 0) return nullptr;
  // The low two bits of a label are not part of the object's key. A label missing from objects_
  // gives null, so services are not found here.
  auto it = objects_.find(label & ~l4_umword_t(3));
  return it == objects_.end() ? nullptr : it->second.get();
}

void Server::serve_released(std::vector<uint64_t> labels) {
  for (uint64_t label : labels) {
    auto it = objects_.find(label);
    if (it != objects_.end()) {
      std::unique_ptr<Object> o = std::move(it->second);
      objects_.erase(it);
      o->release();
    }
  }
  if (!labels.empty()) {
    std::lock_guard<std::mutex> g(mem_.released_mu);
    mem_.released_done += labels.size();
    mem_.released_cv.notify_all();
  }
}

void Server::after_reply() {
  // A grant that landed left the slot empty; one that did not (the caller
  // gave no window, or went away) leaves the gate here, and dropping it
  // deletes the gate and so the object.
  for (l4_cap_idx_t slot : granted_)
    drop(slot);
  granted_.clear();
  if (got_cap_ && !cap_handled_) drop_received();
}

// Offers room for one capability in the next message. Without a free slot the window is closed,
// yet requests without capabilities are still served.
bool Server::setup_window() {
  l4_utcb_t *u = l4_utcb();
  u->brs.bdr = 0;
  if (l4_is_invalid_cap(rcv_slot_)) {
    rcv_slot_ = alloc_slot();
    if (l4_is_invalid_cap(rcv_slot_)) {
      u->brs.br[0] = 0;
      return false;
    }
  }
  u->brs.br[0] = (rcv_slot_ & L4_CAP_MASK) | L4_RCV_ITEM_SINGLE_CAP;
  u->brs.br[1] = 0;
  return true;
}

void Server::run() {
  l4_utcb_t *u = l4_utcb();
  l4_msgtag_t reply = l4_msgtag(-L4_ENOREPLY, 0, 0, 0);
  unsigned errors = 0;
  for (;;) {
    bool replying = reply.label() != -L4_ENOREPLY;
    std::vector<uint64_t> released;
    {
      std::lock_guard<std::mutex> g(mem_.released_mu);
      released.swap(mem_.released);
    }
    // Work that needs the reply to be out first, or the message registers
    // that still hold it: releasing an object makes IPC of its own.
    if (replying && (!granted_.empty() || (got_cap_ && !cap_handled_) || !released.empty())) {
      (void)l4_ipc_reply(u, reply, L4_IPC_SEND_TIMEOUT_0);
      replying = false;
      after_reply();
    }
    serve_released(std::move(released));
    setup_window();
    l4_umword_t label = 0;
    l4_msgtag_t tag = replying ? l4_ipc_reply_and_wait(u, reply, &label, L4_IPC_SEND_TIMEOUT_0)
                               : l4_ipc_wait(u, &label, L4_IPC_NEVER);
    reply = l4_msgtag(-L4_ENOREPLY, 0, 0, 0);
    got_cap_ = false;
    cap_handled_ = false;
    if (tag.has_error()) {
      if (mem_.stopping.load(std::memory_order_acquire)) return;
      if (++errors > 1000) return;  // the kernel connection is gone for good
      usleep(1000);
      continue;
    }
    errors = 0;
    const l4_umword_t obj = label & ~l4_umword_t(3);
    if (obj == kWakeLabel) {
      if (mem_.stopping.load(std::memory_order_acquire)) return;
      std::lock_guard<std::mutex> g(mem_.released_mu);
      mem_.ping_done = mem_.ping_asked;
      mem_.released_cv.notify_all();
      continue;
    }
    if (tag.items() > 0 && tag.words() + 2 <= L4_UTCB_GENERIC_DATA_SIZE)
      got_cap_ = (u->mrs.mr[tag.words()] & 1) != 0;
    Object *o = nullptr;
    if (auto it = objects_.find(obj); it != objects_.end())
      o = it->second.get();
    else if (auto s = services_.find(obj); s != services_.end())
      o = s->second;
    if (!o) {
      reply = l4_msgtag(-L4_ENOENT, 0, 0, 0);
      continue;
    }
    reply = L4::Ipc_svr::dispatch_object(tag, label, u);
  }
}

}  // namespace host::memory
