/*
 * Answers identity queries over IPC from one shared identity record and starts the sst_inf and
 * sst_key servers. Byte arrays go out as a 16-bit count followed by the bytes. The server objects
 * are function statics, so they outlive the start() call that hands them over.
 */
#include "identity.h"

#include <array>
#include <cstring>

#include "key.h"
#include "thread_server.h"

namespace sst {

namespace {

template <std::size_t N>
void put_array(L4::Ipc::Iostream &ios, const std::uint8_t *bytes) {
  std::array<std::uint8_t, N> a;
  std::memcpy(a.data(), bytes, N);
  ios << std::uint16_t(N);
  ios.put(a);  // byte alignment: right behind the count, at 2
}

}  // namespace

long sst_inf_manager::op_dispatch(l4_umword_t, L4::Ipc::Iostream &ios) {
  std::uint32_t op = 0;
  (void)ios.get(op);
  if (op > kOpTeedev) return -L4_ENOSYS;
  std::uint32_t index = 0;
  if (op == kOpTeedev && !ios.get(index)) return -L4_EMSGTOOSHORT;
  // Comes after the opcode and length checks, so an unknown opcode gives -L4_ENOSYS even before
  // the identity is initialized.
  if (!initialized()) return -L4_EACCESS;
  const Identity &id = identity();
  switch (op) {
    case kOpUniqueId:
      put_array<kUniqueIdBytes>(ios, id.device_unique_id);
      return 0;
    case kOpChipId:
      ios << id.chip_id;
      return 0;
    case kOpRotInfo:
      put_array<kRotInfoBytes>(ios, id.root_of_trust_info);
      return 0;
    default:
      if (index >= kTeedevEntries) return -L4_EINVAL;
      put_array<kTeedevBytes>(ios, id.teedev[index]);
      return 0;
  }
}

int sst_inf_manager::start() {
  static sst_inf_manager m;
  return start_server_thread(&m, "sst_inf", "key");
}

int sst_key_manager::start() {
  static sst_key_manager m;
  return start_server_thread(&m, "sst_key", "key");
}

}  // namespace sst
