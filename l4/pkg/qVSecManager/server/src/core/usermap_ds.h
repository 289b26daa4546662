// The security manager's user-map dataspace, through which the storage
// server reaches the buffers of the secure store's RPMB requests. Offsets
// are the security manager's virtual addresses; only pages of the I/O
// arena are handed out, so no other memory of the security manager (the
// image key, certificates, images) is ever mapped to another task.
//
//   label other than 0x4000               -39
//   opcode other than 0 (map)             -38
//   no offset word                        -22
//   a page outside the I/O arena          -13
//   write through a capability without W -13
//   otherwise                             0 and the page, read-write when
//                                         flags bit 1 asks for write, else
//                                         read-only
#pragma once

#include <cstdint>

#include <l4/cxx/ipc_server>

namespace secmgr {

class Secmgr_usermap_dataspace : public L4::Server_object_t<L4::Kobject> {
 public:
  int dispatch(unsigned long rights, L4::Ipc::Iostream &ios) override;

 private:
  int op_map(unsigned long rights, std::uint64_t offset, std::uint64_t hot_spot, std::uint64_t flags,
             L4::Ipc::Iostream &ios);
};

// "ta_service": op 0 (or an empty message) answers label 0 and the user-map
// dataspace's gate (rights read, write, special); other ops -38.
class Secmgr_service_handler : public L4::Server_object_t<L4::Kobject> {
 public:
  explicit Secmgr_service_handler(Secmgr_usermap_dataspace &ds) : ds_(ds) {}
  int dispatch(unsigned long rights, L4::Ipc::Iostream &ios) override;

 private:
  Secmgr_usermap_dataspace &ds_;
};

}  // namespace secmgr
