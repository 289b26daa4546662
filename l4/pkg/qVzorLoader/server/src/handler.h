// The loader's client gate "tee_server_s" and its pool of request
// handlers.
//
//   opcode 2 register_shm_pool  maps the normal world's pool once
//   opcode 3 get_cap            the gate of a handler that is not busy
// A handler's own gate takes opcode 0 with the physical address of an
// OP-TEE message (client_request.h).
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include <l4/cxx/ipc_server>
#include <l4/sys/capability>

#include "zor_server.h"

namespace ZorLoader {

class Zor_handler : public L4::Server_object_t<L4::Kobject, L4::Server_object> {
 public:
  int dispatch(unsigned long rights, L4::Ipc::Iostream &ios) override;

  ZorLoader::Server server;           // the handler's own thread and registry
  std::atomic<std::int32_t> busy{0};  // 1 while it handles a request
};

class Zor_service_manager {
 public:
  static constexpr unsigned kHandlers = 4;

  // Makes the four handlers, each on a thread of its own. Throws
  // L4::Out_of_memory when a handler cannot be registered and the
  // platform error when a thread cannot be created.
  void start();
  [[nodiscard]] const std::vector<Zor_handler *> &handlers() const { return handlers_; }

 private:
  std::vector<Zor_handler *> handlers_;  // never changed after start
};

extern Zor_service_manager service_manager;

class Zor_loader_server : public L4::Server_object_t<L4::Kobject, L4::Server_object> {
 public:
  int dispatch(unsigned long rights, L4::Ipc::Iostream &ios) override;
};

// The gate of the first handler that is not busy; after 1000 passes of
// 5 ms without one, the invalid capability.
[[nodiscard]] L4::Cap<void> get_cap();

// Maps and publishes the pool (see handler.cc for the log lines).
void register_shm_pool(std::uint64_t pa, std::uint32_t size);

}  // namespace ZorLoader
