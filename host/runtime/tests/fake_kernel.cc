/*
 * Plays the kernel's end of the runtime's socket transport inside the test process. A loop thread
 * polls a wake pipe and the open connections, reads one packet at a time, records it, and answers
 * it either itself (hello, thread_connect) or through the test's handler. Test threads and the
 * loop share the connection, request and log lists under one mutex, and a condition variable
 * announces new requests and closed connections. A byte in the pipe makes the loop rebuild its
 * poll set or notice the stop flag. Two memfds hold the RAM and the KIP; they are mapped here and
 * passed on with the hello reply.
 */
#include "fake_kernel.h"

#include <poll.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>
#include <cerrno>
#include <chrono>
#include <cstring>

#include <host_runtime/adopt.h>

namespace fake_kernel {

using namespace host_wire;

// The layout is header, arguments, environment, padding, capability entries. The header holds
// counts and no offsets for these, so a reader has to walk them in this order.
std::vector<uint8_t> boot_payload(const Boot &b) {
  Boot_header h{};
  h.magic = kMagic;
  h.argc = uint32_t(b.args.size());
  h.envc = uint32_t(b.env.size());
  // One more than the list holds, for the end entry appended last.
  h.n_caps = uint32_t(b.caps.size() + 1);
  h.task_id = b.task_id;
  h.clock_scale_ppm = b.clock_scale_ppm;
  h.ram_size = Kernel::kRamSize;
  memcpy(h.std_caps, b.std_caps, sizeof h.std_caps);
  std::vector<uint8_t> out(sizeof h);
  memcpy(out.data(), &h, sizeof h);
  for (const auto *list : {&b.args, &b.env})
    for (const std::string &s : *list)
      out.insert(out.end(), s.c_str(), s.c_str() + s.size() + 1);
  // Rounds up to a multiple of 8 so the entries start aligned: 45 bytes become (45 + 7) & ~7 = 48,
  // the new ones zero.
  out.resize((out.size() + 7) & ~size_t(7));
  auto put = [&](const l4re_env_cap_entry_t &e) {
    const auto *p = reinterpret_cast<const uint8_t *>(&e);
    out.insert(out.end(), p, p + sizeof e);
  };
  for (const auto &e : b.caps)
    put(e);
  put(l4re_env_cap_entry_t{L4_INVALID_CAP, ~0UL, {}});
  return out;
}

Kernel::Kernel() {
  if (pipe(wake_) != 0) abort();
  // Memfds, because a descriptor can be passed to the task; with MAP_SHARED below, both sides see
  // each other's writes.
  ram_fd_ = memfd_create("fake_ram", MFD_CLOEXEC);
  kip_fd_ = memfd_create("fake_kip", MFD_CLOEXEC);
  if (ram_fd_ < 0 || kip_fd_ < 0 || ftruncate(ram_fd_, kRamSize) != 0 || ftruncate(kip_fd_, 4096) != 0)
    abort();
  ram_ = static_cast<uint8_t *>(mmap(nullptr, kRamSize, PROT_READ | PROT_WRITE, MAP_SHARED, ram_fd_, 0));
  kip_ = static_cast<uint64_t *>(mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, kip_fd_, 0));
  if (ram_ == MAP_FAILED || kip_ == MAP_FAILED) abort();
  // The loop thread must not get a kernel thread of its own, whatever the
  // creating thread is.
  pthread_t t;
  // pthread_create needs a plain function pointer. A local struct in a member function may call
  // the private loop().
  struct Trampoline {
    static void *run(void *self) {
      static_cast<Kernel *>(self)->loop();
      return nullptr;
    }
  };
  // Started last, since the loop uses the pipe and the hello reply uses both memfds.
  if (host_runtime_pthread_create_plain(&t, nullptr, &Trampoline::run, this) != 0) abort();
  native_ = t;
}

Kernel::~Kernel() {
  // Set before the byte is written: otherwise the loop could swallow the byte, find the flag still
  // false and sleep in poll again. The descriptors are closed only after the join, when the loop
  // no longer uses them.
  stop_ = true;
  char c = 0;
  (void)!write(wake_[1], &c, 1);
  pthread_join(native_, nullptr);
  for (int fd : fds_)
    if (fd >= 0) close(fd);
  close(wake_[0]);
  close(wake_[1]);
  munmap(ram_, kRamSize);
  munmap(kip_, 4096);
  close(ram_fd_);
  close(kip_fd_);
}

