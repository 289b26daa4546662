#include "bench_support/null_ipc.h"

#include <unistd.h>

#include <host_runtime/adopt.h>
#include <l4/sys/ipc.h>

namespace bench {

using namespace std::chrono_literals;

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

void runtime_null_ipc(benchmark::State &st, host::Machine &m, const std::string &null_server,
                      const std::string &name) {
  Null_ipc_rig rig(m, null_server, {}, "bench");
  if (!rig.ok() || host_runtime_adopt_thread(rig.client().fd, rig.client().cap) != 0) {
    st.SkipWithError("machine set-up failed");
    return;
  }
  const l4_cap_idx_t g = Null_ipc_rig::kGate;
  l4_utcb_t *u = l4_utcb();
  const l4_timeout_t bounded = l4_timeout(l4_timeout_rel_us(5'000'000), l4_timeout_rel_us(5'000'000));
  // The server binds its gate after it starts; the first call waits for that.
  if (l4_ipc_call(g, u, l4_msgtag(0, 0, 0, 0), bounded).has_error())
    st.SkipWithError("first call failed");
  else
    timed_loop(st, name, [&] { return !l4_ipc_call(g, u, l4_msgtag(0, 0, 0, 0), bounded).has_error(); });
  (void)l4_ipc_send(g, u, l4_msgtag(1, 0, 0, 0), l4_timeout(l4_timeout_rel_us(1'000'000), 0));
  (void)m.wait_exit(rig.server(), 5s);
  const int fd = host_runtime_release_thread();
  if (fd >= 0) ::close(fd);
}

}  // namespace bench
