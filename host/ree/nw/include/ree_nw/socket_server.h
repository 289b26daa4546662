// The machine's TEE socket: client programs outside the machine process
// reach the TEE driver through it (packets of tee_socket/wire.h).
//
// One Unix SOCK_SEQPACKET socket, mode 0600. Each connection is served by
// a few threads of its own, each taking whole packets from the socket, so
// requests of one client run side by side and replies go out as they are
// done. Sessions belong to the connection that opened them: another
// connection cannot use or close them, and a connection that ends closes
// the sessions it left open. The login identity is taken at each open from
// the peer process as it is then (its credentials and its program).
//
// Limits: at most `max_connections` in all, `max_per_process` from one
// process and `max_per_user` from one user, so that one program cannot shut
// the others out. A refused connection gets one refusal notice
// (TEEC_ERROR_BUSY, wire.h) and is closed.
//
// Every packet is checked before use (codec.h). A request whose header is
// intact but whose body is malformed gets TEEC_ERROR_BAD_FORMAT; a packet
// without an intact header ends the connection. Each client's first
// malformed packet is logged.
//
// Threads: an accept thread, `threads_per_connection` per connection. A
// worker takes a request from the socket and carries it to the driver
// itself; its wait for the next one spins briefly before it blocks.
// Lock order: mu_, then a connection's mu.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "ree_nw/session_backend.h"

namespace host {

struct Peer;  // peer_identity.h

struct Tee_socket_config {
  std::filesystem::path path;
  unsigned max_connections = 64;
  unsigned max_per_process = 16;  // 0: no limit of its own
  unsigned max_per_user = 48;     // 0: no limit of its own
  unsigned threads_per_connection = 4;
  std::function<void(std::string_view)> log;  // operator log; default: standard error
};

struct Tee_socket_stats {
  uint64_t connections = 0;          // accepted and served
  uint64_t refused_connections = 0;  // beyond a limit, or without peer credentials
  uint64_t live_connections = 0;
  uint64_t requests = 0;          // well-formed requests carried out
  uint64_t bad_requests = 0;      // malformed packets
  uint64_t foreign_sessions = 0;  // requests naming a session the connection does not own
  uint64_t orphan_sessions = 0;   // sessions closed because their connection ended
};

class Tee_socket_server {
 public:
  Tee_socket_server(Tee_socket_config config, Session_backend &backend);
  ~Tee_socket_server();  // stop()
  Tee_socket_server(const Tee_socket_server &) = delete;
  Tee_socket_server &operator=(const Tee_socket_server &) = delete;

  // Creates the socket and starts accepting. A stale socket file left by
  // an earlier machine is replaced; a live one, or another kind of file,
  // is not. False with *error when the socket cannot be made.
  [[nodiscard]] bool start(std::string *error);

  // Stops accepting, ends every connection and removes the socket file.
  // Requests in progress finish first (the backend must let them end).
  void stop();

  [[nodiscard]] Tee_socket_stats stats() const;
  [[nodiscard]] const std::filesystem::path &path() const { return config_.path; }

 private:
  struct Connection;

  void accept_loop();
  void accept_one();
  void serve(const std::shared_ptr<Connection> &c);
  // `workers` of the connection's workers have ended (or never started);
  // the last one closes the sessions it left and marks it for reap().
  void end_connection(Connection &c, unsigned workers);
  // Why a new connection of `peer` is refused (null: admitted). Needs mu_.
  [[nodiscard]] const char *admit(const Peer *peer) const;
  void refuse(int fd);
  void reap(bool all);
  [[nodiscard]] bool handle(Connection &c, std::span<const uint8_t> packet, std::vector<uint8_t> &reply);
  void log(std::string_view text) const;

  const Tee_socket_config config_;
  Session_backend &backend_;
  int listen_fd_ = -1;
  int wake_[2] = {-1, -1};  // pipe: stop, or a connection to reap
  uint64_t socket_inode_ = 0;
  std::thread acceptor_;

  mutable std::mutex mu_;
  std::list<std::shared_ptr<Connection>> connections_;  // guarded by mu_
  bool stopping_ = false;                               // guarded by mu_
  Tee_socket_stats stats_;                              // guarded by mu_
};

}  // namespace host
