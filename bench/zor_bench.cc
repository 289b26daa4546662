// Sessions to a TA on the booted system, from a normal-world client (the
// in-process client API, the driver, the rings, the gateway, the loader
// and the TA's buffer): the invoke round trip of test_zor's null command,
// and an open plus close of a session (a TA launch and stop). Each is also
// given as a multiple of the null IPC round trip between two tasks of the
// same machine, measured in the same run.
//
//   zor_bench [benchmark options]
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include <host_runtime/adopt.h>
#include <l4/sys/ipc.h>
#include <tee_client_api.h>

#include "system_boot.h"

#ifndef BENCH_NULL_SERVER
#error "BENCH_NULL_SERVER must name the null server program"
#endif

namespace {

using namespace std::chrono_literals;

const TEEC_UUID kTestZor = {0x01020304, 0x0506, 0x0708, {0x09, 0x0a, 0x0b, 0x0c, 0x0d, 0x0e, 0x0f, 0x80}};
constexpr uint32_t kNullCommand = 0;

std::unique_ptr<tee_system::Booted_system> g_system;
std::map<std::string, double> g_ns;  // mean real time per iteration, by measurement

template <class F>
void measure(benchmark::State &st, const char *name, F &&one) {
  int64_t n = 0;
  const auto t0 = std::chrono::steady_clock::now();
  for (auto _ : st) {
    if (!one()) {
      st.SkipWithError("call failed");
      return;
    }
    ++n;
  }
  const auto t1 = std::chrono::steady_clock::now();
  if (n) g_ns[name] = std::chrono::duration<double, std::nano>(t1 - t0).count() / double(n);
}

// A null server task on the booted machine and a local client task whose
// thread is the one that measures.
void BM_null_ipc_round_trip(benchmark::State &st) {
  host::Machine &m = g_system->machine();
  host::Obj_ref gate = m.create_gate();
  host::Task_spec server;
  server.program = BENCH_NULL_SERVER;
  server.caps = {host::Named_obj{"bench", gate, L4_CAP_FPAGE_RWS, L4_FPAGE_C_OBJ_RIGHTS}};
  host::Task_ref s = m.create_task(server);
  host::Task_spec client;
  client.tag = "bench_client";
  client.caps = {host::Named_obj{"bench", gate, L4_CAP_FPAGE_RW}};
  host::Task_ref c = m.create_local_task(client);
  auto conn = c.valid() ? m.attach_current_thread(c) : std::nullopt;
  if (!s.valid() || !conn || !m.start(s) || host_runtime_adopt_thread(conn->fd, conn->cap) != 0) {
    st.SkipWithError("machine set-up failed");
    return;
  }
  const l4_cap_idx_t g = l4_cap_from_slot(L4_BASE_FIRST_FREE_SLOT);
  l4_utcb_t *u = l4_utcb();
  const l4_timeout_t bounded = l4_timeout(l4_timeout_rel_us(5'000'000), l4_timeout_rel_us(5'000'000));
  if (!l4_ipc_call(g, u, l4_msgtag(0, 0, 0, 0), bounded).has_error())
    measure(st, "null IPC", [&] { return !l4_ipc_call(g, u, l4_msgtag(0, 0, 0, 0), bounded).has_error(); });
  else
    st.SkipWithError("first call failed");
  (void)l4_ipc_send(g, u, l4_msgtag(1, 0, 0, 0), l4_timeout(l4_timeout_rel_us(1'000'000), 0));
  (void)m.wait_exit(s, 5s);
  m.kill(s);
  const int fd = host_runtime_release_thread();
  if (fd >= 0) close(fd);
  m.kill(c);
  m.release(gate);
}
BENCHMARK(BM_null_ipc_round_trip)->MinTime(1.0)->UseRealTime();

void BM_invoke_null_command(benchmark::State &st) {
  TEEC_Context ctx{};
  TEEC_Session sess{};
  uint32_t origin = 0;
  if (TEEC_InitializeContext(nullptr, &ctx) != TEEC_SUCCESS) return st.SkipWithError("no context");
  if (TEEC_OpenSession(&ctx, &sess, &kTestZor, TEEC_LOGIN_PUBLIC, nullptr, nullptr, &origin) !=
      TEEC_SUCCESS) {
    TEEC_FinalizeContext(&ctx);
    return st.SkipWithError("open failed");
  }
  measure(st, "invoke",
          [&] { return TEEC_InvokeCommand(&sess, kNullCommand, nullptr, &origin) == TEEC_SUCCESS; });
  TEEC_CloseSession(&sess);
  TEEC_FinalizeContext(&ctx);
}
BENCHMARK(BM_invoke_null_command)->MinTime(1.0)->UseRealTime();

void BM_open_close_session(benchmark::State &st) {
  TEEC_Context ctx{};
  if (TEEC_InitializeContext(nullptr, &ctx) != TEEC_SUCCESS) return st.SkipWithError("no context");
  measure(st, "open+close", [&] {
    TEEC_Session sess{};
    uint32_t origin = 0;
    if (TEEC_OpenSession(&ctx, &sess, &kTestZor, TEEC_LOGIN_PUBLIC, nullptr, nullptr, &origin) !=
        TEEC_SUCCESS)
      return false;
    TEEC_CloseSession(&sess);
    return true;
  });
  TEEC_FinalizeContext(&ctx);
}
BENCHMARK(BM_open_close_session)->MinTime(3.0)->UseRealTime();

}  // namespace

int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  std::string error;
  g_system = tee_system::Booted_system::boot({}, &error);
  if (!g_system) {
    std::fprintf(stderr, "zor_bench: %s\n", error.c_str());
    return 1;
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  g_system.reset();

  const auto ipc = g_ns.find("null IPC");
  for (const char *what : {"invoke", "open+close"}) {
    const auto it = g_ns.find(what);
    if (it == g_ns.end()) continue;
    std::printf("%-28s %10.1f us",
                what == std::string("invoke") ? "invoke of the null command" : "open + close (launch, stop)",
                it->second / 1000.0);
    if (ipc != g_ns.end() && ipc->second > 0)
      std::printf("  = %.1f null IPC round trips", it->second / ipc->second);
    std::printf("\n");
  }
  if (ipc != g_ns.end()) std::printf("%-28s %10.1f us\n", "null IPC round trip", ipc->second / 1000.0);
  return 0;
}
