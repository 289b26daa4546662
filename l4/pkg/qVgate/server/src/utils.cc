/*
 * Wires an interrupt to a handler, starts the thread that polls the monitor through do_smc_call,
 * and sets thread priorities. register_irq works in steps, slot, kernel object, ICU binding, then
 * handler thread, and returns null at the first step that fails.
 */
#include "utils.h"

#include <l4/sys/thread.h>
#include <l4/util/util.h>
#include <l4/re/env>
#include <l4/re/util/cap_alloc>
#include <l4/sys/factory>
#include <l4/sys/icu>
#include <l4/sys/scheduler>

#include "log.h"
#include "t_smc_call.h"

namespace qvgate {

l4irq_t *register_irq(int num, void (*handler)(void *), void *data, unsigned flags) {
  L4::Cap<L4::Icu> icu = L4Re::Env::env()->get_cap<L4::Icu>("icu");
  if (!icu.is_valid()) {
    QVGATE_ERR("utils", "could not find ICU capability.\n\n");
    return nullptr;
  }
  // The slot and the object stay with the interrupt for the program's lifetime.
  L4::Cap<L4::Irq> irq = L4Re::Util::cap_alloc.alloc<L4::Irq>();
  if (!irq.is_valid()) {
    QVGATE_ERR("utils", "Could not get capability slot!\n\n");
    return nullptr;
  }
  long err = l4_error(L4Re::Env::env()->factory()->create(irq));
  if (err != 0) {
    QVGATE_ERR("utils", "Could not create IRQ kernel object, return %ld.\n\n", err);
    return nullptr;
  }
  // The handler is attached only after this, so that its thread waits on an object already tied to
  // the line.
  if (l4_error(icu->bind(unsigned(num), irq)) != 0) {
    QVGATE_ERR("utils", "Binding IRQ%d to the ICU\n\n", num);
    return nullptr;
  }
  l4irq_t *h = l4irq_request_cap(irq.cap(), handler, data, 255, flags);
  if (!h) {
    QVGATE_ERR("utils", "Failed! l4irq_request_cap return = NULL\n");
    return nullptr;
  }
  return h;
}

namespace {

void *smc_poll_thread(void *arg) {
  auto period_ms = unsigned(reinterpret_cast<uintptr_t>(arg));
  for (;;) {
    // Sleeping first puts the first poll one period after the start.
    l4_sleep(period_ms);
    (void)do_smc_call(SMC_POLL);  // a failure is logged there
  }
}

}  // namespace

bool start_smc_poll_thread(unsigned period_ms, pthread_t *thread) {
  // The period travels in the pointer value itself, so the thread depends on no storage of the
  // caller.
  return pthread_create(thread, nullptr, smc_poll_thread, reinterpret_cast<void *>(uintptr_t(period_ms))) ==
         0;
}

void set_thread_priority(pthread_t thread, unsigned prio) {
  l4_sched_param_t sp{};
  sp.affinity.gran_offset = 0xff000000;
  sp.affinity.map = 1;
  sp.prio = prio;
  sp.quantum = 0;
  // The scheduler takes kernel thread capabilities, so the pthread handle is translated; the
  // thread must still exist.
  L4::Cap<L4::Thread> t(pthread_l4_cap(thread));
  (void)L4Re::Env::env()->scheduler()->run_thread(t, sp);
}

}  // namespace qvgate
