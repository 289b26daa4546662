// A minimal client of the kernel's wire protocol for tests: one connection,
// a UTCB-like register set, every call guarded by a receive watchdog.
#pragma once

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include <l4/sys/types.h>
#include <wire/wire.h>

namespace host::test {

// Lets a test act as a thread of the kernel by exchanging packets over one socket. The caller
// fills mr and br, and the IPC wrappers choose flags for sys(), which packs a request, sends it
// and leaves the answer to receive_reply(). That puts the results back into mr, error, label, fds
// and payload, so they must be read before the next call. Local failures use this code and the
// three after it: 1 for a failed send, 2 for a failed or closed receive, 3 for a short reply.
inline constexpr uint32_t kWatchdogError = 0xdead;  // no reply within the watchdog

class Raw_thread {
 public:
  Raw_thread() = default;
  Raw_thread(int fd, l4_cap_idx_t cap) : fd_(fd), cap_(cap) {}
  ~Raw_thread() { close(); }
  // The member initialisers have already set fd_ to -1, so the close() inside the assignment finds
  // nothing to close.
  Raw_thread(Raw_thread &&o) noexcept { *this = std::move(o); }
  // Takes over the connection and capability only; registers, payload and received descriptors
  // stay with the source. Its fd_ becomes -1 so that its destructor does not close the moved
  // socket.
  Raw_thread &operator=(Raw_thread &&o) noexcept {
    close();
    fd_ = o.fd_;
    cap_ = o.cap_;
    o.fd_ = -1;
    return *this;
  }

  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    for (int f : fds)
      ::close(f);
    fds.clear();
  }
  int fd() const { return fd_; }
  l4_cap_idx_t cap() const { return cap_; }

  uint64_t mr[L4_UTCB_GENERIC_DATA_SIZE] = {};
  uint64_t br[L4_UTCB_GENERIC_BUFFERS_SIZE] = {};  // ended by 0
  uint32_t error = 0;
  uint64_t label = 0;
  // Descriptors pile up over successive calls until close() closes them.
  std::vector<int> fds;  // received descriptors (owned)
  std::string payload;
  // In milliseconds, handed to poll(): -1 waits without limit, as a server needs.
  int watchdog_ms = 10000;

  // One system call; returns the reply tag (error flag on failure).
  l4_msgtag_t sys(host_wire::Sys_op op, uint32_t flags, uint64_t dest, l4_msgtag_t tag, l4_timeout_t to,
                  const void *extra = nullptr, size_t extra_len = 0) {
    uint64_t buf[host_wire::kMaxPacket / 8];
    auto *q = reinterpret_cast<host_wire::Sys_request *>(buf);
    *q = host_wire::Sys_request{};
    q->magic = host_wire::kMagic;
    q->op = uint32_t(op);
    q->flags = flags;
    q->timeout = to.raw;
    q->dest = dest;
    q->tag = tag;
    // An item takes two words, so a tag with 1 word and 1 item sends 3.
    unsigned n = tag.words() + 2 * tag.items();
    if (n > L4_UTCB_GENERIC_DATA_SIZE) n = L4_UTCB_GENERIC_DATA_SIZE;
    uint64_t *w = buf + sizeof(*q) / 8;
    std::memcpy(w, mr, n * 8);
    unsigned nbr = 0;
    if (flags & host_wire::ipc_recv) {
      // Stops one short of the array's size so that the ending 0 still fits; that 0 is counted in
      // n_br as well.
      while (nbr < L4_UTCB_GENERIC_BUFFERS_SIZE - 1 && br[nbr])
        ++nbr;
      std::memcpy(w + n, br, nbr * 8);
      w[n + nbr] = 0;
      ++nbr;
    }
    // Override the word count for tests of oversized messages.
    size_t words_sent = size_t(tag.words()) + 2 * tag.items();
    if (words_sent > n) {
      // The tag claims more than mr holds: the surplus goes out as zeros. They overwrite the
      // buffer registers just copied to this place, hence nbr = 0.
      std::memset(w + n, 0, (words_sent - n) * 8);
      n = unsigned(words_sent);
      nbr = 0;
    }
    q->n_br = nbr;
    q->payload = uint32_t(extra_len);
    size_t len = sizeof(*q) + (n + nbr) * 8;
    if (extra_len) std::memcpy(reinterpret_cast<char *>(buf) + len, extra, extra_len);
    len += extra_len;
    // MSG_NOSIGNAL turns a closed peer into an error return instead of a SIGPIPE that would end
    // the test process.
    if (::send(fd_, buf, len, MSG_NOSIGNAL) != ssize_t(len)) return fail(kWatchdogError + 1);
    return receive_reply(buf);
  }

