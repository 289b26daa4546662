// tee_client: one session with a trusted application over the machine's
// TEE socket: open, optionally invoke one command, close; prints every
// step's result and origin and the output parameters.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "cli_options.h"
#include "tee_client_api.h"
#include "tee_socket/client.h"
#include "tee_socket/teec_socket.h"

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

bool is_group_login(uint32_t method) {
  return method == TEEC_LOGIN_GROUP || method == TEEC_LOGIN_GROUP_APPLICATION;
}

// Whether this process is in group `gid` (its own or a supplementary one).
bool caller_in_group(gid_t gid) {
  if (::getegid() == gid || ::getgid() == gid) return true;
  const int n = ::getgroups(0, nullptr);
  if (n <= 0) return false;
  std::vector<gid_t> groups(static_cast<size_t>(n));
  const int got = ::getgroups(n, groups.data());
  if (got <= 0) return false;
  groups.resize(static_cast<size_t>(got));
  return std::find(groups.begin(), groups.end(), gid) != groups.end();
}

// The line for a step that got no answer within the time-out.
void report_no_answer(const char *step, const Cli_options &o, const std::string &path) {
  std::printf("%s: no answer from the TEE on %s within %u s; giving up\n", step, path.c_str(),
              static_cast<unsigned>(o.timeout_s));
}

int run(Cli_options &o) {
  const char *name = o.socket.empty() ? nullptr : o.socket.c_str();
  const std::string path = tee_socket::socket_path(name);
  tee_socket::Context_options options;
  options.timeout = std::chrono::seconds(o.timeout_s);
  TEEC_Context ctx;
  tee_socket::Connect_failure why;
  TEEC_Result r = tee_socket::initialize_context(name, options, &ctx, &why);
  if (r != TEEC_SUCCESS) {
    std::printf("initialize context: %s\n", tee_cli::describe_result(r, TEEC_ORIGIN_API).c_str());
    std::printf("  %s\n", tee_cli::describe_connect_failure(why.path, why.err).c_str());
    return tee_socket::last_call_timed_out() ? tee_cli::kExitNoAnswer : tee_cli::kExitFailed;
  }
  TEEC_Session session;
  uint32_t origin = 0;
  const void *connection_data = is_group_login(o.login) ? &o.group : nullptr;
  r = TEEC_OpenSession(&ctx, &session, &o.uuid, o.login, connection_data, nullptr, &origin);
  if (r != TEEC_SUCCESS && tee_socket::last_call_timed_out()) {
    report_no_answer("open session", o, path);
    TEEC_FinalizeContext(&ctx);  // the TEE closes what the connection opened
    return tee_cli::kExitNoAnswer;
  }
  std::printf("open session: %s\n", tee_cli::describe_result(r, origin).c_str());
  if (r != TEEC_SUCCESS) {
    if (r == TEEC_ERROR_ACCESS_DENIED && origin == TEEC_ORIGIN_API) {
      const bool in_group = is_group_login(o.login) && caller_in_group(static_cast<gid_t>(o.group));
      const std::string reason = tee_cli::describe_login_refusal(o.login, o.group, in_group);
      if (!reason.empty()) std::printf("  %s\n", reason.c_str());
    }
    TEEC_FinalizeContext(&ctx);
    return tee_cli::kExitFailed;
  }
  int status = tee_cli::kExitOk;
  if (o.command) {
    TEEC_Operation op;
    std::vector<std::vector<uint8_t>> buffers;
    build_operation(o.params, buffers, op);
    r = TEEC_InvokeCommand(&session, *o.command, &op, &origin);
    if (r != TEEC_SUCCESS && tee_socket::last_call_timed_out()) {
      char step[48];
      std::snprintf(step, sizeof step, "invoke command 0x%x", *o.command);
      report_no_answer(step, o, path);
      tee_socket::abandon_session(&session);
      TEEC_FinalizeContext(&ctx);  // the TEE closes the session with the connection
      return tee_cli::kExitNoAnswer;
    }
    std::printf("invoke command 0x%x: %s\n", *o.command, tee_cli::describe_result(r, origin).c_str());
    if (r != TEEC_SUCCESS) status = tee_cli::kExitFailed;
    for (const std::string &line : tee_cli::describe_outputs(r, o.params, op))
      std::printf("  %s\n", line.c_str());
  }
  TEEC_CloseSession(&session);
  if (tee_socket::last_call_timed_out()) {
    report_no_answer("close session", o, path);
    TEEC_FinalizeContext(&ctx);
    return tee_cli::kExitNoAnswer;
  }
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
    std::fprintf(stderr, "tee_client: %s\n%s", error.c_str(), tee_cli::usage().c_str());
    return tee_cli::kExitUsage;
  }
  if (options->help) {
    std::printf("%s", tee_cli::usage().c_str());
    return tee_cli::kExitOk;
  }
  const int status = run(*options);
  std::fflush(stdout);
  return status;
}
