// The event loop: connections and their packets, posted work, time-outs
// and the KIP clock.
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <host_sched/spin.h>
#include <l4/sys/kip.h>

#include "kernel_impl.h"

namespace host::kernel {

using host_wire::Sys_reply;
using host_wire::Sys_request;

// Runs the kernel on one thread: each pass waits for a batch of epoll events and dispatches them
// by the type of their Source. A packet is received by on_conn, checked and unpacked by
// handle_request, passed to the IPC or system code and answered through reply or reply_error,
// which end in send_reply. Conn::busy spans that path, so a connection has one request in flight
// at a time. Other threads hand in work through post or call, which wake the loop through
// event_fd_. Time-outs sit in timers_ by deadline, with timer_fd_ armed for the earliest.
void Kernel::Impl::loop() {
  epoll_event evs[64];
  host::sched::Spin_budget idle;  // how long the loop polls before it sleeps
  // The flag is seen only between batches, so whoever sets it must also wake the loop, or it can
  // stay asleep in epoll_wait.
  while (!stop_.load(std::memory_order_relaxed)) {
    int n = 0;
    {
      host::sched::Spin_wait wait(idle);
      // Polls with a zero time-out while the budget lasts. An error also ends the spin, since -1
      // is not 0, and reaches the test below through n.
      if (!wait.spin([&] { return (n = epoll_wait(ep_, evs, 64, 0)) != 0; }))
        n = epoll_wait(ep_, evs, 64, -1);
    }
    if (n < 0) {
      if (errno == EINTR) continue;
      std::perror("l4host kernel: epoll_wait");
      break;
    }
    for (int i = 0; i < n; ++i) {
      // The cast from void * is right only if registration stored a Source *, as add_conn does.
      auto *src = static_cast<Source *>(evs[i].data.ptr);
      switch (src->type) {
        case Source::Type::conn: {
          auto *c = static_cast<Conn *>(src);
          if (!c->closed) on_conn(c, evs[i].events);
          break;
        }
        case Source::Type::proc: {
          auto *w = static_cast<Proc_watch *>(src);
          if (!w->closed) on_proc(w);
          break;
        }
        case Source::Type::event:
          on_posted();
          break;
        case Source::Type::timer:
          on_timer();
          break;
        case Source::Type::kip:
          on_kip();
          break;
      }
      // Destruction is deferred to here; graveyard memory lives until the
      // batch is done (later events may still name closed sources).
      while (!dying_.empty()) {
        // Popped before destroy runs, because destroying one object can put more on the list; the
        // loop then takes those too.
        Object *o = dying_.back();
        dying_.pop_back();
        destroy(o);
      }
    }
    reap();
  }
}

void Kernel::Impl::call(const std::function<void()> &fn) {
  // Posting from the loop thread and then waiting would deadlock, as this thread is the one that
  // runs posted work.
  if (on_loop_thread()) {
    fn();
    return;
  }
  std::mutex m;
  std::condition_variable cv;
  bool done = false;
  // Capturing the caller's locals by reference works because the caller does not return before
  // done is set. It also means that call needs a running loop.
  post([&] {
    fn();
    // The lock is held across the notify, so the caller cannot wake, return and destroy m and cv
    // while they are still in use here.
    std::lock_guard<std::mutex> g(m);
    done = true;
    cv.notify_one();
  });
  std::unique_lock<std::mutex> l(m);
  cv.wait(l, [&] { return done; });
}

void Kernel::Impl::post(std::function<void()> fn) {
  bool first;
  {
    std::lock_guard<std::mutex> g(post_mu_);
    // Read under the same lock as the push. Otherwise the loop could empty the queue between the
    // two and the new work would get no wake-up.
    first = posted_.empty();
    posted_.push_back(std::move(fn));
  }
  // The loop takes all posted work at once: only the first of a batch
  // needs to wake it.
  if (!first) return;
  uint64_t one = 1;
  ssize_t r = ::write(event_fd_, &one, sizeof one);
  (void)r;
}

void Kernel::Impl::on_posted() {
  uint64_t v;
  // The counter is drained before the queue is taken. The other way round, this read could swallow
  // the wake-up of a post made just after the swap, and that work would sit until something else
  // woke the loop.
  ssize_t r = ::read(event_fd_, &v, sizeof v);
  (void)r;
  std::vector<std::function<void()>> work;
  {
    std::lock_guard<std::mutex> g(post_mu_);
    // The functions run without the lock, so they may post themselves; such work goes into the now
    // empty queue and is handled in a later round.
    work.swap(posted_);
  }
  for (auto &f : work) {
    f();
    while (!dying_.empty()) {
      Object *o = dying_.back();
      dying_.pop_back();
      destroy(o);
    }
  }
}

// Takes over fd: on failure it is closed and null is returned, with t left unchanged.
Conn *Kernel::Impl::add_conn(int fd, Thread *t) {
  auto *c = new Conn;
  c->fd = fd;
  c->thread = t;
  c->in.reset(new uint64_t[host_wire::kMaxPacket / 8]);
  c->out.reset(new uint64_t[host_wire::kMaxPacket / 8]);
  epoll_event ev{};
  // Level-triggered, so a packet that was not read yet is reported again.
  ev.events = EPOLLIN | EPOLLRDHUP;
  ev.data.ptr = static_cast<Source *>(c);
  if (epoll_ctl(ep_, EPOLL_CTL_ADD, fd, &ev) != 0) {
    std::perror("l4host kernel: epoll_ctl");
    ::close(fd);
    delete c;
    return nullptr;
  }
  conns_.insert(c);
  if (t) t->conn = c;
  return c;
}

void Kernel::Impl::close_conn(Conn *c) {
  if (c->closed) return;
  c->closed = true;
  // Removed explicitly because epoll follows the open file, not the descriptor: with a duplicate
  // elsewhere, close alone would leave the registration in place.
  epoll_ctl(ep_, EPOLL_CTL_DEL, c->fd, nullptr);
  ::close(c->fd);
  c->fd = -1;
  conns_.erase(c);
  if (Thread *t = c->thread) {
    c->thread = nullptr;
    t->conn = nullptr;
    // The thread's connection is its life.
    schedule_destroy(t);
  }
  dead_conns_.push_back(c);
}

void Kernel::Impl::on_conn(Conn *c, uint32_t events) {
  if (c->busy) {
    // A conforming client sends nothing while its call is in flight; what
    // remains is a hang-up (or a broken client: it dies the same way).
    if (events & (EPOLLHUP | EPOLLRDHUP | EPOLLERR | EPOLLIN)) {
      if (ktrace_ && !(events & (EPOLLHUP | EPOLLRDHUP)))
        std::fprintf(stderr, "ktrace: thread %lu sent while its call was in flight\n",
                     c->thread ? (unsigned long)c->thread->id : 0ul);
      close_conn(c);
    }
    return;
  }
  // With MSG_TRUNC the result is the real packet length even if it exceeds the buffer, so the
  // length check in handle_request can refuse an oversized packet instead of seeing a shortened
  // one.
  ssize_t n = ::recv(c->fd, c->in.get(), host_wire::kMaxPacket, MSG_DONTWAIT | MSG_TRUNC);
  if (n < 0) {
    if (errno == EAGAIN || errno == EINTR) return;
    close_conn(c);
    return;
  }
  if (n == 0) {
    close_conn(c);
    return;
  }
  c->in_len = size_t(n);
  // Has to be set before handling, since reply and reply_error do nothing on a connection that is
  // not busy.
  c->busy = true;
  handle_request(c);
}

// Points req, msg and br of the thread into the receive buffer without copying. They hold until
// the reply, because no further packet is read while the connection is busy.
void Kernel::Impl::handle_request(Conn *c) {
  Thread *t = c->thread;
  if (!t || t->dead || !t->task) {
    close_conn(c);
    return;
  }
  auto *q = reinterpret_cast<const Sys_request *>(c->in.get());
  t->req = q;
  // Check the framing before anything reads the words.
  bool ok =
      c->in_len >= sizeof(Sys_request) && c->in_len <= host_wire::kMaxPacket && q->magic == host_wire::kMagic;
  uint64_t msg_words = 0;
  if (ok) {
    msg_words = uint64_t(q->tag.words()) + 2ull * q->tag.items();
    // The length must match exactly. With 3 words, 1 item, 1 buffer register and no payload, 3 + 2
    // + 1 = 6 words or 48 bytes must follow the header.
    uint64_t expect = sizeof(Sys_request) + 8 * (msg_words + q->n_br) + q->payload;
    ok = q->n_br <= L4_UTCB_GENERIC_BUFFERS_SIZE && expect == c->in_len;
  }
  if (!ok) {
    if (ktrace_)
      std::fprintf(stderr, "ktrace: thread %lu: malformed request (%zu bytes)\n", (unsigned long)t->id,
                   c->in_len);
    reply_error(t, L4_IPC_SEMSGCUT);
    return;
  }
  t->msg = c->in.get() + sizeof(Sys_request) / 8;
  t->br = t->msg + msg_words;
  t->n_br = q->n_br;
  switch (static_cast<host_wire::Sys_op>(q->op)) {
    case host_wire::Sys_op::ipc:
      // This limit holds for IPC alone; the other operations are bounded by the packet size.
      if (msg_words > L4_UTCB_GENERIC_DATA_SIZE) {
        ktrace(t, "message too long", q->dest, L4_IPC_SEMSGCUT);
        reply_error(t, L4_IPC_SEMSGCUT);
        return;
      }
      do_ipc(t);
      return;
    case host_wire::Sys_op::hello:
      sys_hello(t);
      return;
    case host_wire::Sys_op::thread_connect:
      sys_thread_connect(t);
      return;
    case host_wire::Sys_op::exit:
      sys_exit(t);
      return;
    case host_wire::Sys_op::log:
      sys_log(t);
      return;
    case host_wire::Sys_op::map_report:
      reply(t, -L4_ENOSYS, 0);
      return;
  }
  // Reached when the operation number is not in the enum at all.
  reply(t, -L4_ENOSYS, 0);
}

void Kernel::Impl::send_reply(Conn *c, size_t len, const int *fds, unsigned nfds) {
  // From here the next packet may overwrite the buffer that t->req points into, so the pointer is
  // dropped as well.
  c->busy = false;
  if (Thread *t = c->thread) t->req = nullptr;
  if (c->closed) return;
  ssize_t r;
  if (nfds == 0) {
    // Never waits for the client: if its socket is full the reply is lost, but the loop does not
    // stall. MSG_NOSIGNAL keeps a vanished client from raising SIGPIPE.
    r = ::send(c->fd, c->out.get(), len, MSG_DONTWAIT | MSG_NOSIGNAL);
  } else {
    iovec iov{c->out.get(), len};
    // Room for four descriptors, so nfds must not be larger.
    alignas(cmsghdr) char ctl[CMSG_SPACE(sizeof(int) * 4)] = {};
    msghdr mh{};
    mh.msg_iov = &iov;
    mh.msg_iovlen = 1;
    mh.msg_control = ctl;
    mh.msg_controllen = CMSG_SPACE(sizeof(int) * nfds);
    cmsghdr *cm = CMSG_FIRSTHDR(&mh);
    cm->cmsg_level = SOL_SOCKET;
    cm->cmsg_type = SCM_RIGHTS;
    cm->cmsg_len = CMSG_LEN(sizeof(int) * nfds);
    std::memcpy(CMSG_DATA(cm), fds, sizeof(int) * nfds);
    r = ::sendmsg(c->fd, &mh, MSG_DONTWAIT | MSG_NOSIGNAL);
  }
  // EPIPE and ECONNRESET only say that the client is gone, so they are not traced.
  if (r < 0 && errno != EPIPE && errno != ECONNRESET && ktrace_)
    std::fprintf(stderr, "ktrace: reply to thread %lu lost: %s\n",
                 c->thread ? (unsigned long)c->thread->id : 0ul, std::strerror(errno));
}

// Without a connection the words go to a shared scratch area, so handlers can write results
// without a check. Being static, it is for the loop thread only.
uint64_t *Kernel::Impl::reply_words(Thread *t) {
  static uint64_t scratch[L4_UTCB_GENERIC_DATA_SIZE];
  if (!t->conn) return scratch;
  return t->conn->out.get() + sizeof(Sys_reply) / 8;
}

void Kernel::Impl::reply(Thread *t, long label, unsigned words, uint64_t rcv_label, unsigned items) {
  // Done even if no reply can be sent, so the thread does not stay in a blocked state. The busy
  // test below makes a second reply to one request a no-op.
  unblock(t);
  Conn *c = t->conn;
  if (!c || !c->busy) return;
  auto *base = reinterpret_cast<uint8_t *>(c->out.get());
  auto *h = reinterpret_cast<Sys_reply *>(base);
  h->magic = host_wire::kMagic;
  h->error = 0;
  h->label = rcv_label;
  h->tag = l4_msgtag(label, words, items, 0);
  h->payload = 0;
  // The words and items must already be in place behind the header: 2 words and 1 item make 32
  // bytes. Pending mappings are added after them and lengthen the packet.
  size_t len = add_maps(t, base, sizeof(Sys_reply) + size_t(words + 2 * items) * 8);
  send_reply(c, len);
}

// Unlike reply, this does not call unblock, so a wait state of t stays as it was. Pending mappings
// still travel with the error.
void Kernel::Impl::reply_error(Thread *t, unsigned code) {
  Conn *c = t->conn;
  if (!c || !c->busy) return;
  auto *base = reinterpret_cast<uint8_t *>(c->out.get());
  auto *h = reinterpret_cast<Sys_reply *>(base);
  h->magic = host_wire::kMagic;
  h->error = code;
  h->label = 0;
  h->tag = l4_msgtag(0, 0, 0, L4_MSGTAG_ERROR);
  h->payload = 0;
  send_reply(c, add_maps(t, base, sizeof(Sys_reply)));
}

void Kernel::Impl::ktrace(Thread *t, const char *what, uint64_t cap, unsigned code) {
  if (!ktrace_) return;
  Task *task = t ? t->task : nullptr;
  std::fprintf(stderr, "ktrace: task %lu (%s) thread %lu cap 0x%lx: %s (ipc error %u)\n",
               task ? (unsigned long)task->id : 0ul, task ? task->tag.c_str() : "-",
               t ? (unsigned long)t->id : 0ul, (unsigned long)cap, what, code);
}

void Kernel::Impl::arm_timer(Thread *t, uint16_t timeout) {
  cancel_timer(t);
  if (timeout == L4_IPC_TIMEOUT_NEVER_16) return;
  uint64_t us = l4_timeout_us(timeout);
  uint64_t deadline = monotonic_ns() + clock_.real_ns(us);
  // The map node of the last timer is kept in the thread and given a new key, which saves an
  // allocation for each further wait.
  if (t->spare_timer.empty()) {
    t->timer = timers_.emplace(deadline, t);
  } else {
    t->spare_timer.key() = deadline;
    t->timer = timers_.insert(std::move(t->spare_timer));
  }
  t->timer_on = true;
  // Zero means that nothing is armed. A later deadline needs no system call, since the earlier
  // expiry ends in on_timer, which arms the next one.
  if (armed_deadline_ == 0 || deadline < armed_deadline_) rearm_timerfd();
}

void Kernel::Impl::cancel_timer(Thread *t) {
  if (!t->timer_on) return;
  t->spare_timer = timers_.extract(t->timer);
  t->timer_on = false;
  // The timerfd may fire early now; on_timer then simply re-arms.
}

void Kernel::Impl::rearm_timerfd() {
  itimerspec its{};
  if (!timers_.empty()) {
    uint64_t d = timers_.begin()->first;
    its.it_value.tv_sec = time_t(d / 1'000'000'000ull);
    its.it_value.tv_nsec = long(d % 1'000'000'000ull);
    // An all-zero value would disarm the timerfd, so deadline 0 becomes 1 ns. With no timers left,
    // that same all-zero value is what switches it off.
    if (d == 0) its.it_value.tv_nsec = 1;
    armed_deadline_ = d;
  } else {
    armed_deadline_ = 0;
  }
  timerfd_settime(timer_fd_, TFD_TIMER_ABSTIME, &its, nullptr);
}

void Kernel::Impl::on_timer() {
  uint64_t v;
  ssize_t r = ::read(timer_fd_, &v, sizeof v);
  (void)r;
  // Read once, so a timer armed during the loop with a later deadline waits for the next expiry.
  uint64_t now = monotonic_ns();
  while (!timers_.empty() && timers_.begin()->first <= now) {
    Thread *t = timers_.begin()->second;
    // Taken out before on_timeout, which may then arm a new timer for the same thread. begin() is
    // looked up again on each pass because the handler can change the map.
    t->spare_timer = timers_.extract(timers_.begin());
    t->timer_on = false;
    on_timeout(t);
  }
  // Needed each time, as the timerfd is armed without an interval and fires once.
  rearm_timerfd();
}

void Kernel::Impl::refresh_kip() {
  // kip_ counts in 64-bit words, so the byte offsets are divided by 8.
  kip_[L4_KIP_OFFSET_CLOCK / 8] = clock_.now_us();
  kip_[L4_KIP_OFFSET_PLATFORM_FLAGS / 8] = platform_flags_;
}

void Kernel::Impl::on_kip() {
  uint64_t v;
  // A timerfd stays readable until its expirations are read, so the result is not needed but the
  // read is.
  ssize_t r = ::read(kip_timer_fd_, &v, sizeof v);
  (void)r;
  refresh_kip();
}

}  // namespace host::kernel