  l4_msgtag_t ipc(uint32_t flags, uint64_t dest, l4_msgtag_t tag, l4_timeout_t to) {
    return sys(host_wire::Sys_op::ipc, flags, dest, tag, to);
  }
  l4_msgtag_t call(l4_cap_idx_t dest, l4_msgtag_t tag, l4_timeout_t to = L4_IPC_NEVER) {
    return ipc(host_wire::ipc_send | host_wire::ipc_recv, dest, tag, to);
  }
  l4_msgtag_t send(l4_cap_idx_t dest, l4_msgtag_t tag, l4_timeout_t to = L4_IPC_NEVER) {
    return ipc(host_wire::ipc_send, dest, tag, to);
  }
  l4_msgtag_t wait(l4_timeout_t to = L4_IPC_NEVER) {
    return ipc(host_wire::ipc_recv | host_wire::ipc_open_wait, L4_INVALID_CAP, l4_msgtag(0, 0, 0, 0), to);
  }
  l4_msgtag_t receive(l4_cap_idx_t src, l4_timeout_t to = L4_IPC_NEVER) {
    return ipc(host_wire::ipc_recv, src, l4_msgtag(0, 0, 0, 0), to);
  }
  // Answers the last caller and waits for the next message in one system call.
  l4_msgtag_t reply_and_wait(l4_msgtag_t tag, l4_timeout_t to = L4_IPC_NEVER) {
    return ipc(host_wire::ipc_send | host_wire::ipc_reply | host_wire::ipc_recv | host_wire::ipc_open_wait,
               L4_INVALID_CAP, tag, to);
  }
  l4_msgtag_t reply(l4_msgtag_t tag, l4_timeout_t to = L4_IPC_SEND_TIMEOUT_0) {
    return ipc(host_wire::ipc_send | host_wire::ipc_reply, L4_INVALID_CAP, tag, to);
  }
  // Result in the system's form: -(2000 + code) or the label.
  long result(l4_msgtag_t t) const { return t.has_error() ? -(L4_EIPC_LO + long(error)) : t.label(); }

  void rcv_cap(l4_cap_idx_t slot_idx) {
    // The mask drops the flag bits below the slot; the 0 after it ends the list.
    br[0] = (slot_idx & L4_CAP_MASK) | L4_RCV_ITEM_SINGLE_CAP;
    br[1] = 0;
  }
  // Writes one item into mr[at] and mr[at + 1]. Items follow the plain words, so at equals the
  // tag's word count.
  void put_cap(unsigned at, l4_cap_idx_t cap, unsigned rights = L4_CAP_FPAGE_RWS,
               uint64_t ctrl = L4_ITEM_MAP) {
    mr[at] = ctrl;
    mr[at + 1] = l4_obj_fpage(cap, 0, rights).raw;
  }

 private:
  l4_msgtag_t fail(uint32_t code) {
    error = code;
    return l4_msgtag(0, 0, 0, L4_MSGTAG_ERROR);
  }

  l4_msgtag_t receive_reply(uint64_t *buf) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, watchdog_ms) != 1) return fail(kWatchdogError);
    iovec iov{buf, host_wire::kMaxPacket};
    alignas(cmsghdr) char ctl[CMSG_SPACE(sizeof(int) * 8)];
    msghdr mh{};
    mh.msg_iov = &iov;
    mh.msg_iovlen = 1;
    mh.msg_control = ctl;
    mh.msg_controllen = sizeof ctl;
    ssize_t n = ::recvmsg(fd_, &mh, MSG_CMSG_CLOEXEC);
    if (n <= 0) return fail(kWatchdogError + 2);
    // Descriptors are collected before the length and error checks, so that they are owned and
    // closed even when the call fails.
    for (cmsghdr *c = CMSG_FIRSTHDR(&mh); c; c = CMSG_NXTHDR(&mh, c)) {
      if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_RIGHTS) {
        // The header length is taken off first: two descriptors leave 8 bytes, so k = 2.
        size_t k = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
        for (size_t i = 0; i < k; ++i) {
          int f;
          std::memcpy(&f, CMSG_DATA(c) + i * sizeof(int), sizeof f);
          fds.push_back(f);
        }
      }
    }
    if (size_t(n) < sizeof(host_wire::Sys_reply)) return fail(kWatchdogError + 3);
    auto *h = reinterpret_cast<host_wire::Sys_reply *>(buf);
    error = h->error;
    label = h->label;
    // On an error mr and payload keep their earlier contents.
    if (h->error) return h->tag;
    size_t words = size_t(h->tag.words()) + 2 * h->tag.items();
    if (words > L4_UTCB_GENERIC_DATA_SIZE) words = L4_UTCB_GENERIC_DATA_SIZE;
    const uint64_t *w = buf + sizeof(*h) / 8;
    std::memcpy(mr, w, words * 8);
    // Whatever follows the words and the map instructions is payload; with nothing left it becomes
    // empty.
    size_t off = sizeof(*h) + words * 8 + size_t(h->n_maps) * sizeof(host_wire::Map_insn);
    payload.assign(reinterpret_cast<const char *>(buf) + off, size_t(n) > off ? size_t(n) - off : 0);
    return h->tag;
  }

  int fd_ = -1;
  l4_cap_idx_t cap_ = L4_INVALID_CAP;
};

}  // namespace host::test
