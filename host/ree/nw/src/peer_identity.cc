#include "peer_identity.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <fstream>
#include <sstream>

#include "tee_client_api.h"

namespace host {

namespace {

void put_be32(uint8_t *p, uint32_t v) {
  for (int i = 0; i < 4; ++i)
    p[i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}

std::vector<gid_t> supplementary_groups(pid_t pid) {
  std::vector<gid_t> out;
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("Groups:", 0) != 0) continue;
    std::istringstream s(line.substr(7));
    unsigned long g;
    while (s >> g)
      out.push_back(static_cast<gid_t>(g));
    break;
  }
  return out;
}

}  // namespace

uint64_t program_digest(const std::string &path) {
  uint64_t h = 0xcbf29ce484222325ull;
  for (unsigned char c : path) {
    h ^= c;
    h *= 0x100000001b3ull;
  }
  return h;
}

std::optional<Peer> read_peer(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || len != sizeof cred || cred.pid <= 0)
    return std::nullopt;
  Peer p;
  p.pid = cred.pid;
  p.uid = cred.uid;
  p.gid = cred.gid;
  p.groups = supplementary_groups(cred.pid);
  char exe[PATH_MAX];
  const std::string link = "/proc/" + std::to_string(cred.pid) + "/exe";
  const ssize_t n = ::readlink(link.c_str(), exe, sizeof exe);
  if (n > 0 && static_cast<size_t>(n) < sizeof exe)
    p.program = program_digest(std::string(exe, static_cast<size_t>(n)));
  return p;
}

Login_check peer_login(const Peer &peer, uint32_t method, uint32_t group, ree_driver::Login &out) {
  out = ree_driver::Login{};
  out.method = method;
  uint32_t id = 0;
  bool app = false;
  switch (method) {
    case TEEC_LOGIN_PUBLIC:
      return Login_check::ok;
    case TEEC_LOGIN_USER:
      id = peer.uid;
      break;
    case TEEC_LOGIN_APPLICATION:
      app = true;
      break;
    case TEEC_LOGIN_USER_APPLICATION:
      id = peer.uid;
      app = true;
      break;
    case TEEC_LOGIN_GROUP:
    case TEEC_LOGIN_GROUP_APPLICATION:
      if (group != peer.gid && std::find(peer.groups.begin(), peer.groups.end(), group) == peer.groups.end())
        return Login_check::not_member;
      id = group;
      app = method == TEEC_LOGIN_GROUP_APPLICATION;
      break;
    default:
      return Login_check::bad_method;
  }
  if (app && !peer.program) return Login_check::no_program;
  put_be32(out.client.octets.data(), id);
  put_be32(out.client.octets.data() + 4, method);
  if (app)
    for (int i = 0; i < 8; ++i)
      out.client.octets[8 + i] = static_cast<uint8_t>(*peer.program >> (56 - 8 * i));
  return Login_check::ok;
}

}  // namespace host
