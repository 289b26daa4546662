// The fake of the runtime's C API (see fake_runtime.h).
#include "fake_runtime.h"

#include <cstring>

#include <l4/re/c/util/cap_alloc.h>
#include <l4/re/env.h>
#include <l4/sys/thread.h>

namespace fake {

namespace {

// One UTCB per thread, as threads would otherwise overwrite each other's message registers.
thread_local l4_utcb_t t_utcb;

// Room for 15 named entries and the end entry that stops the search in l4re_env_get_cap.
l4re_env_cap_entry_t g_caps[16];
l4re_env_t g_env;

Ipc record(Op op, l4_cap_idx_t dest, l4_utcb_t *u, l4_msgtag_t tag, l4_timeout_t to, bool sends) {
  Ipc c{op, dest, tag, {}, {}, to};
  if (sends) {
    unsigned n = tag.words() + 2 * tag.items();
    if (n > L4_UTCB_GENERIC_DATA_SIZE) n = L4_UTCB_GENERIC_DATA_SIZE;
    c.words.assign(u->mrs.mr, u->mrs.mr + n);
  }
  for (unsigned i = 0; i < L4_UTCB_GENERIC_BUFFERS_SIZE && u->brs.br[i]; ++i)
    c.br.push_back(u->brs.br[i]);
  return c;
}

}  // namespace

struct Access {
  static l4_msgtag_t call(Op op, l4_cap_idx_t dest, l4_utcb_t *u, l4_msgtag_t tag, l4_timeout_t to) {
    Kernel &k = Kernel::get();
    Ipc c = record(op, dest, u, tag, to, true);
    std::function<l4_msgtag_t(Ipc const &, l4_utcb_t *)> f;
    {
      std::lock_guard<std::mutex> g(k.lock_);
      k.ipcs_.push_back(c);
      f = k.on_call_;
    }
    if (op != Op::call) return l4_msgtag(0, 0, 0, 0);
    return f ? f(c, u) : l4_msgtag(0, 0, 0, 0);
  }
  static l4_msgtag_t wait(Op op, l4_utcb_t *u, l4_msgtag_t tag, l4_umword_t *label, l4_timeout_t to) {
    Kernel &k = Kernel::get();
    Ipc c = record(op, L4_INVALID_CAP, u, tag, to, op == Op::reply_and_wait);
    std::lock_guard<std::mutex> g(k.lock_);
    k.ipcs_.push_back(c);
    if (k.incoming_.empty()) {
      u->trs.error = L4_IPC_RETIMEOUT;
      return l4_msgtag(0, 0, 0, L4_MSGTAG_ERROR);
    }
    Incoming m = k.incoming_.front();
    k.incoming_.pop_front();
    if (m.tag.has_error()) {
      u->trs.error = L4_IPC_RECANCELED;
      return m.tag;
    }
    for (size_t i = 0; i < m.words.size() && i < L4_UTCB_GENERIC_DATA_SIZE; ++i)
      u->mrs.mr[i] = m.words[i];
    if (label) *label = m.label;
    return m.tag;
  }
};

Kernel &Kernel::get() {
  static Kernel k;
  return k;
}

void Kernel::reset() {
  std::lock_guard<std::mutex> g(lock_);
  ipcs_.clear();
  incoming_.clear();
  on_call_ = nullptr;
  slots_.assign(limit_ = 64, false);
  unmapped_.clear();
  thread_cap = L4_BASE_THREAD_CAP;
  memset(g_caps, 0, sizeof(g_caps));
  g_caps[0].cap = L4_INVALID_CAP;
  g_caps[0].flags = ~0UL;
  g_env = l4re_env_t{
      L4_BASE_PARENT_CAP,  L4_BASE_RM_CAP,        L4_BASE_MEM_ALLOC_CAP, L4_BASE_LOG_CAP, L4_BASE_THREAD_CAP,
      L4_BASE_FACTORY_CAP, L4_BASE_SCHEDULER_CAP, L4_BASE_TASK_CAP,      kFirstSlot,      g_caps};
}

void Kernel::on_call(std::function<l4_msgtag_t(Ipc const &, l4_utcb_t *)> f) {
  std::lock_guard<std::mutex> g(lock_);
  on_call_ = std::move(f);
}

void Kernel::push_incoming(Incoming m) {
  std::lock_guard<std::mutex> g(lock_);
  incoming_.push_back(std::move(m));
}

std::vector<Ipc> Kernel::ipcs() const {
  std::lock_guard<std::mutex> g(lock_);
  return ipcs_;
}

std::vector<Ipc> Kernel::calls_to(l4_cap_idx_t dest) const {
  std::vector<Ipc> r;
  // ipcs() takes the lock and returns a copy; locking here as well would deadlock.
  for (Ipc const &c : ipcs())
    if (c.op == Op::call && c.dest == dest) r.push_back(c);
  return r;
}

// Replaces the whole table rather than adding to it; entries after the fifteenth are dropped.
void Kernel::set_named_caps(std::vector<std::pair<std::string, l4_cap_idx_t>> caps) {
  std::lock_guard<std::mutex> g(lock_);
  memset(g_caps, 0, sizeof(g_caps));
  size_t i = 0;
  for (; i < caps.size() && i < 15; ++i) {
    g_caps[i].cap = caps[i].second;
    // strncpy fills the rest of a short name with zeros, which the 16-byte comparison in
    // l4re_env_get_cap relies on.
    strncpy(g_caps[i].name, caps[i].first.c_str(), sizeof(g_caps[i].name));
  }
  // i is at most 15 here, so the end entry still fits into the table.
  g_caps[i].cap = L4_INVALID_CAP;
  g_caps[i].flags = ~0UL;
}

void Kernel::set_cap_limit(unsigned limit) {
  std::lock_guard<std::mutex> g(lock_);
  // Forgets the slots handed out so far; freeing one of them afterwards aborts unless it has been
  // allocated again.
  slots_.assign(limit_ = limit, false);
}

unsigned Kernel::caps_used() const {
  std::lock_guard<std::mutex> g(lock_);
  unsigned n = 0;
  for (bool b : slots_)
    n += b;
  return n;
}

std::vector<l4_cap_idx_t> Kernel::unmapped() const {
  std::lock_guard<std::mutex> g(lock_);
  return unmapped_;
}

}  // namespace fake

