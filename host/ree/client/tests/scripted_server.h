// A scripted TEE socket peer for the client tests: it listens on a socket
// in a fresh directory, accepts one connection and answers each request with
// what the script says (or never answers).
#pragma once

#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tee_socket/codec.h"

namespace tee_socket {

// A fresh directory for sockets, removed with what it holds when it goes.
class Socket_dir {
 public:
  Socket_dir() {
    std::string dir = (std::filesystem::temp_directory_path() / "tee_socket_XXXXXX").string();
    if (::mkdtemp(dir.data()) == nullptr) ADD_FAILURE() << "mkdtemp: " << std::strerror(errno);
    path_ = dir;
  }
  ~Socket_dir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  Socket_dir(const Socket_dir &) = delete;
  Socket_dir &operator=(const Socket_dir &) = delete;
  [[nodiscard]] const std::string &path() const { return path_; }

 private:
  std::string path_;
};

// An owned descriptor.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  Fd(Fd &&o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  Fd &operator=(Fd &&o) noexcept {
    if (this != &o) {
      reset();
      fd_ = std::exchange(o.fd_, -1);
    }
    return *this;
  }
  ~Fd() { reset(); }
  [[nodiscard]] int get() const { return fd_; }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

// A SOCK_SEQPACKET socket bound to `path`, listening with `backlog`
// unless it is negative (then nothing listens on the path once it is
// closed). Invalid, with a test failure, when a step fails.
inline Fd bound_socket(const std::string &path, int backlog) {
  Fd fd(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
  if (fd.get() < 0 || ::bind(fd.get(), reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 ||
      (backlog >= 0 && ::listen(fd.get(), backlog) != 0)) {
    ADD_FAILURE() << "socket " << path << ": " << std::strerror(errno);
    return Fd();
  }
  return fd;
}

// Accepts one connection and answers each request packet with what the
// script returns (no packet: no answer; close = true ends the connection).
// A script that never answers is a peer that never answers.
class Scripted_server {
 public:
  struct Answer {
    std::vector<std::vector<uint8_t>> packets;  // sent in this order
    bool close = false;
  };
  using Script = std::function<Answer(const Request &, std::span<const uint8_t> raw)>;

  explicit Scripted_server(Script script)
      : script_(std::move(script)), path_(dir_.path() + "/s.sock"), listener_(bound_socket(path_, 4)) {
    thread_ = std::thread([this] { serve(); });
  }
  ~Scripted_server() {
    stop_ = true;
    if (conn_ >= 0) ::shutdown(conn_, SHUT_RDWR);
    thread_.join();
    if (conn_ >= 0) ::close(conn_);
  }
  const std::string &path() const { return path_; }
  // Requests seen so far, by arrival.
  std::atomic<int> requests{0};

 private:
  void serve() {
    pollfd p{listener_.get(), POLLIN, 0};
    while (!stop_ && ::poll(&p, 1, 50) == 0) {
    }
    if (stop_) return;
    conn_ = ::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC);
    std::vector<uint8_t> buf(kMaxMessage);
    while (!stop_) {
      const ssize_t n = ::recv(conn_, buf.data(), buf.size(), 0);
      if (n <= 0) return;
      const std::span<const uint8_t> raw(buf.data(), static_cast<size_t>(n));
      Request r;
      EXPECT_EQ(decode_request(raw, r), Wire_error::none);
      ++requests;
      Answer a = script_(r, raw);
      for (auto &packet : a.packets)
        (void)::send(conn_, packet.data(), packet.size(), MSG_NOSIGNAL);
      if (a.close) {
        ::shutdown(conn_, SHUT_RDWR);
        return;
      }
    }
  }

  Script script_;
  Socket_dir dir_;
  std::string path_;
  Fd listener_;
  std::atomic<int> conn_{-1};
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

inline std::vector<uint8_t> reply_packet(const Reply &r) {
  std::vector<uint8_t> out;
  EXPECT_EQ(encode_reply(r, out), Wire_error::none);
  return out;
}

}  // namespace tee_socket
