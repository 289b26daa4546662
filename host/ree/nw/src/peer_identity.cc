/*
 * Finds the process behind a connected Unix socket and turns its user, groups and program into a
 * login identity. read_peer() takes the process id and a pidfd from the socket and finishes
 * through peer_now(), which reads /proc between two liveness checks. peer_login() does no reading
 * of its own, so a caller that needs the present identity runs peer_now() on its stored Peer
 * first.
 */
#include "peer_identity.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/syscall.h>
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

#ifndef SO_PEERPIDFD
#define SO_PEERPIDFD 77  // Linux 6.5
#endif

// The second number of a "Uid:" or "Gid:" line of /proc/<pid>/status: the
// effective id, as SO_PEERCRED gives it.
bool effective_id(const std::string &line, unsigned long &out) {
  std::istringstream s(line);
  std::string key;
  unsigned long real = 0, effective = 0;
  if (!(s >> key >> real >> effective)) return false;
  out = effective;
  return true;
}

// Identity fields of `pid` from /proc; false when its entry is gone.
bool read_identity(pid_t pid, Peer &p) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  if (!in) return false;
  std::string line;
  bool uid = false, gid = false;
  // peer_now() passes in a copy of the old peer, whose groups would otherwise pile up with each
  // read.
  p.groups.clear();
  while (std::getline(in, line)) {
    unsigned long v = 0;
    if (line.rfind("Uid:", 0) == 0 && effective_id(line, v)) {
      p.uid = static_cast<uid_t>(v);
      uid = true;
    } else if (line.rfind("Gid:", 0) == 0 && effective_id(line, v)) {
      p.gid = static_cast<gid_t>(v);
      gid = true;
    } else if (line.rfind("Groups:", 0) == 0) {
      std::istringstream s(line.substr(7));
      unsigned long g;
      while (s >> g)
        p.groups.push_back(static_cast<gid_t>(g));
    }
  }
  if (!uid || !gid) return false;
  char exe[PATH_MAX];
  const std::string link = "/proc/" + std::to_string(pid) + "/exe";
  // readlink() adds no terminator and cuts silently, so a result that fills the buffer counts as
  // unreadable rather than digesting part of a path.
  const ssize_t n = ::readlink(link.c_str(), exe, sizeof exe);
  if (n > 0 && static_cast<size_t>(n) < sizeof exe)
    p.program = program_digest(std::string(exe, static_cast<size_t>(n)));
  else
    p.program.reset();
  return true;
}

}  // namespace

uint64_t program_digest(const std::string &path) {
  uint64_t h = 0xcbf29ce484222325ull;
  // Bytes are taken unsigned, since a negative char would sign-extend into the high bits of h. The
  // product wraps modulo 2^64, and an empty path returns the start value.
  for (unsigned char c : path) {
    h ^= c;
    h *= 0x100000001b3ull;
  }
  return h;
}

Process_handle::~Process_handle() {
  if (fd_ >= 0) ::close(fd_);
}

bool Process_handle::alive() const {
  pollfd p{fd_, POLLIN, 0};
  const int r = ::poll(&p, 1, 0);
  // A poll error gives -1, which also counts as not alive.
  return r == 0;  // readable: the process has ended
}

std::optional<Peer> read_peer(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || len != sizeof cred || cred.pid <= 0)
    return std::nullopt;
  int pidfd = -1;
  // The SO_PEERCRED call used len for its own result size, so it is set again.
  len = sizeof pidfd;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERPIDFD, &pidfd, &len) != 0 || len != sizeof pidfd) {
    // An older kernel: the process by its id, which it still holds while
    // the handle shows it alive below.
    pidfd = static_cast<int>(::syscall(SYS_pidfd_open, cred.pid, 0));
  }
  if (pidfd < 0) return std::nullopt;
  Peer p;
  p.pid = cred.pid;
  p.uid = cred.uid;
  p.gid = cred.gid;
  // The handle owns pidfd from here, and copies of the Peer share it, so it is closed once.
  p.process = std::make_shared<const Process_handle>(pidfd);
  return peer_now(p);
}

std::optional<Peer> peer_now(const Peer &peer) {
  if (!peer.process) return peer;
  Peer now = peer;
  // Alive before and after the reads: the /proc entry read was this
  // process's, not a later one's with the same id.
  if (!peer.process->alive() || !read_identity(peer.pid, now) || !peer.process->alive()) return std::nullopt;
  return now;
}

Login_check peer_login(const Peer &peer, uint32_t method, uint32_t group, ree_driver::Login &out) {
  // A refused login leaves just the method in out, with no identity octets.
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
  // User 1000 gives octets 0-3 as 00 00 03 e8. A plain application login keeps id 0 there, so its
  // identity does not depend on the user.
  put_be32(out.client.octets.data(), id);
  put_be32(out.client.octets.data() + 4, method);
  if (app)
    for (int i = 0; i < 8; ++i)
      out.client.octets[8 + i] = static_cast<uint8_t>(*peer.program >> (56 - 8 * i));
  return Login_check::ok;
}

}  // namespace host
