// Busy waits on the kernel's timer counter, and time-out words.
#include <qVio.h>

#include <l4/sys/ipc.h>
#include <l4/sys/kernel_objects.h>
#include <l4/util/util.h>

#include "busy_wait.h"

namespace {

struct Timer {
  uint64_t counter = 0;
  uint64_t frequency = 0;  // Hz
};

// Task operation 13 on the own task: reply word 1 the counter, word 2 its
// frequency.
bool read_timer(Timer *t) {
  l4_utcb_t *u = l4_utcb();
  u->mrs.mr[0] = L4_TASK_OP_TIMER_COUNTER;
  const l4_msgtag_t tag = l4_ipc_call(L4_BASE_TASK_CAP, u, l4_msgtag(L4_PROTO_TASK, 1, 0, 0), L4_IPC_NEVER);
  if (tag.has_error() || tag.label() != 0 || tag.words() < 3) return false;
  t->counter = u->mrs.mr[1];
  t->frequency = u->mrs.mr[2];
  return true;
}

// Spins until the counter has advanced by `amount` units of 1/per_second s,
// the tick count computed once from the first reading's frequency.
void spin(uint64_t amount, uint64_t per_second) {
  if (amount == 0) return;
  Timer start;
  if (!read_timer(&start) || start.frequency == 0) return;
  const uint64_t ticks = qvsys::wait_ticks(amount, start.frequency, per_second);
  for (Timer now; read_timer(&now);)
    if (now.counter - start.counter >= ticks) return;
}

}  // namespace

extern "C" {

void qv_sys_msleep(uint32_t ms) {
  spin(ms, 1000);
}

void qv_sys_usleep(uint32_t us) {
  spin(us, 1000000);
}

uint32_t qv_util_micros2l4to(uint32_t ms) {
  const uint64_t us = uint64_t{ms} * 1000;
  // Beyond what the conversion takes: the longest time-out there is.
  const uint16_t to =
      us > UINT32_MAX ? l4_timeout_rel_us(~uint64_t{0}) : l4util_micros2l4to(static_cast<unsigned>(us)).t;
  return uint32_t{to} << 16 | to;
}

}  // extern "C"