using fake::Access;
using fake::Kernel;
using fake::Op;

extern "C" {

l4_utcb_t *l4_utcb() noexcept {
  return &fake::t_utcb;
}

l4_msgtag_t l4_ipc_call(l4_cap_idx_t dest, l4_utcb_t *u, l4_msgtag_t tag, l4_timeout_t to) noexcept {
  return Access::call(Op::call, dest, u, tag, to);
}
l4_msgtag_t l4_ipc_send(l4_cap_idx_t dest, l4_utcb_t *u, l4_msgtag_t tag, l4_timeout_t to) noexcept {
  return Access::call(Op::send, dest, u, tag, to);
}
l4_msgtag_t l4_ipc_reply(l4_utcb_t *u, l4_msgtag_t tag, l4_timeout_t to) noexcept {
  return Access::call(Op::reply, L4_INVALID_CAP, u, tag, to);
}
l4_msgtag_t l4_ipc_wait(l4_utcb_t *u, l4_umword_t *label, l4_timeout_t to) noexcept {
  return Access::wait(Op::wait, u, l4_msgtag(0, 0, 0, 0), label, to);
}
l4_msgtag_t l4_ipc_reply_and_wait(l4_utcb_t *u, l4_msgtag_t tag, l4_umword_t *label,
                                  l4_timeout_t to) noexcept {
  return Access::wait(Op::reply_and_wait, u, tag, label, to);
}
l4_msgtag_t l4_ipc_receive(l4_cap_idx_t, l4_utcb_t *u, l4_timeout_t to) noexcept {
  return Access::wait(Op::receive, u, l4_msgtag(0, 0, 0, 0), nullptr, to);
}

l4re_env_t *l4re_env() noexcept {
  return &fake::g_env;
}

l4_cap_idx_t l4re_env_get_cap(const char *name) noexcept {
  char n[16] = {};
  // The bound of 17 tells a name of exactly 16 characters, which is accepted, from a longer one,
  // which is refused.
  size_t len = strnlen(name, 17);
  if (len > 16) return L4_INVALID_CAP;
  memcpy(n, name, len);
  for (l4re_env_cap_entry_t *e = fake::g_caps; e->cap != L4_INVALID_CAP; ++e)
    if (memcmp(e->name, n, 16) == 0) return e->cap;
  return L4_INVALID_CAP;
}

l4_cap_idx_t l4re_this_thread_cap() noexcept {
  return Kernel::get().thread_cap;
}

l4_cap_idx_t l4re_util_cap_alloc(void) noexcept {
  Kernel &k = Kernel::get();
  std::lock_guard<std::mutex> g(k.lock_);
  // The lowest free slot wins, so a freed slot is reused before higher ones. Index 0 stands for
  // slot 100.
  for (size_t i = 0; i < k.slots_.size(); ++i)
    if (!k.slots_[i]) {
      k.slots_[i] = true;
      return l4_cap_from_slot(fake::kFirstSlot + i);
    }
  return L4_INVALID_CAP;
}

void l4re_util_cap_free(l4_cap_idx_t cap) noexcept {
  Kernel &k = Kernel::get();
  std::lock_guard<std::mutex> g(k.lock_);
  uint64_t s = l4_cap_slot(cap);
  if (s < fake::kFirstSlot || s - fake::kFirstSlot >= k.slots_.size() || !k.slots_[s - fake::kFirstSlot])
    abort();
  k.slots_[s - fake::kFirstSlot] = false;
}

void l4re_util_cap_free_um(l4_cap_idx_t cap) noexcept {
  {
    Kernel &k = Kernel::get();
    std::lock_guard<std::mutex> g(k.lock_);
    // The inner block ends the lock before l4re_util_cap_free takes it again.
    k.unmapped_.push_back(cap);
  }
  l4re_util_cap_free(cap);
}

unsigned l4re_util_cap_used(void) noexcept {
  return Kernel::get().caps_used();
}

}  // extern "C"
