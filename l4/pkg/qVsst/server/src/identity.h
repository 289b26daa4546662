// The identity service ("sst_inf", protocol 72) and the key interface
// ("sst_key", protocol 71, which serves no operation), each on a server
// thread of its own. The identity service only reads what `initialize`
// kept before the thread started.
#pragma once

#include <sst_protocol.h>
#include <l4/cxx/ipc_stream>
#include <l4/sys/cxx/ipc_epiface>

namespace sst {

struct sst_inf_iface : L4::Kobject_t<sst_inf_iface, L4::Kobject, kProtoSstInf> {
  static constexpr char const *Type_name = "sst_inf";
};
struct sst_key_iface : L4::Kobject_t<sst_key_iface, L4::Kobject, kProtoSstKey> {
  static constexpr char const *Type_name = "sst_key";
};

class sst_inf_manager : public L4::Epiface_t<sst_inf_manager, sst_inf_iface> {
 public:
  long op_dispatch(l4_umword_t rights, L4::Ipc::Iostream &ios);
  // Makes the object on first use and starts its thread: 0 or -1.
  static int start();
};

class sst_key_manager : public L4::Epiface_t<sst_key_manager, sst_key_iface> {
 public:
  long op_dispatch(l4_umword_t, L4::Ipc::Iostream &) { return -L4_ENOSYS; }
  static int start();
};

}  // namespace sst
