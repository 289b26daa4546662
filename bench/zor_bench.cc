// Sessions to a TA on the booted system from normal-world clients: the
// in-process client API (driver, rings, gateway, loader and the TA's
// buffer) and the TEE socket (a connection to the machine's socket server
// in front of the same driver).
//
//   - the null IPC round trip between two tasks of the same machine (the
//     unit the others are given in)
//   - invoke of test_zor's null command, in-process and over the socket
//   - open plus close of a session (a TA launch and stop), both ways
//   - the warm open and close: a second session beside an open one
//   - null invokes from 1, 4, 16 and 64 concurrent socket clients, each
//     with its own connection and session: throughput and latency
//   - before all of them, the CPU the booted TEE uses when nobody calls it
//
// Every measurement prints p50, p99, the maximum and the wake-ups (sleeps
// of any thread of the machine and its tasks) per operation.
//
//   zor_bench [benchmark options]
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <bench_support/latency.h>
#include <bench_support/runtime_null_ipc.h>
#include <tee_client_api.h>

#include "system_boot.h"
#include "tee_socket/client.h"

#ifndef BENCH_NULL_SERVER
#error "BENCH_NULL_SERVER must name the null server program"
#endif

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const TEEC_UUID kTestZor = {0x01020304, 0x0506, 0x0708, {0x09, 0x0a, 0x0b, 0x0c, 0x0d, 0x0e, 0x0f, 0x80}};
const std::array<uint8_t, 16> kTestZorOctets = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08,
                                                0x09, 0x0a, 0x0b, 0x0c, 0x0d, 0x0e, 0x0f, 0x80};
constexpr uint32_t kNullCommand = 0;
constexpr auto kClientRun = 2s;  // each concurrent-clients run
constexpr unsigned kMaxClients = 64;
constexpr auto kIdleRun = 5s;  // the booted TEE left alone

std::unique_ptr<tee_system::Booted_system> g_system;

void BM_null_ipc_round_trip(benchmark::State &st) {
  bench::runtime_null_ipc(st, g_system->machine(), BENCH_NULL_SERVER, "null IPC round trip");
}
BENCHMARK(BM_null_ipc_round_trip)->MinTime(1.0)->UseRealTime();

// One socket connection with a session to test_zor.
struct Socket_session {
  std::shared_ptr<tee_socket::Client> client;
  uint32_t session = 0;

  bool open() {
    client = tee_socket::Client::connect(g_system->nw().socket_path().string());
    if (!client) return false;
    const tee_socket::Outcome o = client->open_session(kTestZorOctets, TEEC_LOGIN_PUBLIC, 0, {});
    session = o.session;
    return o.result == TEEC_SUCCESS;
  }
  bool invoke() { return client->invoke(session, kNullCommand, {}).result == TEEC_SUCCESS; }
  ~Socket_session() {
    if (client && session) (void)client->close_session(session);
  }
};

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
  bench::timed_loop(st, "invoke, in-process client API", [&] {
    return TEEC_InvokeCommand(&sess, kNullCommand, nullptr, &origin) == TEEC_SUCCESS;
  });
  TEEC_CloseSession(&sess);
  TEEC_FinalizeContext(&ctx);
}
BENCHMARK(BM_invoke_null_command)->MinTime(1.0)->UseRealTime();

void BM_socket_invoke_null_command(benchmark::State &st) {
  Socket_session s;
  if (!s.open()) return st.SkipWithError("socket session failed");
  bench::timed_loop(st, "invoke, TEE socket", [&] { return s.invoke(); });
}
BENCHMARK(BM_socket_invoke_null_command)->MinTime(1.0)->UseRealTime();

