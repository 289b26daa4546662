// Inline wrappers of the kernel objects' protocols. Each builds its request
// in the UTCB's message registers and calls the object; the kernel answers
// with a reply label of 0 (or 1 for a positive cap-info answer) or a
// negative error number.
//
// Protocol summary (what the kernel accepts):
//   Factory   label -15  mr[0] = protocol of the object to create, a call
//                        with a one-capability receive window for the new
//                        object: 0 IPC gate (mr[1] label, optional thread
//                        as a map item binds it), -20 semaphore, -18 IRQ,
//                        -11 task, -12 thread.
//   Kobject   label -10  mr[0] = 0 dec_refcnt (mr[1] count): answered 0;
//                        mr[0] = 0x10 gate bind (mr[1] label, thread as a
//                        map item); the caller needs the server right 0x20
//                        on the gate (see L4_FPAGE_C_IPCGATE_SVR).
//   Task      label -11  mr[0] = 0 map (mr[1] send control word with the
//                        destination index as send base, mr[2] flexpage in
//                        the source task, mr[3] source task capability);
//                        1 unmap (mr[1] flexpage, mr[2] L4_FP_* flags);
//                        2 cap info (mr[1] index, bit 0 cleared): label 1
//                        when the index names a capability in the caller's
//                        task, 0 otherwise; 13 timer (reply mr[1] counter,
//                        mr[2] frequency in Hz); 16 virtual to physical
//                        (mr[1] address: reply mr[1] physical address).
//   Scheduler label -14  mr[0] = 1 run_thread (mr[1] cpu set word, mr[2]
//                        cpu map, mr[3] priority, mr[4] quantum, thread as
//                        a map item).
//   IRQ       label -18  mr[0] = 0 attach (mr[1] label, thread as a map
//                        item), 1 detach.
//             label -1   mr[0] = 0 trigger (send only, never blocks),
//                        1 unmask. A trigger with no thread waiting is
//                        latched once and delivered at the next wait.
//   ICU       label -25  mr[0] = 0 bind (mr[1] line number, IRQ as a map
//                        item), 1 unbind (mr[1] line number, IRQ item).
//   Semaphore label -1   up: a send of mr[0] = 0 (as an IRQ trigger).
//             label -20  down: a call of mr[0] = 0; the receive time-out of
//                        the call bounds the wait (IPC error 3 on expiry).
//   SMC proxy label -24  eight words (function identifier, x1..x7); reply
//                        label 0 and four words x0..x3.
#pragma once

#include <l4/sys/ipc.h>

enum : l4_umword_t {
  L4_KOBJECT_OP_DEC_REFCNT = 0,
  L4_KOBJECT_OP_BIND = 0x10,
  L4_TASK_OP_MAP = 0,
  L4_TASK_OP_UNMAP = 1,
  L4_TASK_OP_CAP_INFO = 2,
  L4_TASK_OP_TIMER_COUNTER = 13,
  L4_TASK_OP_VIRT_TO_PHYS = 16,
  L4_SCHEDULER_OP_RUN_THREAD = 1,
  L4_IRQ_SENDER_OP_ATTACH = 0,
  L4_IRQ_SENDER_OP_DETACH = 1,
  L4_IRQ_OP_TRIGGER = 0,
  L4_IRQ_OP_UNMASK = 1,
  L4_ICU_OP_BIND = 0,
  L4_ICU_OP_UNBIND = 1,
  L4_SEMAPHORE_OP_DOWN = 0,
};

// Flags of the task's unmap operation.
enum : l4_umword_t {
  L4_FP_OTHER_SPACES = 0x1,  // revoke from every space the capability was mapped to
  L4_FP_ALL_SPACES = 0x3,    // and from the own space
  L4_FP_DELETE_OBJ = 0x4,
};

namespace l4_detail {
inline void set_rcv_cap(l4_utcb_t *u, l4_cap_idx_t slot) {
  u->brs.bdr = 0;
  u->brs.br[0] = (slot & L4_CAP_MASK) | L4_RCV_ITEM_SINGLE_CAP;
  u->brs.br[1] = 0;
}
inline void put_obj_item(l4_utcb_t *u, unsigned at, l4_cap_idx_t cap, unsigned rights = L4_CAP_FPAGE_RWS) {
  u->mrs.mr[at] = L4_ITEM_MAP;
  u->mrs.mr[at + 1] = l4_obj_fpage(cap, 0, rights).raw;
}
}  // namespace l4_detail

