// Registration and unregistration of storage clients.
#include "manager.h"

#include <l4/sys/kernel_objects.h>
#include <qv_pf_crypto.h>
#include <qv_pf_log.h>
#include <vanu_vfs.h>
#include <l4/re/env>
#include <l4/re/util/cap_alloc>
#include <l4/sys/factory>
#include <l4/sys/ipc_gate>
#include <l4/sys/task>

#include "log.h"
#include "t_smc_call.h"

namespace sst {

Client_map rpmb_client_map;
Client_map file_client_map;

namespace {

// The REE learns the RPMB state once per start, at the first RPMB
// registration that finds the REE file service ready.
bool g_rpmb_property_done = false;

// Learns the RPMB mode and fills rpmb_info with the client's RPMB key.
// -1 when a digest fails; 0 otherwise (also without a mode).
int describe_rpmb(sst_storage_client &c, std::uint64_t size) {
  std::uint64_t w[4] = {};
  if (int r = do_smc_call(kSmcGetRpmbVirtFlag, 0, w); r != 0) {
    SST_ERR_IN("client", "sst_storage_client", "Failed! T_GET_RPMB_VIR_FLAG, return %d\n", r);
    return 0;  // an RPMB client without a description
  }
  bool const virt = w[0] != 0;
  bool const by_preloader = w[1] == 0;
  qv_pf_log_msg(QV_LOG_PROGRESS, "rpmb mode is %s.\n", virt ? "virtual" : "entity");
  rpmb_info &i = c.rpmb;
  i.uuid = c.uuid;
  i.flags = (virt ? RPMB_INFO_VIRTUAL : 0) | (by_preloader ? RPMB_INFO_KEY_BY_PRELOADER : 0);
  i.size = static_cast<std::uint32_t>(size);
  i.start_block = 0;
  i.block_count = (i.size + (kRpmbBlockSize - 1)) / kRpmbBlockSize;
  i.block_size = kRpmbBlockSize;
  i.ready = 0;
  std::uint32_t n = sizeof i.client_rpmb_key;
  if (digest2(QV_PF_CP_MD5, c.client_storage_key, c.client_storage_key_len, kSubkeyLabel, sizeof kSubkeyLabel,
              i.client_rpmb_key, &n) != 0)
    return -1;
  if (!g_rpmb_property_done && vanu_vfs_ready()) {
    qv_pf_log_msg(QV_LOG_PROGRESS,
                  "update rpmb status accroding to rpmb status which is saved in preloader.\n");
    if (virt)
      (void)vanu_vfs_setprop("rpmb", "VIRTUAL");
    else
      (void)vanu_vfs_setprop("rpmb.flag", by_preloader ? "ok" : "no");
    g_rpmb_property_done = true;
  }
  return 0;
}

// A new gate bound to the main thread with the client as label.
long bind_client(sst_storage_client &c, L4::Cap<void> *gate) {
  L4::Cap<L4::Ipc_gate> g = L4Re::Util::cap_alloc.alloc<L4::Ipc_gate>();
  if (!g.is_valid()) {
    SST_ERR_IN("main", "bind_client", "failed to create ipc gate, return %ld\n", long(-L4_ENOMEM));
    return -1;
  }
  L4Re::Env const *e = L4Re::Env::env();
  if (long r = l4_error(e->factory()->create_gate(g, L4::Cap<L4::Thread>::invalid(), 0)); r < 0) {
    SST_ERR_IN("main", "bind_client", "failed to create ipc gate, return %ld\n", r);
    L4Re::Util::cap_alloc.free(g);
    return -1;
  }
  if (long r = l4_error(g->bind_thread(e->main_thread(), c.label())); r < 0) {
    SST_ERR_IN("main", "bind_client", "failed to bind thread, return %ld\n", r);
    (void)e->task()->unmap(g.fpage(L4_CAP_FPAGE_RWSD), L4_FP_ALL_SPACES | L4_FP_DELETE_OBJ);
    L4Re::Util::cap_alloc.free(g);
    return -1;
  }
  *gate = g;
  return 0;
}

}  // namespace

long register_client(Client_map &map, const TEE_UUID &uuid, std::uint32_t kind, std::uint64_t size,
                     L4::Cap<void> service, L4::Cap<void> *gate) {
  if (!device_key_available()) return -L4_EACCESS;
  if (map.count(uuid)) {
    SST_ERR_IN("main", "register_client", "uuid has been registered.\n");
    return -L4_EEXIST;
  }
  auto c = std::make_unique<sst_storage_client>(uuid, kind, service, L4Re::Util::cap_alloc.alloc<void>());
  // Until the registration succeeds the capability stays the receive
  // window's.
  struct Keep_service {
    sst_storage_client &c;
    bool handed = false;
    ~Keep_service() {
      if (!handed) c.ta_service = L4::Cap<void>::invalid();
    }
  } keep{*c};

  std::uint8_t dsk[kKeyBytes];
  get_device_storage_key(dsk, sizeof dsk);
  std::uint32_t n = sizeof c->client_storage_key;
  int const dr = derive_key(dsk, sizeof dsk, &uuid, sizeof uuid, c->client_storage_key, &n);
  wipe(dsk, sizeof dsk);
  if (dr != 0) return -1;
  c->client_storage_key_len = n;

  if (kind == Client_rpmb && static_cast<std::int64_t>(size) > 0 && describe_rpmb(*c, size) != 0) return -1;

  L4::Cap<void> g;
  if (bind_client(*c, &g) != 0) {
    SST_ERR_IN("main", "register_client", "failed to bind storage client object, return %d\n", -1);
    return -1;
  }
  c->set_server(nullptr, g);
  keep.handed = true;
  *gate = g;
  map.emplace(uuid, std::move(c));
  return 0;
}

void unregister_client(Client_map &map, const TEE_UUID &uuid) {
  auto it = map.find(uuid);
  if (it == map.end()) return;
  L4::Cap<void> const g = it->second->obj_cap();
  (void)L4Re::Env::env()->task()->unmap(g.fpage(L4_CAP_FPAGE_RWSD), L4_FP_ALL_SPACES | L4_FP_DELETE_OBJ);
  L4Re::Util::cap_alloc.free(g);
  it->second->set_server(nullptr, L4::Cap<void>::invalid());
  map.erase(it);  // destroys the client
}

namespace {

Client_map *map_of(std::uint64_t kind) {
  if (kind == Client_rpmb) return &rpmb_client_map;
  if (kind == Client_file) return &file_client_map;
  return nullptr;
}

TEE_UUID read_uuid(L4::Ipc::Iostream &ios) {
  TEE_UUID u{};
  (void)ios.get(u);  // byte alignment: offset 4
  return u;
}

}  // namespace

long sst_storage_manager::op_register(L4::Ipc::Iostream &ios) {
  TEE_UUID const uuid = read_uuid(ios);
  std::uint64_t kind = 0, size = 0;
  (void)ios.get(kind);
  (void)ios.get(size);
  if (ios.bytes_received() < kRegisterBytes || ios.items_received() < 1) return -L4_EMSGTOOSHORT;
  L4::Ipc::Snd_fpage item;
  if (!ios.get_item(item) || !item.cap_received()) return -L4_EINVAL;
  L4::Cap<void> const service = server_iface() ? server_iface()->get_rcv_cap(0) : L4::Cap<void>::invalid();
  if (!service.is_valid()) return -L4_EINVAL;
  Client_map *map = map_of(kind);
  if (!map) return -L4_EINVAL;
  // A region is counted in 256-byte blocks of 32 bits: larger sizes
  // describe no region.
  if (kind == Client_rpmb && size > kMaxRpmbSize) return -L4_EINVAL;
  L4::Cap<void> gate;
  if (long r = register_client(*map, uuid, static_cast<std::uint32_t>(kind), size, service, &gate); r < 0)
    return r;
  // The received capability now belongs to the client.
  (void)server_iface()->realloc_rcv_cap(0);
  ios << L4::Ipc::Snd_fpage::obj(gate, L4_CAP_FPAGE_RWSD);
  return 0;
}

long sst_storage_manager::op_unregister(L4::Ipc::Iostream &ios) {
  TEE_UUID const uuid = read_uuid(ios);
  std::uint64_t kind = 0;
  (void)ios.get(kind);
  if (ios.bytes_received() < kUnregisterBytes) return -L4_EMSGTOOSHORT;
  Client_map *map = map_of(kind);
  if (!map) return -L4_EINVAL;
  unregister_client(*map, uuid);
  return 0;
}

long sst_storage_manager::op_dispatch(l4_umword_t, L4::Ipc::Iostream &ios) {
  std::uint32_t op = 0;
  (void)ios.get(op);
  switch (op) {
    case kOpRegister:
      return op_register(ios);
    case kOpUnregister:
      return op_unregister(ios);
    default:
      return -L4_ENOSYS;
  }
}

}  // namespace sst
