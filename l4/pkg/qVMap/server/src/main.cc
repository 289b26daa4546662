// qVmap: the physical-memory mapping server. Two threads serve the same
// protocol, one under "qvmap_map" and one under "qvmap_map_ns".
#include <pthread.h>

#include <l4/sys/ipc.h>
#include <qv_pf_log.h>
#include <l4/re/env>
#include <l4/re/util/object_registry>
#include <l4/sys/thread>

#include "log.h"
#include "own_space.h"
#include "sigma0_phys.h"
#include "tz_memory_server.h"

namespace {

void *TZ_memory_thread(void *arg) {
  const auto name = *static_cast<qvmap::Served_name const *>(arg);
  char const *text = qvmap::served_name_text(name);
  // Without "sigma0" the capability is invalid and every map request fails.
  qvmap::Sigma0_ipc_port sigma0(L4Re::Env::env()->get_cap<void>("sigma0").cap());
  qvmap::Task_space space;
  qvmap::TZ_memory_server server(name, sigma0, space);
  L4Re::Util::Registry_server<> loop(L4::Thread::self(), L4Re::Env::env()->factory());
  if (!loop.registry()->register_obj(&server, text).is_valid())
    QVMAP_ERR("Couldn't register TZ_memory service(%s) !!!\n", text);
  loop.loop();
}

}  // namespace

int main() {
  qv_pf_log_msg(QV_LOG_PROGRESS, "qVmap started! \n\n");
  static const qvmap::Served_name names[] = {qvmap::Served_name::map, qvmap::Served_name::map_ns};
  for (auto const &n : names) {
    pthread_t t;
    if (pthread_create(&t, nullptr, TZ_memory_thread, const_cast<qvmap::Served_name *>(&n)) != 0)
      QVMAP_ERR("failed to start the %s thread\n", qvmap::served_name_text(n));
  }
  for (;;)
    l4_ipc_sleep(L4_IPC_NEVER);
}