// ---- factory ---------------------------------------------------------------
inline l4_msgtag_t l4_factory_create_u(l4_cap_idx_t factory, long proto, l4_cap_idx_t target,
                                       l4_utcb_t *u) noexcept {
  l4_detail::set_rcv_cap(u, target);
  u->mrs.mr[0] = l4_umword_t(proto);
  l4_msgtag_t t = l4_ipc_call(factory, u, l4_msgtag(L4_PROTO_FACTORY, 1, 0, 0), L4_IPC_NEVER);
  u->brs.br[0] = 0;  // no later reply may land in the new object's slot
  return t;
}
inline l4_msgtag_t l4_factory_create(l4_cap_idx_t factory, long proto, l4_cap_idx_t target) noexcept {
  return l4_factory_create_u(factory, proto, target, l4_utcb());
}
inline l4_msgtag_t l4_factory_create_gate_u(l4_cap_idx_t factory, l4_cap_idx_t target, l4_cap_idx_t thread,
                                            l4_umword_t label, l4_utcb_t *u) noexcept {
  l4_detail::set_rcv_cap(u, target);
  u->mrs.mr[0] = 0;
  u->mrs.mr[1] = label;
  unsigned items = 0;
  if (l4_is_valid_cap(thread)) {
    l4_detail::put_obj_item(u, 2, thread);
    items = 1;
  }
  l4_msgtag_t t = l4_ipc_call(factory, u, l4_msgtag(L4_PROTO_FACTORY, 2, items, 0), L4_IPC_NEVER);
  u->brs.br[0] = 0;
  return t;
}
inline l4_msgtag_t l4_factory_create_gate(l4_cap_idx_t factory, l4_cap_idx_t target, l4_cap_idx_t thread,
                                          l4_umword_t label) noexcept {
  return l4_factory_create_gate_u(factory, target, thread, label, l4_utcb());
}
inline l4_msgtag_t l4_factory_create_semaphore(l4_cap_idx_t factory, l4_cap_idx_t target) noexcept {
  return l4_factory_create(factory, L4_PROTO_SEMAPHORE, target);
}
inline l4_msgtag_t l4_factory_create_irq(l4_cap_idx_t factory, l4_cap_idx_t target) noexcept {
  return l4_factory_create(factory, L4_PROTO_IRQ_SENDER, target);
}
inline l4_msgtag_t l4_factory_create_task(l4_cap_idx_t factory, l4_cap_idx_t target) noexcept {
  return l4_factory_create(factory, L4_PROTO_TASK, target);
}
inline l4_msgtag_t l4_factory_create_thread(l4_cap_idx_t factory, l4_cap_idx_t target) noexcept {
  return l4_factory_create(factory, L4_PROTO_THREAD, target);
}

// ---- kernel object ---------------------------------------------------------
inline l4_msgtag_t l4_ipc_gate_bind_thread_u(l4_cap_idx_t gate, l4_cap_idx_t thread, l4_umword_t label,
                                             l4_utcb_t *u) noexcept {
  u->mrs.mr[0] = L4_KOBJECT_OP_BIND;
  u->mrs.mr[1] = label;
  l4_detail::put_obj_item(u, 2, thread);
  return l4_ipc_call(gate, u, l4_msgtag(L4_PROTO_KOBJECT, 2, 1, 0), L4_IPC_NEVER);
}
inline l4_msgtag_t l4_ipc_gate_bind_thread(l4_cap_idx_t gate, l4_cap_idx_t thread,
                                           l4_umword_t label) noexcept {
  return l4_ipc_gate_bind_thread_u(gate, thread, label, l4_utcb());
}
inline l4_msgtag_t l4_kobject_dec_refcnt(l4_cap_idx_t obj, l4_umword_t diff) noexcept {
  l4_utcb_t *u = l4_utcb();
  u->mrs.mr[0] = L4_KOBJECT_OP_DEC_REFCNT;
  u->mrs.mr[1] = diff;
  return l4_ipc_call(obj, u, l4_msgtag(L4_PROTO_KOBJECT, 2, 0, 0), L4_IPC_NEVER);
}

