// Null IPC round trips through the kernel alone (the wire protocol, no task
// runtime and so no spinning on the task side): call + reply_and_wait
// between two threads of this process, and to a serving task process (the
// null-IPC rig ipc_bench and zor_bench use too). Prints p50/p99/max and the
// wake-ups per call.
#include <benchmark/benchmark.h>

#include <thread>

#include <bench_support/latency.h>
#include <bench_support/null_ipc.h>
#include <host_machine/machine.h>
#include <l4/sys/kernel_objects.h>

#include "../tests/raw_wire.h"

namespace {

using host::test::Raw_thread;

constexpr l4_cap_idx_t kGate = bench::Null_ipc_rig::kGate;

host::Machine_config quiet() {
  host::Machine_config cfg;
  cfg.echo_log = false;
  return cfg;
}

// Makes t the thread that serves the gate. The message is two words, the operation and the label
// 0x10, followed by one item naming the thread, which starts at word 2. The task's gate capability
// needs the object rights for this.
void bind_self(Raw_thread &t) {
  t.mr[0] = L4_KOBJECT_OP_BIND;
  t.mr[1] = 0x10;
  t.put_cap(2, t.cap());
  t.call(kGate, l4_msgtag(L4_PROTO_KOBJECT, 2, 1, 0));
}

void BM_NullCallLocalThreads(benchmark::State &state) {
  host::Machine m(quiet());
  host::Obj_ref g = m.create_gate();
  host::Task_spec spec;
  spec.caps = {host::Named_obj{"gate", g, L4_CAP_FPAGE_RWS, L4_FPAGE_C_OBJ_RIGHTS}};
  host::Task_ref t = m.create_local_task(spec);
  auto sl = m.attach_current_thread(t);
  auto cl = m.attach_current_thread(t);
  if (!sl || !cl) return state.SkipWithError("no local threads");
  Raw_thread srv(sl->fd, sl->cap), cli(cl->fd, cl->cap);
  bind_self(srv);
  std::thread server([&] {
    l4_msgtag_t tag = srv.wait();
    while (!tag.has_error())
      tag = srv.reply_and_wait(l4_msgtag(0, 0, 0, 0));
  });
  bench::timed_loop(state, "null call, two threads of this process",
                    [&] { return !cli.call(kGate, l4_msgtag(0, 0, 0, 0)).has_error(); });
  srv.close();  // ends the server loop: its connection is gone
  server.join();
}
BENCHMARK(BM_NullCallLocalThreads)->UseRealTime();

void BM_NullCallToTaskProcess(benchmark::State &state) {
  host::Machine m(quiet());
  bench::Null_ipc_rig rig(m, RAW_TASK, {"serve"}, "gate");
  if (!rig.ok()) return state.SkipWithError("no server");
  Raw_thread cli(rig.client().fd, rig.client().cap);
  bench::timed_loop(state, "null call to a task process", [&] {
    cli.mr[0] = 1;
    return !cli.call(kGate, l4_msgtag(0, 1, 0, 0)).has_error();
  });
}
BENCHMARK(BM_NullCallToTaskProcess)->UseRealTime();

}  // namespace

int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  bench::print_conditions("host_machine_bench");
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  bench::print_results();
  return 0;
}
