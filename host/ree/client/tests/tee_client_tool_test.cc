// The tee_client program against scripted peers: what it prints and the
// status it ends with after failed calls, refused logins, connection
// failures and a peer that never answers.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "cli_options.h"
#include "run_program.h"
#include "scripted_server.h"
#include "tee_client_api.h"

namespace tee_socket {
namespace {

using namespace std::chrono_literals;

constexpr const char *kUuid = "8aaaf200-2450-11e4-abe2-0002a5d5c51b";

// Runs tee_client with `args`.
Program_run run_tool(const std::vector<std::string> &args) {
  Program_run run = run_program(TEE_CLIENT_PATH, args, 30s);
  EXPECT_NE(run.status, -1) << "tee_client did not end within 30 s, or ended by a signal";
  return run;
}

// A reply to `q` with `result` from the TA; every output parameter echoes
// its kind, values 7 and 8, memory outputs report `reported` bytes and carry
// no more than were offered.
Reply reply_with(const Request &q, uint32_t result, uint64_t reported) {
  static std::vector<uint8_t> bytes[kParams];
  Reply r;
  r.op = q.op;
  r.id = q.id;
  r.result = result;
  r.origin = TEEC_ORIGIN_TRUSTED_APP;
  r.session = q.op == Op::open_session && result == TEEC_SUCCESS ? 5 : 0;
  if (q.op == Op::close_session) return r;
  for (unsigned i = 0; i < kParams; ++i) {
    const Param_view &p = q.params[i];
    r.params[i].kind = p.kind;
    if (p.kind == Param_kind::value_out || p.kind == Param_kind::value_inout) {
      r.params[i].a = 7;
      r.params[i].b = 8;
    }
    if (carries_output(p.kind)) {
      r.params[i].size = reported;
      bytes[i].assign(std::min<uint64_t>(reported, p.size), 'x');
      r.params[i].data =
          result == TEEC_SUCCESS ? std::span<const uint8_t>(bytes[i]) : std::span<const uint8_t>{};
    }
  }
  return r;
}

// Opens succeed; invokes end with `result` and outputs of `reported` bytes.
Scripted_server::Script invoke_ends_with(uint32_t result, uint64_t reported) {
  return [=](const Request &q, auto) {
    const uint32_t r = q.op == Op::invoke ? result : TEEC_SUCCESS;
    return Scripted_server::Answer{{reply_packet(reply_with(q, r, reported))}};
  };
}

bool mentions(const std::string &text, const std::string &part) {
  return text.find(part) != std::string::npos;
}

TEST(TeeClientTool, OutputsArePrintedOnlyForWhatTheTaWrote) {
  struct Case {
    const char *name;
    uint32_t result;
    uint64_t reported;
    int status;
    std::vector<std::string> present;
    std::vector<std::string> absent;
  };
  const std::vector<Case> cases = {
      {"success prints every output",
       TEEC_SUCCESS,
       3,
       tee_cli::kExitOk,
       {"param 0: value a=0x7 (7) b=0x8 (8)", "param 1: buffer 3 bytes: 787878 |xxx|", "close session: done"},
       {"too small"}},
      {"short buffer prints only the size needed",
       TEEC_ERROR_SHORT_BUFFER,
       64,
       tee_cli::kExitFailed,
       {"TEEC_ERROR_SHORT_BUFFER", "param 1: buffer too small: 64 bytes needed, 8 offered"},
       {"value a=", "buffer 8 bytes", "0000000000000000"}},
      {"another failure prints no outputs",
       TEEC_ERROR_GENERIC,
       8,
       tee_cli::kExitFailed,
       {"TEEC_ERROR_GENERIC", "close session: done"},
       {"param "}},
  };
  for (const Case &k : cases) {
    Scripted_server s(invoke_ends_with(k.result, k.reported));
    const Program_run run =
        run_tool({"--socket", s.path(), "--uuid", kUuid, "--cmd", "1", "--value-out", "--buf-out", "8"});
    EXPECT_EQ(run.status, k.status) << k.name << "\n" << run.output;
    for (const std::string &p : k.present)
      EXPECT_TRUE(mentions(run.output, p)) << k.name << ": no '" << p << "' in\n" << run.output;
    for (const std::string &a : k.absent)
      EXPECT_FALSE(mentions(run.output, a)) << k.name << ": '" << a << "' in\n" << run.output;
  }
}

TEST(TeeClientTool, ARefusedGroupLoginSaysTheCallerIsNotInTheGroup) {
  // The machine refuses a group login for a group its peer is not in with
  // TEEC_ERROR_ACCESS_DENIED from the client API.
  Scripted_server s([](const Request &q, auto) {
    Reply r = reply_with(q, TEEC_ERROR_ACCESS_DENIED, 0);
    r.origin = TEEC_ORIGIN_API;
    return Scripted_server::Answer{{reply_packet(r)}};
  });
  // A group this process is in on no system: the largest id below (gid_t)-1.
  const std::string group = std::to_string(0xfffffffeu);
  const Program_run run = run_tool({"--socket", s.path(), "--uuid", kUuid, "--login", "group:" + group});
  EXPECT_EQ(run.status, tee_cli::kExitFailed) << run.output;
  EXPECT_TRUE(mentions(run.output, "TEEC_ERROR_ACCESS_DENIED")) << run.output;
  EXPECT_TRUE(mentions(run.output, "the caller is not in group " + group)) << run.output;
}

TEST(TeeClientTool, APeerThatNeverAnswersEndsAtTheTimeOut) {
  struct Case {
    const char *name;
    std::vector<std::string> extra;  // command-line arguments after the socket and UUID
    const char *step;
  };
  const std::vector<Case> cases = {
      {"open", {}, "open session: no answer from the TEE on "},
      {"invoke", {"--cmd", "3"}, "invoke command 0x3: no answer from the TEE on "},
  };
  for (const Case &k : cases) {
    // Opens are answered only when the case is about the invoke.
    const bool answer_open = !k.extra.empty();
    Scripted_server s([&](const Request &q, auto) {
      Scripted_server::Answer a;
      if (q.op == Op::open_session && answer_open) a.packets.push_back(reply_packet(reply_with(q, 0, 0)));
      return a;
    });
    std::vector<std::string> args = {"--socket", s.path(), "--uuid", kUuid, "--timeout", "1"};
    args.insert(args.end(), k.extra.begin(), k.extra.end());
    const Program_run run = run_tool(args);
    EXPECT_EQ(run.status, tee_cli::kExitNoAnswer) << k.name << "\n" << run.output;
    EXPECT_TRUE(mentions(run.output, std::string(k.step) + s.path() + " within 1 s")) << k.name << "\n"
                                                                                      << run.output;
    EXPECT_FALSE(mentions(run.output, "close session: done")) << k.name;
    EXPECT_GE(run.took, 1s) << k.name;
    EXPECT_LT(run.took, 20s) << k.name;
  }
}

TEST(TeeClientTool, ConnectionFailuresNameTheSocketPath) {
  const Socket_dir dir;
  // A socket file that nothing listens on any more (connect: ECONNREFUSED).
  const std::string stale = dir.path() + "/stale.sock";
  ASSERT_GE(bound_socket(stale, -1).get(), 0);
  struct Case {
    std::string path;
    std::string says;
  };
  const std::vector<Case> cases = {
      {dir.path() + "/missing.sock", "nothing listens on " + dir.path() + "/missing.sock"},
      {stale, "nothing listens on " + stale},
  };
  for (const Case &k : cases) {
    const Program_run run = run_tool({"--socket", k.path, "--uuid", kUuid});
    EXPECT_EQ(run.status, tee_cli::kExitFailed) << run.output;
    EXPECT_TRUE(mentions(run.output, k.says)) << run.output;
  }
}

}  // namespace
}  // namespace tee_socket
