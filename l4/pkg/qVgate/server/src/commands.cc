#include "commands.h"

#include "handshake.h"
#include "server.h"
#include "service.h"

namespace qvgate {

void register_handlers(Nq_dispatcher &d) {
  d.add_async(NQ_NOTIFY_SERVICE, 1, notify_service);
  d.add_async(NQ_SET_VFS_BUFFER, 1,
              [](const Nq_entry &e) { set_vfs_buffer(server_thread(Service::vfs), e); });
  d.add_async(NQ_CORE_TEE_START, 1, release_start_gate);
  d.add_async(NQ_CLIENT_API, 1, handle_clientapi_request);
  d.add_async(NQ_SIGNAL_SERVICE, 1, signal_service);
  d.add_async(NQ_CONFIG, 1, [](const Nq_entry &e) { handle_config_request(&e); });
  d.add_sync(NQ_AGENT, 0, [](const Nq_entry &e) {
    wake_waiting_server(server_thread(Service::vfs), server_thread(Service::reetime), e);
  });
}

}  // namespace qvgate
