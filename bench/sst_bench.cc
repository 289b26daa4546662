// A null storage request from a TA against the null IPC round trip, both
// measured by the same TA thread in the same run: sst_test_ta calls
// sst_query_chip_id (an identity query answered by the storage server's
// "sst_inf" thread, another task) and an unknown opcode on its own
// "ta_service" gate (answered at once by its service thread) `rounds`
// times each.
//
//   sst_bench [rounds]    (default 20000)
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include <sst_test_ta_cmds.h>
#include <tee_client_api.h>

#include "system_boot.h"

namespace {

const TEEC_UUID kSstTestTa = {0x01020304, 0x0506, 0x0708, {0x09, 0x0a, 0x0b, 0x0c, 0x0d, 0x0e, 0x0f, 0x90}};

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
  std::printf("identity query (chip id) from a TA  %8.2f us\n", double(ns[0]) / 1000.0);
  std::printf("null IPC round trip from a TA       %8.2f us\n", double(ns[1]) / 1000.0);
  std::printf("identity query = %.2f null IPC round trips (%lu rounds each)\n", double(ns[0]) / double(ns[1]),
              rounds);
  return 0;
}
