// Memory on the host: how memory items move RAM pages, and the
// host-specific kernel operations around them.
//
// Physical RAM is one memfd. The kernel knows, for every task, which of its
// pages are RAM and with which rights: the pages it delivered there (memory
// items, sigma0) and the pages the task moved into RAM. A memory send item
// is accepted only for such pages; it lands nothing otherwise. The receiver
// maps the same RAM pages (the kernel's reply carries the mappings, which
// the runtime applies before the IPC returns); rights are at most the
// sender's, the item's and the receive window's.
//
// Placement (memory items and sigma0): the send base (control word bits
// 12..) is the address the first byte of the send flexpage should have in
// the receiver, taken modulo the larger of send flexpage and receive window:
//   - a send flexpage no larger than the window lands at window base +
//     (send base mod window size), rounded down to the flexpage's size;
//   - a larger send flexpage is cut: the window receives the part at offset
//     (window base - send base) mod flexpage size.
// The received item's second word is the flexpage that landed, in the
// receiver's addresses. Grant takes the pages away from the sender. The
// control word's cache bits and the non-secure bit become attributes of
// the receiver's mapping; the non-secure bit on a secure page lands nothing.
//
// A task's private page (stack, heap, static data) is not RAM. Before it can
// be sent in a memory item it moves into RAM in place: the kernel copies it
// into a fresh RAM page and the task maps that page over the same address
// with the same protection (L4HOST_TASK_OP_RAM_BACK; the runtime does it for
// memory items it sends). From then on sender and receiver share the live
// page. The thread that asks must not be running on the page it moves (its
// own stack frames would be taken from the copy).
//
// Revocation (unmap, grant, a task's end, a dataspace's end) reaches a task
// with the next kernel reply to any of its threads.
#pragma once

#include <l4/sys/kernel_objects.h>

enum : l4_umword_t {
  // Task operation (label -11) on the caller's own task: mr[1] = page
  // address, mr[2] = number of pages (1..L4HOST_RAM_BACK_MAX). Moves each
  // page that is not RAM yet into RAM in place. Reply label: the number of
  // pages moved, or -L4_EINVAL (bad range, another task), -L4_EFAULT (a
  // page that is not mapped readable), -L4_ENOMEM (no RAM).
  L4HOST_TASK_OP_RAM_BACK = 0x90,
  L4HOST_RAM_BACK_MAX = 512,

  // Task operation (label -11): mr[1] = physical address, mr[2] = size in
  // bytes. Reply label 0 and mr[0] = the kind of memory when every byte of
  // the range is modelled memory of one kind (L4HOST_PHYS_*); -L4_ERANGE
  // for a range of size 0, one that wraps, or one with a byte that is not
  // modelled or of another kind. This is what the platform's physical map
  // says (the address-space controller's view), for a secure task that must
  // tell the normal world's RAM from secure RAM and device memory.
  L4HOST_TASK_OP_PHYS_KIND = 0x91,
  L4HOST_PHYS_NONSECURE = 0,  // the normal world's RAM
  L4HOST_PHYS_SECURE = 1,     // secure RAM
  L4HOST_PHYS_IO = 2,         // device memory

  // Kernel-object operation (label -10) on an IPC gate: reply label 0 and
  // mr[0] = the label the gate is bound with, when it is bound to a thread
  // of the caller's own task (so a server recognises its own objects in
  // capabilities it receives); -L4_EPERM otherwise, -L4_EINVAL for an
  // object that is no gate.
  L4HOST_KOBJECT_OP_LOCAL_LABEL = 0x90,
};

inline long l4host_ram_back_u(l4_addr_t page, unsigned long pages, l4_utcb_t *u) noexcept {
  u->mrs.mr[0] = L4HOST_TASK_OP_RAM_BACK;
  u->mrs.mr[1] = page;
  u->mrs.mr[2] = pages;
  return l4_error_u(l4_ipc_call(L4_BASE_TASK_CAP, u, l4_msgtag(L4_PROTO_TASK, 3, 0, 0), L4_IPC_NEVER), u);
}

inline long l4host_local_label_u(l4_cap_idx_t gate, l4_umword_t *label, l4_utcb_t *u) noexcept {
  u->mrs.mr[0] = L4HOST_KOBJECT_OP_LOCAL_LABEL;
  long r = l4_error_u(l4_ipc_call(gate, u, l4_msgtag(L4_PROTO_KOBJECT, 1, 0, 0), L4_IPC_NEVER), u);
  if (r >= 0 && label) *label = u->mrs.mr[0];
  return r;
}

// The kind of [phys, phys + size) (L4HOST_PHYS_*): 0 and *kind, or
// -L4_ERANGE (see L4HOST_TASK_OP_PHYS_KIND).
inline long l4host_phys_kind_u(l4_addr_t phys, l4_umword_t size, l4_umword_t *kind, l4_utcb_t *u) noexcept {
  u->mrs.mr[0] = L4HOST_TASK_OP_PHYS_KIND;
  u->mrs.mr[1] = phys;
  u->mrs.mr[2] = size;
  long r = l4_error_u(l4_ipc_call(L4_BASE_TASK_CAP, u, l4_msgtag(L4_PROTO_TASK, 3, 0, 0), L4_IPC_NEVER), u);
  if (r >= 0 && kind) *kind = u->mrs.mr[0];
  return r;
}

// Virtual to physical (task operation 16) of the calling task.
inline long l4host_virt_to_phys_u(l4_addr_t vaddr, l4_addr_t *phys, l4_utcb_t *u) noexcept {
  u->mrs.mr[0] = L4_TASK_OP_VIRT_TO_PHYS;
  u->mrs.mr[1] = vaddr;
  long r = l4_error_u(l4_ipc_call(L4_BASE_TASK_CAP, u, l4_msgtag(L4_PROTO_TASK, 2, 0, 0), L4_IPC_NEVER), u);
  if (phys) *phys = r >= 0 ? u->mrs.mr[1] : 0;
  return r;
}
