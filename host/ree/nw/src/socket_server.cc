/*
 * Serves TEE requests from local clients over a Unix packet socket and passes them to a session
 * backend. One acceptor thread admits connections and joins ended ones, while each connection has
 * its own workers that receive, handle and answer packets. Sessions belong to the connection that
 * opened them, and its last worker closes those left over, then wakes the acceptor through a pipe.
 * mu_ guards the connection list, the counters and stopping_; where it is held together with a
 * connection's mu, mu_ is taken first.
 */
#include "ree_nw/socket_server.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <system_error>

#include <host_sched/spin.h>

#include "peer_identity.h"
#include "ree_driver/teec_backend.h"
#include "socket_call.h"
#include "tee_client_api.h"
#include "tee_socket/codec.h"

namespace host {

using namespace tee_socket;
using ree_driver::Tee_outcome;

struct Tee_socket_server::Connection {
  int fd = -1;
  // Set before the connection enters the list and left alone afterwards, so admit() and the
  // workers read it without mu.
  Peer peer;
  std::vector<std::thread> threads;  // started by the acceptor, joined by reap()

  std::mutex mu;
  std::set<uint32_t> sessions;  // guarded by mu
  unsigned workers_left = 0;    // guarded by mu
  bool complained = false;      // guarded by mu: its first malformed packet was logged
  bool finished = false;        // guarded by mu: every worker ended, sessions closed
};

namespace {

// Thins out repeated log lines: counts 1, 2, 4 and 8 pass, others do not. n & (n - 1) clears the
// lowest set bit, so 8 & 7 is 0 but 12 & 11 is 8.
bool power_of_two(uint64_t n) {
  return n != 0 && (n & (n - 1)) == 0;
}

}  // namespace

Tee_socket_server::Tee_socket_server(Tee_socket_config config, Session_backend &backend)
    : config_(std::move(config)), backend_(backend) {}

Tee_socket_server::~Tee_socket_server() {
  stop();
}

bool Tee_socket_server::start(std::string *error) {
  auto fail = [&](const std::string &why, int err) {
    if (error != nullptr) *error = why + (err != 0 ? std::string(": ") + std::strerror(err) : std::string());
    if (listen_fd_ >= 0) ::close(listen_fd_);
    listen_fd_ = -1;
    return false;
  };
  if (listen_fd_ >= 0) return fail("TEE socket already started", 0);
  const std::string path = config_.path.string();
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // A path of exactly sizeof sun_path bytes is refused too, which leaves room for the terminator
  // that the zeroed addr supplies.
  if (path.empty() || path.size() >= sizeof addr.sun_path)
    return fail("TEE socket path too long: " + path, 0);
  std::memcpy(addr.sun_path, path.data(), path.size());

  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0) {
    if (!S_ISSOCK(st.st_mode)) return fail(path + " exists and is not a socket", 0);
    const int probe = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    // A socket file outlives its server, so only a connection attempt tells a served path from a
    // stale one.
    const bool live =
        probe >= 0 && ::connect(probe, reinterpret_cast<const sockaddr *>(&addr), sizeof addr) == 0;
    if (probe >= 0) ::close(probe);
    if (live) return fail(path + " is served by another machine", 0);
    if (::unlink(path.c_str()) != 0) return fail("removing the stale socket " + path, errno);
  }

  listen_fd_ = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  if (listen_fd_ < 0) return fail("TEE socket", errno);
  // The socket's own mode becomes the file's mode at bind: no moment with
  // wider permissions.
  if (::fchmod(listen_fd_, 0600) != 0) return fail("TEE socket mode", errno);
  if (::bind(listen_fd_, reinterpret_cast<const sockaddr *>(&addr), sizeof addr) != 0)
    return fail("binding " + path, errno);
  if (::chmod(path.c_str(), 0600) != 0 || ::stat(path.c_str(), &st) != 0) {
    // Saved first, because unlink() and the close in fail() may overwrite errno.
    const int err = errno;
    ::unlink(path.c_str());
    return fail("TEE socket mode", err);
  }
  // Lets stop() recognise its own socket file later.
  socket_inode_ = st.st_ino;
  // The pipe does not block at either end: the acceptor can drain it until it is empty, and a
  // worker never hangs on a full one. A byte lost to a full pipe does no harm, as those already in
  // it wake the acceptor.
  if (::listen(listen_fd_, 64) != 0 || ::pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) {
    const int err = errno;
    ::unlink(path.c_str());
    return fail("listening on " + path, err);
  }
  // Started last, since the thread uses listen_fd_ and wake_ without a lock.
  acceptor_ = std::thread([this] { accept_loop(); });
  return true;
}