// Called by tests and, for thread_connect, by the loop thread itself, so lock_ must not be held by
// the caller. SOCK_SEQPACKET keeps packet boundaries, which lets serve() take one recv as one
// request.
int Kernel::connect() {
  int sv[2];
  if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sv) != 0) abort();
  {
    std::lock_guard<std::mutex> g(lock_);
    fds_.push_back(sv[0]);
    closed_.push_back(false);
  }
  // The loop may be sleeping in poll with a set that lacks the new socket.
  char c = 0;
  (void)!write(wake_[1], &c, 1);
  return sv[1];
}

void Kernel::close_conn(int conn) {
  std::lock_guard<std::mutex> g(lock_);
  if (fds_[size_t(conn)] >= 0) close(fds_[size_t(conn)]);
  // The entry stays as -1 instead of being erased, because a connection's number is its index here
  // and in closed_. A second close of the same number finds -1 and skips it.
  fds_[size_t(conn)] = -1;
  closed_[size_t(conn)] = true;
  changed_.notify_all();
}

unsigned Kernel::conn_count() {
  std::lock_guard<std::mutex> g(lock_);
  return unsigned(fds_.size());
}

bool Kernel::conn_closed(int conn) {
  std::lock_guard<std::mutex> g(lock_);
  return closed_[size_t(conn)];
}

bool Kernel::wait_closed(int conn) {
  std::unique_lock<std::mutex> g(lock_);
  return changed_.wait_for(g, std::chrono::seconds(5), [&] { return bool(closed_[size_t(conn)]); });
}

void Kernel::set_handler(Handler h) {
  std::lock_guard<std::mutex> g(lock_);
  handler_ = std::move(h);
}

std::vector<Request> Kernel::requests() {
  std::lock_guard<std::mutex> g(lock_);
  return requests_;
}

// On a timeout this returns what has arrived so far, so callers have to check the size.
std::vector<Request> Kernel::wait_requests(size_t n) {
  std::unique_lock<std::mutex> g(lock_);
  changed_.wait_for(g, std::chrono::seconds(5), [&] { return requests_.size() >= n; });
  return requests_;
}

void Kernel::clear_requests() {
  std::lock_guard<std::mutex> g(lock_);
  requests_.clear();
}

std::vector<std::string> Kernel::log_lines() {
  std::lock_guard<std::mutex> g(lock_);
  return logs_;
}

void Kernel::set_kip_word(uint64_t off, uint64_t v) {
  // off counts bytes and kip_ is indexed in 64-bit words: offset 16 is index 2.
  kip_[off / 8] = v;
}

void Kernel::loop() {
  while (!stop_) {
    // Entry 0 is the pipe, so p[i] belongs to conns[i - 1]. With fds_ = {5, -1, 9}, conns is {0,
    // 2} and p[2] is connection 2.
    std::vector<pollfd> p{{wake_[0], POLLIN, 0}};
    std::vector<int> conns;
    {
      std::lock_guard<std::mutex> g(lock_);
      for (size_t i = 0; i < fds_.size(); ++i)
        if (fds_[i] >= 0) {
          p.push_back({fds_[i], POLLIN, 0});
          conns.push_back(int(i));
        }
    }
    if (poll(p.data(), p.size(), 1000) < 0) continue;
    if (p[0].revents) {
      char buf[64];
      (void)!read(wake_[0], buf, sizeof buf);
    }
    for (size_t i = 1; i < p.size(); ++i)
      if (p[i].revents) serve(conns[i - 1]);
  }
}