void BM_open_close_session(benchmark::State &st) {
  TEEC_Context ctx{};
  if (TEEC_InitializeContext(nullptr, &ctx) != TEEC_SUCCESS) return st.SkipWithError("no context");
  bench::timed_loop(st, "open + close (launch, stop), in-process", [&] {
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

void BM_socket_open_close_session(benchmark::State &st) {
  auto client = tee_socket::Client::connect(g_system->nw().socket_path().string());
  if (!client) return st.SkipWithError("no socket connection");
  bench::timed_loop(st, "open + close (launch, stop), TEE socket", [&] {
    const tee_socket::Outcome o = client->open_session(kTestZorOctets, TEEC_LOGIN_PUBLIC, 0, {});
    if (o.result != TEEC_SUCCESS) return false;
    return client->close_session(o.session).result == TEEC_SUCCESS;
  });
}
BENCHMARK(BM_socket_open_close_session)->MinTime(3.0)->UseRealTime();

// A second session to the running TA: no launch, no stop.
void BM_warm_open_close(benchmark::State &st) {
  TEEC_Context ctx{};
  TEEC_Session held{};
  uint32_t origin = 0;
  if (TEEC_InitializeContext(nullptr, &ctx) != TEEC_SUCCESS) return st.SkipWithError("no context");
  if (TEEC_OpenSession(&ctx, &held, &kTestZor, TEEC_LOGIN_PUBLIC, nullptr, nullptr, &origin) !=
      TEEC_SUCCESS) {
    TEEC_FinalizeContext(&ctx);
    return st.SkipWithError("open failed");
  }
  bench::Samples open, close;
  const uint64_t switches = bench::voluntary_switches();
  for (auto _ : st) {
    TEEC_Session sess{};
    const auto t0 = Clock::now();
    const bool opened = TEEC_OpenSession(&ctx, &sess, &kTestZor, TEEC_LOGIN_PUBLIC, nullptr, nullptr,
                                         &origin) == TEEC_SUCCESS;
    const auto t1 = Clock::now();
    if (!opened) {
      st.SkipWithError("warm open failed");
      break;
    }
    TEEC_CloseSession(&sess);
    close.add(Clock::now() - t1);
    open.add(t1 - t0);
  }
  TEEC_CloseSession(&held);
  TEEC_FinalizeContext(&ctx);
  bench::Summary o = bench::summarize(open), c = bench::summarize(close);
  if (o.n) o.wakeups_per_op = double(bench::voluntary_switches() - switches) / double(o.n);
  bench::report(st, "warm open (second session), in-process", o);
  bench::record("warm close (second session), in-process", c);
}
BENCHMARK(BM_warm_open_close)->MinTime(1.0)->UseRealTime();

// N socket clients invoke the null command for kClientRun, each on its own
// connection and session.
void BM_socket_clients(benchmark::State &st) {
  const unsigned n = unsigned(st.range(0));
  std::vector<std::unique_ptr<Socket_session>> sessions;
  for (unsigned i = 0; i < n; ++i) {
    sessions.push_back(std::make_unique<Socket_session>());
    if (!sessions.back()->open()) return st.SkipWithError("socket session failed");
  }
  for (auto _ : st) {
    std::vector<bench::Samples> samples(n);
    std::atomic<bool> failed{false};
    std::atomic<unsigned> ready{0};
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    Clock::time_point start, end;
    for (unsigned i = 0; i < n; ++i)
      threads.emplace_back([&, i] {
        ready.fetch_add(1);
        while (!go.load())
          std::this_thread::yield();
        const Clock::time_point stop = start + kClientRun;
        for (Clock::time_point t0 = Clock::now(); t0 < stop;) {
          if (!sessions[i]->invoke()) {
            failed = true;
            return;
          }
          const Clock::time_point t1 = Clock::now();
          samples[i].add(t1 - t0);
          t0 = t1;
        }
      });
    while (ready.load() != n)
      std::this_thread::yield();
    const uint64_t switches = bench::voluntary_switches();
    start = Clock::now();
    go = true;
    for (auto &t : threads)
      t.join();
    end = Clock::now();
    if (failed) return st.SkipWithError("invoke failed");
    bench::Samples all;
    for (const bench::Samples &s : samples)
      all.merge(s);
    bench::Summary sum = bench::summarize(all);
    const double seconds = std::chrono::duration<double>(end - start).count();
    sum.per_second = double(sum.n) / seconds;
    if (sum.n) sum.wakeups_per_op = double(bench::voluntary_switches() - switches) / double(sum.n);
    st.SetIterationTime(seconds);
    bench::report(st, "invoke, " + std::to_string(n) + " socket clients", sum);
  }
}
BENCHMARK(BM_socket_clients)->Arg(1)->Arg(4)->Arg(16)->Arg(kMaxClients)->Iterations(1)->UseManualTime();

}  // namespace

int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  bench::print_conditions("zor_bench");
  tee_system::System_options o;
  // All clients are this process: only the overall connection limit.
  o.nw.socket_max_connections = kMaxClients + 8;
  o.nw.socket_max_per_process = 0;
  o.nw.socket_max_per_user = 0;
  std::string error;
  g_system = tee_system::Booted_system::boot(o, &error);
  if (!g_system) {
    std::fprintf(stderr, "zor_bench: %s\n", error.c_str());
    return 1;
  }
  // The booted TEE at rest: what its pollers and waits cost.
  std::this_thread::sleep_for(1s);
  const double cpu0 = bench::cpu_seconds();
  const auto t0 = Clock::now();
  std::this_thread::sleep_for(kIdleRun);
  const double idle_cpu =
      (bench::cpu_seconds() - cpu0) / std::chrono::duration<double>(Clock::now() - t0).count();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  g_system.reset();

  bench::print_results();
  std::printf("idle booted TEE: %.1f %% of one CPU (over %lld s)\n", 100 * idle_cpu,
              static_cast<long long>(kIdleRun.count()));
  const bench::Summary *ipc = bench::result("null IPC round trip");
  if (ipc && ipc->p50_ns > 0)
    for (const char *what :
         {"invoke, in-process client API", "invoke, TEE socket", "open + close (launch, stop), in-process",
          "warm open (second session), in-process"})
      if (const bench::Summary *s = bench::result(what))
        std::printf("%-44s p50 = %.1f null IPC round trips\n", what, s->p50_ns / ipc->p50_ns);
  return 0;
}