// Shuts down in dependency order: connections first so that blocked workers return, then the
// acceptor so that no one else touches the list or starts threads, then the workers. The wake pipe
// is closed last because ending workers still write to it. stopping_ is not cleared again, so an
// object serves for one start and one stop.
void Tee_socket_server::stop() {
  {
    std::lock_guard<std::mutex> g(mu_);
    if (stopping_) return;
    // Set under the same lock that accept_one() holds while it adds a connection: each one is
    // either in the list for the shutdown below or refused as stopping.
    stopping_ = true;
    for (auto &c : connections_)
      ::shutdown(c->fd, SHUT_RDWR);
  }
  if (acceptor_.joinable()) {
    const char b = 's';
    (void)!::write(wake_[1], &b, 1);
    acceptor_.join();
  }
  reap(true);
  if (listen_fd_ >= 0) {
    ::close(listen_fd_);
    listen_fd_ = -1;
    struct stat st {};
    // The path may by now name a socket that another server has put there; a different inode is
    // left in place.
    if (::lstat(config_.path.c_str(), &st) == 0 && st.st_ino == socket_inode_) ::unlink(config_.path.c_str());
  }
  for (int &fd : wake_)
    if (fd >= 0) {
      ::close(fd);
      fd = -1;
    }
}

Tee_socket_stats Tee_socket_server::stats() const {
  std::lock_guard<std::mutex> g(mu_);
  Tee_socket_stats s = stats_;
  s.live_connections = connections_.size();
  return s;
}

