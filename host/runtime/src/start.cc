// Process start: a task the kernel started finds its first connection in
// L4HOST_FD and says hello before any other constructor runs. A process
// the kernel did not start may adopt a task the same way.
#include <pthread.h>
#include <unistd.h>
#include <cerrno>
#include <cstdlib>

#include <host_runtime/adopt.h>
#include <wire/wire.h>

#include "connection.h"
#include "diag.h"
#include "env.h"
#include "exit.h"
#include "kip.h"
#include "process.h"
#include "sys.h"
#include "threads.h"

namespace host_runtime {

namespace {

constinit std::atomic<bool> g_becoming_task{false};

// Hello on `fd` and everything that follows from the boot information.
int become_task(int fd, bool by_kernel) noexcept {
  if (g_becoming_task.exchange(true)) return -L4_EEXIST;
  Process_state &p = process();
  int rc = install_connection(fd, L4_BASE_THREAD_CAP, false);
  if (rc == -L4_EBUSY) {
    // The thread had a connection (a task thread of no task, or an earlier
    // adoption); hello goes over the new one.
    rc = adopt_thread(fd, L4_BASE_THREAD_CAP);
  }
  if (rc != 0) {
    g_becoming_task.store(false);
    return rc;
  }
  p.started_by_kernel = by_kernel;

  Boot_info boot;
  int ram_fd = -1;
  int kip_fd = -1;
  rc = sys_hello(&boot, &ram_fd, &kip_fd);
  if (rc == 0) {
    rc = map_kip(kip_fd);
    close(kip_fd);
    if (rc != 0) {
      close(ram_fd);
      free_boot_info(&boot);
    }
  }
  if (rc != 0) {
    p.started_by_kernel = false;
    unregister_self();
    (void)uninstall_connection();
    g_becoming_task.store(false);
    return rc;
  }

  p.task_id = boot.head.task_id;
  p.clock_scale_ppm = boot.head.clock_scale_ppm;
  p.ram_fd = ram_fd;
  p.ram_size = boot.head.ram_size;
  p.main_fd = fd;
  p.main_thread = pthread_self();
  p.has_main_thread = true;
  set_env_from_boot(boot);  // keeps the boot information
  const l4_cap_idx_t main_cap = l4re_env()->main_thread;
  if (l4_is_valid_cap(main_cap)) thread_state().cap = main_cap;
  register_self(thread_state().cap);
  p.is_task.store(true, std::memory_order_release);
  return 0;
}

[[nodiscard]] bool parse_fd(const char *s, int *fd) noexcept {
  char *end = nullptr;
  errno = 0;
  long v = strtol(s, &end, 10);
  if (errno || end == s || *end != '\0' || v < 0 || v > 1 << 20) return false;
  *fd = int(v);
  return true;
}

}  // namespace
}  // namespace host_runtime

using namespace host_runtime;

extern "C" {

void host_runtime_l4re_aux_anchor() noexcept;

// Referenced by the link options of host_runtime so that this object (and
// with it the start-up constructor) is part of every program.
void host_runtime_start_anchor(void) noexcept {
  host_runtime_l4re_aux_anchor();
}

__attribute__((constructor(101))) static void host_runtime_start() noexcept {
  const char *s = getenv(host_wire::kFdEnv);
  if (!s) return;
  int fd;
  if (!parse_fd(s, &fd)) fatal("L4HOST_FD is not a descriptor number");
  if (become_task(fd, true) != 0) fatal("start-up hello failed");
  if (on_exit(exit_handler, nullptr) != 0) fatal("cannot register the exit report");
}

int host_runtime_adopt_process(int fd) noexcept {
  if (fd < 0) return -L4_EINVAL;
  if (process().is_task.load()) return -L4_EEXIST;
  return become_task(fd, false);
}

int host_runtime_adopt_env(const l4re_env_t *env) noexcept {
  if (!env) return -L4_EINVAL;
  if (g_becoming_task.exchange(true)) return -L4_EEXIST;
  int rc = set_env_copy(*env);
  if (rc != 0) {
    g_becoming_task.store(false);
    return rc;
  }
  process().is_task.store(true, std::memory_order_release);
  return 0;
}

void host_runtime_set_ram(int fd, uint64_t size) noexcept {
  process().ram_fd = fd;
  process().ram_size = size;
}

}  // extern "C"
