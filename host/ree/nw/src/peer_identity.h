// Who is at the other end of a TEE socket connection, and the login
// identity that follows from it. The peer process is the one the kernel
// names for the connection (SO_PEERCRED, held by a process handle from
// SO_PEERPIDFD, so that a reused process id cannot stand in for it). Its
// identity (effective user and group, supplementary groups, program) is
// read from its /proc entry when it is asked for, at each open: a process
// that runs another program after connecting is that program from then on.
// Nothing the client says about itself is trusted beyond the login method
// and the group it asks for.
//
// Identities: octets 0-3 the user or group id (big-endian), octets 4-7 the
// login method, octets 8-15 a 64-bit FNV-1a digest of the program's path
// for the application logins (the same scheme as in-process clients).
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ree_driver/optee_msg.h"

namespace host {

// A process handle (pidfd); closed with the last copy of its Peer.
class Process_handle {
 public:
  explicit Process_handle(int fd) : fd_(fd) {}
  ~Process_handle();
  Process_handle(const Process_handle &) = delete;
  Process_handle &operator=(const Process_handle &) = delete;
  // False once the process has ended (also while it is a zombie).
  [[nodiscard]] bool alive() const;

 private:
  int fd_;
};

struct Peer {
  pid_t pid = 0;
  uid_t uid = 0;
  gid_t gid = 0;
  std::vector<gid_t> groups;                      // supplementary groups
  std::optional<uint64_t> program;                // digest of the program's path, when readable
  std::shared_ptr<const Process_handle> process;  // null for a peer made by hand
};

// The peer of a connected Unix socket, as it is now; nullopt when the
// kernel gives none or the process has already gone.
[[nodiscard]] std::optional<Peer> read_peer(int fd);

// `peer`'s process as it is now (its identity read again); nullopt when it
// has ended. A peer without a process handle is taken as it is.
[[nodiscard]] std::optional<Peer> peer_now(const Peer &peer);

[[nodiscard]] uint64_t program_digest(const std::string &path);

enum class Login_check {
  ok,
  bad_method,  // not a login method of the client API
  not_member,  // group login for a group the peer is not in
  no_program,  // application login, but the peer's program is unknown
  peer_gone,   // the peer process has ended
};

[[nodiscard]] Login_check peer_login(const Peer &peer, uint32_t method, uint32_t group,
                                     ree_driver::Login &out);

}  // namespace host
