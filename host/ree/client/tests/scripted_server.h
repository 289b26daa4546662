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
#include <cstring>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "tee_socket/codec.h"

namespace tee_socket {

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

  explicit Scripted_server(Script script) : script_(std::move(script)) {
    std::string dir = (std::filesystem::temp_directory_path() / "tee_socket_XXXXXX").string();
    if (::mkdtemp(dir.data()) == nullptr) ADD_FAILURE() << "mkdtemp";
    dir_ = dir;
    path_ = (dir_ / "s.sock").string();
    listen_fd_ = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::strncpy(a.sun_path, path_.c_str(), sizeof a.sun_path - 1);
    EXPECT_EQ(::bind(listen_fd_, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
    EXPECT_EQ(::listen(listen_fd_, 4), 0);
    thread_ = std::thread([this] { serve(); });
  }
  ~Scripted_server() {
    stop_ = true;
    if (conn_ >= 0) ::shutdown(conn_, SHUT_RDWR);
    thread_.join();
    if (conn_ >= 0) ::close(conn_);
    ::close(listen_fd_);
    std::filesystem::remove_all(dir_);
  }
  const std::string &path() const { return path_; }
  // Requests seen so far, by arrival.
  std::atomic<int> requests{0};

 private:
  void serve() {
    pollfd p{listen_fd_, POLLIN, 0};
    while (!stop_ && ::poll(&p, 1, 50) == 0) {
    }
    if (stop_) return;
    conn_ = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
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
  std::filesystem::path dir_;
  std::string path_;
  int listen_fd_ = -1;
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
