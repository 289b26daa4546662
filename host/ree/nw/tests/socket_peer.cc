// socket_peer: a client of the TEE socket that changes after connecting,
// for the tests of the login identity and of connection limits.
//
//   socket_peer open SOCKET UUID32 LOGIN
//       connect, open a session (LOGIN: a client API login number) and
//       close it; prints "open <result> <origin>"
//   socket_peer exec SOCKET UUID32 LOGIN PROGRAM
//       connect and open one public session, then run PROGRAM (usually a
//       copy of this one) as
//       "PROGRAM on-fd FD UUID32 LOGIN hold", which opens over the inherited
//       connection
//   socket_peer orphan SOCKET UUID32 LOGIN
//       connect and open one public session; then fork: the parent ends
//       at once, the child opens over the connection once the parent is
//       gone
//   socket_peer on-fd FD UUID32 LOGIN [hold]
//       open over the connected descriptor FD; with "hold", keep the
//       session until standard input ends
//   socket_peer hold SOCKET
//       connect, print "held", keep the connection until standard input
//       ends
//
// Results are printed in hexadecimal; the exit status is 0 when the program
// could ask (whatever the answer), 2 on bad arguments, 3 on socket errors.
#include <poll.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tee_socket/codec.h"

namespace {

using namespace tee_socket;

int connect_to(const char *path) {
  const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET, 0);  // inherited on purpose
  if (fd < 0) return -1;
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::strncpy(a.sun_path, path, sizeof a.sun_path - 1);
  if (::connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  timeval tv{60, 0};  // watchdog for the reply
  (void)::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  return fd;
}

bool parse_uuid(const char *hex, std::array<uint8_t, 16> &out) {
  if (std::strlen(hex) != 32) return false;
  for (size_t i = 0; i < 16; ++i) {
    char byte[3] = {hex[2 * i], hex[2 * i + 1], 0};
    char *end = nullptr;
    out[i] = static_cast<uint8_t>(std::strtoul(byte, &end, 16));
    if (end != byte + 2) return false;
  }
  return true;
}

// One request and its reply over `fd`; false on socket or format errors.
bool exchange(int fd, const Request &q, Reply &r, std::vector<uint8_t> &buf) {
  std::vector<uint8_t> packet;
  if (encode_request(q, packet) != Wire_error::none) return false;
  // A refused connection may be closed before the request goes out; its
  // refusal notice can still be read.
  (void)::send(fd, packet.data(), packet.size(), MSG_NOSIGNAL);
  buf.resize(kMaxMessage);
  const ssize_t n = ::recv(fd, buf.data(), buf.size(), 0);
  if (n <= 0) return false;
  buf.resize(static_cast<size_t>(n));
  return decode_reply(buf, r) == Wire_error::none;
}

int open_on(int fd, const char *uuid_hex, const char *login, bool hold = false) {
  Request q;
  q.op = Op::open_session;
  q.id = 1;
  if (!parse_uuid(uuid_hex, q.uuid)) return 2;
  q.login = static_cast<uint32_t>(std::strtoul(login, nullptr, 0));
  Reply r;
  std::vector<uint8_t> buf;
  if (!exchange(fd, q, r, buf)) {
    std::printf("socket error\n");
    return 3;
  }
  std::printf("open %x %x\n", r.result, r.origin);
  std::fflush(stdout);
  char ch;
  while (hold && ::read(STDIN_FILENO, &ch, 1) > 0) {
  }
  if (r.result == 0) {
    Request c;
    c.op = Op::close_session;
    c.id = 2;
    c.session = r.session;
    (void)exchange(fd, c, r, buf);
  }
  return 0;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc == 3 && std::string(argv[1]) == "hold") {
    const int fd = connect_to(argv[2]);
    std::printf(fd < 0 ? "connect failed\n" : "held\n");
    std::fflush(stdout);
    char c;
    while (::read(STDIN_FILENO, &c, 1) > 0) {
    }
    return fd < 0 ? 3 : 0;
  }
  if (argc < 5) return 2;
  const std::string mode = argv[1];
  if (mode == "on-fd")
    return open_on(std::atoi(argv[2]), argv[3], argv[4], argc > 5 && std::string(argv[5]) == "hold");
  const int fd = connect_to(argv[2]);
  if (fd < 0) {
    std::printf("connect failed\n");
    return 3;
  }
  if (mode == "open") return open_on(fd, argv[3], argv[4]);
  if (mode == "exec" && argc >= 6) {
    // One session first: the server has taken the connection by then.
    if (int r = open_on(fd, argv[3], "0"); r != 0) return r;
    const std::string fd_text = std::to_string(fd);
    char *const args[] = {argv[5],
                          const_cast<char *>("on-fd"),
                          const_cast<char *>(fd_text.c_str()),
                          argv[3],
                          argv[4],
                          const_cast<char *>("hold"),
                          nullptr};
    ::execv(argv[5], args);
    std::printf("exec failed\n");
    return 3;
  }
  if (mode == "orphan") {
    // One session first: the server has taken the connection by then.
    if (int r = open_on(fd, argv[3], "0"); r != 0) return r;
    const pid_t parent = ::getpid();
    const int parent_fd = static_cast<int>(::syscall(SYS_pidfd_open, parent, 0));
    if (parent_fd < 0) return 3;
    std::fflush(stdout);
    const pid_t child = ::fork();
    if (child < 0) return 3;
    if (child > 0) _exit(0);
    std::printf("child %d\n", static_cast<int>(::getpid()));
    pollfd p{parent_fd, POLLIN, 0};
    (void)::poll(&p, 1, 60'000);  // readable once the parent has ended
    return open_on(fd, argv[3], argv[4]);
  }
  return 2;
}
