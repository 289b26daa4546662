/*
 * Carries out one TEE request at a time per calling thread over a shared packet socket, without a
 * reader thread. A call registers a slot on its own stack under a fresh request id, sends the
 * encoded packet and waits until the slot is done. While waiting, one caller reads the socket with
 * mu_ released and passes each packet to the slot it belongs to; the others sleep on the condition
 * variable and take over when it leaves. Losing the connection completes all slots with empty
 * packets. A reply is checked in full before the caller's parameters are touched.
 */
#include "tee_socket/client.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <host_sched/spin.h>

#include "tee_client_api.h"

namespace tee_socket {

namespace {

constexpr Outcome kCommsFailure{TEEC_ERROR_COMMUNICATION, TEEC_ORIGIN_COMMS, 0};
// Same result and origin as kCommsFailure; the timed_out flag is what tells the two apart.
constexpr Outcome kNoAnswer{TEEC_ERROR_COMMUNICATION, TEEC_ORIGIN_COMMS, 0, true};
constexpr std::chrono::seconds kNoticeWait{1};  // for a refusal notice after a failed send

// How long a reading caller's wait for a reply spins (per thread).
thread_local host::sched::Spin_budget t_reply_spin;

Outcome api_failure(uint32_t result) {
  return Outcome{result, TEEC_ORIGIN_API, 0};
}

// Maps a request that the codec would not encode to a client API error, since nothing has been
// sent at that point.
Outcome refusal(Wire_error e) {
  switch (e) {
    case Wire_error::too_big:
      return api_failure(TEEC_ERROR_EXCESS_DATA);
    default:
      return api_failure(TEEC_ERROR_BAD_PARAMETERS);
  }
}

}  // namespace

std::string socket_path(const char *name) {
  // An empty name or an empty environment variable counts as not given.
  if (name != nullptr && *name != '\0') return name;
  const char *env = std::getenv(kSocketEnv);
  if (env != nullptr && *env != '\0') return env;
  return kDefaultSocket;
}

std::shared_ptr<Client> Client::connect(const std::string &path, Options options, std::string *error,
                                        int *errno_out) {
  auto fail = [&](const char *what, int err) -> std::shared_ptr<Client> {
    if (error != nullptr) *error = std::string(what) + " " + path + ": " + std::strerror(err);
    if (errno_out != nullptr) *errno_out = err;
    return nullptr;
  };
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // The size must stay below that of sun_path, so the zeroed address always keeps a terminating
  // NUL behind the copied path. An empty path is reported with the same errno.
  if (path.empty() || path.size() >= sizeof addr.sun_path) return fail("socket path unusable:", ENAMETOOLONG);
  std::memcpy(addr.sun_path, path.data(), path.size());
  const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  if (fd < 0) return fail("socket for", errno);
  if (options.timeout.count() > 0) {
    // Bounds a connect to a peer that never accepts and a send to one
    // that never reads.
    timeval tv{};
    // Splits milliseconds into the two fields: 1500 becomes 1 second and 500000 microseconds.
    tv.tv_sec = static_cast<time_t>(options.timeout.count() / 1000);
    tv.tv_usec = static_cast<suseconds_t>(options.timeout.count() % 1000 * 1000);
    if (::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv) != 0) {
      // Saved first because close may overwrite errno.
      const int err = errno;
      ::close(fd);
      return fail("socket option for", err);
    }
  }
  if (::connect(fd, reinterpret_cast<const sockaddr *>(&addr), sizeof addr) != 0) {
    const int err = errno;
    ::close(fd);
    return fail("connect to", err);
  }
  // The constructor is private, so std::make_shared cannot reach it. From here on the client owns
  // the descriptor and closes it.
  return std::shared_ptr<Client>(new Client(fd, options));
}

// The buffer holds the largest packet the protocol allows, so a longer one can be recognised by
// its length.
Client::Client(int fd, Options options) : fd_(fd), options_(options), rbuf_(kMaxMessage) {}

Client::~Client() {
  ::shutdown(fd_, SHUT_RDWR);
  ::close(fd_);
}

bool Client::connected() const {
  std::lock_guard<std::mutex> g(mu_);
  return !dead_;
}

std::optional<Outcome> Client::refused() const {
  std::lock_guard<std::mutex> g(mu_);
  return refusal_;
}

