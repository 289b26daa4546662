// The booted TEE driven through its TEE socket by clients that behave
// badly: connections that end at once, one program or one user holding many
// connections, and a peer that is gone or has become another program by
// the time it opens a session.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <tee_socket/client.h>
#include <tee_socket/codec.h>

#include "watchdog.h"
#include "zor_fixture.h"

extern char **environ;

namespace host::system_test {
namespace {

using namespace test_zor;

// A raw connection to the TEE socket.
class Raw_connection {
 public:
  explicit Raw_connection(const std::string &path) {
    fd_ = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
    ok_ = fd_ >= 0 && ::connect(fd_, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
  }
  ~Raw_connection() {
    if (fd_ >= 0) ::close(fd_);
  }
  Raw_connection(const Raw_connection &) = delete;
  Raw_connection &operator=(const Raw_connection &) = delete;
  [[nodiscard]] bool ok() const { return ok_; }
  bool send(const std::vector<uint8_t> &p) const {
    return ::send(fd_, p.data(), p.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(p.size());
  }

 private:
  int fd_ = -1;
  bool ok_ = false;
};

std::array<uint8_t, 16> octets_of(uint8_t ta) {
  uint8_t o[16];
  ta_octets(ta, o);
  std::array<uint8_t, 16> a{};
  std::memcpy(a.data(), o, 16);
  return a;
}

std::vector<uint8_t> open_packet(uint8_t ta) {
  tee_socket::Request q;
  q.op = tee_socket::Op::open_session;
  q.id = 1;
  q.uuid = octets_of(ta);
  q.login = TEEC_LOGIN_PUBLIC;
  std::vector<uint8_t> p;
  EXPECT_EQ(tee_socket::encode_request(q, p), tee_socket::Wire_error::none);
  return p;
}

// Runs socket_peer with `args`; its standard output. The program's own
// reply wait (60 s) is its watchdog.
std::string run_peer(const std::vector<std::string> &args, int *status = nullptr) {
  int out[2];
  if (::pipe(out) != 0) return "pipe failed";
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&fa, out[0]);
  std::vector<std::string> all = {SOCKET_PEER};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char *> argv;
  for (std::string &a : all)
    argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int e = posix_spawn(&pid, SOCKET_PEER, &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  ::close(out[1]);
  std::string text;
  if (e == 0) {
    char buf[256];
    ssize_t n;
    while ((n = ::read(out[0], buf, sizeof buf)) > 0)
      text.append(buf, static_cast<size_t>(n));
    int st = 0;
    (void)::waitpid(pid, &st, 0);
    if (status) *status = st;
  } else {
    text = "spawn failed";
  }
  ::close(out[0]);
  return text;
}

std::string hex(uint32_t v) {
  char b[16];
  std::snprintf(b, sizeof b, "%x", v);
  return b;
}

class Tee_socket_test : public Zor_fixture {
 protected:
  [[nodiscard]] std::string socket() const { return nw->socket_path().string(); }
  [[nodiscard]] uint64_t live_connections() const { return nw->stats().socket.live_connections; }
  // Waits until `done()` holds, at most `timeout`.
  template <class Done>
  [[nodiscard]] static bool wait_for(Done done, std::chrono::milliseconds timeout) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
      if (std::chrono::steady_clock::now() >= end) return false;
      std::this_thread::sleep_for(2ms);
    }
    return true;
  }
  // Waits until `n` connections are open.
  [[nodiscard]] bool wait_live(uint64_t n, std::chrono::milliseconds timeout) const {
    return wait_for([&] { return live_connections() == n; }, timeout);
  }
  [[nodiscard]] bool wait_no_connections() const { return wait_live(0, 20s); }
  // One full session over a connection of this process's own.
  [[nodiscard]] std::string full_session() const {
    tee_socket::Client::Options o;
    o.timeout = 30s;
    std::string error;
    auto c = tee_socket::Client::connect(socket(), o, &error);
    if (!c) return error;
    const tee_socket::Outcome open = c->open_session(octets_of(kTestZor), TEEC_LOGIN_PUBLIC, 0, {});
    if (open.result != TEEC_SUCCESS) return "open: " + hex(open.result);
    const tee_socket::Outcome inv = c->invoke(open.session, CMD_NULL, {});
    (void)c->close_session(open.session);
    return inv.result == TEEC_SUCCESS ? std::string() : "invoke: " + hex(inv.result);
  }
};

// No limit of its own for this process: every short connection is taken.
class Short_connection_test : public Tee_socket_test {
 protected:
  Normal_world_config nw_config() override {
    Normal_world_config c = Tee_socket_test::nw_config();
    c.socket_max_per_process = 0;
    c.socket_max_per_user = 0;
    return c;
  }
};

// 1200 connections that end at once, every fourth after sending an open
// it does not wait for: none of them stays, no session keeps its TA, and
// the socket serves as before.
TEST_F(Short_connection_test, short_connections_leave_no_connection_and_no_ta_behind) {
  Watchdog w(240s, "1200 short connections");
  constexpr unsigned kThreads = 8, kConnections = 1200;
  const std::vector<uint8_t> open = open_packet(kTestZor);
  std::atomic<unsigned> next{0}, failed{0};
  std::vector<std::thread> ts;
  for (unsigned t = 0; t < kThreads; ++t)
    ts.emplace_back([&] {
      for (unsigned n = next++; n < kConnections; n = next++) {
        Raw_connection c(socket());
        if (!c.ok()) {
          ++failed;
          continue;
        }
        if (n % 4 == 0 && !c.send(open)) ++failed;
      }
    });
  for (std::thread &t : ts)
    t.join();
  EXPECT_EQ(failed.load(), 0u) << "connections that could not be made";
  // A connection its client has already ended may still wait in the
  // listen queue: the server takes every one before the counts add up.
  auto taken = [&] {
    const Tee_socket_stats st = nw->stats().socket;
    return st.connections + st.refused_connections;
  };
  EXPECT_TRUE(wait_for([&] { return taken() >= kConnections; }, 30s)) << taken() << " connections taken";
  EXPECT_TRUE(wait_no_connections()) << live_connections() << " connections left";
  EXPECT_TRUE(wait_objects_back(0, 30s)) << "a session of an ended connection stayed; " << stats_text();
  // Connections beyond the 64 at a time may be refused; none is lost.
  const Tee_socket_stats st = nw->stats().socket;
  EXPECT_EQ(st.connections + st.refused_connections, kConnections);
  EXPECT_GE(st.connections, kConnections / 2);
  EXPECT_EQ(full_session(), "");
  EXPECT_TRUE(wait_no_connections());
}

// socket_peer running on its own, holding one connection until it is
// ended.
class Holding_peer {
 public:
  explicit Holding_peer(const std::string &socket) {
    int in[2], out[2];
    if (::pipe(in) != 0) return;
    if (::pipe(out) != 0) {
      ::close(in[0]);
      ::close(in[1]);
      return;
    }
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&fa, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&fa, in[1]);
    posix_spawn_file_actions_addclose(&fa, out[0]);
    std::string prog = SOCKET_PEER, mode = "hold", path = socket;
    char *argv[] = {prog.data(), mode.data(), path.data(), nullptr};
    if (posix_spawn(&pid_, SOCKET_PEER, &fa, nullptr, argv, environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&fa);
    ::close(in[0]);
    ::close(out[1]);
    stdin_ = in[1];
    char buf[16] = {};
    held_ = pid_ > 0 && ::read(out[0], buf, sizeof buf - 1) > 0 && std::string(buf) == "held\n";
    ::close(out[0]);
  }
  ~Holding_peer() {
    if (stdin_ >= 0) ::close(stdin_);  // ends it
    if (pid_ > 0) (void)::waitpid(pid_, nullptr, 0);
  }
  Holding_peer(const Holding_peer &) = delete;
  Holding_peer &operator=(const Holding_peer &) = delete;
  [[nodiscard]] bool held() const { return held_; }

