// IPC system calls.
//
// Every call takes the thread's UTCB: untyped words in mr[0..words), then
// `items` send items of two words each; the reply lands in the same
// registers. A failed IPC returns a tag with L4_MSGTAG_ERROR set and the
// code in the error word (l4_ipc_error).
//
// Receive operations write the received label (an IPC gate's label with the
// sender's W and S rights ORed into its two low bits; 0 for direct IPC to a
// thread or for a kernel object's answer) to *label when label is not null.
#pragma once

#include <l4/sys/utcb.h>

extern "C" {

// Send to dest and wait for the answer from that same partner.
l4_msgtag_t l4_ipc_call(l4_cap_idx_t dest, l4_utcb_t *utcb, l4_msgtag_t tag, l4_timeout_t timeout) noexcept;
// Send only (rendezvous: blocks until the receiver takes the message).
l4_msgtag_t l4_ipc_send(l4_cap_idx_t dest, l4_utcb_t *utcb, l4_msgtag_t tag, l4_timeout_t timeout) noexcept;
// Open wait: receive from any sender (gates bound to this thread, direct
// IPC to this thread, IRQs attached to this thread).
l4_msgtag_t l4_ipc_wait(l4_utcb_t *utcb, l4_umword_t *label, l4_timeout_t timeout) noexcept;
// Closed wait: receive only from the object `src` (a thread or an IRQ or
// semaphore bound to this thread).
l4_msgtag_t l4_ipc_receive(l4_cap_idx_t src, l4_utcb_t *utcb, l4_timeout_t timeout) noexcept;
// Reply to the last caller (send time-out from `timeout`), then open wait.
l4_msgtag_t l4_ipc_reply_and_wait(l4_utcb_t *utcb, l4_msgtag_t tag, l4_umword_t *label,
                                  l4_timeout_t timeout) noexcept;
// Reply to the last caller only.
l4_msgtag_t l4_ipc_reply(l4_utcb_t *utcb, l4_msgtag_t tag, l4_timeout_t timeout) noexcept;
// Sleep: a receive from nobody with the given time-out.
l4_msgtag_t l4_ipc_sleep(l4_timeout_t timeout) noexcept;

}  // extern "C"

// IPC error code of the last IPC of this thread (0 when the tag has none).
inline l4_umword_t l4_ipc_error(l4_msgtag_t tag, l4_utcb_t *utcb) noexcept {
  if (!tag.has_error()) return 0;
  return utcb->trs.error & L4_IPC_ERROR_MASK;
}
inline long l4_ipc_error_code(l4_utcb_t *utcb) noexcept {
  return long(utcb->trs.error & L4_IPC_ERROR_MASK);
}
// Result of an IPC the way the system reports it: -(2000 + code) for a failed
// IPC, else the reply label.
inline long l4_error(l4_msgtag_t tag) noexcept {
  if (tag.has_error()) return -(L4_EIPC_LO + l4_ipc_error_code(l4_utcb()));
  return tag.label();
}
inline long l4_error_u(l4_msgtag_t tag, l4_utcb_t *utcb) noexcept {
  if (tag.has_error()) return -(L4_EIPC_LO + l4_ipc_error_code(utcb));
  return tag.label();
}
