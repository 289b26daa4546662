// The socket client against a scripted server: replies reach the thread
// that asked, and a reply that does not fit the request changes nothing.
#include "tee_socket/client.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cerrno>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "scripted_server.h"
#include "tee_client_api.h"

namespace tee_socket {
namespace {

using namespace std::chrono_literals;

// The reply a TA would give: value outputs a+1, b+1; memory outputs reversed input (or 0x5a).
Reply answer_for(const Request &q) {
  // Static because the reply merely views these bytes. The next call overwrites them, so a reply
  // must be turned into a packet before another is built.
  static std::vector<uint8_t> storage[kParams];
  Reply r;
  r.op = q.op;
  r.id = q.id;
  r.origin = TEEC_ORIGIN_TRUSTED_APP;
  r.session = q.op == Op::open_session ? 9 : 0;
  for (unsigned i = 0; i < kParams; ++i) {
    const Param_view &p = q.params[i];
    r.params[i].kind = p.kind;
    r.params[i].a = p.a + 1;
    r.params[i].b = p.b + 1;
    r.params[i].size = p.size;
    if (!is_value(p.kind)) r.params[i].a = r.params[i].b = 0;
    if (carries_output(p.kind)) {
      storage[i].assign(p.size, 0x5a);
      // An inout buffer gives back its input reversed, 1 2 3 as 3 2 1, which shows that the bytes
      // went out and came back. A pure output has no input to reverse and keeps the 0x5a filling.
      if (p.kind == Param_kind::mem_inout) storage[i].assign(p.data.rbegin(), p.data.rend());
      r.params[i].data = storage[i];
    }
  }
  return r;
}

TEST(SocketClient, OutputsOfTheReplyReachTheCaller) {
  Scripted_server s(
      [](const Request &q, auto) { return Scripted_server::Answer{{reply_packet(answer_for(q))}}; });
  auto c = Client::connect(s.path());
  ASSERT_TRUE(c);
  std::array<uint8_t, 16> uuid{};
  const Outcome open = c->open_session(uuid, TEEC_LOGIN_PUBLIC, 0, {});
  EXPECT_EQ(open.result, TEEC_SUCCESS);
  EXPECT_EQ(open.session, 9u);

  uint8_t inout[3] = {1, 2, 3};
  uint8_t out[4] = {};
  std::array<Call_param, 3> p{};
  p[0] = Call_param{Param_kind::value_inout, 10, 20};
  p[1] = Call_param{Param_kind::mem_inout, 0, 0, inout, sizeof inout};
  p[2] = Call_param{Param_kind::mem_out, 0, 0, out, sizeof out};
  // Outputs land in the caller's own objects: the pair 10, 20 becomes 11, 21 inside `p`, while the
  // memory results go straight into `inout` and `out`.
  const Outcome o = c->invoke(9, 1, p);
  EXPECT_EQ(o.result, TEEC_SUCCESS);
  EXPECT_EQ(o.origin, TEEC_ORIGIN_TRUSTED_APP);
  EXPECT_EQ(p[0].a, 11u);
  EXPECT_EQ(p[0].b, 21u);
  EXPECT_EQ(inout[0], 3);
  EXPECT_EQ(inout[2], 1);
  EXPECT_EQ(out[3], 0x5a);
}

TEST(SocketClient, RepliesInAnyOrderReachTheirOwnCallers) {
  // Holds the first request until the second has come, then answers both
  // in reverse order.
  std::mutex mu;
  // Declared before the server, as is the mutex, so both outlive the handler that refers to them.
  std::vector<Request> held;
  Scripted_server s([&](const Request &q, auto) {
    std::lock_guard<std::mutex> g(mu);
    held.push_back(q);
    Scripted_server::Answer a;
    // With one request held the answer has no packets, so the first caller stays waiting. The
    // second request releases both replies, the later one first.
    if (held.size() == 2)
      for (auto it = held.rbegin(); it != held.rend(); ++it)
        a.packets.push_back(reply_packet(answer_for(*it)));
    return a;
  });
  auto c = Client::connect(s.path());
  ASSERT_TRUE(c);
  // Each caller sends its own number and expects it back plus one, so swapped replies would show
  // as 201 and 101. A failed call yields 0, which matches neither.
  auto call = [&](uint32_t a) {
    std::array<Call_param, 1> p{};
    p[0] = Call_param{Param_kind::value_inout, a, a};
    const Outcome o = c->invoke(1, 1, p);
    return o.result == TEEC_SUCCESS ? p[0].a : 0u;
  };
  auto f1 = std::async(std::launch::async, call, 100u);
  auto f2 = std::async(std::launch::async, call, 200u);
  ASSERT_EQ(f1.wait_for(10s), std::future_status::ready);
  ASSERT_EQ(f2.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(f1.get(), 101u);
  EXPECT_EQ(f2.get(), 201u);
}

// The caller that reads the socket gives up at its time-out; another
// waiting caller then reads on and gets its own reply.
TEST(SocketClient, ACallerThatTimesOutWhileReadingHandsTheReadingOn) {
  Scripted_server s([&](const Request &q, auto) {
    Scripted_server::Answer a;
    if (q.func == 2) {  // answered after the first caller's time-out, before the second's
      // The first call starts at 0 ms and gives up at 1000. The second starts at 400, is answered
      // at about 1200 and would give up at 1400, so its reply arrives when the first reader is
      // gone, with some 200 ms to spare on either side.
      std::this_thread::sleep_for(800ms);
      a.packets.push_back(reply_packet(answer_for(q)));
    }
    return a;
  });
  Client::Options o;
  o.timeout = 1s;
  auto c = Client::connect(s.path(), o);
  ASSERT_TRUE(c);
  auto call = [&](uint32_t func) {
    std::array<Call_param, 1> p{};
    p[0] = Call_param{Param_kind::value_inout, 7, 7};
    return c->invoke(1, func, p).result;
  };
  auto never = std::async(std::launch::async, call, 1u);
  std::this_thread::sleep_for(400ms);  // the first caller reads by now
  auto later = std::async(std::launch::async, call, 2u);
  ASSERT_EQ(never.wait_for(10s), std::future_status::ready);
  ASSERT_EQ(later.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(never.get(), TEEC_ERROR_COMMUNICATION);
  EXPECT_EQ(later.get(), TEEC_SUCCESS);
  // One caller's time-out must not cost the others their connection.
  EXPECT_TRUE(c->connected());
}

TEST(SocketClient, AReplyThatDoesNotFitTheRequestChangesNothing) {
  struct Case {
    const char *name;
    std::function<void(Reply &)> spoil;
  };
  // Static so that the lambda below can use it without a capture, and because the reply views its
  // bytes until the packet is built.
  static std::vector<uint8_t> too_long(9, 0xee);
  // These replies are well formed by the codec's own rules: nine bytes with size 9, a valid kind,
  // a valid operation. The refusal must therefore come from comparing the reply with its request.
  const std::vector<Case> cases = {
      {"more output bytes than offered",
       [](Reply &r) {
         r.params[1].data = too_long;
         r.params[1].size = too_long.size();
       }},
      {"another kind", [](Reply &r) { r.params[0].kind = Param_kind::value_out; }},
      {"another op", [](Reply &r) { r.op = Op::close_session; }},
  };
  for (const Case &k : cases) {
    Scripted_server s([&](const Request &q, auto) {
      Reply r = answer_for(q);
      k.spoil(r);
      return Scripted_server::Answer{{reply_packet(r)}};
    });
    auto c = Client::connect(s.path());
    ASSERT_TRUE(c);
    uint8_t out[4] = {1, 1, 1, 1};
    std::array<Call_param, 2> p{};
    p[0] = Call_param{Param_kind::value_inout, 5, 6};
    p[1] = Call_param{Param_kind::mem_out, 0, 0, out, sizeof out};
    const Outcome o = c->invoke(1, 1, p);
    EXPECT_EQ(o.result, TEEC_ERROR_COMMUNICATION) << k.name;
    EXPECT_EQ(o.origin, TEEC_ORIGIN_COMMS) << k.name;
    // In the first case this parameter's reply is fine and would make it 6. It still reads 5, so
    // the whole reply has to be checked before any output is stored.
    EXPECT_EQ(p[0].a, 5u) << k.name;
    EXPECT_EQ(p[1].size, 4u) << k.name;
    EXPECT_EQ(out[0], 1) << k.name;
  }
}

// The server answers with no packets and drops the connection. The first close is under way when
// that happens, the second starts afterwards; both must fail instead of waiting for a reply.
TEST(SocketClient, LostConnectionFailsTheWaitingAndLaterCalls) {
  Scripted_server s([](const Request &, auto) { return Scripted_server::Answer{{}, true}; });
  auto c = Client::connect(s.path());
  ASSERT_TRUE(c);
  auto f = std::async(std::launch::async, [&] { return c->close_session(3); });
  ASSERT_EQ(f.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(f.get().result, TEEC_ERROR_COMMUNICATION);
  EXPECT_FALSE(c->connected());
  EXPECT_EQ(c->close_session(3).result, TEEC_ERROR_COMMUNICATION);
}

TEST(SocketClient, RequestsThatCannotBeExpressedAreNotSent) {
  Scripted_server s(
      [](const Request &q, auto) { return Scripted_server::Answer{{reply_packet(answer_for(q))}}; });
  auto c = Client::connect(s.path());
  ASSERT_TRUE(c);
  // One more than the four parameters a request has room for.
  std::array<Call_param, 5> five{};
  EXPECT_EQ(c->invoke(1, 1, five).result, TEEC_ERROR_BAD_PARAMETERS);
  std::array<Call_param, 1> null_buffer{};
  null_buffer[0] = Call_param{Param_kind::mem_in, 0, 0, nullptr, 8};
  EXPECT_EQ(c->invoke(1, 1, null_buffer).result, TEEC_ERROR_BAD_PARAMETERS);
  // One byte over the limit. The error carries TEEC_ORIGIN_API because it is found on this side.
  std::vector<uint8_t> big(kMaxRequestData + 1);
  std::array<Call_param, 1> too_big{};
  too_big[0] = Call_param{Param_kind::mem_in, 0, 0, big.data(), big.size()};
  const Outcome o = c->invoke(1, 1, too_big);
  EXPECT_EQ(o.result, TEEC_ERROR_EXCESS_DATA);
  EXPECT_EQ(o.origin, TEEC_ORIGIN_API);
  std::array<uint8_t, 16> uuid{};
  EXPECT_EQ(c->open_session(uuid, 3, 0, {}).result, TEEC_ERROR_BAD_PARAMETERS);  // unknown login
  // The server would have answered any of these, so the count of zero proves that they were
  // refused before sending.
  EXPECT_EQ(s.requests.load(), 0);
}

// The variable is removed first because the environment of the test run may set it, and again at
// the end so that later tests see the default. An empty name counts like a null one, and a given
// name wins over the variable.
TEST(SocketClient, PathComesFromNameThenEnvironmentThenDefault) {
  ::unsetenv(kSocketEnv);
  EXPECT_EQ(socket_path(nullptr), kDefaultSocket);
  EXPECT_EQ(socket_path(""), kDefaultSocket);
  ::setenv(kSocketEnv, "/tmp/x.sock", 1);
  EXPECT_EQ(socket_path(nullptr), "/tmp/x.sock");
  EXPECT_EQ(socket_path("/run/y.sock"), "/run/y.sock");
  ::unsetenv(kSocketEnv);
}

TEST(SocketClient, ConnectToAMissingSocketSaysWhy) {
  std::string error;
  int err = 0;
  auto c = Client::connect("/nonexistent/dir/tee.sock", Client::Options{}, &error, &err);
  EXPECT_FALSE(c);
  // initialize_context relies on this value to report a missing socket as
  // TEEC_ERROR_ITEM_NOT_FOUND.
  EXPECT_EQ(err, ENOENT);
  EXPECT_NE(error.find("/nonexistent/dir/tee.sock"), std::string::npos);
}

TEST(SocketClient, ARequestWithoutAnswerEndsAtTheTimeOutAndTheConnectionStaysUsable) {
  // Answers only command 2; command 1 never gets an answer.
  Scripted_server s([](const Request &q, auto) {
    Scripted_server::Answer a;
    if (q.func == 2) a.packets.push_back(reply_packet(answer_for(q)));
    return a;
  });
  auto c = Client::connect(s.path(), Client::Options{200ms});
  ASSERT_TRUE(c);
  const auto start = std::chrono::steady_clock::now();
  const Outcome lost = c->invoke(1, 1, {});
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(lost.result, TEEC_ERROR_COMMUNICATION);
  EXPECT_EQ(lost.origin, TEEC_ORIGIN_COMMS);
  EXPECT_TRUE(lost.timed_out);
  // The lower bound shows that the call did not give up early. The upper one is loose so that a
  // slow machine does not fail the test.
  EXPECT_GE(waited, 200ms);
  EXPECT_LT(waited, 10s);
  EXPECT_TRUE(c->connected());
  // A second call on the same client must not be upset by the unanswered first one, and its
  // outcome must not inherit timed_out.
  const Outcome answered = c->invoke(1, 2, {});
  EXPECT_EQ(answered.result, TEEC_SUCCESS);
  EXPECT_FALSE(answered.timed_out);
}

TEST(SocketClient, ConnectToAPeerThatNeverAcceptsEndsAtTheTimeOut) {
  // A listening socket whose backlog is full: a further connect waits for
  // an accept that never comes.
  const Socket_dir dir;
  const std::string path = dir.path() + "/s.sock";
  const Fd listener = bound_socket(path, 0);
  ASSERT_GE(listener.get(), 0);
  // Keeps the connected clients alive, so their places in the backlog stay taken during the last
  // connect.
  std::vector<std::shared_ptr<Client>> queued;  // fill the backlog
  for (int i = 0; i < 2; ++i) {
    auto q = Client::connect(path, Client::Options{100ms});
    // How many connections a backlog of 0 admits is up to the kernel, so a failure here just means
    // that it is full already.
    if (!q) break;
    queued.push_back(std::move(q));
  }
  ASSERT_FALSE(queued.empty());
  int err = 0;
  std::string error;
  auto c = Client::connect(path, Client::Options{200ms}, &error, &err);
  EXPECT_FALSE(c);
  // EAGAIN is what initialize_context reads as a time-out, so another error here would be reported
  // to API users as a plain communication failure.
  EXPECT_EQ(err, EAGAIN) << error;
}

}  // namespace
}  // namespace tee_socket