 private:
  pid_t pid_ = -1;
  int stdin_ = -1;
  bool held_ = false;
};

// The booted TEE with small connection limits.
class Limited_socket_test : public Tee_socket_test {
 protected:
  static constexpr unsigned kPerProcess = 3, kPerUser = 4;
  Normal_world_config nw_config() override {
    Normal_world_config c = Tee_socket_test::nw_config();
    c.socket_max_per_process = kPerProcess;
    c.socket_max_per_user = kPerUser;
    return c;
  }
  [[nodiscard]] bool wait_live(uint64_t n) const { return Tee_socket_test::wait_live(n, 10s); }
  [[nodiscard]] std::shared_ptr<tee_socket::Client> connect() const {
    tee_socket::Client::Options o;
    o.timeout = 30s;
    return tee_socket::Client::connect(socket(), o);
  }
};

// One program cannot take every connection: its own beyond the limit are
// refused with a notice that says so, while another program of the same
// user still gets in; and one user cannot take them all either.
TEST_F(Limited_socket_test, one_process_or_one_user_cannot_hold_every_connection) {
  std::vector<std::shared_ptr<tee_socket::Client>> mine;
  for (unsigned i = 0; i < kPerProcess; ++i) {
    mine.push_back(connect());
    ASSERT_TRUE(mine.back());
  }
  ASSERT_TRUE(wait_live(kPerProcess));
  {
    auto refused = connect();
    ASSERT_TRUE(refused) << "the kernel accepts; the server refuses";
    const tee_socket::Outcome o = refused->open_session(octets_of(kTestZor), TEEC_LOGIN_PUBLIC, 0, {});
    EXPECT_EQ(o.result, TEEC_ERROR_BUSY);
    EXPECT_EQ(o.origin, TEEC_ORIGIN_COMMS);
    EXPECT_TRUE(refused->refused().has_value());
  }
  const std::string busy = "open " + hex(TEEC_ERROR_BUSY) + " 2\n";
  const std::string served = "open 0 4\n";
  const std::string uuid = ta_hex(kTestZor);

  // Another program of this user is served ...
  EXPECT_EQ(run_peer({"open", socket(), uuid, "0"}), served) << diagnostics();
  // ... until the user holds its limit.
  {
    Holding_peer other(socket());
    ASSERT_TRUE(other.held());
    ASSERT_TRUE(wait_live(kPerUser));
    EXPECT_EQ(run_peer({"open", socket(), uuid, "0"}), busy);
  }
  EXPECT_GE(nw->stats().socket.refused_connections, 2u);
  mine.clear();
  ASSERT_TRUE(wait_live(0));
  EXPECT_EQ(run_peer({"open", socket(), uuid, "0"}), served);
}

// A connection whose process has ended (here: handed to a child, the parent
// gone) cannot open a session in that process's name.
TEST_F(Tee_socket_test, an_open_from_a_peer_that_is_gone_is_refused) {
  ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);  // the orphaned child comes back to us
  std::string out = run_peer({"orphan", socket(), ta_hex(kTestZor), "4"});  // application login
  int child = 0;
  const size_t at = out.find("child ");
  if (at != std::string::npos && std::sscanf(out.c_str() + at, "child %d", &child) == 1 && child > 0)
    (void)::waitpid(child, nullptr, 0);
  (void)::prctl(PR_SET_CHILD_SUBREAPER, 0);
  EXPECT_EQ(out,
            "open 0 4\nchild " + std::to_string(child) + "\nopen " + hex(TEEC_ERROR_ACCESS_DENIED) + " 1\n")
      << diagnostics();
  EXPECT_TRUE(wait_no_connections());
  EXPECT_TRUE(wait_objects_back()) << stats_text();
  EXPECT_EQ(full_session(), "");
}

}  // namespace
}  // namespace host::system_test
