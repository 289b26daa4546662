// tee_client: one session with a trusted application over the machine's
// TEE socket: open, optionally invoke one command, close; prints every
// step's result and origin and the output parameters.
#include <cstdio>
#include <string>
#include <vector>

#include "cli_options.h"
#include "tee_client_api.h"

namespace {

using tee_cli::Cli_options;
using tee_cli::Cli_param;

// Points the operation's parameters at the buffers of `params`.
void build_operation(std::vector<Cli_param> &params, std::vector<std::vector<uint8_t>> &buffers,
                     TEEC_Operation &op) {
  op = TEEC_Operation{};
  uint32_t types[TEEC_CONFIG_PAYLOAD_REF_COUNT] = {TEEC_NONE, TEEC_NONE, TEEC_NONE, TEEC_NONE};
  buffers.assign(params.size(), {});
  for (size_t i = 0; i < params.size(); ++i) {
    Cli_param &p = params[i];
    types[i] = p.type;
    switch (p.type) {
      case TEEC_VALUE_INPUT:
      case TEEC_VALUE_INOUT:
        op.params[i].value.a = p.a;
        op.params[i].value.b = p.b;
        break;
      case TEEC_MEMREF_TEMP_INPUT:
      case TEEC_MEMREF_TEMP_INOUT:
      case TEEC_MEMREF_TEMP_OUTPUT:
        buffers[i] = p.type == TEEC_MEMREF_TEMP_OUTPUT ? std::vector<uint8_t>(p.size) : p.bytes;
        op.params[i].tmpref.buffer = buffers[i].empty() ? nullptr : buffers[i].data();
        op.params[i].tmpref.size = buffers[i].size();
        break;
      default:
        break;
    }
  }
  op.paramTypes = TEEC_PARAM_TYPES(types[0], types[1], types[2], types[3]);
}

int run(Cli_options &o) {
  TEEC_Context ctx;
  TEEC_Result r = TEEC_InitializeContext(o.socket.empty() ? nullptr : o.socket.c_str(), &ctx);
  if (r != TEEC_SUCCESS) {
    std::printf("initialize context: %s\n", tee_cli::describe_result(r, TEEC_ORIGIN_API).c_str());
    return 1;
  }
  TEEC_Session session;
  uint32_t origin = 0;
  const void *connection_data =
      o.login == TEEC_LOGIN_GROUP || o.login == TEEC_LOGIN_GROUP_APPLICATION ? &o.group : nullptr;
  r = TEEC_OpenSession(&ctx, &session, &o.uuid, o.login, connection_data, nullptr, &origin);
  std::printf("open session: %s\n", tee_cli::describe_result(r, origin).c_str());
  if (r != TEEC_SUCCESS) {
    TEEC_FinalizeContext(&ctx);
    return 1;
  }
  int status = 0;
  if (o.command) {
    TEEC_Operation op;
    std::vector<std::vector<uint8_t>> buffers;
    build_operation(o.params, buffers, op);
    r = TEEC_InvokeCommand(&session, *o.command, &op, &origin);
    std::printf("invoke command 0x%x: %s\n", *o.command, tee_cli::describe_result(r, origin).c_str());
    if (r != TEEC_SUCCESS) status = 1;
    // Outputs are meaningful for success and for a short buffer (sizes).
    if (r == TEEC_SUCCESS || r == TEEC_ERROR_SHORT_BUFFER) {
      for (size_t i = 0; i < o.params.size(); ++i) {
        const std::string line =
            tee_cli::describe_output(static_cast<unsigned>(i), o.params[i], op.params[i]);
        if (!line.empty()) std::printf("  %s\n", line.c_str());
      }
    }
  }
  TEEC_CloseSession(&session);
  std::printf("close session: done\n");
  TEEC_FinalizeContext(&ctx);
  return status;
}

}  // namespace

int main(int argc, char **argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  std::string error;
  auto options = tee_cli::parse_args(args, &error);
  if (!options) {
    // Errors go to standard error with status 2, while requested help goes to standard output with
    // status 0.
    std::fprintf(stderr, "tee_client: %s\n%s", error.c_str(), tee_cli::usage().c_str());
    return 2;
  }
  if (options->help) {
    std::printf("%s", tee_cli::usage().c_str());
    return 0;
  }
  const int status = run(*options);
  std::fflush(stdout);
  return status;
}