// ---- task ------------------------------------------------------------------
inline l4_msgtag_t l4_task_map_u(l4_cap_idx_t dst_task, l4_cap_idx_t src_task, l4_fpage_t snd_fpage,
                                 l4_umword_t snd_base, l4_utcb_t *u) noexcept {
  u->mrs.mr[0] = L4_TASK_OP_MAP;
  u->mrs.mr[1] = snd_base;
  u->mrs.mr[2] = snd_fpage.raw;
  u->mrs.mr[3] = src_task;
  return l4_ipc_call(dst_task, u, l4_msgtag(L4_PROTO_TASK, 4, 0, 0), L4_IPC_NEVER);
}
inline l4_msgtag_t l4_task_map(l4_cap_idx_t dst_task, l4_cap_idx_t src_task, l4_fpage_t snd_fpage,
                               l4_umword_t snd_base) noexcept {
  return l4_task_map_u(dst_task, src_task, snd_fpage, snd_base, l4_utcb());
}
inline l4_msgtag_t l4_task_unmap(l4_cap_idx_t task, l4_fpage_t fpage, l4_umword_t map_mask) noexcept {
  l4_utcb_t *u = l4_utcb();
  u->mrs.mr[0] = L4_TASK_OP_UNMAP;
  u->mrs.mr[1] = fpage.raw;
  u->mrs.mr[2] = map_mask;
  return l4_ipc_call(task, u, l4_msgtag(L4_PROTO_TASK, 3, 0, 0), L4_IPC_NEVER);
}
// Label 1 when `cap` names a capability in the calling task, 0 otherwise.
inline l4_msgtag_t l4_task_cap_valid(l4_cap_idx_t task, l4_cap_idx_t cap) noexcept {
  l4_utcb_t *u = l4_utcb();
  u->mrs.mr[0] = L4_TASK_OP_CAP_INFO;
  u->mrs.mr[1] = cap & ~1UL;
  return l4_ipc_call(task, u, l4_msgtag(L4_PROTO_TASK, 2, 0, 0), L4_IPC_NEVER);
}

// ---- scheduler -------------------------------------------------------------
struct l4_sched_cpu_set_t {
  l4_umword_t gran_offset;
  l4_umword_t map;
};
struct l4_sched_param_t {
  l4_sched_cpu_set_t affinity;
  unsigned prio;
  unsigned quantum;
};
inline constexpr l4_sched_cpu_set_t l4_sched_cpu_set(unsigned offset, unsigned granularity,
                                                     l4_umword_t map = 1) {
  return l4_sched_cpu_set_t{(l4_umword_t(granularity) << 24) | offset, map};
}
inline constexpr l4_sched_param_t l4_sched_param(unsigned prio, unsigned quantum = 0) {
  return l4_sched_param_t{l4_sched_cpu_set(0, ~0U & 0xff), prio, quantum};
}
inline l4_msgtag_t l4_scheduler_run_thread(l4_cap_idx_t scheduler, l4_cap_idx_t thread,
                                           const l4_sched_param_t *sp) noexcept {
  l4_utcb_t *u = l4_utcb();
  u->mrs.mr[0] = L4_SCHEDULER_OP_RUN_THREAD;
  u->mrs.mr[1] = sp->affinity.gran_offset;
  u->mrs.mr[2] = sp->affinity.map;
  u->mrs.mr[3] = sp->prio;
  u->mrs.mr[4] = sp->quantum;
  l4_detail::put_obj_item(u, 5, thread);
  return l4_ipc_call(scheduler, u, l4_msgtag(L4_PROTO_SCHEDULER, 5, 1, 0), L4_IPC_NEVER);
}

