#include "exec.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include <l4/sys/kernel_objects.h>
#include <wire/wire.h>
#include <l4/re/env>
#include <l4/re/rm>

extern char **environ;

namespace host::l4re {

namespace {

// Slots cleared from the first free one on: 2^16, more than the
// capability allocator's range (4096 unless L4HOST_CAP_SLOTS says
// otherwise) and than a task's whole table by default.
constexpr unsigned kSlotOrder = 16;

}  // namespace

void give_back_task_state() noexcept {
  L4::Cap<L4Re::Rm> rm = L4Re::Env::env()->rm();
  // Every region, also those imported from the recorded region map at
  // start: their pages are revoked in the kernel, so that nothing of this
  // program stays recorded for the task.
  for (;;) {
    l4_addr_t addr = 0;
    unsigned long size = ~0UL;
    if (rm->find(&addr, &size, nullptr, nullptr, nullptr) < 0) break;
    if (rm->detach(addr) < 0) break;
  }
  // The environment names the first free slot by its number.
  const l4_cap_idx_t first = l4_cap_from_slot(L4Re::Env::env()->first_free_cap());
  (void)l4_task_unmap(L4_BASE_TASK_CAP, l4_obj_fpage(first, kSlotOrder, L4_CAP_FPAGE_RWSD), L4_FP_ALL_SPACES);
}

bool keep_kernel_connection() noexcept {
  const char *s = std::getenv(host_wire::kFdEnv);
  if (!s || !*s) return false;
  char *end = nullptr;
  errno = 0;
  long fd = std::strtol(s, &end, 10);
  if (errno || *end != '\0' || fd < 0 || fd > (1 << 20)) return false;
  int flags = fcntl(int(fd), F_GETFD);
  if (flags < 0) return false;
  return (flags & FD_CLOEXEC) == 0 || fcntl(int(fd), F_SETFD, flags & ~FD_CLOEXEC) == 0;
}

int exec_image(int fd, char *const argv[]) noexcept {
  fexecve(fd, argv, environ);
  return errno;
}

}  // namespace host::l4re
