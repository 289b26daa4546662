// The user-map dataspace of a TA.
#include "usermap_ds.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

#include <l4/re/protocols.h>
#include <l4/sys/kip.h>
#include <l4/sys/types.h>

namespace zor {

namespace {

constexpr l4_addr_t kPage = 0x1000;

// A pipe through which the kernel copies one byte out of a page (read
// check) and back into it (write check). Made once; requests are served
// one at a time on the service thread, the lock only guards against other
// callers of probe_page.
int g_pipe[2] = {-1, -1};
std::once_flag g_pipe_once;
std::mutex g_probe_lock;

void open_pipe() {
  if (pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0) g_pipe[0] = g_pipe[1] = -1;
}

void drain() {
  unsigned char sink[16];
  while (read(g_pipe[0], sink, sizeof sink) > 0) {
  }
}

}  // namespace

int probe_page(l4_addr_t page, bool write) noexcept {
  std::call_once(g_pipe_once, open_pipe);
  if (g_pipe[0] < 0) return -L4_ENOMEM;
  std::lock_guard<std::mutex> g(g_probe_lock);
  drain();
  auto *const p = reinterpret_cast<unsigned char *>(page);
  ssize_t n;
  do
    n = ::write(g_pipe[1], p, 1);
  while (n < 0 && errno == EINTR);
  if (n != 1) {
    drain();
    return -L4_EINVAL;  // EFAULT: not mapped readable
  }
  if (!write) {
    drain();
    return 0;
  }
  do
    n = ::read(g_pipe[0], p, 1);  // the byte goes back where it came from
  while (n < 0 && errno == EINTR);
  drain();
  return n == 1 ? 0 : -L4_EACCESS;
}

int Usermap_dataspace::dispatch(unsigned long rights, L4::Ipc::Iostream &ios) {
  if (ios.label() != L4RE_PROTO_DATASPACE) return -L4_EBADPROTO;
  std::uint32_t op = 0;
  std::uint64_t offset = 0, hot_spot = 0, flags = 0;
  (void)ios.get(op);
  if (op != L4RE_DS_OP_MAP) return -L4_ENOSYS;
  if (!ios.get(offset)) return -L4_EINVAL;
  (void)ios.get(hot_spot);
  (void)ios.get(flags);

  l4_addr_t const page = offset & ~(kPage - 1);
  if (page == 0) return -L4_EINVAL;
  if (page + kPage > excl_lo_ && page < excl_hi_) return -L4_EINVAL;
  // The kernel info page is the kernel's, kept current by it: a copy
  // handed out (and moved into RAM) would freeze it for the TA.
  if (page == (reinterpret_cast<l4_addr_t>(l4_kip()) & ~(kPage - 1))) return -L4_EINVAL;
  bool const write = (flags & L4RE_DS_MAP_WRITE) != 0;
  if (write && !(rights & L4_CAP_FPAGE_W)) return -L4_EACCESS;
  if (int r = probe_page(page, write); r != 0) return r;

  ios << L4::Ipc::Snd_fpage::mem(page, 12, write ? L4_FPAGE_RW : L4_FPAGE_RO, hot_spot & ~(kPage - 1),
                                 L4::Ipc::Snd_fpage::Map, L4_FPAGE_CACHEABLE);
  return 0;
}

}  // namespace zor