void Tee_socket_server::accept_loop() {
  for (;;) {
    pollfd p[2] = {{listen_fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    if (::poll(p, 2, -1) < 0) {
      if (errno == EINTR) continue;
      log(std::string("TEE socket: poll failed: ") + std::strerror(errno));
      return;
    }
    if (p[1].revents != 0) {
      char drain[64];
      // Drained before stopping_ and the finished flags are looked at. A byte written after the
      // drain makes the next poll return, so no event is missed.
      while (::read(wake_[0], drain, sizeof drain) > 0) {
      }
      {
        std::lock_guard<std::mutex> g(mu_);
        if (stopping_) return;
      }
      reap(false);
    }
    if (p[0].revents != 0) accept_one();
  }
}

void Tee_socket_server::accept_one() {
  const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
  if (fd < 0) return;
  // Connections that have ended give their places back before this one is
  // counted.
  reap(false);
  // Done before mu_ is taken, because it reads /proc and every worker needs mu_ to count its
  // requests.
  std::optional<Peer> peer = read_peer(fd);
  const unsigned workers = config_.threads_per_connection == 0 ? 1 : config_.threads_per_connection;
  std::shared_ptr<Connection> c;
  {
    std::lock_guard<std::mutex> g(mu_);
    // Checking and adding happen under one hold of mu_, which keeps the limits exact. The log
    // callback runs with mu_ held here, so it must not call stats() or stop().
    const char *why = stopping_ ? "stopping" : admit(peer ? &*peer : nullptr);
    if (why != nullptr) {
      const uint64_t n = ++stats_.refused_connections;
      if (power_of_two(n))
        log("TEE socket: connection refused (" + std::string(why) + ", " + std::to_string(n) + " so far)");
      refuse(fd);
      return;
    }
    c = std::make_shared<Connection>();
    c->fd = fd;
    c->peer = std::move(*peer);
    // Every worker counts itself off when it ends, so the count is set once,
    // before the first one runs.
    c->workers_left = workers;
    ++stats_.connections;
    connections_.push_back(c);
  }
  unsigned started = 0;
  try {
    // Reserving first means that adding a thread cannot fail on growing the vector once earlier
    // ones run.
    c->threads.reserve(workers);
    for (; started < workers; ++started)
      c->threads.emplace_back([this, c] { serve(c); });
  } catch (const std::system_error &e) {
    log(std::string("TEE socket: cannot start a connection's worker: ") + e.what());
  } catch (const std::bad_alloc &) {
    log("TEE socket: cannot start a connection's worker: out of memory");
  }
  if (started < workers) {
    // The workers that run serve the connection; with none it ends here.
    ::shutdown(c->fd, SHUT_RDWR);
    // Counts off the workers that never ran. With 1 of 4 started this takes off 3, and the running
    // one brings the count to zero; with none started the connection is finished here, on the
    // acceptor thread.
    end_connection(*c, workers - started);
  }
}

// Returns the reason for a refusal, or null to admit. The caller holds mu_. The new peer is not in
// the list yet, so a limit of 4 admits it beside three others and refuses it beside four. A
// per-process or per-user limit of 0 means no limit, whereas max_connections of 0 refuses
// everyone.
const char *Tee_socket_server::admit(const Peer *peer) const {
  if (peer == nullptr) return "no peer credentials";
  if (connections_.size() >= config_.max_connections) return "too many connections";
  unsigned same_process = 0, same_user = 0;
  for (const auto &c : connections_) {
    same_process += c->peer.pid == peer->pid;
    same_user += c->peer.uid == peer->uid;
  }
  if (config_.max_per_process != 0 && same_process >= config_.max_per_process)
    return "too many connections of this process";
  if (config_.max_per_user != 0 && same_user >= config_.max_per_user)
    return "too many connections of this user";
  return nullptr;
}

// Runs with mu_ held, hence the non-blocking send and receive: a slow client must not stall the
// server. Takes over fd and closes it.
void Tee_socket_server::refuse(int fd) {
  // The refusal notice goes out before the connection closes; a client that
  // has already gone simply misses it.
  Reply r;
  r.op = Op::open_session;
  r.id = kRefusalId;
  r.result = TEEC_ERROR_BUSY;
  r.origin = TEEC_ORIGIN_COMMS;
  std::vector<uint8_t> packet;
  if (encode_reply(r, packet) == Wire_error::none)
    (void)!::send(fd, packet.data(), packet.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
  // Closing with unread requests would reset the connection and lose the
  // notice: nothing more may come in, and what came is dropped first.
  ::shutdown(fd, SHUT_RDWR);
  uint8_t drop[64];
  while (::recv(fd, drop, sizeof drop, MSG_DONTWAIT | MSG_TRUNC) > 0) {
  }
  ::close(fd);
}

// Body of one worker. Several of them receive on the same socket, and each packet goes whole to
// one of them, so replies may leave in another order than the requests came; the copied id pairs
// them up.
void Tee_socket_server::serve(const std::shared_ptr<Connection> &c) {
  std::vector<uint8_t> buf(kMaxMessage);
  std::vector<uint8_t> reply;
  // A worker that has just replied waits for the client's next request:
  // it polls for a moment before it blocks (the request then needs no
  // wake-up; a blocked worker woken meanwhile finds nothing and sleeps on).
  host::sched::Spin_budget spin;
  for (;;) {
    ssize_t n = -1;
    {
      host::sched::Spin_wait wait(spin);
      auto look = [&](int flags) {
        n = ::recv(c->fd, buf.data(), buf.size(), MSG_TRUNC | flags);
        // True means there is something to act on: a packet, the end of the connection or a
        // lasting error. Interrupted and would-block results ask for another try.
        return n >= 0 || (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK);
      };
      if (!wait.spin([&] { return look(MSG_DONTWAIT); }))
        while (!look(0)) {
        }
    }
    // Zero is what recv() gives after a shutdown, whether by the client, stop() or another worker.
    if (n <= 0) break;
    // An oversized packet arrives cut; its header's length then differs
    // from what we hold and the decoder refuses it.
    const size_t got = static_cast<size_t>(n) > buf.size() ? buf.size() : static_cast<size_t>(n);
    // MSG_TRUNC makes n the packet's real length, so an oversized one is noticed here and handed
    // on as zero bytes instead of its cut beginning.
    const std::span<const uint8_t> packet(buf.data(), static_cast<size_t>(n) > buf.size() ? 0 : got);
    if (!handle(*c, packet, reply)) {
      ::shutdown(c->fd, SHUT_RDWR);
      break;
    }
    ssize_t sent;
    do {
      sent = ::send(c->fd, reply.data(), reply.size(), MSG_NOSIGNAL);
    } while (sent < 0 && errno == EINTR);
    // A failed send means the client is gone; the next recv sees it.
  }
  end_connection(*c, 1);
}

// Counts off workers, and the call that reaches zero cleans up. The descriptor is only shut down
// here and closed in reap() after the joins, as its number could otherwise be reused while a
// worker still holds it.
void Tee_socket_server::end_connection(Connection &c, unsigned workers) {
  std::set<uint32_t> orphans;
  {
    std::lock_guard<std::mutex> g(c.mu);
    c.workers_left -= workers < c.workers_left ? workers : c.workers_left;
    if (c.workers_left != 0) return;
    // No worker is left to add or use sessions, so they can be closed without holding mu during
    // the backend calls.
    orphans.swap(c.sessions);
  }
  ::shutdown(c.fd, SHUT_RDWR);
  for (uint32_t s : orphans)
    (void)backend_.close_session(s);
  {
    std::lock_guard<std::mutex> g(mu_);
    stats_.orphan_sessions += orphans.size();
  }
  {
    std::lock_guard<std::mutex> g(c.mu);
    // Set after the sessions are closed and before the wake-up below: the place is freed only
    // then, and the acceptor finds the flag when it looks.
    c.finished = true;
  }
  const char b = 'r';
  (void)!::write(wake_[1], &b, 1);
}

// Joins and closes ended connections, or all of them for stop(), which has shut them down
// beforehand. Runs on the acceptor thread or after that thread was joined, so the threads vectors
// need no lock.
void Tee_socket_server::reap(bool all) {
  std::list<std::shared_ptr<Connection>> done;
  {
    std::lock_guard<std::mutex> g(mu_);
    for (auto it = connections_.begin(); it != connections_.end();) {
      bool finished;
      {
        std::lock_guard<std::mutex> cg((*it)->mu);
        finished = (*it)->finished;
      }
      if (all || finished)
        done.splice(done.end(), connections_, it++);
      else
        ++it;
    }
  }
  // mu_ is free again by now. An ending worker may still need it, and joining under the lock would
  // deadlock.
  for (auto &c : done) {
    for (auto &t : c->threads)
      t.join();
    ::close(c->fd);
  }
}

// Answers one packet into out. False means that there is no reply to send and the caller must end
// the connection.
bool Tee_socket_server::handle(Connection &c, std::span<const uint8_t> packet, std::vector<uint8_t> &out) {
  Request q;
  const Wire_error e = decode_request(packet, q);
  if (e != Wire_error::none) {
    bool first;
    {
      std::lock_guard<std::mutex> g(c.mu);
      first = !c.complained;
      c.complained = true;
    }
    {
      std::lock_guard<std::mutex> g(mu_);
      ++stats_.bad_requests;
    }
    if (first)
      log("TEE socket: malformed packet from pid " + std::to_string(c.peer.pid) + " (" + to_string(e) +
          "); later ones from this client are not logged");
    Header h{};
    // A bad body can still be answered when the header gives an id and a known operation;
    // otherwise the client could not match a reply to a request.
    if (read_header(packet, h) != Wire_error::none) return false;
    const uint16_t op = h.op;
    if (op != static_cast<uint16_t>(Op::open_session) && op != static_cast<uint16_t>(Op::invoke) &&
        op != static_cast<uint16_t>(Op::close_session))
      return false;
    Reply r;
    r.op = static_cast<Op>(op);
    r.id = h.id;
    r.result = TEEC_ERROR_BAD_FORMAT;
    r.origin = TEEC_ORIGIN_COMMS;
    return encode_reply(r, out) == Wire_error::none;
  }
  {
    std::lock_guard<std::mutex> g(mu_);
    ++stats_.requests;
  }

  Reply r;
  r.op = q.op;
  r.id = q.id;
  Socket_call call(q.params);
  bool outputs = false;
  auto take = [&](const ree_driver::Result<Tee_outcome> &res) {
    if (!res) {
      const ree_driver::Teec_error te = ree_driver::teec_error_of(res.status());
      r.result = te.result;
      r.origin = te.origin;
      return;
    }
    r.result = res->ret;
    r.origin = res->origin;
    r.session = res->session;
    // Means that the exchange took place, not that the call succeeded: a result with an error code
    // still returns its values and sizes, such as the length a short buffer would have needed.
    outputs = true;
  };
  auto refuse = [&](uint32_t result) {
    r.result = result;
    r.origin = TEEC_ORIGIN_API;
  };
  // Limits a client to sessions opened on its own connection; any other id is counted as foreign
  // and refused by the callers.
  auto owned = [&](uint32_t session, bool remove) {
    bool found;
    {
      std::lock_guard<std::mutex> g(c.mu);
      auto it = c.sessions.find(session);
      found = it != c.sessions.end();
      // Looking up and erasing under one lock lets just one of two simultaneous closes reach the
      // backend.
      if (found && remove) c.sessions.erase(it);
    }
    if (!found) {
      std::lock_guard<std::mutex> g(mu_);
      ++stats_.foreign_sessions;
    }
    return found;
  };

  switch (q.op) {
    case Op::open_session: {
      // The identity of the peer as it is now; a peer that has gone opens
      // nothing in its name.
      const std::optional<Peer> now = peer_now(c.peer);
      ree_driver::Login login;
      switch (now ? peer_login(*now, q.login, q.group, login) : Login_check::peer_gone) {
        case Login_check::ok: {
          ree_driver::Tee_uuid ta;
          ta.octets = q.uuid;
          take(backend_.open_session(ta, login, call.used()));
          // Only a successful open leaves a session to own. This worker has not counted itself off
          // yet, so end_connection() cannot have taken the set before the insert.
          if (outputs && r.result == TEEC_SUCCESS) {
            std::lock_guard<std::mutex> g(c.mu);
            c.sessions.insert(r.session);
          }
          break;
        }
        case Login_check::bad_method:
          refuse(TEEC_ERROR_BAD_PARAMETERS);
          break;
        case Login_check::not_member:
        case Login_check::no_program:
        case Login_check::peer_gone:
          refuse(TEEC_ERROR_ACCESS_DENIED);
          break;
      }
      break;
    }
    case Op::invoke:
      if (owned(q.session, false))
        take(backend_.invoke(q.session, q.func, call.used()));
      else
        refuse(TEEC_ERROR_BAD_PARAMETERS);
      break;
    case Op::close_session:
      if (owned(q.session, true)) {
        take(backend_.close_session(q.session));
        r.session = 0;
      } else {
        refuse(TEEC_ERROR_BAD_PARAMETERS);
      }
      break;
  }
  if (q.op != Op::open_session) r.session = 0;
  if (q.op != Op::close_session) r.params = reply_params(q.params, call, outputs);
  // The parameter spans point into call, so encoding has to happen before it goes out of scope.
  const Wire_error re = encode_reply(r, out);
  if (re != Wire_error::none) {
    // Only an origin outside 1..4 from the backend can get here.
    log(std::string("TEE socket: reply not encodable (") + to_string(re) + ")");
    // The replacement drops everything that came from the backend, so the client still gets an
    // answer under its request id.
    r.params = {};
    r.result = TEEC_ERROR_COMMUNICATION;
    r.origin = TEEC_ORIGIN_COMMS;
    r.session = 0;
    return encode_reply(r, out) == Wire_error::none;
  }
  return true;
}

// Called from the acceptor and from workers, so a configured callback must cope with simultaneous
// calls. The text need not be null-terminated, hence the explicit length for stderr.
void Tee_socket_server::log(std::string_view text) const {
  if (config_.log) {
    config_.log(text);
    return;
  }
  std::fprintf(stderr, "ree_nw: %.*s\n", static_cast<int>(text.size()), text.data());
}

}  // namespace host