// ---- IRQ and ICU -----------------------------------------------------------
inline l4_msgtag_t l4_irq_attach_u(l4_cap_idx_t irq, l4_umword_t label, l4_cap_idx_t thread,
                                   l4_utcb_t *u) noexcept {
  u->mrs.mr[0] = L4_IRQ_SENDER_OP_ATTACH;
  u->mrs.mr[1] = label;
  l4_detail::put_obj_item(u, 2, thread);
  return l4_ipc_call(irq, u, l4_msgtag(L4_PROTO_IRQ_SENDER, 2, 1, 0), L4_IPC_NEVER);
}
inline l4_msgtag_t l4_irq_attach(l4_cap_idx_t irq, l4_umword_t label, l4_cap_idx_t thread) noexcept {
  return l4_irq_attach_u(irq, label, thread, l4_utcb());
}
inline l4_msgtag_t l4_irq_detach(l4_cap_idx_t irq) noexcept {
  l4_utcb_t *u = l4_utcb();
  u->mrs.mr[0] = L4_IRQ_SENDER_OP_DETACH;
  return l4_ipc_call(irq, u, l4_msgtag(L4_PROTO_IRQ_SENDER, 1, 0, 0), L4_IPC_NEVER);
}
inline l4_msgtag_t l4_irq_trigger_u(l4_cap_idx_t irq, l4_utcb_t *u) noexcept {
  u->mrs.mr[0] = L4_IRQ_OP_TRIGGER;
  return l4_ipc_send(irq, u, l4_msgtag(L4_PROTO_IRQ, 1, 0, 0), L4_IPC_BOTH_TIMEOUT_0);
}
inline l4_msgtag_t l4_irq_trigger(l4_cap_idx_t irq) noexcept {
  return l4_irq_trigger_u(irq, l4_utcb());
}
inline l4_msgtag_t l4_irq_unmask(l4_cap_idx_t irq) noexcept {
  l4_utcb_t *u = l4_utcb();
  u->mrs.mr[0] = L4_IRQ_OP_UNMASK;
  return l4_ipc_send(irq, u, l4_msgtag(L4_PROTO_IRQ, 1, 0, 0), L4_IPC_BOTH_TIMEOUT_0);
}
// Waits for the IRQ (closed wait on it) with a receive time-out.
inline l4_msgtag_t l4_irq_receive(l4_cap_idx_t irq, l4_timeout_t to) noexcept {
  return l4_ipc_receive(irq, l4_utcb(), to);
}
inline l4_msgtag_t l4_icu_bind_u(l4_cap_idx_t icu, unsigned line, l4_cap_idx_t irq, l4_utcb_t *u) noexcept {
  u->mrs.mr[0] = L4_ICU_OP_BIND;
  u->mrs.mr[1] = line;
  l4_detail::put_obj_item(u, 2, irq);
  return l4_ipc_call(icu, u, l4_msgtag(L4_PROTO_ICU, 2, 1, 0), L4_IPC_NEVER);
}
inline l4_msgtag_t l4_icu_bind(l4_cap_idx_t icu, unsigned line, l4_cap_idx_t irq) noexcept {
  return l4_icu_bind_u(icu, line, irq, l4_utcb());
}
inline l4_msgtag_t l4_icu_unbind(l4_cap_idx_t icu, unsigned line, l4_cap_idx_t irq) noexcept {
  l4_utcb_t *u = l4_utcb();
  u->mrs.mr[0] = L4_ICU_OP_UNBIND;
  u->mrs.mr[1] = line;
  l4_detail::put_obj_item(u, 2, irq);
  return l4_ipc_call(icu, u, l4_msgtag(L4_PROTO_ICU, 2, 1, 0), L4_IPC_NEVER);
}

// ---- semaphore -------------------------------------------------------------
inline l4_msgtag_t l4_semaphore_up(l4_cap_idx_t sem) noexcept {
  return l4_irq_trigger(sem);
}
inline l4_msgtag_t l4_semaphore_down(l4_cap_idx_t sem, l4_timeout_t to) noexcept {
  l4_utcb_t *u = l4_utcb();
  u->mrs.mr[0] = L4_SEMAPHORE_OP_DOWN;
  return l4_ipc_call(sem, u, l4_msgtag(L4_PROTO_SEMAPHORE, 1, 0, 0), to);
}
