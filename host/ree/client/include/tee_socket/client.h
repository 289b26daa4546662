// One connection to the machine's TEE socket, for programs outside the
// machine process. Requests from any number of threads may be outstanding
// at once. The callers read the replies themselves: one waiting caller at
// a time reads the socket (its wait spins briefly before it blocks) and
// hands each reply that is not its own to the caller that waits for it;
// when its own has come, another waiting caller takes over. A reply so
// needs no thread switch when its caller is the only one waiting. The end
// of the connection is seen by the call that reads it.
//
// Results are client API results and origins: a request that cannot be
// expressed is refused before sending (TEEC_ORIGIN_API), a lost connection,
// a malformed reply or no reply within the time-out gives
// TEEC_ERROR_COMMUNICATION (TEEC_ORIGIN_COMMS). A connection the server
// refused (its connection limits) answers every request with the refusal's
// result, TEEC_ERROR_BUSY (TEEC_ORIGIN_COMMS).
#pragma once

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <sys/types.h>

#include "tee_socket/codec.h"

namespace tee_socket {

// The default socket when neither a name nor TEE_SOCKET gives one: in the
// current directory (the machine directory, where the machine puts it).
inline constexpr const char *kDefaultSocket = "tee.sock";
inline constexpr const char *kSocketEnv = "TEE_SOCKET";

// The path a client uses: `name` when given, else $TEE_SOCKET, else the default.
[[nodiscard]] std::string socket_path(const char *name);

struct Call_param {
  Param_kind kind = Param_kind::none;
  uint32_t a = 0;  // values: in, and out for outputs
  uint32_t b = 0;
  uint8_t *buffer = nullptr;  // memory: the caller's bytes (read for inputs, written for outputs)
  uint64_t size = 0;          // memory: bytes offered; afterwards the size the TEE reported
};

struct Outcome {
  uint32_t result = 0;
  uint32_t origin = 0;
  uint32_t session = 0;    // open: the new session
  bool timed_out = false;  // no answer came within the connection's time-out
};

class Client {
 public:
  struct Options {
    // Per request, and for connecting and sending; 0: as long as the
    // connection lives.
    std::chrono::milliseconds timeout{0};
  };

  // Null (and *error set) when the socket cannot be reached; *errno_out
  // gets the errno of the failed step (EAGAIN: the connection was not
  // accepted within the time-out).
  [[nodiscard]] static std::shared_ptr<Client> connect(const std::string &path, Options options,
                                                       std::string *error = nullptr,
                                                       int *errno_out = nullptr);
  [[nodiscard]] static std::shared_ptr<Client> connect(const std::string &path,
                                                       std::string *error = nullptr) {
    return connect(path, Options{}, error);
  }
  ~Client();  // outstanding requests fail with TEEC_ERROR_COMMUNICATION
  Client(const Client &) = delete;
  Client &operator=(const Client &) = delete;

  // At most four parameters each; outputs are written back when the
  // exchange succeeded (the TEE's result may still be an error).
  [[nodiscard]] Outcome open_session(const std::array<uint8_t, 16> &uuid, uint32_t login, uint32_t group,
                                     std::span<Call_param> params);
  [[nodiscard]] Outcome invoke(uint32_t session, uint32_t func, std::span<Call_param> params);
  [[nodiscard]] Outcome close_session(uint32_t session);

  [[nodiscard]] bool connected() const;
  // The server's refusal of this connection, once it has arrived.
  [[nodiscard]] std::optional<Outcome> refused() const;

 private:
  struct Slot {
    bool done = false;
    std::vector<uint8_t> packet;  // empty: the connection was lost
  };

  using Clock = std::chrono::steady_clock;

  Client(int fd, Options options);
  [[nodiscard]] Outcome call(Request &request, std::span<Call_param> params);
  // Waits (lk held) until `slot` is done, or with no slot until the
  // connection is dead, reading the socket whenever no other caller does.
  // False when `deadline` passed first.
  [[nodiscard]] bool await(std::unique_lock<std::mutex> &lk, const Slot *slot, Clock::time_point deadline);
  // One packet into rbuf_ (the caller holds reading_): its length, 0 at the
  // end of the connection, -1 after an error, or -2 when `deadline` passed.
  [[nodiscard]] ssize_t read_packet(Clock::time_point deadline);
  void deliver(ssize_t n);  // mu_ held

  const int fd_;
  const Options options_;
  std::mutex send_mu_;  // one sendmsg at a time (each packet is atomic anyway)
  mutable std::mutex mu_;
  std::condition_variable cv_;          // a slot is done, or the connection died
  std::map<uint64_t, Slot *> pending_;  // by request id; guarded by mu_
  uint64_t next_id_ = 1;                // guarded by mu_
  bool dead_ = false;                   // guarded by mu_
  std::optional<Outcome> refusal_;      // guarded by mu_
  bool reading_ = false;                // guarded by mu_: a caller reads the socket
  std::vector<uint8_t> rbuf_;           // the reading caller's
};

}  // namespace tee_socket
