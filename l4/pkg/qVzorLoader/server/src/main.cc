// qVzorLoader: the TA loader and manager.
//
// Start-up: the request-handler pool, the exception server, the
// registries (static), the loader's own auxiliary record, the normal
// world's client context, the client gate "tee_server_s"; then it tells
// the gateway that it is up and serves the client gate for ever.
#include <cstdint>

#include <vanu_msg.h>
#include <zor_log.h>
#include <l4/cxx/exceptions>
#include <l4/re/env>
#include <l4/re/util/object_registry>

#include "global.h"
#include "handler.h"
#include "session.h"

namespace {

constexpr std::uint64_t kAuxL4reAux = 0xf0;

// The auxiliary vector behind the environment: (type, value) pairs of
// 64-bit words up to type 0. The last entry of type 0xf0 wins.
bool find_l4re_aux(int argc, char **argv, l4_umword_t *out) {
  char **p = argv + argc + 1;  // behind the argument pointers and their null
  while (*p != nullptr)        // the environment pointers up to their null
    ++p;
  ++p;
  bool found = false;
  for (auto *aux = reinterpret_cast<const std::uint64_t *>(p); aux[0] != 0; aux += 2) {
    if (aux[0] == kAuxL4reAux) {
      *out = aux[1];
      found = true;
    }
  }
  return found;
}

ZorLoader::Zor_loader_server loader_server;  // lives as long as main runs

}  // namespace

int main(int argc, char **argv) {
  ZorLoader::service_manager.start();
  Global::exception_server.start();

  if (!find_l4re_aux(argc, argv, &Global::l4re_aux))
    throw L4::Runtime_error(-L4_ENOENT, "l4re_aux not found");

  ZorMgmt::normal_world_context = ZorMgmt::Context::create();
  if (ZorMgmt::normal_world_context == nullptr) {
    ZOR_ERR("main", "failed (0x%x) to initialize context\n", 0xFFFF000Cu);
    return -1;
  }

  L4Re::Util::Registry_server<> server(L4::Thread::self(), L4Re::Env::env()->factory());
  if (!server.registry()->register_obj(&loader_server, "tee_server_s").is_valid()) {
    ZOR_ERR("main", "Cannot register zor loader server object\n\n");
    return -1;
  }

  (void)send_msg_2_reeagent(1, 0);
  server.loop();
}