ssize_t Client::read_packet(Clock::time_point deadline) {
  ssize_t n = -1;
  auto look = [&] {
    // With MSG_TRUNC the return value is the packet's real length even if it did not fit, which
    // deliver relies on to reject oversized packets. MSG_DONTWAIT keeps this probe from blocking,
    // so it can serve both the spin and the poll loop.
    n = ::recv(fd_, rbuf_.data(), rbuf_.size(), MSG_TRUNC | MSG_DONTWAIT);
    // True means there is something to report: a packet, the end of the connection or a real
    // error. Nothing there yet and an interrupted call both mean look again.
    return n >= 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
  };
  host::sched::Spin_wait wait(t_reply_spin);
  const uint64_t end_ns =
      deadline == Clock::time_point::max()
          ? host::sched::kNoDeadline
          : uint64_t(
                std::chrono::duration_cast<std::chrono::nanoseconds>(deadline.time_since_epoch()).count());
  if (wait.spin(look, end_ns)) return n;
  for (;;) {
    int ms = -1;
    if (deadline != Clock::time_point::max()) {
      // Rounded up, so 0.3 ms left becomes a 1 ms poll. Rounding down would give 0 and end the
      // wait before the deadline.
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
      // One last look, so that a packet which arrived right at the deadline is still taken.
      if (left.count() <= 0) return look() ? n : -2;
      // A longer wait is cut to what poll accepts, about 24 days; the loop then computes the
      // remainder and polls again.
      ms = left.count() > INT32_MAX ? INT32_MAX : static_cast<int>(left.count());
    }
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, ms) < 0 && errno != EINTR) return -1;
    if (look()) return n;
  }
}

void Client::deliver(ssize_t n) {
  Header h{};
  // Covers the end of the connection (0), an error (-1), a truncated packet (n above the buffer
  // size) and a bad header.
  const bool usable =
      n > 0 && static_cast<size_t>(n) <= rbuf_.size() &&
      read_header(std::span<const uint8_t>(rbuf_.data(), static_cast<size_t>(n)), h) == Wire_error::none;
  Reply notice;
  // The notice must decode completely. A packet with this id and a malformed body falls through to
  // the lookup below and is dropped, since request ids start at 1.
  const bool refused = usable && h.id == kRefusalId &&
                       decode_reply(std::span<const uint8_t>(rbuf_.data(), static_cast<size_t>(n)), notice) ==
                           Wire_error::none;
  if (refused) refusal_ = Outcome{notice.result, TEEC_ORIGIN_COMMS, 0};
  if (!usable || refused) {
    // End of the connection, or a packet we cannot even attribute: the
    // server speaks another protocol. Every waiter fails.
    dead_ = true;
    for (auto &[id, slot] : pending_)
      slot->done = true;
    pending_.clear();
    return;
  }
  auto it = pending_.find(h.id);
  if (it == pending_.end()) return;  // its caller gave up
  // Copied out because the next reader reuses rbuf_ as soon as mu_ is released.
  it->second->packet.assign(rbuf_.begin(), rbuf_.begin() + n);
  it->second->done = true;
  pending_.erase(it);
}

bool Client::await(std::unique_lock<std::mutex> &lk, const Slot *slot, Clock::time_point deadline) {
  // Without a slot the caller waits for the connection to die, which is how a refusal notice is
  // collected after a failed send.
  auto done = [&] { return slot != nullptr ? slot->done : dead_; };
  while (!done()) {
    if (dead_) return false;
    if (!reading_) {
      // Claimed under mu_ so there is one reader at a time. The lock is then released, so that
      // others can register and send requests while this caller blocks in the read.
      reading_ = true;
      lk.unlock();
      const ssize_t n = read_packet(deadline);
      lk.lock();
      reading_ = false;
      // After a time-out there is no packet to hand out, but the waiters are still woken below, so
      // that one of them takes over the reading.
      if (n != -2) deliver(n);
      // The caller whose reply came, and one to read on.
      cv_.notify_all();
      if (n == -2) return done();
      continue;
    }
    // These callers leave the socket to the current reader. After any wake-up the loop checks the
    // slot again, and a time-out does too, as the reply may have been delivered just before the
    // lock was regained.
    if (deadline == Clock::time_point::max())
      cv_.wait(lk);
    else if (cv_.wait_until(lk, deadline) == std::cv_status::timeout)
      return done();
  }
  return true;
}

