// The driver IPC layer: calls, sends, open waits and the server loop over
// sys_ipc_msg records.
//
// Each function works on the calling thread's own message registers; the
// only shared state is the capability allocator's.
#include <qVio.h>

#include <atomic>
#include <cstring>

#include <l4/re/c/util/cap_alloc.h>
#include <l4/sys/ipc.h>
#include <l4/util/util.h>

#include "ipc_loop.h"
#include "msg_image.h"
#include "print.h"

namespace {

constexpr int32_t kTimeoutNone = -1;
constexpr int32_t kTimeout2s = 2000;  // milliseconds
constexpr unsigned kTwoSecondsUs = 2000000;
constexpr unsigned kObjRightsAll = 0xf;  // with the object type: the flexpage's low byte 0x3f

// Receive windows for `n` fresh slots (stored in caps[0, n)), none for 0;
// false when the allocator has too few (none is kept then).
bool take_receive_slots(l4_utcb_t *u, sys_ipc_msg *msg, unsigned n) {
  u->brs.bdr = 0;
  for (unsigned i = 0; i < n; ++i) {
    const l4_cap_idx_t slot = l4re_util_cap_alloc();
    if (l4_is_invalid_cap(slot)) {
      for (unsigned j = 0; j < i; ++j)
        l4re_util_cap_free(msg->caps[j]);
      u->brs.br[0] = 0;
      return false;
    }
    msg->caps[i] = slot;
    u->brs.br[i] = (slot & L4_CAP_MASK) | L4_RCV_ITEM_SINGLE_CAP;
  }
  u->brs.br[n] = 0;
  return true;
}

// Releases the receive slots, whatever landed in them, and keeps the reply
// in the message registers as it came.
void release_receive_slots(l4_utcb_t *u, const sys_ipc_msg *msg, unsigned n, l4_msgtag_t reply) {
  u->brs.br[0] = 0;
  if (n == 0) return;
  const unsigned words = reply.has_error() ? 0 : reply.words() + 2 * reply.items();
  l4_umword_t saved[L4_UTCB_GENERIC_DATA_SIZE];
  const unsigned keep = words < L4_UTCB_GENERIC_DATA_SIZE ? words : L4_UTCB_GENERIC_DATA_SIZE;
  std::memcpy(saved, u->mrs.mr, keep * sizeof(l4_umword_t));
  for (unsigned i = 0; i < n; ++i)
    l4re_util_cap_free_um(msg->caps[i]);
  std::memcpy(u->mrs.mr, saved, keep * sizeof(l4_umword_t));
}

}  // namespace

namespace qvsys {

void ipc_wait_loop(qv_sys_ipc_handler handler, const std::atomic<bool> *stop) {
  static_assert(sizeof(sys_ipc_msg) <= 256);
  sys_ipc_msg record{};  // the loop's own, for its whole life
  l4_utcb_t *u = l4_utcb();
  u->brs.bdr = 0;
  u->brs.br[0] = 0;
  l4_umword_t label = 0;
  l4_msgtag_t t = l4_ipc_wait(u, &label, L4_IPC_NEVER);
  for (;;) {
    if (stop != nullptr && stop->load(std::memory_order_acquire)) return;
    if (t.has_error()) {
      const l4_umword_t code = l4_ipc_error(t, u);
      if (code != 0) {
        std::printf("reply loop: error: %lx\n", static_cast<unsigned long>(code));
        t = l4_ipc_wait(u, &label, L4_IPC_NEVER);
        continue;
      }
    }
    record.data_len = 0;
    record.cap_len = 0;
    const int r = handler(label >> 2, &record);
    if (r != 0) {
      std::printf("Ipc event error[%d] \n", r);
      t = l4_ipc_wait(u, &label, L4_IPC_NEVER);
      continue;
    }
    if (record.cap_len > MAX_CAP_LEN) {
      QVSYS_PRINT(" [warning]cap len [%d] >  MAX_CAP_LEN \n", int(record.cap_len));
      record.cap_len = MAX_CAP_LEN;
    }
    if (record.data_len > MAX_DATA_LEN) {
      QVSYS_PRINT("  [warning] data len [%d] >  MAX_DATA_LEN \n", int(record.data_len));
      record.data_len = MAX_DATA_LEN;
    }
    const unsigned words = write_image(u->mrs.mr, record.data_len, record.cap_len, record.data);
    for (unsigned i = 0; i < record.cap_len; ++i) {
      u->mrs.mr[words + 2 * i] = L4_ITEM_MAP | L4_FPAGE_C_OBJ_RIGHTS;  // 0xe8
      u->mrs.mr[words + 2 * i + 1] = l4_obj_fpage(record.caps[i], 0, kObjRightsAll).raw;
    }
    t = l4_ipc_reply_and_wait(u, l4_msgtag(0, words, record.cap_len, 0), &label, L4_IPC_NEVER);
  }
}

}  // namespace qvsys

