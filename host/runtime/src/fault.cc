// "This thread faulted" on the host: a bad memory access arrives as
// SIGSEGV on the faulting thread; the fault stack is the thread's
// alternate signal stack.
#include <signal.h>
#include <sys/mman.h>

#include <atomic>
#include <cstddef>

#include <l4/util/fault.h>

namespace {

constexpr std::size_t kFaultStackSize = 128 * 1024;

std::atomic<l4util_fault_handler_t> g_handler{nullptr};
thread_local bool t_has_stack = false;

void on_fault(int) {
  if (l4util_fault_handler_t h = g_handler.load(std::memory_order_acquire)) h();
}

}  // namespace

extern "C" {

int l4util_set_fault_handler(l4util_fault_handler_t handler) {
  g_handler.store(handler, std::memory_order_release);
  struct sigaction sa {};
  sa.sa_handler = on_fault;
  sigemptyset(&sa.sa_mask);
  // A fault inside the handler runs it again; interrupted calls go on.
  sa.sa_flags = SA_RESTART | SA_NODEFER | SA_ONSTACK;
  return sigaction(SIGSEGV, &sa, nullptr) == 0 ? 0 : -1;
}

int l4util_prepare_fault_stack(void) {
  if (t_has_stack) return 0;
  void *p = mmap(nullptr, kFaultStackSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) return -1;
  stack_t st{};
  st.ss_sp = p;
  st.ss_size = kFaultStackSize;
  if (sigaltstack(&st, nullptr) != 0) {
    (void)munmap(p, kFaultStackSize);
    return -1;
  }
  t_has_stack = true;  // the stack stays for the thread's lifetime
  return 0;
}

}  // extern "C"
