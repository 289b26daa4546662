// The IPC engine: send phases, receive phases, replies and the transfer of
// words and capability items from a sender's request to a receiver's reply.
#include <cstring>

#include "kernel_impl.h"

namespace host::kernel {

namespace {

// Moves messages between threads by pairing a sender with a receiver, parking whichever comes
// first. A parked thread holds a state, a queue or partner link and a timer. Once the pair is
// complete, transfer() writes the message into the receiver's reply, and after_send() either
// answers the sender or moves it into its own receive or reply wait. Timeouts and aborts go
// through fail(), which has unblock() undo the parked state before the error is sent.
bool is_zero_timeout(uint16_t t) {
  return t != 0 && l4_timeout_us(t) == 0;
}
// One 32-bit field carries both timeouts, send in the upper half and receive in the lower:
// 0x04000000 gives 0x0400 for send and 0 for receive.
uint16_t snd_timeout(const Thread *t) {
  return uint16_t(t->req->timeout >> 16);
}
uint16_t rcv_timeout(const Thread *t) {
  return uint16_t(t->req->timeout & 0xffff);
}

struct Window {
  bool cap;
  uint64_t word;  // capability index, or the memory window's flexpage
};

// Turns the receiver's buffer registers into windows. A capability window takes one register, a
// memory window two, so a capability item, a map item with its flexpage and then 0 give two
// windows. Parsing ends at 0, at an unknown item or at a map item without its second register.
unsigned parse_windows(const Thread *r, Window *w, unsigned max) {
  unsigned n = 0;
  for (unsigned i = 0; i < r->n_br && n < max; ++i) {
    uint64_t v = r->br[i];
    if (v == 0) break;
    // Tested first and against the full pattern, because the single-capability pattern also
    // contains the map bit checked next.
    if ((v & L4_RCV_ITEM_SINGLE_CAP) == L4_RCV_ITEM_SINGLE_CAP) {
      w[n++] = Window{true, v & L4_CAP_MASK};
    } else if (v & L4_ITEM_MAP) {
      if (i + 1 >= r->n_br) break;
      w[n++] = Window{false, r->br[++i]};
    } else {
      break;
    }
  }
  return n;
}

}  // namespace

bool Kernel::Impl::can_receive_from(Thread *r, Thread *s) const {
  return r->st == Tstate::recv && (r->open_wait || r->partner == s);
}

void Kernel::Impl::do_ipc(Thread *t) {
  const host_wire::Sys_request *q = t->req;
  uint32_t flags = q->flags;
  if (flags & host_wire::ipc_send) {
    // A reply goes to the remembered caller and ignores dest. If there is no caller left to
    // answer, the thread still goes on to its receive or gets an empty success.
    if (flags & host_wire::ipc_reply) {
      do_reply(t);
      if (flags & host_wire::ipc_recv)
        start_receive(t);
      else
        reply(t, 0, 0);
      return;
    }
    Cap_entry *e = lookup(t->task, q->dest);
    if (!e || e->obj->dead) {
      ktrace(t, "send to no object", q->dest, L4_IPC_ENOT_EXISTENT);
      fail(t, L4_IPC_ENOT_EXISTENT);
      return;
    }
    Object *o = e->obj.get();
    // This protocol addresses the object itself, so it is handled here even for threads and gates,
    // which would otherwise pass the message on.
    if (q->tag.label() == L4_PROTO_KOBJECT) {
      kernel_op(t, *e);
      return;
    }
    switch (o->kind) {
      case Kind::thread:
        send_to_thread(t, static_cast<Thread *>(o), 0, nullptr);
        return;
      case Kind::gate:
        send_to_gate(t, static_cast<Gate *>(o), e->rights);
        return;
      default:
        kernel_op(t, *e);
        return;
    }
  }
  if (flags & host_wire::ipc_recv) {
    start_receive(t);
    return;
  }
  // A request with neither phase completes at once.
  reply(t, 0, 0);
}

void Kernel::Impl::send_to_thread(Thread *s, Thread *r, uint64_t label, Gate *via) {
  if (r->dead) {
    ktrace(s, "send to dead thread", s->req->dest, L4_IPC_ENOT_EXISTENT);
    fail(s, L4_IPC_ENOT_EXISTENT);
    return;
  }
  // Stored even if the send completes now, since a parked sender is picked up later by code that
  // needs its label and the gate it came through.
  s->send_label = label;
  s->via = via;
  if (can_receive_from(r, s)) {
    transfer(s, r, label);
    after_send(s, r);
    return;
  }
  // The timeout is looked at only after the receiver proved not ready, so a zero-timeout send to a
  // waiting thread still succeeds.
  uint16_t to = snd_timeout(s);
  if (fail_at_once(s, to, L4_IPC_SETIMEOUT)) return;
  s->st = Tstate::send;
  s->send_to = r;
  r->senders.push(s);
  arm_timer(s, to);
}

void Kernel::Impl::send_to_gate(Thread *s, Gate *g, unsigned rights) {
  // The W and S rights are merged into the low part of the label the receiver sees. They are kept
  // separately so that bind_gate() can rebuild the label if the gate gets a new one while this
  // sender waits.
  s->send_rights = rights & (L4_CAP_FPAGE_W | L4_CAP_FPAGE_S);
  if (g->bound) {
    send_to_thread(s, g->bound, g->label | s->send_rights, g);
    return;
  }
  // A gate that lost its thread fails the send; one not bound yet lets the sender wait in the
  // gate's own queue.
  if (g->orphaned) {
    ktrace(s, "send to a gate whose thread is gone", s->req->dest, L4_IPC_ENOT_EXISTENT);
    fail(s, L4_IPC_ENOT_EXISTENT);
    return;
  }
  uint16_t to = snd_timeout(s);
  if (fail_at_once(s, to, L4_IPC_SETIMEOUT)) return;
  s->st = Tstate::send;
  s->via = g;
  s->send_to = nullptr;
  g->waiting.push(s);
  arm_timer(s, to);
}

// Binds or rebinds a gate and takes its parked senders along. Those queued at the old thread
// return to the gate's queue first, then all move to the new thread with a fresh label.
void Kernel::Impl::bind_gate(Gate *g, Thread *t, uint64_t label) {
  if (g->bound && g->bound != t) {
    Thread *old = g->bound;
    auto &v = old->gates;
    v.erase(std::remove(v.begin(), v.end(), g), v.end());
    for (Thread *s = old->senders.head; s;) {
      // Saved first, because remove() and push() both rewrite qnext.
      Thread *n = s->qnext;
      if (s->via == g) {
        old->senders.remove(s);
        s->send_to = nullptr;
        g->waiting.push(s);
      }
      s = n;
    }
  }
  // Rebinding to the same thread must not list the gate twice.
  if (g->bound != t) t->gates.push_back(g);
  g->bound = t;
  g->label = label;
  g->orphaned = false;
  // Covers a rebind to the same thread, whose queued senders still carry the old label.
  for (Thread *s = t->senders.head; s; s = s->qnext)
    if (s->via == g) s->send_label = label | s->send_rights;
  while (Thread *s = g->waiting.pop()) {
    s->send_label = label | s->send_rights;
    s->send_to = t;
    t->senders.push(s);
  }
  // A thread already in an open wait would not look at its queue again, so one sender is served
  // here. The transfer ends the wait; the others stay queued.
  if (t->st == Tstate::recv && t->open_wait) {
    if (Thread *s = t->senders.pop()) {
      s->send_to = nullptr;
      transfer(s, t, s->send_label);
      after_send(s, t);
    }
  }
}

void Kernel::Impl::start_receive(Thread *t) {
  uint32_t flags = t->req->flags;
  t->open_wait = (flags & host_wire::ipc_open_wait) != 0;
  t->partner = nullptr;
  if (t->open_wait) {
    // In an open wait, pending interrupts go before queued senders, oldest first.
    if (!t->pending_irqs.empty()) {
      Irq *irq = t->pending_irqs.front();
      t->pending_irqs.pop_front();
      irq->queued = false;
      deliver_irq(t, irq);
      return;
    }
    if (Thread *s = t->senders.pop()) {
      s->send_to = nullptr;
      transfer(s, t, s->send_label);
      after_send(s, t);
      return;
    }
    block_receive(t);
    return;
  }
  l4_cap_idx_t src = t->req->dest;
  if (l4_is_invalid_cap(src)) {  // a receive from nobody: a sleep
    block_receive(t);
    return;
  }
  Object *o = lookup_obj(t->task, src);
  if (!o || o->dead) {
    ktrace(t, "closed wait on no object", src, L4_IPC_ENOT_EXISTENT);
    fail(t, L4_IPC_ENOT_EXISTENT);
    return;
  }
  switch (o->kind) {
    case Kind::thread:
      // A closed wait accepts just the named thread, wherever it stands in the queue; senders
      // ahead of it keep their places.
      for (Thread *s = t->senders.head; s; s = s->qnext) {
        if (s == o) {
          t->senders.remove(s);
          s->send_to = nullptr;
          transfer(s, t, s->send_label);
          after_send(s, t);
          return;
        }
      }
      break;
    case Kind::irq: {
      auto *irq = static_cast<Irq *>(o);
      // A latched interrupt is consumed at once, but only by the thread it is bound to. It also
      // leaves the pending list, or a later open wait would deliver it again.
      if (irq->latched && irq->thread == t) {
        auto &p = t->pending_irqs;
        p.erase(std::remove(p.begin(), p.end(), irq), p.end());
        irq->queued = false;
        deliver_irq(t, irq);
        return;
      }
      break;
    }
    case Kind::semaphore: {
      auto *sem = static_cast<Semaphore *>(o);
      // A positive count is taken without blocking. Otherwise the thread joins the semaphore's own
      // queue, with no partner set.
      if (sem->count > 0) {
        --sem->count;
        reply(t, 0, 0);
        return;
      }
      uint16_t to = rcv_timeout(t);
      if (fail_at_once(t, to, L4_IPC_RETIMEOUT)) return;
      t->st = Tstate::sem_wait;
      t->sem = sem;
      sem->waiting.push(t);
      arm_timer(t, to);
      return;
    }
    default:
      ktrace(t, "closed wait on an object that sends nothing", src, L4_IPC_ENOT_EXISTENT);
      fail(t, L4_IPC_ENOT_EXISTENT);
      return;
  }
  // Reached for a thread or interrupt that has nothing ready yet. trigger_irq() and
  // can_receive_from() compare against this partner.
  t->partner = o;
  block_receive(t);
}

bool Kernel::Impl::fail_at_once(Thread *t, uint16_t timeout, unsigned code) {
  // A raw timeout of 0 is not a zero timeout: is_zero_timeout() wants a nonzero encoding that
  // comes to 0 microseconds. So 0 does not fail here and the thread blocks.
  if (!is_zero_timeout(timeout)) return false;
  fail(t, code);
  return true;
}

void Kernel::Impl::block_receive(Thread *t) {
  uint16_t to = rcv_timeout(t);
  if (fail_at_once(t, to, L4_IPC_RETIMEOUT)) return;
  t->st = Tstate::recv;
  arm_timer(t, to);
}

void Kernel::Impl::transfer(Thread *s, Thread *r, uint64_t label) {
  // The receiver leaves its wait before the reply is built, which also stops its timer.
  unblock(r);
  Conn *c = r->conn;
  // Without a connection awaiting a reply the message is dropped; the sender still continues as if
  // it had been delivered.
  if (!c || !c->busy) return;
  const l4_msgtag_t tag = s->req->tag;
  unsigned w = tag.words(), items = tag.items();
  uint64_t *out = c->out.get();
  auto *h = reinterpret_cast<host_wire::Sys_reply *>(out);
  uint64_t *ow = out + sizeof(host_wire::Sys_reply) / 8;
  std::memcpy(ow, s->msg, size_t(w) * 8);
  // Each item takes two words: 3 words and 1 item make the header plus 5 words, or 40 bytes.
  const size_t len = sizeof(host_wire::Sys_reply) + size_t(w + 2 * items) * 8;
  if (items) {
    Window win[L4_UTCB_GENERIC_BUFFERS_SIZE];
    unsigned nwin = parse_windows(r, win, L4_UTCB_GENERIC_BUFFERS_SIZE);
    const size_t room = map_room(len);
    uint64_t *oi = ow + w;
    for (unsigned i = 0; i < items; ++i) {
      // Items follow the plain words as pairs: with w = 3, item 1 is at msg[5] and msg[6].
      uint64_t ctrl = s->msg[w + 2 * i];
      l4_fpage_t fp{s->msg[w + 2 * i + 1]};
      bool landed = false;
      uint64_t out_fp = 0;
      // Items and windows pair up by position. A mismatch loses that item alone and does not shift
      // the later ones.
      if (i < nwin && win[i].cap && l4_fpage_type(fp) == L4_FPAGE_OBJ) {
        uint64_t src_slot = l4_cap_slot(fp.raw);
        uint64_t dst_slot = l4_cap_slot(win[i].word);
        Cap_entry *se = lookup(s->task, l4_cap_from_slot(src_slot));
        if (se && !se->obj->dead) {
          // Computed before map_cap(), since a grant empties the sender's entry and a resize of
          // the same table would leave se dangling.
          unsigned rights = se->rights & l4_fpage_rights(fp);
          landed = map_cap(s->task, src_slot, r->task, dst_slot, l4_fpage_rights(fp),
                           unsigned(ctrl & L4_FPAGE_C_OBJ_RIGHTS), (ctrl & L4_MAP_ITEM_GRANT) != 0);
          if (landed) out_fp = l4_obj_fpage(win[i].word, 0, rights).raw;
        }
        if (!landed) ktrace(s, "capability item did not land", fp.raw, 0);
      } else if (i < nwin && !win[i].cap && l4_fpage_type(fp) == L4_FPAGE_MEMORY && l4_fpage_rights(fp)) {
        uint64_t got = 0;
        landed = transfer_memory(s->task, r->task, ctrl, fp, l4_fpage_t{win[i].word}, room, &got);
        if (landed)
          out_fp = got;
        else
          ktrace(s, "memory item did not land", fp.raw, 0);
      }
      // The low bit tells the receiver whether the item landed; a lost item has a zero flexpage
      // but does not fail the send.
      oi[2 * i] = L4_ITEM_MAP | (landed ? 1 : 0);
      oi[2 * i + 1] = out_fp;
    }
  }
  h->magic = host_wire::kMagic;
  h->error = 0;
  h->label = label;
  h->tag = l4_msgtag(tag.label(), w, items, 0);
  h->payload = 0;
  send_reply(c, add_maps(r, reinterpret_cast<uint8_t *>(out), len));
}

void Kernel::Impl::after_send(Thread *s, Thread *r) {
  // The sender may have been parked, so its queue link and timer are undone before the next phase.
  unblock(s);
  uint32_t flags = s->req->flags;
  if (!(flags & host_wire::ipc_recv)) {
    reply(s, 0, 0);
    return;
  }
  if (flags & host_wire::ipc_open_wait) {
    start_receive(s);
    return;
  }
  // A call: wait for the receiver's reply.
  uint16_t to = rcv_timeout(s);
  // The message has already been delivered here; a zero receive timeout fails only the wait for
  // the answer.
  if (fail_at_once(s, to, L4_IPC_RETIMEOUT)) return;
  s->st = Tstate::reply_wait;
  s->reply_from = r;
  r->reply_waiters.push_back(s);
  // The newest caller is the one that do_reply() will answer.
  r->last_caller = s;
  arm_timer(s, to);
}

void Kernel::Impl::do_reply(Thread *t) {
  Thread *c = t->last_caller;
  // Cleared first, so one call gets at most one reply.
  t->last_caller = nullptr;
  // The caller may have stopped waiting in the meantime; the reply is then dropped without an
  // error. Replies carry label 0.
  if (c && c->st == Tstate::reply_wait && c->reply_from == t) transfer(t, c, 0);
}

void Kernel::Impl::deliver_irq(Thread *t, Irq *irq) {
  irq->latched = false;
  reply(t, L4_PROTO_IRQ, 0, irq->label);
}

// Delivers straight to a matching waiter, otherwise latches. Triggers that arrive while latched
// merge: three before the next receive lead to one delivery.
void Kernel::Impl::trigger_irq(Irq *irq) {
  Thread *t = irq->thread;
  if (t && !t->dead && t->st == Tstate::recv && (t->open_wait || t->partner == irq)) {
    deliver_irq(t, irq);
    return;
  }
  irq->latched = true;
  // The queued mark keeps an interrupt in the pending list once. An unbound one only keeps its
  // latch.
  if (t && !irq->queued) {
    t->pending_irqs.push_back(irq);
    irq->queued = true;
  }
}

// Undoes whatever the current state set up and returns the thread to idle, without sending a
// reply. On an idle thread it merely cancels the timer.
void Kernel::Impl::unblock(Thread *t) {
  cancel_timer(t);
  switch (t->st) {
    case Tstate::idle:
      break;
    case Tstate::send:
      if (t->qowner) t->qowner->remove(t);
      t->send_to = nullptr;
      break;
    case Tstate::recv:
      t->partner = nullptr;
      break;
    case Tstate::reply_wait:
      if (Thread *r = t->reply_from) {
        auto &v = r->reply_waiters;
        for (size_t i = 0; i < v.size(); ++i) {
          if (v[i] == t) {
            // The order of waiters does not matter, so the last one fills the gap.
            v[i] = v.back();
            v.pop_back();
            break;
          }
        }
        // Otherwise the receiver's next reply would be aimed at a thread that no longer waits for
        // it.
        if (r->last_caller == t) r->last_caller = nullptr;
      }
      t->reply_from = nullptr;
      break;
    case Tstate::sem_wait:
      if (t->sem) t->sem->waiting.remove(t);
      t->sem = nullptr;
      break;
  }
  t->st = Tstate::idle;
}

void Kernel::Impl::fail(Thread *t, unsigned code) {
  // Failures of these two kinds are traced with their reason where found.
  if (code != L4_IPC_ENOT_EXISTENT && code != L4_IPC_SEMSGCUT)
    ktrace(t, code & L4_IPC_SND_ERR_MASK ? "receive phase failed" : "send phase failed",
           t->req ? t->req->dest : 0, code);
  // Must come before the error goes out, so the thread is in no queue when it can make its next
  // request.
  unblock(t);
  reply_error(t, code);
}

void Kernel::Impl::on_timeout(Thread *t) {
  // The timer has already fired, so it is marked off before fail() reaches cancel_timer().
  t->timer_on = false;
  switch (t->st) {
    case Tstate::send:
      fail(t, L4_IPC_SETIMEOUT);
      break;
    case Tstate::recv:
    // A call whose message was delivered but not answered in time counts as a receive timeout, as
    // does a semaphore wait.
    case Tstate::reply_wait:
    case Tstate::sem_wait:
      fail(t, L4_IPC_RETIMEOUT);
      break;
    case Tstate::idle:
      break;
  }
}

}  // namespace host::kernel
