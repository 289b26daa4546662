// The user-level thread control block: message registers, buffer registers
// and the error word of the last IPC. One per thread, thread-local, usable
// from a signal handler of that thread.
#pragma once

#include <l4/sys/types.h>

struct l4_msg_regs_t {
  l4_umword_t mr[L4_UTCB_GENERIC_DATA_SIZE];
};

struct l4_buf_regs_t {
  l4_umword_t bdr;                               // unused on the host, kept 0
  l4_umword_t br[L4_UTCB_GENERIC_BUFFERS_SIZE];  // receive items, ended by 0
};

struct l4_thread_regs_t {
  l4_umword_t error;  // IPC error of the last IPC (low five bits)
  l4_umword_t tcr[7];
};

struct l4_utcb_t {
  l4_msg_regs_t mrs;
  l4_buf_regs_t brs;
  l4_thread_regs_t trs;
};

extern "C" l4_utcb_t *l4_utcb() noexcept;

inline l4_msg_regs_t *l4_utcb_mr() noexcept {
  return &l4_utcb()->mrs;
}
inline l4_msg_regs_t *l4_utcb_mr_u(l4_utcb_t *u) noexcept {
  return &u->mrs;
}
inline l4_buf_regs_t *l4_utcb_br() noexcept {
  return &l4_utcb()->brs;
}
inline l4_buf_regs_t *l4_utcb_br_u(l4_utcb_t *u) noexcept {
  return &u->brs;
}
inline l4_thread_regs_t *l4_utcb_tcr() noexcept {
  return &l4_utcb()->trs;
}
inline l4_thread_regs_t *l4_utcb_tcr_u(l4_utcb_t *u) noexcept {
  return &u->trs;
}
