// Client programs outside the machine process: the command-line client and
// a program using the TEEC_* functions over the socket from many threads.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "nw_fixture.h"
#include "run_program.h"

namespace host::test {
namespace {

using Run_result = tee_socket::Program_run;

// Runs `program` with `args`, `env` added to ours; kills it after `limit`.
Run_result run(const std::string &program, const std::vector<std::string> &args,
               const std::vector<std::string> &env = {}, std::chrono::seconds limit = 60s) {
  return tee_socket::run_program(program, args, limit, env);
}

const std::string kUuid = "8aaaf200-2450-11e4-abe2-0002a5d5c51b";

class ClientPrograms : public Nw_fixture {
 protected:
  Run_result cli(std::vector<std::string> args) {
    // The socket option goes in front, so the cases need to list only the arguments they are
    // about.
    args.insert(args.begin(), {"--socket", nw->socket_path().string()});
    return run(TEE_CLIENT_BIN, args);
  }
};

TEST_F(ClientPrograms, CommandLineClientPrintsResultsAndOutputs) {
  boot();
  struct Case {
    std::vector<std::string> args;
    int status;
    std::vector<std::string> lines;
  };
  const std::vector<Case> cases = {
      {{"--uuid", kUuid, "--cmd", "1", "--value-in", "5,3", "--value-out"},
       0,
       {"open session: result 0x00000000 (TEEC_SUCCESS), origin 4 (trusted application)",
        "invoke command 0x1: result 0x00000000 (TEEC_SUCCESS)", "param 1: value a=0x8 (8) b=0x6 (6)",
        "close session: done"}},
      {{"--uuid", kUuid, "--login", "user", "--cmd", "2", "--buf-inout", "68656c6c6f"},
       0,
       {"param 0: buffer 5 bytes: 6f6c6c6568 |olleh|"}},
      {{"--uuid", kUuid, "--cmd", "3", "--buf-out", "4", "--value-in", "0x41,8"},
       1,
       {"TEEC_ERROR_SHORT_BUFFER", "param 0: buffer too small: 8 bytes needed, 4 offered",
        "close session: done"}},
      {{"--uuid", kUuid, "--cmd", "3", "--buf-out", "16", "--value-in", "0x41,3"},
       0,
       {"param 0: buffer 3 bytes: 414141 |AAA|"}},
      {{"--uuid", kUuid, "--cmd", "4"},
       1,
       {"result 0xffff000c (TEEC_ERROR_OUT_OF_MEMORY), origin 4 (trusted application)"}},
      {{"--uuid", "dead0000-0000-0000-0000-000000000001"}, 1, {"TEEC_ERROR_ITEM_NOT_FOUND), origin 3 (TEE)"}},
      {{"--uuid", kUuid, "--login", "group:4000000000"}, 1, {"TEEC_ERROR_ACCESS_DENIED"}},
      {{"--uuid", "not-a-uuid"}, 2, {"--uuid needs a UUID"}},
  };
  for (const Case &k : cases) {
    const Run_result r = cli(k.args);
    std::string all;
    for (const auto &a : k.args)
      all += a + " ";
    EXPECT_EQ(r.status, k.status) << all << "\n" << r.output;
    for (const auto &line : k.lines)
      EXPECT_NE(r.output.find(line), std::string::npos) << all << "\n" << r.output;
  }
  EXPECT_TRUE(stand_in->sessions().empty());
}

TEST_F(ClientPrograms, CommandLineClientFindsTheSocketThroughTheEnvironment) {
  boot();
  // This calls run() instead of cli(), which would add --socket and hide whether the variable is
  // used.
  const Run_result r = run(TEE_CLIENT_BIN, {"--uuid", kUuid}, {"TEE_SOCKET=" + nw->socket_path().string()});
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_NE(r.output.find("open session: result 0x00000000"), std::string::npos) << r.output;

  // The command line is well formed here, so the missing socket shows as a TEEC error with status
  // 1, not as status 2.
  const Run_result missing = run(TEE_CLIENT_BIN, {"--uuid", kUuid}, {"TEE_SOCKET=/nonexistent/tee.sock"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.output.find("TEEC_ERROR_ITEM_NOT_FOUND"), std::string::npos) << missing.output;
}

TEST_F(ClientPrograms, TeecOverTheSocketFromManyThreadsAllComplete) {
  boot();
  const Run_result r = run(TEEC_STRESS_BIN, {"12", "20"}, {"TEE_SOCKET=" + nw->socket_path().string()}, 120s);
  EXPECT_EQ(r.status, 0) << r.output;
  // Polled, because the program's exit does not by itself prove that the secure side has already
  // seen the last close.
  EXPECT_TRUE(eventually([&] { return stand_in->sessions().empty(); }));
  const auto st = nw->stats();
  EXPECT_EQ(st.socket.bad_requests, 0u);
  EXPECT_GE(st.socket.connections, 7u);  // the shared context and six of their own
  EXPECT_EQ(st.socket.orphan_sessions, 0u);
}

}  // namespace
}  // namespace host::test