void Kernel::serve(int conn) {
  int fd;
  {
    std::lock_guard<std::mutex> g(lock_);
    fd = fds_[size_t(conn)];
  }
  // The connection may have been closed after the poll set was built, for example while an earlier
  // one was served.
  if (fd < 0) return;
  std::vector<uint8_t> buf(kMaxPacket);
  ssize_t n = recv(fd, buf.data(), buf.size(), 0);
  if (n <= 0) {
    if (n < 0 && errno == EINTR) return;
    close_conn(conn);
    return;
  }
  Request q;
  q.conn = conn;
  if (size_t(n) < sizeof(Sys_request)) abort();
  memcpy(&q.head, buf.data(), sizeof q.head);
  const uint8_t *p = buf.data() + sizeof q.head;
  // Only IPC carries message words, and a typed item takes two: a tag with 2 words and 1 item
  // means 4.
  const size_t words = q.head.op == uint32_t(Sys_op::ipc) ? q.head.tag.words() + 2 * q.head.tag.items() : 0;
  // The parts must add up to exactly the packet's length; a mismatch ends the test program at
  // once.
  if (sizeof(Sys_request) + 8 * (words + q.head.n_br) + q.head.payload != size_t(n)) abort();
  q.words.assign(reinterpret_cast<const uint64_t *>(p), reinterpret_cast<const uint64_t *>(p) + words);
  p += 8 * words;
  q.br.assign(reinterpret_cast<const uint64_t *>(p), reinterpret_cast<const uint64_t *>(p) + q.head.n_br);
  p += 8 * q.head.n_br;
  q.payload.assign(reinterpret_cast<const char *>(p), q.head.payload);

  // Copied under the lock but called without it, so a handler may itself use requests() or
  // connect(), which take lock_. The request is recorded first, so wait_requests() can return
  // before it is answered.
  Handler h;
  {
    std::lock_guard<std::mutex> g(lock_);
    requests_.push_back(q);
    changed_.notify_all();
    h = handler_;
    if (q.head.op == uint32_t(Sys_op::log)) logs_.push_back(q.payload);
  }

  Reply r;
  switch (Sys_op(q.head.op)) {
    case Sys_op::hello: {
      std::vector<uint8_t> b = boot_payload(boot);
      if (cut_hello) b.resize(b.size() - 1);
      r.payload.assign(reinterpret_cast<const char *>(b.data()), b.size());
    }
      // Duplicates, because everything in r.fds is closed after sending while the originals must
      // last until the destructor.
      r.fds = {dup(ram_fd_), dup(kip_fd_)};
      break;
    case Sys_op::thread_connect:
      r.fds = {connect()};
      break;
    case Sys_op::exit:
      if (h) r = h(q);  // answered like every request unless the test says not to
      break;
    default:
      if (h) r = h(q);
      break;
  }
  if (r.send) send_reply(fd, r);
  for (int f : r.fds)
    close(f);
}

void Kernel::send_reply(int fd, const Reply &r) {
  std::vector<uint8_t> out;
  if (!r.raw.empty()) {
    out = r.raw;
  } else {
    Sys_reply h{};
    h.magic = kMagic;
    h.error = r.error;
    h.label = r.label;
    h.tag = r.tag;
    // Maps and payload get counts here, but the words do not, so a handler's tag has to describe
    // the words it returns.
    h.n_maps = uint32_t(r.maps.size());
    h.payload = uint32_t(r.payload.size());
    out.resize(sizeof h);
    memcpy(out.data(), &h, sizeof h);
    auto put = [&](const void *d, size_t len) {
      if (!len) return;
      const auto *b = static_cast<const uint8_t *>(d);
      out.insert(out.end(), b, b + len);
    };
    put(r.words.data(), 8 * r.words.size());
    put(r.maps.data(), sizeof(Map_insn) * r.maps.size());
    put(r.payload.data(), r.payload.size());
  }
  iovec iov{out.data(), out.size()};
  msghdr m{};
  m.msg_iov = &iov;
  m.msg_iovlen = 1;
  // Room for four descriptors, the most a reply may carry. The alignment is needed because the
  // buffer is accessed as a cmsghdr.
  alignas(cmsghdr) char ctl[CMSG_SPACE(sizeof(int) * 4)] = {};
  if (!r.fds.empty()) {
    m.msg_control = ctl;
    m.msg_controllen = CMSG_SPACE(sizeof(int) * r.fds.size());
    cmsghdr *c = CMSG_FIRSTHDR(&m);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(sizeof(int) * r.fds.size());
    memcpy(CMSG_DATA(c), r.fds.data(), sizeof(int) * r.fds.size());
  }
  (void)sendmsg(fd, &m, MSG_NOSIGNAL);
}

}  // namespace fake_kernel
