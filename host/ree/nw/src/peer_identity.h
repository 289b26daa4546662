// Who is at the other end of a TEE socket connection, and the login
// identity that follows from it. The identity comes from the kernel's peer
// credentials (SO_PEERCRED) and the peer's /proc entry, read once when the
// connection is accepted; nothing the client says about itself is trusted
// beyond the login method and the group it asks for.
//
// Identities: octets 0-3 the user or group id (big-endian), octets 4-7 the
// login method, octets 8-15 a 64-bit FNV-1a digest of the program's path
// for the application logins (the same scheme as in-process clients).
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ree_driver/optee_msg.h"

namespace host {

struct Peer {
  pid_t pid = 0;
  uid_t uid = 0;
  gid_t gid = 0;
  std::vector<gid_t> groups;        // supplementary groups
  std::optional<uint64_t> program;  // digest of the program's path, when readable
};

// The peer of a connected Unix socket; nullopt when the kernel gives none.
[[nodiscard]] std::optional<Peer> read_peer(int fd);

[[nodiscard]] uint64_t program_digest(const std::string &path);

enum class Login_check {
  ok,
  bad_method,  // not a login method of the client API
  not_member,  // group login for a group the peer is not in
  no_program,  // application login, but the peer's program is unknown
};

[[nodiscard]] Login_check peer_login(const Peer &peer, uint32_t method, uint32_t group,
                                     ree_driver::Login &out);

}  // namespace host
