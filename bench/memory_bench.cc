// Attach and first touch of a 1 MiB dataspace in a second task (a task
// process attaches it through its own region map, writes one byte of every
// page and detaches it), against mapping and touching a 1 MiB memfd in the
// same process, in the same run. Prints both and their ratio.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <memory>

#include <host_machine/machine.h>
#include <host_runtime/adopt.h>
#include <l4/cxx/ipc_stream>
#include <l4/re/mem_alloc>

#ifndef MEM_TEST_TASK
#error "MEM_TEST_TASK must name the memory test task program"
#endif

namespace {

constexpr uint64_t kSize = 1ull << 20;

// The machine, the second task and a dataspace, shared by both benchmarks
// so that both measure inside the same task process.
struct Setup {
  std::unique_ptr<host::Machine> m;
  host::Obj_ref gate;
  host::Task_ref task;
  int fd = -1;
  l4_cap_idx_t cmd = l4_cap_from_slot(L4_BASE_FIRST_FREE_SLOT);
  l4_cap_idx_t ds = l4_cap_from_slot(200);
  bool ok = false;

  Setup() {
    host::Machine_config c;
    c.echo_log = false;
    m = std::make_unique<host::Machine>(c);
    gate = m->create_gate();
    host::Task_spec s;
    s.program = MEM_TEST_TASK;
    s.caps = {host::Named_obj{"cmd", gate, L4_CAP_FPAGE_RWS, L4_FPAGE_C_OBJ_RIGHTS}};
    task = m->create_task(s);
    host::Task_spec me;
    me.caps = {host::Named_obj{"cmd", gate, L4_CAP_FPAGE_RWS, 0}};
    host::Task_ref local = m->create_local_task(me);
    auto conn = m->attach_current_thread(local);
    if (!task.valid() || !conn || !m->start(task) || host_runtime_adopt_thread(conn->fd, conn->cap) != 0)
      return;
    ok = L4::Cap<L4Re::Mem_alloc>(L4_BASE_MEM_ALLOC_CAP)->alloc(long(kSize), L4::Cap<L4Re::Dataspace>(ds)) ==
         0;
  }
  ~Setup() {
    if (task.valid()) m->kill(task);
    int f = host_runtime_release_thread();
    if (f >= 0) close(f);
  }

  // One timed command of the task: its reply is the time it took.
  long timed(uint32_t op, bool with_ds, double *ns) {
    L4::Ipc::Iostream ios(l4_utcb());
    ios << op << kSize;
    if (with_ds) ios << L4::Ipc::Snd_fpage::obj(L4::Cap<void>(ds), L4_CAP_FPAGE_RWS);
    long r = l4_error(ios.call(L4::Cap<void>(cmd), 0));
    uint64_t t = 0;
    ios >> t;
    *ns = double(t);
    return r;
  }
};

Setup &setup() {
  static Setup s;
  return s;
}

double g_ds_ns = 0, g_memfd_ns = 0;

void run(benchmark::State &state, uint32_t op, bool with_ds, double *mean) {
  Setup &s = setup();
  if (!s.ok) {
    state.SkipWithError("machine set-up failed");
    return;
  }
  double total = 0;
  int64_t n = 0;
  for (auto _ : state) {
    double ns = 0;
    if (s.timed(op, with_ds, &ns) < 0) {
      state.SkipWithError("command failed");
      break;
    }
    state.SetIterationTime(ns / 1e9);
    total += ns;
    ++n;
  }
  if (n) *mean = total / double(n);
}

void BM_AttachTouchDataspace1MiB(benchmark::State &state) {
  run(state, 12, true, &g_ds_ns);
}
BENCHMARK(BM_AttachTouchDataspace1MiB)->MinTime(1.0)->UseManualTime();

void BM_MmapTouchMemfd1MiB(benchmark::State &state) {
  run(state, 13, false, &g_memfd_ns);
}
BENCHMARK(BM_MmapTouchMemfd1MiB)->MinTime(1.0)->UseManualTime();

}  // namespace

int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (g_ds_ns > 0 && g_memfd_ns > 0)
    std::printf("attach + first touch of 1 MiB: dataspace %.1f us, memfd %.1f us, ratio %.2f\n",
                g_ds_ns / 1000, g_memfd_ns / 1000, g_ds_ns / g_memfd_ns);
  return 0;
}
