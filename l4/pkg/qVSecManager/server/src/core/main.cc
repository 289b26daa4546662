// qVsecManager: the security manager. main picks the root of the system TA
// images from its argument, starts the service thread through which the
// storage server reaches the security manager's I/O buffers, registers the
// security manager as an RPMB client of the storage server (its secure
// store lives in that region), starts the verify server "VSD", reports to
// the REE agent and sleeps.
#include <pthread.h>
#include <time.h>

#include <atomic>
#include <cstdlib>

#include <l4/sys/ipc.h>
#include <qv_sst.h>
#include <secmgr_known_tas.h>
#include <vanu_msg.h>
#include <l4/re/env>
#include <l4/re/util/object_registry>

#include "../manager/ta_type.h"
#include "../server/sec_verify_server.h"
#include "../util/io_arena.h"
#include "../util/sec_log.h"
#include "usermap_ds.h"

#define MAIN_ERR(fn, fmt, ...) SEC_ERR_IN("main", fn, fmt __VA_OPT__(, ) __VA_ARGS__)

namespace {

// The service thread's gate, published for main once it is registered.
std::atomic<l4_cap_idx_t> g_service_gate{L4_INVALID_CAP};
constexpr int kGateWaitMs = 2000;

void *service_thread_loop(void *) {
  L4Re::Util::Registry_server<> server;
  static secmgr::Secmgr_usermap_dataspace *const ds = new secmgr::Secmgr_usermap_dataspace();
  static secmgr::Secmgr_service_handler *const handler = new secmgr::Secmgr_service_handler(*ds);
  const L4::Cap<void> gate = server.registry()->register_obj(handler);
  if (!gate.is_valid()) {
    MAIN_ERR("service_thread_loop", "failed to register TA service handler\n\n");
    return nullptr;
  }
  g_service_gate.store(gate.cap());
  if (!server.registry()->register_obj(ds).is_valid()) {
    MAIN_ERR("service_thread_loop", "failed to register Usermap DS\n\n");
    return nullptr;
  }
  server.loop();
}

void sleep_ms(long ms) {
  timespec t{ms / 1000, (ms % 1000) * 1000000L};
  while (nanosleep(&t, &t) != 0) {
  }
}

}  // namespace

int main(int argc, char **argv) {
  if (argc < 2) {
    MAIN_ERR("main", "Wrong argument count: %d, please check!\n", argc);
    return -1;
  }
  secmgr::set_ta_root_selector(std::atoi(argv[1]));
  (void)secmgr::Io_arena::instance();  // the pages of every I/O buffer

  pthread_t service;
  if (pthread_create(&service, nullptr, service_thread_loop, nullptr) != 0) {
    MAIN_ERR("main", "failed to create ta service\n\n");
    return -1;
  }
  (void)pthread_detach(service);
  // The gate comes within a bounded wait, or the start-up fails.
  int waited = 0;
  while (!l4_is_valid_cap(g_service_gate.load()) && waited < kGateWaitMs) {
    sleep_ms(1);
    ++waited;
  }
  if (!l4_is_valid_cap(g_service_gate.load())) {
    MAIN_ERR("main", "failed to create ta service\n\n");
    return -1;
  }

  const L4::Cap<void> rpmb_slot = L4Re::Env::env()->get_cap<void>("sst_rpmb");
  if (!rpmb_slot.is_valid()) {
    MAIN_ERR("main", "failed to get 'sst_rpmb' capability\n");
    return -1;
  }
  if (sst_register_client(secmgr::kSecmgrUuid, sst::Client_rpmb, secmgr::kSecmgrRpmbSize,
                          L4::Cap<void>(g_service_gate.load()), rpmb_slot) < 0) {
    MAIN_ERR("main", "fail to register RPMB client\n\n");
    return -1;
  }
  (void)secmgr::start_verify_server();
  (void)send_msg_2_reeagent(1, 0);

  // Sleep for good: a receive without a partner and without a time-out.
  for (;;) {
    (void)l4_ipc_sleep(L4_IPC_NEVER);
    sleep_ms(1000);  // should the sleep end, without spinning
  }
}
