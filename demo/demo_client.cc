// The demo's normal-world client, a program of its own that reaches the
// TEE through the machine's TEE socket: one session to test_zor, a value
// command and a memory-reference command, every step printed readably.
//
//   demo_client <socket path>
//
// Exit status 0 when every step gave what test_zor is known to answer.
#include <cstdio>
#include <string>

#include <test_zor_cmds.h>

#include "cli_options.h"
#include "tee_client_api.h"

namespace {

const TEEC_UUID kTestZor = {0x01020304, 0x0506, 0x0708, {0x09, 0x0a, 0x0b, 0x0c, 0x0d, 0x0e, 0x0f, 0x80}};

bool step(const char *what, TEEC_Result r, uint32_t origin) {
  std::printf("%s: %s\n", what, tee_cli::describe_result(r, origin).c_str());
  return r == TEEC_SUCCESS;
}

}  // namespace

int main(int argc, char **argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  if (argc != 2) {
    std::fprintf(stderr, "usage: demo_client <TEE socket path>\n");
    return 2;
  }
  TEEC_Context ctx{};
  if (TEEC_Result r = TEEC_InitializeContext(argv[1], &ctx); r != TEEC_SUCCESS) {
    std::fprintf(stderr, "demo_client: no TEE at %s (%s)\n", argv[1], tee_cli::result_name(r));
    return 1;
  }
  bool ok = true;
  TEEC_Session s{};
  uint32_t origin = 0;
  std::printf("open session to test_zor (01020304-0506-0708-090a-0b0c0d0e0f80), public login\n");
  TEEC_Result r = TEEC_OpenSession(&ctx, &s, &kTestZor, TEEC_LOGIN_PUBLIC, nullptr, nullptr, &origin);
  if (!step("  open session", r, origin)) {
    TEEC_FinalizeContext(&ctx);
    return 1;
  }

  // Value command: {a, b} in, {a + b, a * b} out.
  TEEC_Operation op{};
  op.paramTypes = TEEC_PARAM_TYPES(TEEC_VALUE_INPUT, TEEC_VALUE_OUTPUT, TEEC_NONE, TEEC_NONE);
  op.params[0].value = {20, 22};
  std::printf("invoke command %u (value add) with a=20 b=22\n", test_zor::CMD_VALUE_ADD);
  r = TEEC_InvokeCommand(&s, test_zor::CMD_VALUE_ADD, &op, &origin);
  if (step("  invoke", r, origin)) {
    std::printf("  the TA answered: sum %u, product %u\n", op.params[1].value.a, op.params[1].value.b);
    ok = ok && op.params[1].value.a == 42 && op.params[1].value.b == 440;
  } else {
    ok = false;
  }

  // Memory-reference command: the buffer is reversed in place by the TA.
  std::string text = "hello from the normal world";
  op = TEEC_Operation{};
  op.paramTypes = TEEC_PARAM_TYPES(TEEC_MEMREF_TEMP_INOUT, TEEC_NONE, TEEC_NONE, TEEC_NONE);
  op.params[0].tmpref = {text.data(), text.size()};
  std::printf("invoke command %u (reverse in place) with \"%s\"\n", test_zor::CMD_MEMREF_REVERSE,
              text.c_str());
  r = TEEC_InvokeCommand(&s, test_zor::CMD_MEMREF_REVERSE, &op, &origin);
  if (step("  invoke", r, origin)) {
    std::printf("  the TA answered: \"%s\" (%zu bytes)\n", text.c_str(), op.params[0].tmpref.size);
    ok = ok && text == "dlrow lamron eht morf olleh";
  } else {
    ok = false;
  }

  TEEC_CloseSession(&s);
  std::printf("close session: done\n");
  TEEC_FinalizeContext(&ctx);
  return ok ? 0 : 1;
}
