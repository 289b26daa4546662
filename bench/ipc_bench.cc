// Null IPC round trip between two tasks, against the floor: a raw round
// trip over the same Linux transport (SOCK_SEQPACKET) between two
// processes, measured in the same run. Prints both and their ratio.
#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>

#include <host_machine/machine.h>
#include <host_runtime/adopt.h>
#include <l4/sys/ipc.h>

#ifndef BENCH_NULL_SERVER
#error "BENCH_NULL_SERVER must name the null server program"
#endif

namespace {

// Mean nanoseconds per round trip, each written by its benchmark and read by main. Zero means
// nothing was measured, and main then prints no ratio. If a benchmark function runs more than
// once, the last run with a completed trip stays.
double g_floor_ns = 0, g_ipc_ns = 0;

// One request and one answer of the size of an IPC packet header plus a word.
constexpr size_t kPacket = 56;

void BM_RawSocketRoundTrip(benchmark::State &state) {
  int sv[2];
  if (socketpair(AF_UNIX, SOCK_SEQPACKET, 0, sv) != 0) {
    state.SkipWithError("socketpair");
    return;
  }
  pid_t child = fork();
  if (child == 0) {
    // The child must drop its copy of the parent's end, or recv would not return 0 once the parent
    // closes its own, and the child would stay blocked.
    close(sv[0]);
    char buf[kPacket];
    for (;;) {
      ssize_t n = recv(sv[1], buf, sizeof buf, 0);
      if (n <= 0) _exit(0);
      if (send(sv[1], buf, size_t(n), 0) != n) _exit(1);
    }
  }
  close(sv[1]);
  char buf[kPacket] = {};
  auto t0 = std::chrono::steady_clock::now();
  int64_t n = 0;
  for (auto _ : state) {
    if (send(sv[0], buf, sizeof buf, 0) != ssize_t(sizeof buf) || recv(sv[0], buf, sizeof buf, 0) <= 0) {
      state.SkipWithError("round trip failed");
      break;
    }
    ++n;
  }
  auto t1 = std::chrono::steady_clock::now();
  // For example, 200000 trips in 1 s give 5000 ns. With n at 0 the first trip failed, and an
  // earlier mean is kept.
  if (n) g_floor_ns = std::chrono::duration<double, std::nano>(t1 - t0).count() / double(n);
  // Closing first ends the child's recv with 0, so it exits and waitpid can reap it; in the other
  // order both processes would wait for each other.
  close(sv[0]);
  waitpid(child, nullptr, 0);
}
BENCHMARK(BM_RawSocketRoundTrip)->MinTime(1.0)->UseRealTime();

void BM_NullIpcRoundTrip(benchmark::State &state) {
  host::Machine_config cfg;
  cfg.echo_log = false;
  host::Machine m(cfg);
  host::Obj_ref gate = m.create_gate();
  host::Task_spec server;
  server.program = BENCH_NULL_SERVER;
  // Binding a thread to the gate needs the extra object rights given here; the client below gets
  // the same gate without them, as it just sends.
  server.caps = {host::Named_obj{"bench", gate, L4_CAP_FPAGE_RWS, L4_FPAGE_C_OBJ_RIGHTS}};
  host::Task_ref s = m.create_task(server);
  host::Task_spec client;
  client.caps = {host::Named_obj{"bench", gate, L4_CAP_FPAGE_RW}};
  host::Task_ref c = m.create_local_task(client);
  auto conn = m.attach_current_thread(c);
  if (!s.valid() || !c.valid() || !conn || !m.start(s) ||
      host_runtime_adopt_thread(conn->fd, conn->cap) != 0) {
    state.SkipWithError("machine set-up failed");
    return;
  }
  // The client was given one capability, and this code finds it by position, not by name.
  const l4_cap_idx_t g = l4_cap_from_slot(L4_BASE_FIRST_FREE_SLOT);
  l4_utcb_t *u = l4_utcb();
  // The server binds its gate after it starts; calls block until then.
  if (l4_ipc_call(g, u, l4_msgtag(0, 0, 0, 0), L4_IPC_NEVER).has_error()) {
    state.SkipWithError("first call failed");
    return;
  }
  // The clock starts after the first call was answered, so the server's start-up is not in the
  // mean.
  auto t0 = std::chrono::steady_clock::now();
  int64_t n = 0;
  for (auto _ : state) {
    if (l4_ipc_call(g, u, l4_msgtag(0, 0, 0, 0), L4_IPC_NEVER).has_error()) {
      state.SkipWithError("call failed");
      break;
    }
    ++n;
  }
  auto t1 = std::chrono::steady_clock::now();
  if (n) g_ipc_ns = std::chrono::duration<double, std::nano>(t1 - t0).count() / double(n);
  (void)l4_ipc_send(g, u, l4_msgtag(1, 0, 0, 0), l4_timeout(l4_timeout_rel_us(1000000), 0));
  (void)m.wait_exit(s, std::chrono::seconds(5));
  // Label 1 ends the server's loop; it is sent from the adopted thread, so the release has to
  // follow it.
  host_runtime_release_thread();
  close(conn->fd);
}
BENCHMARK(BM_NullIpcRoundTrip)->MinTime(1.0)->UseRealTime();

}  // namespace

int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (g_floor_ns > 0 && g_ipc_ns > 0)
    std::printf("null IPC round trip %.1f us, raw socket round trip %.1f us, ratio %.2f (goal <= 2.5)\n",
                g_ipc_ns / 1000, g_floor_ns / 1000, g_ipc_ns / g_floor_ns);
  return 0;
}
