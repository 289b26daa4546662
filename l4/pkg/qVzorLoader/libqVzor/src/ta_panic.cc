// The crash handler of a TA.
#include "ta_panic.h"

#include <signal.h>

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>

#include <l4/sys/ipc.h>
#include <tee_ta_api.h>
#include <zor_control.h>

#include "ta_log.h"
#include "ta_server.h"
#include "zor_ctrl_obj.h"

namespace zor {

namespace {

constexpr std::size_t kAltStackSize = 128 * 1024;
constexpr unsigned kAltStacks = 2;  // main thread, service thread
alignas(64) unsigned char g_alt_stacks[kAltStacks][kAltStackSize];

// One panic server and control object per thread that faults (a second
// fault while serving takes the next pair). Threads beyond the last pair
// wait for the end of the task.
constexpr unsigned kPanicSlots = 4;
struct Panic_slot {
  alignas(Server) unsigned char server[sizeof(Server)];
  alignas(Zor_ctrl_obj) unsigned char ctrl[sizeof(Zor_ctrl_obj)];
};
Panic_slot g_slots[kPanicSlots];
std::atomic<unsigned> g_next_slot{0};

}  // namespace

int install_ta_panic() noexcept {
  struct sigaction sa {};
  sa.sa_handler = ta_panic;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART | SA_NODEFER | SA_ONSTACK;
  return sigaction(SIGSEGV, &sa, nullptr) == 0 ? 0 : -1;
}

int use_alt_stack(unsigned which) noexcept {
  if (which >= kAltStacks) return -1;
  stack_t st{};
  st.ss_sp = g_alt_stacks[which];
  st.ss_size = kAltStackSize;
  st.ss_flags = 0;
  return sigaltstack(&st, nullptr) == 0 ? 0 : -1;
}

void ta_panic(int) {
  unsigned const i = g_next_slot.fetch_add(1, std::memory_order_relaxed);
  if (i >= kPanicSlots) {
    for (;;)
      (void)l4_ipc_sleep(L4_IPC_NEVER);
  }
  // Placement into static storage: no allocation, and nothing to destroy
  // when the process ends.
  Server *const server = new (g_slots[i].server) Server();
  Zor_ctrl_obj *const ctrl = new (g_slots[i].ctrl) Zor_ctrl_obj(*server, true);

  TA_ERR("ta_panic", "************* TA Crash ***************** \n");
  if (!server->registry()->register_obj(ctrl, "tee_server").is_valid())
    TA_ERR("ta_panic", "failed to get cap: %s\n", "tee_server");

  // The first reply tells the caller of the request in flight that the TA
  // is dead.
  server->loop(l4_msgtag(kCtrlPanic, 0, 0, 0));
  ta_panic_exit();
}

void ta_panic_exit() {
  TA_ERR("ta_panic", "TA Exit .\n");
  TA_DestroyEntryPoint();
  std::exit(0xdead);
}

}  // namespace zor
