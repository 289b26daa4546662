#include "bench_support/runtime_null_ipc.h"

#include <unistd.h>

#include <host_runtime/adopt.h>
#include <l4/sys/ipc.h>

#include "bench_support/null_ipc.h"

namespace bench {

using namespace std::chrono_literals;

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
