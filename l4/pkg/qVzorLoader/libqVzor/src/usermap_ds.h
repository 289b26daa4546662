// Usermap_dataspace: the TA's whole address space as a dataspace whose
// offsets are the TA's virtual addresses. A server that works on the TA's
// behalf attaches a window of it; each map request is answered with the
// TA's own page at that address.
//
// Only the map operation of the dataspace protocol is served:
//   label other than 0x4000          -39
//   opcode other than 0 (map)        -38
//   no offset word, page 0, a page the TA has not mapped readable, a page
//   of the service thread's own stack, the kernel info page      -22
//   write (flags bit 1) to a page not mapped writable, or through a
//   capability without the W right                               -13
// A read request only reads its page; a write request reads the first
// byte and writes it back, so the page is present and writable. Both are
// done by the Linux kernel on behalf of the TA (through a pipe), so a bad
// address is refused instead of faulting the TA.
#pragma once

#include <cstdint>

#include <l4/cxx/ipc_server>
#include <l4/sys/capability>

namespace zor {

class Usermap_dataspace : public L4::Server_object_t<L4::Kobject> {
 public:
  Usermap_dataspace() noexcept = default;
  int dispatch(unsigned long rights, L4::Ipc::Iostream &ios) override;

  // Pages of [lo, hi) are refused (the serving thread's stack: its page
  // cannot be moved while the thread runs on it).
  void exclude(l4_addr_t lo, l4_addr_t hi) noexcept {
    excl_lo_ = lo;
    excl_hi_ = hi;
  }

 private:
  l4_addr_t excl_lo_ = 0, excl_hi_ = 0;
};

// How a page of this task can be reached, found without touching it from
// user space: -22 not readable, -13 readable only, 0 readable and (when
// `write`) written back with its own first byte.
[[nodiscard]] int probe_page(l4_addr_t page, bool write) noexcept;

}  // namespace zor
