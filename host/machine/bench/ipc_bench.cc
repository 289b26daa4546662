// Null IPC round trips through the kernel: call + reply_and_wait, between
// two threads of this process and to a serving task process.
#include <benchmark/benchmark.h>

#include <thread>

#include <host_machine/machine.h>
#include <l4/sys/kernel_objects.h>

#include "../tests/raw_wire.h"

namespace {

using host::test::Raw_thread;

constexpr l4_cap_idx_t kGate = l4_cap_from_slot(L4_BASE_FIRST_FREE_SLOT);

void bind_self(Raw_thread &t) {
  t.mr[0] = L4_KOBJECT_OP_BIND;
  t.mr[1] = 0x10;
  t.put_cap(2, t.cap());
  t.call(kGate, l4_msgtag(L4_PROTO_KOBJECT, 2, 1, 0));
}

void BM_NullCallLocalThreads(benchmark::State &state) {
  host::Machine_config cfg;
  cfg.echo_log = false;
  host::Machine m(cfg);
  host::Obj_ref g = m.create_gate();
  host::Task_spec spec;
  spec.caps = {host::Named_obj{"gate", g, L4_CAP_FPAGE_RWS, L4_FPAGE_C_OBJ_RIGHTS}};
  host::Task_ref t = m.create_local_task(spec);
  auto sl = m.attach_current_thread(t);
  auto cl = m.attach_current_thread(t);
  Raw_thread srv(sl->fd, sl->cap), cli(cl->fd, cl->cap);
  bind_self(srv);
  std::thread server([&] {
    l4_msgtag_t tag = srv.wait();
    while (!tag.has_error())
      tag = srv.reply_and_wait(l4_msgtag(0, 0, 0, 0));
  });
  for (auto _ : state) {
    l4_msgtag_t r = cli.call(kGate, l4_msgtag(0, 0, 0, 0));
    if (r.has_error()) state.SkipWithError("call failed");
  }
  srv.close();  // ends the server loop: its connection is gone
  server.join();
}
BENCHMARK(BM_NullCallLocalThreads);

void BM_NullCallToTaskProcess(benchmark::State &state) {
  host::Machine_config cfg;
  cfg.echo_log = false;
  host::Machine m(cfg);
  host::Obj_ref g = m.create_gate();
  host::Task_spec s;
  s.program = RAW_TASK;
  s.args = {"serve"};
  s.caps = {host::Named_obj{"gate", g, L4_CAP_FPAGE_RWS, L4_FPAGE_C_OBJ_RIGHTS}};
  host::Task_ref srv = m.create_task(s);
  if (!m.start(srv)) state.SkipWithError("no server");
  host::Task_spec c;
  c.caps = {host::Named_obj{"gate", g}};
  host::Task_ref ct = m.create_local_task(c);
  auto cl = m.attach_current_thread(ct);
  Raw_thread cli(cl->fd, cl->cap);
  for (auto _ : state) {
    cli.mr[0] = 1;
    l4_msgtag_t r = cli.call(kGate, l4_msgtag(0, 1, 0, 0));
    if (r.has_error()) state.SkipWithError("call failed");
  }
}
BENCHMARK(BM_NullCallToTaskProcess);

}  // namespace

BENCHMARK_MAIN();