Outcome Client::call(Request &request, std::span<Call_param> params) {
  if (params.size() > kParams) return api_failure(TEEC_ERROR_BAD_PARAMETERS);
  for (size_t i = 0; i < params.size(); ++i) {
    const Call_param &p = params[i];
    Param_view &v = request.params[i];
    v.kind = p.kind;
    if (static_cast<uint32_t>(p.kind) > kLastKind) return api_failure(TEEC_ERROR_BAD_PARAMETERS);
    if (is_value(p.kind)) {
      v.a = p.a;
      v.b = p.b;
    } else if (is_memory(p.kind)) {
      // A null buffer is accepted with size 0, which offers no memory at all.
      if (p.buffer == nullptr && p.size != 0) return api_failure(TEEC_ERROR_BAD_PARAMETERS);
      v.size = p.size;
      if (carries_input(p.kind)) {
        // Checked before the 64-bit size is narrowed for the span. The span refers to the caller's
        // bytes, which are not copied here. A pure output contributes just its size.
        if (p.size > kMaxRequestData) return api_failure(TEEC_ERROR_EXCESS_DATA);
        v.data = std::span<const uint8_t>(p.buffer, static_cast<size_t>(p.size));
      }
    }
  }

  // pending_ holds a pointer to this local, so the entry must be gone before call returns: deliver
  // removes it on completion, forget or the time-out branch on the other paths.
  Slot slot;
  {
    std::lock_guard<std::mutex> g(mu_);
    if (dead_) return refusal_ ? *refusal_ : kCommsFailure;
    request.id = next_id_++;
    // Registered before sending, because another thread may be reading and could receive the reply
    // before this one starts to wait. An unregistered id would be dropped.
    pending_.emplace(request.id, &slot);
  }
  auto forget = [&] {
    std::lock_guard<std::mutex> g(mu_);
    pending_.erase(request.id);
  };
  std::vector<uint8_t> packet;
  if (Wire_error e = encode_request(request, packet); e != Wire_error::none) {
    forget();
    return refusal(e);
  }
  ssize_t sent;
  {
    std::lock_guard<std::mutex> g(send_mu_);
    do {
      sent = ::send(fd_, packet.data(), packet.size(), MSG_NOSIGNAL);
    } while (sent < 0 && errno == EINTR);
  }
  if (sent != static_cast<ssize_t>(packet.size())) {
    // Evaluated before forget, which may change errno. A full socket buffer that outlasted the
    // send time-out counts as no answer, not as a lost connection.
    const bool full = sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
    forget();
    if (full) return kNoAnswer;
    // A refused connection may be closed before the request went out; its
    // notice may still be unread.
    std::unique_lock<std::mutex> lk(mu_);
    (void)await(lk, nullptr, Clock::now() + kNoticeWait);
    return refusal_ ? *refusal_ : kCommsFailure;
  }

  {
    std::unique_lock<std::mutex> lk(mu_);
    // Counted from after the send, which has its own bound. With a time-out of 500 ms a call can
    // spend time sending and then wait another 500 ms.
    const Clock::time_point deadline =
        options_.timeout.count() > 0 ? Clock::now() + options_.timeout : Clock::time_point::max();
    if (!await(lk, &slot, deadline)) {
      // Still under mu_, so no reader can reach the slot once it goes out of scope. A late reply
      // then finds no entry and is ignored.
      pending_.erase(request.id);
      if (dead_) return refusal_ ? *refusal_ : kCommsFailure;
      return kNoAnswer;
    }
  }
  // Delivered packets have at least a header, so an empty one can only mean that the connection
  // ended while this request was waiting.
  if (slot.packet.empty()) {
    std::lock_guard<std::mutex> g(mu_);
    return refusal_ ? *refusal_ : kCommsFailure;
  }

  Reply reply;
  if (decode_reply(slot.packet, reply) != Wire_error::none || reply.op != request.op ||
      reply.id != request.id)
    return kCommsFailure;
  // Check every parameter before writing any back.
  for (size_t i = 0; i < kParams; ++i) {
    const Param_view &r = reply.params[i];
    // Positions beyond the caller's parameters must come back as none.
    const Param_kind want = i < params.size() ? params[i].kind : Param_kind::none;
    if (request.op == Op::close_session) {
      if (r.kind != Param_kind::none) return kCommsFailure;
      continue;
    }
    if (r.kind != want) return kCommsFailure;
    // Bounds the copy below: more output than the caller offered fails the whole reply.
    if (carries_output(r.kind) && r.data.size() > params[i].size) return kCommsFailure;
  }
  if (request.op != Op::close_session) {
    for (size_t i = 0; i < params.size(); ++i) {
      Call_param &p = params[i];
      const Param_view &r = reply.params[i];
      if (p.kind == Param_kind::value_out || p.kind == Param_kind::value_inout) {
        p.a = r.a;
        p.b = r.b;
      } else if (carries_output(p.kind)) {
        // Skipped for empty output, where the buffer may be null.
        if (!r.data.empty()) std::memcpy(p.buffer, r.data.data(), r.data.size());
        // The reported size may exceed the bytes copied. If 16 bytes were offered and the TEE
        // reports 64, the caller sees 64 and learns how much room is needed, while at most 16
        // bytes were written.
        p.size = r.size;
      }
    }
  }
  return Outcome{reply.result, reply.origin, reply.session};
}

Outcome Client::open_session(const std::array<uint8_t, 16> &uuid, uint32_t login, uint32_t group,
                             std::span<Call_param> params) {
  Request r;
  r.op = Op::open_session;
  r.uuid = uuid;
  r.login = login;
  r.group = group;
  return call(r, params);
}

Outcome Client::invoke(uint32_t session, uint32_t func, std::span<Call_param> params) {
  Request r;
  r.op = Op::invoke;
  r.session = session;
  r.func = func;
  return call(r, params);
}

Outcome Client::close_session(uint32_t session) {
  Request r;
  r.op = Op::close_session;
  r.session = session;
  // No parameters are passed, and call insists that the reply to a close has none either.
  return call(r, {});
}

}  // namespace tee_socket
