// Protocols of the kernel's own objects. Each handler checks the protocol
// and the opcode, reads its arguments (a missing word reads as zero) and
// answers with a reply label of 0 or a negative error.
#include <algorithm>
#include <cstring>

#include <l4/re/env.h>
#include <l4/sys/host_mem.h>
#include <l4/sys/host_task.h>
#include <l4/sys/kernel_objects.h>

#include "kernel_impl.h"

namespace host::kernel {

namespace {

// Turns a message sent to a kernel object into work on that object and an answer. kernel_op picks
// a handler from the object's kind and the message label; the handler takes objects from the send
// items through item_object and the destination slot for a new capability from rcv_cap_window.
// Results are written to reply_words first and then go out through answer, which looks at the
// request flags to choose between a reply and a follow-on receive. Sending a reply clears t->req,
// so arguments still needed afterwards have to be read before it. A semaphore down may instead
// leave the caller blocked, to be answered by a later up.
uint64_t arg(const Thread *t, unsigned i) {
  return i < t->req->tag.words() ? t->msg[i] : 0;
}

}  // namespace

// An error label reaches the caller only when the request has a receive phase that is not an open
// wait. The result words must already be in reply_words(t); only their count is passed on.
void Kernel::Impl::answer(Thread *t, long label, unsigned words) {
  uint32_t flags = t->req->flags;
  if (!(flags & host_wire::ipc_recv)) {
    reply(t, 0, 0);  // a send: done
  } else if (flags & host_wire::ipc_open_wait) {
    start_receive(t);  // send, then wait for anyone: the result is dropped
  } else {
    reply(t, label, words);
  }
}

// Null stands for a missing item, an item that is no object flexpage, an empty slot, a dead object
// or one of another kind. The kind test is what makes the static_casts in the callers valid.
Object *Kernel::Impl::item_object(Thread *t, unsigned item, Kind kind, uint64_t *slot) {
  if (item >= t->req->tag.items()) return nullptr;
  // Items follow the plain words in pairs, with the flexpage second: after 3 words, the flexpage
  // of item 1 is t->msg[3 + 2 + 1], that is t->msg[6].
  l4_fpage_t fp{t->msg[t->req->tag.words() + 2 * item + 1]};
  if (l4_fpage_type(fp) != L4_FPAGE_OBJ) return nullptr;
  Object *o = lookup_obj(t->task, fp.raw & L4_CAP_MASK);
  if (!o || o->dead || o->kind != kind) return nullptr;
  // This is the slot in the sender's own table, written only on success.
  if (slot) *slot = l4_cap_slot(fp.raw);
  return o;
}

// Looks at the first buffer register alone. *slot may have been written even when the range check
// then fails, so callers must go by the result.
bool Kernel::Impl::rcv_cap_window(Thread *t, uint64_t *slot) {
  if (!(t->req->flags & host_wire::ipc_recv) || t->n_br == 0) return false;
  uint64_t w = t->br[0];
  if ((w & L4_RCV_ITEM_SINGLE_CAP) != L4_RCV_ITEM_SINGLE_CAP) return false;
  *slot = l4_cap_slot(w);
  return slot_ok(t->task, *slot);
}

void Kernel::Impl::kernel_op(Thread *t, Cap_entry &e) {
  Object *o = e.obj.get();
  long label = t->req->tag.label();
  // Tested before the kind, so these operations can be sent to an object of any kind. Kinds
  // without a case below, such as gates and threads, answer nothing else here.
  if (label == L4_PROTO_KOBJECT) return op_kobject(t, e);
  switch (o->kind) {
    case Kind::factory:
      if (label == L4_PROTO_FACTORY) return op_factory(t);
      break;
    case Kind::task:
      if (label == L4_PROTO_TASK) return op_task(t, static_cast<Task *>(o));
      break;
    case Kind::scheduler:
      if (label == L4_PROTO_SCHEDULER) return op_scheduler(t);
      break;
    case Kind::irq:
      if (label == L4_PROTO_IRQ_SENDER || label == L4_PROTO_IRQ) return op_irq(t, static_cast<Irq *>(o));
      break;
    case Kind::icu:
      if (label == L4_PROTO_ICU) return op_icu(t, static_cast<Icu *>(o));
      break;
    case Kind::semaphore:
      // Both labels lead to the same handler, which reads the label again to tell down from up.
      if (label == L4_PROTO_SEMAPHORE || label == L4_PROTO_IRQ)
        return op_semaphore(t, static_cast<Semaphore *>(o));
      break;
    case Kind::smc:
      if (label == L4_PROTO_SMCCC) return op_smc(t);
      break;
    case Kind::sigma0:
      if (label == L4_PROTO_SIGMA0) return op_sigma0(t);
      break;
    default:
      break;
  }
  ktrace(t, "wrong protocol for the object", t->req->dest, 0);
  answer(t, -L4_EBADPROTO, 0);
}

void Kernel::Impl::op_kobject(Thread *t, Cap_entry &e) {
  switch (arg(t, 0)) {
    // Accepted as a no-op: no count changes here.
    case L4_KOBJECT_OP_DEC_REFCNT:
      return answer(t, 0, 0);
    case L4_KOBJECT_OP_BIND: {
      if (e.obj->kind != Kind::gate) return answer(t, -L4_EINVAL, 0);
      // The right belongs to the capability used for the call, not to the gate, so two
      // capabilities for one gate can differ in this.
      if (!(e.obj_rights & L4_FPAGE_C_IPCGATE_SVR)) {
        ktrace(t, "gate bind without the server right", t->req->dest, 0);
        return answer(t, -L4_EPERM, 0);
      }
      auto *th = static_cast<Thread *>(item_object(t, 0, Kind::thread));
      if (!th) return answer(t, -L4_EINVAL, 0);
      auto *g = static_cast<Gate *>(e.obj.get());
      // Read before answer, because a sent reply sets t->req to null and arg would then
      // dereference it.
      uint64_t label = arg(t, 1);
      answer(t, 0, 0);
      bind_gate(g, th, label);
      return;
    }
    case L4HOST_KOBJECT_OP_LOCAL_LABEL: {
      if (e.obj->kind != Kind::gate) return answer(t, -L4_EINVAL, 0);
      auto *g = static_cast<Gate *>(e.obj.get());
      // The label is given only to threads in the task of the bound thread. An unbound gate has no
      // such task and gives the same error.
      if (!g->bound || g->bound->task != t->task) return answer(t, -L4_EPERM, 0);
      reply_words(t)[0] = g->label;
      return answer(t, 0, 1);
    }
    default:
      return answer(t, -L4_ENOSYS, 0);
  }
}

// The task must come from make, since registry_.at throws for an unknown id. The three
// capabilities are roots of the mapping tree, not children of anything the creator holds.
void Kernel::Impl::init_task_caps(Task *t) {
  (void)install(t, l4_cap_slot(L4_BASE_TASK_CAP), registry_.at(t->id), L4_CAP_FPAGE_RWSD,
                L4_FPAGE_C_OBJ_RIGHTS, 0);
  (void)install(t, l4_cap_slot(L4_BASE_FACTORY_CAP), factory_, L4_CAP_FPAGE_RWS, 0, 0);
  (void)install(t, l4_cap_slot(L4_BASE_SCHEDULER_CAP), scheduler_, L4_CAP_FPAGE_RWS, 0, 0);
  // A default name, which a start string of kind L4HOST_START_TAG can replace.
  t->tag = "task" + std::to_string(t->id);
}

void Kernel::Impl::op_factory(Thread *t) {
  uint64_t slot = 0;
  if (!rcv_cap_window(t, &slot)) return answer(t, -L4_EINVAL, 0);
  // The limit counts limited objects over the whole kernel, not per task. It has to be tested here
  // because make itself does not look at it. At the limit an unknown protocol therefore gives
  // ENOMEM, not ENOSYS.
  if (at_limit()) {
    ktrace(t, "factory: object limit reached", t->req->dest, 0);
    return answer(t, -L4_ENOMEM, 0);
  }
  long proto = long(arg(t, 0));
  Task *task = t->task;
  switch (proto) {
    case 0: {
      Thread *th = nullptr;
      // A gate may be created unbound, but an item that is present must name a live thread. This
      // is settled before the gate is made, so a bad item leaves no object behind.
      if (t->req->tag.items() > 0) {
        th = static_cast<Thread *>(item_object(t, 0, Kind::thread));
        if (!th) return answer(t, -L4_EINVAL, 0);
      }
      auto g = make<Gate>(true);
      // Taken before std::move empties g; bind_gate still needs the pointer.
      Gate *gp = g.get();
      (void)install(task, slot, std::move(g), L4_CAP_FPAGE_RWSD, L4_FPAGE_C_OBJ_RIGHTS, 0);
      if (th) bind_gate(gp, th, arg(t, 1));
      return answer(t, 0, 0);
    }
    case L4_PROTO_SEMAPHORE:
      (void)install(task, slot, make<Semaphore>(true), L4_CAP_FPAGE_RWSD, L4_FPAGE_C_OBJ_RIGHTS, 0);
      return answer(t, 0, 0);
    case L4_PROTO_IRQ_SENDER:
      (void)install(task, slot, make<Irq>(true), L4_CAP_FPAGE_RWSD, L4_FPAGE_C_OBJ_RIGHTS, 0);
      return answer(t, 0, 0);
    case L4_PROTO_THREAD:
      (void)install(task, slot, make<Thread>(true), L4_CAP_FPAGE_RWSD, L4_FPAGE_C_OBJ_RIGHTS, 0);
      return answer(t, 0, 0);
    case L4_PROTO_TASK: {
      auto nt = make<Task>(true);
      init_task_caps(nt.get());
      (void)install(task, slot, std::move(nt), L4_CAP_FPAGE_RWSD, L4_FPAGE_C_OBJ_RIGHTS, 0);
      return answer(t, 0, 0);
    }
    default:
      return answer(t, -L4_ENOSYS, 0);
  }
}

void Kernel::Impl::op_task(Thread *t, Task *target) {
  uint64_t op = arg(t, 0);
  switch (op) {
    case L4_TASK_OP_MAP: {
      uint64_t ctrl = arg(t, 1);
      l4_fpage_t fp{arg(t, 2)};
      // The source task is looked up in the caller's table, while the target is the object the
      // message was sent to.
      Object *so = lookup_obj(t->task, arg(t, 3));
      if (!so || so->kind != Kind::task) return answer(t, -L4_EINVAL, 0);
      auto *src = static_cast<Task *>(so);
      if (target->gone || target->dead || src->gone) return answer(t, -L4_ENOENT, 0);
      if (l4_fpage_type(fp) == L4_FPAGE_MEMORY) {
        uint64_t got = 0;
        // The window starts at the destination address in ctrl, with its low 12 bits cleared, and
        // has the same order as the sent flexpage. No receiver's reply has to carry the mappings
        // here, so the room is unlimited.
        bool ok =
            transfer_memory(src, target, ctrl, fp,
                            l4_fpage(ctrl & ~0xfffUL, l4_fpage_order(fp), L4_FPAGE_RWX), ~size_t{0}, &got);
        return answer(t, ok ? 0 : -L4_EINVAL, 0);
      }
      if (l4_fpage_type(fp) != L4_FPAGE_OBJ) return answer(t, -L4_ENOSYS, 0);
      // A larger order is cut to 65536 slots without an error.
      unsigned order = std::min(l4_fpage_order(fp), 16u);
      uint64_t s0 = l4_cap_slot(fp.raw), d0 = l4_cap_slot(ctrl & ~0xfffUL);
      bool grant = (ctrl & L4_MAP_ITEM_GRANT) != 0;
      // Order 2 from slot 8 to slot 16 tries 8..11 onto 16..19. Unused source slots are skipped
      // and leave their destination as it was, and a failed map_cap is ignored, so the answer 0
      // does not prove that anything was mapped. The table size is read anew on each pass because
      // source and target can be the same task.
      for (uint64_t i = 0; i < (1ull << order); ++i)
        if (s0 + i < src->table.size() && src->table[s0 + i].used())
          (void)map_cap(src, s0 + i, target, d0 + i, l4_fpage_rights(fp),
                        unsigned(ctrl & L4_FPAGE_C_OBJ_RIGHTS), grant);
      return answer(t, 0, 0);
    }
    case L4_TASK_OP_UNMAP: {
      l4_fpage_t fp{arg(t, 1)};
      if (l4_fpage_type(fp) == L4_FPAGE_MEMORY) return op_mem_unmap(t, target, fp, arg(t, 2));
      if (l4_fpage_type(fp) != L4_FPAGE_OBJ) return answer(t, -L4_ENOSYS, 0);
      unsigned order = std::min(l4_fpage_order(fp), 16u);
      uint64_t s0 = l4_cap_slot(fp.raw);
      for (uint64_t i = 0; i < (1ull << order); ++i)
        unmap(target, s0 + i, l4_fpage_rights(fp), unsigned(arg(t, 2)));
      return answer(t, 0, 0);
    }
    case L4_TASK_OP_CAP_INFO: {
      // Looks in the caller's table, not the target's. Label 1 means a live object and 0 an empty
      // slot or a dead one; neither is an error.
      Cap_entry *e = lookup(t->task, arg(t, 1) & ~1UL);
      return answer(t, e && !e->obj->dead ? 1 : 0, 0);
    }
    case L4_TASK_OP_TIMER_COUNTER: {
      uint64_t *w = reply_words(t);
      // The reply buffer keeps what earlier replies left in it, so even a zero word has to be
      // written.
      w[0] = 0;
      w[1] = clock_.now_us();
      w[2] = 1'000'000;  // counts kernel microseconds
      return answer(t, 0, 3);
    }
    case L4_TASK_OP_VIRT_TO_PHYS:
      return op_virt_to_phys(t, target);
    case L4HOST_TASK_OP_RAM_BACK:
      return op_ram_back(t, target);
    case L4HOST_TASK_OP_PHYS_KIND:
      return op_phys_kind(t);
    case L4HOST_TASK_OP_START_STRING:
    case L4HOST_TASK_OP_START_CAP:
    case L4HOST_TASK_OP_START_THREAD:
      return op_task_start(t, target, op);
    default:
      return answer(t, -L4_ENOSYS, 0);
  }
}

// Collects what a task is to be started with; the process itself is spawned later by op_scheduler.
// After that the task can no longer be changed this way and gives EBUSY.
void Kernel::Impl::op_task_start(Thread *t, Task *target, uint64_t op) {
  if (target->started || target->gone || target->is_machine || target->local) return answer(t, -L4_EBUSY, 0);
  switch (op) {
    case L4HOST_TASK_OP_START_STRING: {
      uint64_t kind = arg(t, 1) & 0xff;
      bool append = (arg(t, 1) & L4HOST_START_APPEND) != 0;
      uint64_t n = arg(t, 2);
      unsigned words = t->req->tag.words();
      // words < 3 is tested before the subtraction, which is unsigned and would wrap. With 5
      // words, n may be at most 16 bytes, so the text read below stays inside the message.
      if (kind > L4HOST_START_TAG || n > L4HOST_START_STRING_MAX || words < 3 || n > uint64_t(words - 3) * 8)
        return answer(t, -L4_EINVAL, 0);
      const char *bytes = reinterpret_cast<const char *>(t->msg + 3);
      // An embedded zero byte would end the text early wherever it is used as a C string.
      if (std::memchr(bytes, '\0', n)) return answer(t, -L4_EINVAL, 0);
      // One budget covers strings and named capabilities. Each piece costs its length plus one,
      // appended pieces included, and replacing the program or tag gives nothing back.
      if (target->start_info_bytes + n + 1 > L4HOST_START_INFO_MAX) return answer(t, -L4_ENOMEM, 0);
      std::string s(bytes, n);
      std::string *dst = nullptr;
      switch (kind) {
        case L4HOST_START_PROGRAM:
          dst = &target->program;
          break;
        case L4HOST_START_TAG:
          dst = &target->tag;
          break;
        case L4HOST_START_ARG:
        case L4HOST_START_ENV: {
          // For arguments and environment, append means going on with the last entry: "ab"
          // followed by an appended "cd" gives the single entry "abcd". Without append an empty
          // entry is added first and the piece goes into that, so both cases end as an append
          // below.
          auto &v = kind == L4HOST_START_ARG ? target->args : target->env;
          if (!append) v.emplace_back();
          if (v.empty()) return answer(t, -L4_EINVAL, 0);
          dst = &v.back();
          append = true;
          break;
        }
      }
      // A program or tag can be continued only when the last string was of the same kind.
      // Arguments and environment are exempt: append was just forced to true for them, and the
      // first argument after a program would otherwise be refused.
      if (append && kind != L4HOST_START_ARG && kind != L4HOST_START_ENV &&
          int(kind) != target->last_string_kind)
        return answer(t, -L4_EINVAL, 0);
      if (append)
        *dst += s;
      else
        *dst = s;
      target->last_string_kind = int(kind);
      target->start_info_bytes += n + 1;
      return answer(t, 0, 0);
    }
    case L4HOST_TASK_OP_START_CAP: {
      l4_cap_idx_t idx = arg(t, 1);
      // Only the form and range of the index are checked, not whether the slot holds a capability.
      if (l4_is_invalid_cap(idx) || l4_cap_slot(idx) >= cfg_.max_cap_slots) return answer(t, -L4_EINVAL, 0);
      if (target->start_info_bytes + sizeof(l4re_env_cap_entry_t) > L4HOST_START_INFO_MAX)
        return answer(t, -L4_ENOMEM, 0);
      Named_cap nc{};
      nc.cap = idx & L4_CAP_MASK;
      nc.flags = arg(t, 2);
      // The name travels in two message words, 16 bytes, and no terminator is added here.
      uint64_t nm[2] = {arg(t, 3), arg(t, 4)};
      std::memcpy(nc.name, nm, sizeof nc.name);
      target->named.push_back(nc);
      target->start_info_bytes += sizeof(l4re_env_cap_entry_t);
      return answer(t, 0, 0);
    }
    case L4HOST_TASK_OP_START_THREAD: {
      uint64_t slot = 0;
      auto *th = static_cast<Thread *>(item_object(t, 0, Kind::thread, &slot));
      if (!th) return answer(t, -L4_EINVAL, 0);
      // A thread with a connection is already in use. One that is bound to this same target may be
      // named again, which just repeats the steps below.
      if (th->conn || (th->task && th->task != target)) return answer(t, -L4_EBUSY, 0);
      bind_thread(th, target);
      // Decides which thread's RUN_THREAD will spawn the process. The mapping that follows is not
      // a grant, so the caller keeps its own capability for the thread.
      target->main = th;
      (void)map_cap(t->task, slot, target, l4_cap_slot(L4_BASE_THREAD_CAP), L4_CAP_FPAGE_RWSD,
                    L4_FPAGE_C_OBJ_RIGHTS, false);
      return answer(t, 0, 0);
    }
  }
  answer(t, -L4_ENOSYS, 0);
}

void Kernel::Impl::op_scheduler(Thread *t) {
  if (arg(t, 0) != L4_SCHEDULER_OP_RUN_THREAD) return answer(t, -L4_ENOSYS, 0);
  auto *th = static_cast<Thread *>(item_object(t, 0, Kind::thread));
  if (!th) return answer(t, -L4_EINVAL, 0);
  th->prio = unsigned(arg(t, 3));
  Task *task = th->task;
  // Running the main thread is what starts a task. If none was named, the first thread run takes
  // that role; running another thread of an unstarted task only stores its priority and still
  // succeeds.
  if (task && !task->started && !task->local && !task->gone && !task->is_machine) {
    if (!task->main) task->main = th;
    if (task->main == th) {
      // main stays set on this error, so the caller can send the program and run the thread again.
      if (task->program.empty()) return answer(t, -L4_EINVAL, 0);
      if (!spawn(task)) return answer(t, -L4_EIO, 0);
    }
  }
  answer(t, 0, 0);
}

void Kernel::Impl::attach_irq(Irq *irq, Thread *t, uint64_t label) {
  // Also done when the IRQ is already attached to t; otherwise it would be listed twice in
  // t->irqs.
  detach_irq(irq);
  irq->thread = t;
  irq->label = label;
  t->irqs.push_back(irq);
  // The latched trigger is replayed only now that thread and label are set. The flag is cleared
  // first so that it counts once.
  if (irq->latched) {
    irq->latched = false;
    trigger_irq(irq);
  }
}

// Takes the IRQ out of both lists of its thread, so no pointer to it stays there. A delivery still
// waiting in pending_irqs is dropped, not latched.
void Kernel::Impl::detach_irq(Irq *irq) {
  Thread *t = irq->thread;
  if (!t) return;
  auto &v = t->irqs;
  v.erase(std::remove(v.begin(), v.end(), irq), v.end());
  auto &p = t->pending_irqs;
  p.erase(std::remove(p.begin(), p.end(), irq), p.end());
  irq->queued = false;
  irq->thread = nullptr;
}

void Kernel::Impl::op_irq(Thread *t, Irq *irq) {
  long label = t->req->tag.label();
  uint64_t op = arg(t, 0);
  if (label == L4_PROTO_IRQ_SENDER) {
    if (op == L4_IRQ_SENDER_OP_ATTACH) {
      auto *th = static_cast<Thread *>(item_object(t, 0, Kind::thread));
      if (!th) return answer(t, -L4_EINVAL, 0);
      uint64_t irq_label = arg(t, 1);
      answer(t, 0, 0);
      attach_irq(irq, th, irq_label);
      return;
    }
    if (op == L4_IRQ_SENDER_OP_DETACH) {
      detach_irq(irq);
      return answer(t, 0, 0);
    }
    return answer(t, -L4_ENOSYS, 0);
  }
  if (op == L4_IRQ_OP_TRIGGER) {
    // The caller may be the very thread the IRQ is attached to, so its call is finished before the
    // trigger can try to reach it. Attach above keeps the same order, as it may replay a trigger.
    answer(t, 0, 0);
    trigger_irq(irq);
    return;
  }
  if (op == L4_IRQ_OP_UNMASK) return answer(t, 0, 0);
  answer(t, -L4_ENOSYS, 0);
}

void Kernel::Impl::icu_raise(unsigned line) {
  auto it = icu_->lines.find(line);
  if (it == icu_->lines.end()) {
    // A trigger on an unbound line is counted but not kept for a later bind.
    ++icu_->dropped[line];
    return;
  }
  trigger_irq(it->second);
}

void Kernel::Impl::op_icu(Thread *t, Icu *icu) {
  uint64_t op = arg(t, 0);
  uint64_t line64 = arg(t, 1);
  if (line64 > 0xffffffffu) return answer(t, -L4_EINVAL, 0);
  unsigned line = unsigned(line64);
  auto *irq = static_cast<Irq *>(item_object(t, 0, Kind::irq));
  if (op == L4_ICU_OP_BIND) {
    if (!irq) return answer(t, -L4_EINVAL, 0);
    // Keeps icu->lines and irq->line in step, one IRQ per line and one line per IRQ. With A on 3
    // and B on 5, binding B to 3 clears A's line, erases entry 5 and puts B at 3.
    auto old = icu->lines.find(line);
    if (old != icu->lines.end()) old->second->line.reset();
    if (irq->line) icu->lines.erase(*irq->line);
    icu->lines[line] = irq;
    irq->line = line;
    return answer(t, 0, 0);
  }
  if (op == L4_ICU_OP_UNBIND) {
    auto it = icu->lines.find(line);
    // A given IRQ must be the one on the line; without a usable IRQ item, whatever is bound there
    // goes. If nothing matches, the answer is still 0.
    if (it != icu->lines.end() && (!irq || it->second == irq)) {
      it->second->line.reset();
      icu->lines.erase(it);
    }
    return answer(t, 0, 0);
  }
  answer(t, -L4_ENOSYS, 0);
}

void Kernel::Impl::op_semaphore(Thread *t, Semaphore *s) {
  long label = t->req->tag.label();
  if (arg(t, 0) != 0) return answer(t, -L4_ENOSYS, 0);
  if (label == L4_PROTO_IRQ) {  // up
    // An up goes straight to a waiter without touching the count, so threads wait only while the
    // count is 0.
    if (Thread *w = s->waiting.pop()) {
      w->sem = nullptr;
      reply(w, 0, 0);
    } else if (s->count != ~0ull) {
      // At the largest 64-bit value further ups are dropped; wrapping to 0 would lose all stored
      // ones.
      ++s->count;
    }
    return answer(t, 0, 0);
  }
  // down
  if (s->count > 0) {
    --s->count;
    return answer(t, 0, 0);
  }
  uint32_t flags = t->req->flags;
  // Only a caller that waits for this very answer can block; for a plain send or an open wait
  // there is no reply that could end the wait.
  if (!(flags & host_wire::ipc_recv) || (flags & host_wire::ipc_open_wait)) return answer(t, -L4_EINVAL, 0);
  uint16_t to = uint16_t(t->req->timeout & 0xffff);
  // A raw value of 0 is not a zero wait: it passes this test and the thread blocks. Only a
  // non-zero encoding that works out to 0 microseconds fails at once.
  if (to != 0 && l4_timeout_us(to) == 0) return fail(t, L4_IPC_RETIMEOUT);
  // No answer is sent here. The request stays in flight until an up pops the thread or its timer
  // runs out.
  t->st = Tstate::sem_wait;
  t->sem = s;
  s->waiting.push(t);
  arm_timer(t, to);
}

void Kernel::Impl::smc_call(const uint64_t in[8], uint64_t out[4], uint64_t task_id) {
  // An installed handler replaces the table completely; there is no fallback to it for calls the
  // handler does not know.
  if (smc_handler_) {
    smc_handler_(in, out);
  } else {
    auto it = smc_table_.find(uint32_t(in[0]));
    if (it != smc_table_.end()) {
      for (int i = 0; i < 4; ++i)
        out[i] = it->second[size_t(i)];
    } else {
      out[0] = 0xFFFFFFFFu;
      out[1] = out[2] = out[3] = 0;
    }
  }
  Smc_record r;
  std::copy(in, in + 8, r.in.begin());
  std::copy(out, out + 4, r.out.begin());
  r.task_id = task_id;
  smc_log_.push_back(r);
  // Trimmed after the push, so a limit of 0 leaves the log empty.
  while (smc_log_.size() > cfg_.smc_log_limit)
    smc_log_.pop_front();
}

void Kernel::Impl::op_smc(Thread *t) {
  uint64_t in[8];
  for (unsigned i = 0; i < 8; ++i)
    in[i] = arg(t, i);
  uint64_t out[4] = {};
  smc_call(in, out, t->task ? t->task->id : 0);
  // smc_call may have run an installed handler, so the thread is checked again; without a
  // connection there is nobody left to answer.
  if (t->dead || !t->conn) return;
  uint64_t *w = reply_words(t);
  for (unsigned i = 0; i < 4; ++i)
    w[i] = out[i];
  answer(t, 0, 4);
}

}  // namespace host::kernel
