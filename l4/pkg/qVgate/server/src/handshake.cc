#include "handshake.h"

#include <l4/re/env.h>
#include <l4/sys/ipc.h>
#include <l4/util/util.h>

#include "log.h"

namespace qvgate {

namespace {
constexpr unsigned kFailurePauseMs = 1000;
}

Startup_gates &startup_gates() {
  static Startup_gates *const g = new Startup_gates;  // used by threads that never end
  return *g;
}

int start_core_service(Handshake_port &port, int num) {
  // The lookup comes before the gate, so a missing capability ends the stage at once instead of
  // after a wait for command 66.
  if (!port.find_signal()) {
    QVGATE_ERR("main", "failed to query 'ned_goon_signal' cap\n");
    return -1;
  }
  if (num == kCoreTee) port.wait_core_tee_gate();
  // Unsigned, so that wrapping is defined in a stage that may retry without end; the count just
  // numbers the log lines.
  for (unsigned r = 1;; ++r) {
    int n = int(r);
    long err = port.send_signal();
    if (err != 0) {
      QVGATE_ERR("main", "failed to l4_ipc_send (err=%d)\n", int(err));
      if (num == kCoreServices) return -2;
      port.pause_after_failure(err);
      continue;
    }
    uint64_t value = 0;
    err = port.wait_value(value);
    if (err != 0) {
      QVGATE_ERR("main", "failed to l4_ipc_wait (err=%d)\n", int(err));
      if (num == kCoreServices) return -2;
      port.pause_after_failure(err);
      continue;
    }
    if (num == kCoreServices) {
      // In stage 1 the values 0, 0, 0xAA55 mean three signals and a result of 0, while a value of
      // 5 ends it with -1.
      if (value == 0) {
        QVGATE_DETAIL("successed to start core service(num=%d)\n", n);
        continue;
      }
      if (value == kCoreServicesDone) {
        QVGATE_DETAIL("finished to start core service(num=%d)\n", n);
        return 0;
      }
      QVGATE_DETAIL("failed to start core service(num=%d)\n", n);
      return -1;
    }
    if (value == 0) {
      QVGATE_PROGRESS("successed to start core tee(num=%d)\n", n);
    } else if (value == kCoreTeeDone) {
      QVGATE_DETAIL("finished to start core tee(num=%d)\n", n);
      port.core_tee_finished();
      return 0;
    } else {
      QVGATE_DETAIL("skip to start core tee(num=%d)\n", n);
    }
  }
}

bool Ipc_handshake_port::find_signal() {
  signal_ = l4re_env_get_cap("ned_goon_signal");
  return l4_is_valid_cap(signal_);
}

long Ipc_handshake_port::send_signal() {
  l4_utcb_t *u = l4_utcb();
  return l4_error_u(l4_ipc_send(signal_, u, l4_msgtag(0, 0, 0, 0), L4_IPC_NEVER), u);
}

long Ipc_handshake_port::wait_value(uint64_t &value) {
  l4_utcb_t *u = l4_utcb();
  // Clears the buffer registers so that the wait offers no receive slot for capabilities.
  u->brs.bdr = 0;
  u->brs.br[0] = 0;
  l4_umword_t label = 0;
  l4_msgtag_t t =
      l4_ipc_wait(u, &label, l4_timeout(L4_IPC_TIMEOUT_NEVER_16, l4_timeout_rel_us(kHandshakeWaitUs)));
  if (t.has_error()) return -(L4_EIPC_LO + l4_ipc_error_code(u));
  value = t.words() >= 1 ? u->mrs.mr[0] : 0;  // a missing word reads as 0
  return 0;
}

void Ipc_handshake_port::wait_core_tee_gate() {
  startup_gates().core_tee_gate.acquire();
}

void Ipc_handshake_port::core_tee_finished() {
  Startup_gates &g = startup_gates();
  // Set before the latch opens, so whoever the latch releases already finds reports closed.
  g.reports_closed.store(true, std::memory_order_release);
  g.core_tee_done.open();
}

void Ipc_handshake_port::pause_after_failure(long err) {
  // A receive timeout has already taken 15 seconds; other errors can return at once and need the
  // pause.
  if (err == -(long(L4_EIPC_LO) + long(L4_IPC_RETIMEOUT))) return;  // waited long enough already
  l4_sleep(kFailurePauseMs);
}

void release_start_gate(const Nq_entry &) {
  Startup_gates &g = startup_gates();
  // The gate must open before the wait, or this thread and the main thread would wait for each
  // other.
  g.core_tee_gate.release();
  g.core_tee_done.wait();
}

}  // namespace qvgate
