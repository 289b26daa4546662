// Start-up of the storage server. Three threads: this one (registration and
// every per-client gate, one request at a time, so the client maps and the
// clients need no lock), "sst_key" and "sst_inf".
#include "server_main.h"

#include <vanu_msg.h>
#include <l4/re/util/br_manager>
#include <l4/re/util/object_registry>

#include "identity.h"
#include "key.h"
#include "manager.h"

namespace sst {

void qvsst_main() {
  (void)initialize();
  (void)sst_key_manager::start();
  (void)sst_inf_manager::start();

  L4Re::Util::Registry_server<L4Re::Util::Br_manager_hooks> server;
  static sst_storage_manager manager;
  (void)server.registry()->register_obj(&manager, "sst_register");

  (void)send_msg_2_reeagent(1, 0);
  server.loop();
}

}  // namespace sst
