// A null storage request from a TA against the null IPC round trip of the
// same machine in the same run: sst_test_ta calls sst_query_chip_id (an
// identity query answered by the storage server's "sst_inf" thread) and an
// unknown opcode on its own "ta_service" gate (its service thread answers
// at once) `rounds` times each; this program's thread calls a null server
// task (bench_null_server) as often.
//
//   sst_bench [rounds]    (default 20000)
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include <sst_test_ta_cmds.h>
#include <tee_client_api.h>

#include <bench_support/null_ipc.h>
#include <host_runtime/adopt.h>
#include <l4/sys/ipc.h>

#include "system_boot.h"

#ifndef BENCH_NULL_SERVER
#error "BENCH_NULL_SERVER must name the null server program"
#endif

namespace {

const TEEC_UUID kSstTestTa = {0x01020304, 0x0506, 0x0708, {0x09, 0x0a, 0x0b, 0x0c, 0x0d, 0x0e, 0x0f, 0x90}};

// ns per null IPC round trip from a local task of the machine to a null
// server task, or 0.
double null_ipc_ns(host::Machine &m, unsigned long rounds) {
  using namespace std::chrono_literals;
  bench::Null_ipc_rig rig(m, BENCH_NULL_SERVER, {}, "bench");
  if (!rig.ok() || host_runtime_adopt_thread(rig.client().fd, rig.client().cap) != 0) return 0;
  l4_cap_idx_t const g = bench::Null_ipc_rig::kGate;
  l4_utcb_t *u = l4_utcb();
  l4_timeout_t const bounded = l4_timeout(l4_timeout_rel_us(5'000'000), l4_timeout_rel_us(5'000'000));
  bool ok = !l4_ipc_call(g, u, l4_msgtag(0, 0, 0, 0), bounded).has_error();
  double ns = 0;
  auto const t0 = std::chrono::steady_clock::now();
  for (unsigned long i = 0; ok && i < rounds; ++i)
    ok = !l4_ipc_call(g, u, l4_msgtag(0, 0, 0, 0), bounded).has_error();
  if (ok)
    ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count() / rounds;
  (void)l4_ipc_send(g, u, l4_msgtag(1, 0, 0, 0), l4_timeout(l4_timeout_rel_us(1'000'000), 0));
  (void)m.wait_exit(rig.server(), 5s);
  int const fd = host_runtime_release_thread();
  if (fd >= 0) close(fd);
  return ns;
}

}  // namespace

int main(int argc, char **argv) {
  unsigned long const rounds = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 20000;
  std::string error;
  auto sys = tee_system::Booted_system::boot({}, &error);
  if (!sys) {
    std::fprintf(stderr, "sst_bench: %s\n", error.c_str());
    return 1;
  }
  TEEC_Context ctx{};
  TEEC_Session sess{};
  uint32_t origin = 0;
  if (TEEC_InitializeContext(nullptr, &ctx) != TEEC_SUCCESS ||
      TEEC_OpenSession(&ctx, &sess, &kSstTestTa, TEEC_LOGIN_PUBLIC, nullptr, nullptr, &origin) !=
          TEEC_SUCCESS) {
    std::fprintf(stderr, "sst_bench: no session to sst_test_ta\n");
    return 1;
  }
  std::uint64_t ns[2] = {};
  TEEC_Operation op{};
  op.paramTypes = TEEC_PARAM_TYPES(TEEC_VALUE_INOUT, TEEC_MEMREF_TEMP_INOUT, TEEC_NONE, TEEC_NONE);
  op.params[0].value = {std::uint32_t(rounds / 10), 0};  // warm-up
  op.params[1].tmpref = {ns, sizeof ns};
  TEEC_Result r = TEEC_InvokeCommand(&sess, sst_test_ta::CMD_BENCH, &op, &origin);
  op.params[0].value = {std::uint32_t(rounds), 0};
  if (r == TEEC_SUCCESS) r = TEEC_InvokeCommand(&sess, sst_test_ta::CMD_BENCH, &op, &origin);
  TEEC_CloseSession(&sess);
  TEEC_FinalizeContext(&ctx);
  if (r != TEEC_SUCCESS || ns[1] == 0) {
    std::fprintf(stderr, "sst_bench: the benchmark command failed (0x%x)\n", r);
    return 1;
  }
  double const ipc = null_ipc_ns(sys->machine(), rounds);
  std::printf("identity query (chip id) from a TA          %8.2f us\n", double(ns[0]) / 1000.0);
  std::printf("null IPC round trip, TA to its own thread    %8.2f us\n", double(ns[1]) / 1000.0);
  if (ipc > 0) {
    std::printf("null IPC round trip, task to task            %8.2f us\n", ipc / 1000.0);
    std::printf("identity query = %.2f null IPC round trips (task to task; %lu rounds each)\n",
                double(ns[0]) / ipc, rounds);
  }
  return 0;
}
