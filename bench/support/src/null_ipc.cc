#include "bench_support/null_ipc.h"

namespace bench {

Null_ipc_rig::Null_ipc_rig(host::Machine &m, const std::string &program, std::vector<std::string> args,
                           const std::string &gate_name)
    : m_(m), gate_(m.create_gate()) {
  host::Task_spec server;
  server.program = program;
  server.args = std::move(args);
  server.caps = {host::Named_obj{gate_name, gate_, L4_CAP_FPAGE_RWS, L4_FPAGE_C_OBJ_RIGHTS}};
  server_ = m.create_task(server);
  host::Task_spec client;
  client.tag = "bench_client";
  client.caps = {host::Named_obj{gate_name, gate_, L4_CAP_FPAGE_RW}};
  client_ = m.create_local_task(client);
  if (!server_.valid() || !client_.valid() || !m.start(server_)) return;
  conn_ = m.attach_current_thread(client_);
}

Null_ipc_rig::~Null_ipc_rig() {
  if (server_.valid()) m_.kill(server_);
  if (client_.valid()) m_.kill(client_);
  m_.release(gate_);
}

}  // namespace bench
