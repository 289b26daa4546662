// The TEE socket: the same round trip from another connection, sessions
// owned by their connection, hostile packets, many clients at once.
#include "ree_nw/socket_server.h"

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <future>

#include <host_sched/forced_spin.h>

#include "nw_fixture.h"
#include "peer_identity.h"
#include "tee_client_api.h"
#include "tee_socket/client.h"

// POSIX leaves it to the program to declare this; posix_spawn() below gets it so that the spawned
// peer inherits the test's environment.
extern char **environ;

namespace host::test {
namespace {

using tee_socket::Call_param;
using tee_socket::Client;
using tee_socket::Outcome;
using tee_socket::Param_kind;

// The helpers need the machine up, so each test calls boot() before the first of them.
class TeeSocket : public Nw_fixture {
 protected:
  // A failed connect is recorded but does not stop the test; the result is then null, so callers
  // check it before they dereference it.
  std::shared_ptr<Client> connect() {
    std::string error;
    Client::Options o;
    o.timeout = 30s;  // watchdog
    auto c = Client::connect(nw->socket_path().string(), o, &error);
    EXPECT_TRUE(c) << error;
    return c;
  }
  // Without a result pointer, a refused open fails the test. With one, the caller judges the code
  // itself, and the returned session means something only if that code is success.
  static uint32_t open(Client &c, uint32_t login = TEEC_LOGIN_PUBLIC, uint32_t group = 0,
                       uint32_t *result = nullptr) {
    const Outcome o = c.open_session(kTaUuid, login, group, {});
    if (result != nullptr) *result = o.result;
    EXPECT_TRUE(result != nullptr || o.result == TEEC_SUCCESS) << std::hex << o.result;
    return o.session;
  }
  // Expects nothing itself, so tests can also use it for calls that must fail. The sum is copied
  // out on failure too; look at the result first.
  static Outcome add(Client &c, uint32_t session, uint32_t a, uint32_t b, uint32_t *sum) {
    std::array<Call_param, 2> p{};
    p[0] = Call_param{Param_kind::value_in, a, b};
    p[1] = Call_param{Param_kind::value_out};
    const Outcome o = c.invoke(session, kTaAdd, p);
    *sum = p[1].a;
    return o;
  }
};

// A raw connection for packets no client library would send.
struct Raw_connection {
  // SOCK_SEQPACKET keeps packet boundaries: one send() is one packet for the server, and one
  // receive() takes one whole packet.
  explicit Raw_connection(const std::string &path) {
    fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    // The zeroed struct and the size less one leave a terminating null behind the path.
    std::strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
    EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
    timeval tv{10, 0};  // watchdog for every receive
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  }
  ~Raw_connection() { ::close(fd); }
  void send(const std::vector<uint8_t> &p) const {
    // If the server has already ended the connection, MSG_NOSIGNAL turns the write into an error;
    // without it SIGPIPE would kill the whole test process.
    EXPECT_EQ(::send(fd, p.data(), p.size(), MSG_NOSIGNAL), static_cast<ssize_t>(p.size()));
  }
  // The next packet; empty at the end of the connection (or after the watchdog).
  std::vector<uint8_t> receive() const {
    std::vector<uint8_t> b(tee_socket::kMaxMessage);
    const ssize_t n = ::recv(fd, b.data(), b.size(), 0);
    // An error (-1) and an orderly end (0) both become an empty vector, so tests need only one
    // check.
    b.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return b;
  }
  int fd = -1;
};

// Encodes a well-formed request to add 1 and 2. Tests send it as it is or damage one chosen field,
// so that nothing else can be the cause of a refusal. The id comes back in the reply.
std::vector<uint8_t> invoke_packet(uint64_t id, uint32_t session) {
  tee_socket::Request r;
  r.op = tee_socket::Op::invoke;
  r.id = id;
  r.session = session;
  r.func = kTaAdd;
  r.params[0] = tee_socket::Param_view{Param_kind::value_in, 1, 2, 0, {}};
  r.params[1] = tee_socket::Param_view{Param_kind::value_out, 0, 0, 0, {}};
  std::vector<uint8_t> p;
  EXPECT_EQ(tee_socket::encode_request(r, p), tee_socket::Wire_error::none);
  return p;
}

TEST_F(TeeSocket, RoundTripThroughTheSocketReturnsTheSecureSidesResults) {
  boot();
  struct stat st {};
  ASSERT_EQ(::stat(nw->socket_path().c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  // The mask drops the file type bits; what remains must let the owner alone read and write.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  auto c = connect();
  ASSERT_TRUE(c);
  const uint32_t s = open(*c);
  uint32_t sum = 0;
  EXPECT_EQ(add(*c, s, 40, 2, &sum).result, TEEC_SUCCESS);
  EXPECT_EQ(sum, 42u);

  uint8_t text[] = {'x', 'y', 'z'};
  uint8_t fill[16] = {};
  std::array<Call_param, 1> rev{};
  rev[0] = Call_param{Param_kind::mem_inout, 0, 0, text, sizeof text};
  EXPECT_EQ(c->invoke(s, kTaReverse, rev).result, TEEC_SUCCESS);
  EXPECT_EQ(text[0], 'z');
  EXPECT_EQ(text[2], 'x');

  std::array<Call_param, 2> f{};
  f[0] = Call_param{Param_kind::mem_out, 0, 0, fill, sizeof fill};
  // The first value is the fill byte, the second the count. Five of the sixteen bytes are written,
  // so fill[4] holds 0x61 and fill[5] keeps its zero.
  f[1] = Call_param{Param_kind::value_in, 0x61, 5};
  EXPECT_EQ(c->invoke(s, kTaFill, f).result, TEEC_SUCCESS);
  EXPECT_EQ(f[0].size, 5u);
  EXPECT_EQ(fill[4], 0x61);
  EXPECT_EQ(fill[5], 0);

  // Now 2 bytes are offered and 7 wanted. The call fails, yet the size still comes back as 7,
  // which tells the caller how much to offer next time.
  f[0].size = 2;
  f[1].b = 7;
  const Outcome shortbuf = c->invoke(s, kTaFill, f);
  EXPECT_EQ(shortbuf.result, TEEC_ERROR_SHORT_BUFFER);
  EXPECT_EQ(shortbuf.origin, TEEC_ORIGIN_TRUSTED_APP);
  EXPECT_EQ(f[0].size, 7u);

  const Outcome missing = c->open_session(kMissingTaUuid, TEEC_LOGIN_PUBLIC, 0, {});
  EXPECT_EQ(missing.result, TEEC_ERROR_ITEM_NOT_FOUND);
  // No application ran for this identifier, so the origin is the TEE, unlike the short buffer
  // above, which the application itself reported.
  EXPECT_EQ(missing.origin, TEEC_ORIGIN_TEE);

  EXPECT_EQ(c->close_session(s).result, TEEC_SUCCESS);
  EXPECT_TRUE(stand_in->sessions().empty());
}

TEST_F(TeeSocket, SessionsBelongToTheConnectionThatOpenedThem) {
  boot();
  auto a = connect();
  auto b = connect();
  ASSERT_TRUE(a && b);
  const uint32_t s = open(*a);
  uint32_t sum = 0;
  const Outcome foreign = add(*b, s, 1, 1, &sum);
  EXPECT_EQ(foreign.result, TEEC_ERROR_BAD_PARAMETERS);
  EXPECT_EQ(foreign.origin, TEEC_ORIGIN_API);
  EXPECT_EQ(b->close_session(s).result, TEEC_ERROR_BAD_PARAMETERS);
  EXPECT_EQ(stand_in->sessions().size(), 1u);
  EXPECT_EQ(add(*a, s, 1, 1, &sum).result, TEEC_SUCCESS);
  // One for the foreign invoke and one for the foreign close; the owner's own add does not count.
  EXPECT_EQ(nw->stats().socket.foreign_sessions, 2u);
}

TEST_F(TeeSocket, AConnectionThatEndsClosesTheSessionsItLeftOpen) {
  boot();
  {
    // The only reference to the client goes at the end of this block, with both sessions still
    // open.
    auto c = connect();
    ASSERT_TRUE(c);
    (void)open(*c);
    (void)open(*c);
    EXPECT_EQ(stand_in->sessions().size(), 2u);
  }
  // The server cleans up on its own threads after the client has gone, so the test polls for the
  // outcome.
  EXPECT_TRUE(eventually([&] { return stand_in->sessions().empty(); }));
  EXPECT_TRUE(eventually([&] { return nw->stats().socket.live_connections == 0; }));
  EXPECT_EQ(nw->stats().socket.orphan_sessions, 2u);
}

// Workers whose wait for the next request spins longer than the client's
// pauses: the requests that come during the spin are served, and the end
// of the connection during the spin ends them as it ends blocked ones.
TEST_F(TeeSocket, SpinningWorkersServeRequestsAndSeeTheConnectionEnd) {
  // Declared before boot(), so it is in place when the machine starts and lasts until the body
  // ends, with the disconnect inside its lifetime.
  const host::sched::Forced_spin spin;
  boot();
  {
    auto c = connect();
    ASSERT_TRUE(c);
    const uint32_t s = open(*c);
    for (uint32_t i = 0; i < 20; ++i) {
      uint32_t sum = 0;
      ASSERT_EQ(add(*c, s, i, 1, &sum).result, TEEC_SUCCESS);
      EXPECT_EQ(sum, i + 1);
      // Gives the workers time to go back to waiting, so that the next request meets a wait
      // already under way.
      std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
  }  // the connection ends while the workers spin
  EXPECT_TRUE(eventually([&] { return nw->stats().socket.live_connections == 0; }));
  EXPECT_TRUE(eventually([&] { return stand_in->sessions().empty(); }));
  EXPECT_EQ(nw->stats().socket.orphan_sessions, 1u);
}

TEST_F(TeeSocket, LoginIdentityComesFromThePeerNotTheClient) {
  boot();
  auto c = connect();
  ASSERT_TRUE(c);
  uint32_t r = 0;
  (void)open(*c, TEEC_LOGIN_GROUP, static_cast<uint32_t>(::getgid()), &r);
  EXPECT_EQ(r, TEEC_SUCCESS);
  const auto sessions = stand_in->sessions();
  ASSERT_EQ(sessions.size(), 1u);
  const auto &client = sessions.begin()->second.client;
  const uint32_t gid = static_cast<uint32_t>(::getgid());
  // The group id lies in bytes 0 to 3, highest byte first, and the login kind in byte 7. Group
  // 1000 is 0x3e8, so client[0] is 0 and client[3] is 0xe8.
  EXPECT_EQ(client[0], uint8_t(gid >> 24));
  EXPECT_EQ(client[3], uint8_t(gid));
  EXPECT_EQ(client[7], TEEC_LOGIN_GROUP);

  // A group the peer is not in is refused before the secure side sees it.
  const Outcome o = c->open_session(kTaUuid, TEEC_LOGIN_GROUP, 0x7ffffff0u, {});
  EXPECT_EQ(o.result, TEEC_ERROR_ACCESS_DENIED);
  EXPECT_EQ(o.origin, TEEC_ORIGIN_API);
  EXPECT_EQ(stand_in->sessions().size(), 1u);
}

// A process that runs another program after connecting opens in the name
// of that program, not of the one that connected.
TEST_F(TeeSocket, ApplicationIdentityIsThePeersProgramAtTheOpen) {
  boot();
  // The copy has the same contents as the peer program. The two digests compared at the end can
  // therefore differ only if the digest depends on more than the file's bytes.
  const std::filesystem::path other = std::filesystem::path(machine.work_dir()) / "other_program";
  std::filesystem::copy_file(SOCKET_PEER_BIN, other);
  std::filesystem::permissions(other, std::filesystem::perms::owner_exec, std::filesystem::perm_options::add);
  // The first pipe feeds the peer's standard input, the second carries its standard output back.
  int in[2], out[2];
  ASSERT_EQ(::pipe(in), 0);
  ASSERT_EQ(::pipe(out), 0);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, in[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&fa, out[1], STDOUT_FILENO);
  // The child must not keep the write end of its own input. If it did, it would never see end of
  // file when the test closes that end.
  posix_spawn_file_actions_addclose(&fa, in[1]);
  posix_spawn_file_actions_addclose(&fa, out[0]);
  // Thirty-two hex digits and a null. Each snprintf() writes two digits and a null, which the next
  // one overwrites.
  char uuid[33];
  for (size_t i = 0; i < 16; ++i)
    std::snprintf(uuid + 2 * i, 3, "%02x", kTaUuid[i]);
  // Named strings, because argv needs writable characters that stay valid until posix_spawn() has
  // returned.
  std::string prog = SOCKET_PEER_BIN, mode = "exec", path = nw->socket_path().string(), login = "4",
              target = other.string();
  char *argv[] = {prog.data(), mode.data(), path.data(), uuid, login.data(), target.data(), nullptr};
  pid_t pid = -1;
  ASSERT_EQ(posix_spawn(&pid, SOCKET_PEER_BIN, &fa, nullptr, argv, environ), 0);
  posix_spawn_file_actions_destroy(&fa);
  ::close(in[0]);
  ::close(out[1]);
  // Both programs' answers; the peer's reply wait is the watchdog.
  std::string said;
  char buf[64];
  ssize_t n;
  // Stops after two lines or at end of file. The test has closed its copy of the write end, so a
  // peer that dies early ends the loop and does not leave it hanging.
  while (std::count(said.begin(), said.end(), '\n') < 2 && (n = ::read(out[0], buf, sizeof buf)) > 0)
    said.append(buf, static_cast<size_t>(n));
  ::close(out[0]);
  EXPECT_EQ(said, "open 0 4\nopen 0 4\n");
  // Taken while the peer still waits on its input. Once that pipe is closed the peer closes its
  // session, and the map would be empty.
  const auto sessions = stand_in->sessions();
  ::close(in[1]);  // the peer closes its session and ends
  int status = 0;
  (void)::waitpid(pid, &status, 0);
  // Checked only after waitpid(), so a failure here leaves no child process behind.
  ASSERT_EQ(sessions.size(), 1u) << log_text();
  const auto &client = sessions.begin()->second.client;
  EXPECT_EQ(client[7], TEEC_LOGIN_APPLICATION);
  // Bytes 8 to 15 of the identity hold the program digest, highest byte first.
  uint64_t digest = 0;
  for (int i = 0; i < 8; ++i)
    digest = digest << 8 | client[8 + i];
  EXPECT_EQ(digest, program_digest(other.string())) << "credited to the program that connected";
  EXPECT_NE(digest, program_digest(SOCKET_PEER_BIN));
}

TEST_F(TeeSocket, MalformedPacketsAreRefusedAndLoggedOncePerClient) {
  boot();
  {
    Raw_connection raw(nw->socket_path().string());
    // A well-framed request with a body the server refuses: an error reply.
    auto bad = invoke_packet(77, 1);
    // Overwrites the first four bytes of the parameters and leaves the header and its length as
    // they were, so the framing stays valid and only the body is refused.
    const uint32_t kind7 = 7;
    std::memcpy(bad.data() + sizeof(tee_socket::Header) + offsetof(tee_socket::Invoke_body, params), &kind7,
                4);
    // Every bad packet gets its own reply, but the three together leave one log line, as checked
    // after the connection has closed.
    for (int i = 0; i < 3; ++i) {
      raw.send(bad);
      const auto reply = raw.receive();
      tee_socket::Reply r;
      ASSERT_EQ(tee_socket::decode_reply(reply, r), tee_socket::Wire_error::none);
      EXPECT_EQ(r.id, 77u);
      EXPECT_EQ(r.result, TEEC_ERROR_BAD_FORMAT);
      EXPECT_EQ(r.origin, TEEC_ORIGIN_COMMS);
    }
    // The connection still serves good requests (for a session it does not own).
    raw.send(invoke_packet(78, 1));
    tee_socket::Reply r;
    ASSERT_EQ(tee_socket::decode_reply(raw.receive(), r), tee_socket::Wire_error::none);
    EXPECT_EQ(r.id, 78u);
    // BAD_PARAMETERS and not BAD_FORMAT: the packet was decoded and failed only at the check of
    // who owns the session.
    EXPECT_EQ(r.result, TEEC_ERROR_BAD_PARAMETERS);
  }
  EXPECT_EQ(log_count("malformed packet"), 1u) << log_text();

  struct Case {
    const char *name;
    std::vector<uint8_t> packet;
  };
  auto bad_magic = invoke_packet(1, 1);
  bad_magic[0] ^= 0xff;
  auto oversized = invoke_packet(2, 1);
  oversized.resize(tee_socket::kMaxMessage + 100);
  // The header's length is made to agree with the real size, so the size limit is the only rule
  // this packet breaks.
  const uint32_t big = static_cast<uint32_t>(oversized.size());
  std::memcpy(oversized.data() + offsetof(tee_socket::Header, length), &big, 4);
  const std::vector<Case> cases = {
      {"garbage", {1, 2, 3}},
      {"bad magic", bad_magic},
      {"oversized", oversized},
  };
  for (const Case &k : cases) {
    Raw_connection raw(nw->socket_path().string());
    raw.send(k.packet);
    EXPECT_TRUE(raw.receive().empty()) << k.name << ": the connection should end";
  }
  // Three refused bodies and three refused packets; the request with id 78 was well formed and is
  // not counted. The log has four lines, one for each of the four raw connections.
  EXPECT_EQ(nw->stats().socket.bad_requests, 6u);
  EXPECT_EQ(log_count("malformed packet"), 4u);
  // The machine serves on.
  auto c = connect();
  ASSERT_TRUE(c);
  uint32_t sum = 0;
  EXPECT_EQ(add(*c, open(*c), 2, 2, &sum).result, TEEC_SUCCESS);
}

TEST_F(TeeSocket, ManyClientsWithManyThreadsAllComplete) {
  boot();
  // Twenty-four threads with a session each, but four threads share each Client, so replies on one
  // connection must find their way back to the right caller.
  constexpr int kClients = 6;
  constexpr int kThreads = 4;
  constexpr int kRounds = 15;
  std::vector<std::shared_ptr<Client>> clients;
  for (int i = 0; i < kClients; ++i)
    clients.push_back(connect());
  // Declared after the clients and so destroyed before them. A future from std::async waits for
  // its thread in its destructor, so the captured references stay valid even if an assertion
  // leaves the test early.
  std::vector<std::future<int>> done;
  for (int i = 0; i < kClients; ++i)
    for (int t = 0; t < kThreads; ++t)
      done.push_back(std::async(std::launch::async, [&, i, t] {
        Client &c = *clients[static_cast<size_t>(i)];
        const Outcome o = c.open_session(kTaUuid, TEEC_LOGIN_PUBLIC, 0, {});
        if (o.result != TEEC_SUCCESS) return -1;
        int good = 0;
        for (int r = 0; r < kRounds; ++r) {
          // Keeps the sums of all threads apart: client 2, thread 3 starts at 203000 and reaches
          // 203014 in its last round. A reply handed to the wrong thread shows up as a wrong sum.
          const uint32_t a = static_cast<uint32_t>(i * 100000 + t * 1000);
          uint32_t sum = 0;
          if (add(c, o.session, a, static_cast<uint32_t>(r), &sum).result == TEEC_SUCCESS &&
              sum == a + static_cast<uint32_t>(r))
            ++good;
        }
        (void)c.close_session(o.session);
        return good;
      }));
  for (auto &f : done) {
    ASSERT_EQ(f.wait_for(90s), std::future_status::ready);
    EXPECT_EQ(f.get(), kRounds);
  }
  EXPECT_TRUE(stand_in->sessions().empty());
  EXPECT_EQ(nw->stats().driver.stray_echoes, 0u);
}

// The socket file on its own, with a backend that never gets a call.
class Refusing_backend : public Session_backend {
 public:
  ree_driver::Result<ree_driver::Tee_outcome> open_session(const ree_driver::Tee_uuid &,
                                                           const ree_driver::Login &,
                                                           std::span<ree_driver::Tee_param>) override {
    // The server reports this status to a client as TEEC_ERROR_BAD_STATE with the API origin,
    // which the next test checks.
    return ree_driver::Status::not_started;
  }
  ree_driver::Result<ree_driver::Tee_outcome> invoke(uint32_t, uint32_t,
                                                     std::span<ree_driver::Tee_param>) override {
    return ree_driver::Status::not_started;
  }
  ree_driver::Result<ree_driver::Tee_outcome> close_session(uint32_t) override {
    return ree_driver::Status::not_started;
  }
};

TEST(TeeSocketFile, StaleSocketsAreReplacedLiveOnesAndOtherFilesAreNot) {
  // The process id in the name keeps test runs at the same time apart.
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("tee_socket_file_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const auto path = dir / "tee.sock";
  Refusing_backend backend;
  Tee_socket_config c;
  c.path = path;
  c.log = [](std::string_view) {};

  {  // a socket file nobody serves
    const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
    // bind() creates the file and close() does not remove it, so a socket file without a listener
    // stays behind.
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
    ::close(fd);
  }
  Tee_socket_server first(c, backend);
  std::string error;
  ASSERT_TRUE(first.start(&error)) << error;

  Tee_socket_server second(c, backend);
  EXPECT_FALSE(second.start(&error));
  EXPECT_NE(error.find("another machine"), std::string::npos) << error;
  // Stopping a server that never started must not remove the file, since it belongs to the first
  // one.
  second.stop();
  EXPECT_TRUE(std::filesystem::exists(path)) << "the live socket must stay";

  // Requests reach the backend's refusal, in the client API's terms.
  {
    auto client = Client::connect(path.string());
    ASSERT_TRUE(client);
    const Outcome o = client->open_session(kTaUuid, TEEC_LOGIN_PUBLIC, 0, {});
    EXPECT_EQ(o.result, TEEC_ERROR_BAD_STATE);
    EXPECT_EQ(o.origin, TEEC_ORIGIN_API);
  }
  // The server that did start removes its file when it stops, which clears the path for the next
  // case.
  first.stop();
  EXPECT_FALSE(std::filesystem::exists(path));

  { std::ofstream(path) << "not a socket"; }
  Tee_socket_server third(c, backend);
  EXPECT_FALSE(third.start(&error));
  EXPECT_NE(error.find("not a socket"), std::string::npos) << error;
  EXPECT_TRUE(std::filesystem::exists(path));
  std::filesystem::remove_all(dir);
}

TEST(TeeSocketFile, ConnectionsBeyondTheLimitAreRefused) {
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("tee_socket_limit_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  Refusing_backend backend;
  Tee_socket_config c;
  c.path = dir / "tee.sock";
  c.max_connections = 2;
  c.log = [](std::string_view) {};
  Tee_socket_server server(c, backend);
  std::string error;
  ASSERT_TRUE(server.start(&error)) << error;
  Raw_connection a(c.path.string()), b(c.path.string());
  // connect() can return before the server has taken the connection in. Without this wait the
  // third connection might be counted before one of the first two.
  ASSERT_TRUE(eventually([&] { return server.stats().live_connections == 2; }));
  Raw_connection third(c.path.string());
  // One refusal notice, then the end of the connection.
  tee_socket::Reply notice;
  ASSERT_EQ(tee_socket::decode_reply(third.receive(), notice), tee_socket::Wire_error::none);
  // The notice answers no request, as none was sent, so it carries a reserved id.
  EXPECT_EQ(notice.id, tee_socket::kRefusalId);
  EXPECT_EQ(notice.result, TEEC_ERROR_BUSY);
  EXPECT_EQ(notice.origin, TEEC_ORIGIN_COMMS);
  EXPECT_TRUE(third.receive().empty());
  EXPECT_EQ(server.stats().refused_connections, 1u);
  server.stop();
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace host::test
