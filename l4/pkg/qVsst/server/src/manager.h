// Client registration: the server object behind "sst_register" (protocol
// sst_manager, 69) on the main thread, and the two client maps.
//
// Whoever holds "sst_register" may register and unregister any uuid; the
// start-up gives it only to the loader and the security manager.
#pragma once

#include <cstring>
#include <map>
#include <memory>

#include <sst_protocol.h>
#include <tee_uuid.h>
#include <l4/cxx/ipc_stream>
#include <l4/sys/cxx/ipc_epiface>

#include "client.h"

namespace sst {

struct Uuid_less {
  bool operator()(const TEE_UUID &a, const TEE_UUID &b) const noexcept {
    return std::memcmp(&a, &b, sizeof a) < 0;
  }
};
using Client_map = std::map<TEE_UUID, std::unique_ptr<sst_storage_client>, Uuid_less>;

// Clients of kind 0 and of kind 1; touched only on the main thread.
extern Client_map rpmb_client_map;
extern Client_map file_client_map;

struct sst_manager_iface : L4::Kobject_t<sst_manager_iface, L4::Kobject, kProtoSstManager> {
  static constexpr char const *Type_name = "sst_manager";
};

class sst_storage_manager : public L4::Epiface_t<sst_storage_manager, sst_manager_iface> {
 public:
  long op_dispatch(l4_umword_t rights, L4::Ipc::Iostream &ios);
  // One capability arrives with a registration: the TA's "ta_service".
  L4::Type_info::Demand get_buffer_demand() const override { return L4::Type_info::Demand(1); }

 private:
  long op_register(L4::Ipc::Iostream &ios);
  long op_unregister(L4::Ipc::Iostream &ios);
};

// Makes and binds the client of (uuid, kind); on success *gate is its new
// gate and the client owns `service`. 0, -13, -17, -1.
[[nodiscard]] long register_client(Client_map &map, const TEE_UUID &uuid, std::uint32_t kind,
                                   std::uint64_t size, L4::Cap<void> service, L4::Cap<void> *gate);

// Deletes the client's gate (every holder's capability dies) and the client.
void unregister_client(Client_map &map, const TEE_UUID &uuid);

}  // namespace sst