extern "C" {

int32_t qv_sys_ipc_call(l4_cap_idx_t gate, sys_ipc_msg *msg, int32_t timeout) {
  if (msg == nullptr || msg->data_len > MAX_DATA_LEN || msg->cap_len > MAX_CAP_LEN) {
    std::printf("Bad argument ");
    return QV_SYS_EBADARG;
  }
  if (qv_sys_cap_verify(gate) != QV_SYS_OK) {
    std::printf("Invalid target capability");
    return QV_SYS_EINVALCAP;
  }
  if (timeout != kTimeout2s && timeout != kTimeoutNone) {
    std::printf("Bad argument ");
    return QV_SYS_EBADARG;
  }
  l4_utcb_t *u = l4_utcb();
  const unsigned slots = msg->cap_len;
  if (!take_receive_slots(u, msg, slots)) return QV_SYS_ENOMEM;
  const unsigned words = qvsys::write_image(u->mrs.mr, msg->data_len, msg->cap_len, msg->data);
  const uint16_t to16 = l4util_micros2l4to(kTwoSecondsUs).t;
  const l4_timeout_t to = timeout == kTimeoutNone ? L4_IPC_NEVER : l4_timeout(to16, to16);
  const l4_msgtag_t t = l4_ipc_call(gate, u, l4_msgtag(0, words, 0, 0), to);
  const l4_umword_t code = l4_ipc_error(t, u);
  release_receive_slots(u, msg, slots, t);
  if (code != 0) {
    if (timeout == kTimeoutNone) {
      QVSYS_PRINT("--sent message fail.[system code] = %d\n", int(code));
      return QV_SYS_EIPC;
    }
    QVSYS_PRINT("--sent message is error :error = %d\n", int(code));
    if (code == L4_IPC_RETIMEOUT) {
      QVSYS_PRINT("Sent message timeout [system code %d] \n", int(code));
      return QV_SYS_ETIMEDOUT;
    }
    return QV_SYS_EIPC;
  }
  if (slots > 0) QVSYS_PRINT(" [Warnings]cap len is Not Equal with sent cap len\n");
  msg->data_len = 0;
  msg->cap_len = 0;
  return QV_SYS_OK;
}

int32_t qv_sys_ipc_send(l4_cap_idx_t gate, sys_ipc_msg *msg, uint32_t timeout) {
  if (qv_sys_cap_verify(gate) != QV_SYS_OK) {
    std::printf("Invalid target capability");
    return QV_SYS_EINVALCAP;
  }
  if (msg == nullptr || msg->data_len > MAX_DATA_LEN) {
    std::printf("Invalid arguement");
    return QV_SYS_EBADARG;
  }
  l4_utcb_t *u = l4_utcb();
  const unsigned words = qvsys::write_image(u->mrs.mr, msg->data_len, msg->cap_len, msg->data);
  const l4_msgtag_t t = l4_ipc_send(gate, u, l4_msgtag(0, words, 0, 0), l4_timeout_t{timeout});
  if (const l4_umword_t code = l4_ipc_error(t, u); code != 0) {
    QVSYS_PRINT(" ipc sent fail [system code %d]\n", int(code));
    return QV_SYS_EIPC;
  }
  return QV_SYS_OK;
}

int32_t qv_sys_ipc_wait(uint32_t timeout, sys_ipc_msg *msg, uint64_t *label) {
  if (msg == nullptr || label == nullptr) return QV_SYS_EBADARG;
  l4_utcb_t *u = l4_utcb();
  l4_umword_t got = 0;
  const l4_msgtag_t t = l4_ipc_wait(u, &got, l4_timeout_t{timeout});
  if (const l4_umword_t code = l4_ipc_error(t, u); code != 0) {
    QVSYS_PRINT(" ipc wait fail [system code %d]\n", int(code));
    return QV_SYS_EIPC;
  }
  msg->data_len = 0;
  *label = got >> 2;
  return QV_SYS_OK;
}

void qv_sys_ipc_wait_loop(qv_sys_ipc_handler handler) {
  qvsys::ipc_wait_loop(handler, nullptr);
  __builtin_unreachable();
}

}  // extern "C"
