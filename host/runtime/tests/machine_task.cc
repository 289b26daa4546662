// A task program for the tests against the emulated kernel. Started by a
// Machine; what it does is its first argument.
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <host_runtime/log.h>
#include <l4/re/env.h>
#include <l4/sys/ipc.h>
#include <l4/sys/kernel_objects.h>
#include <l4/sys/kip.h>
#include <l4/sys/thread.h>

namespace {

constexpr l4_timeout_t kWatchdog = l4_timeout(L4_IPC_TIMEOUT_NEVER_16, l4_timeout_rel_us(20'000'000));

// Binds the gate named "gate" to the calling thread and answers calls
// with mr[0] + 1 until a call carries 0. Returns false on an IPC error.
bool serve_gate() {
  const l4_cap_idx_t gate = l4re_env_get_cap("gate");
  if (l4_is_invalid_cap(gate)) return false;
  if (l4_error(l4_ipc_gate_bind_thread(gate, l4re_this_thread_cap(), 0x100)) != 0) return false;
  l4_utcb_t *u = l4_utcb();
  l4_umword_t label = 0;
  l4_msgtag_t t = l4_ipc_wait(u, &label, kWatchdog);
  for (;;) {
    if (t.has_error()) return false;
    const l4_umword_t w = u->mrs.mr[0];
    u->mrs.mr[0] = w + 1;
    if (w == 0) return l4_ipc_reply(u, l4_msgtag(0, 1, 0, 0), L4_IPC_SEND_TIMEOUT_0).has_error() == false;
    t = l4_ipc_reply_and_wait(u, l4_msgtag(0, 1, 0, 0), &label, kWatchdog);
  }
}

// Calls the gate named "gate" with mr[0] = what, mr[1] = this thread's
// capability; true when the answer is what + 1.
bool call_gate(l4_umword_t what) {
  l4_utcb_t *u = l4_utcb();
  u->mrs.mr[0] = what;
  u->mrs.mr[1] = l4re_this_thread_cap();
  l4_msgtag_t t = l4_ipc_call(l4re_env_get_cap("gate"), u, l4_msgtag(0, 2, 0, 0), kWatchdog);
  return !t.has_error() && u->mrs.mr[0] == what + 1;
}

// Walks the auxiliary vector behind the environment the way the platform's
// programs do and checks the runtime's record of type 0xf0 in it: 0 when it
// is there and names this program, 1 when it names something else, 2 when
// there is none.
int find_l4re_aux(char **argv) {
  char **p = environ;
  while (*p)
    ++p;
  const uint64_t *aux = reinterpret_cast<const uint64_t *>(p + 1);
  const uint64_t *record = nullptr;
  for (; aux[0] != 0; aux += 2)
    if (aux[0] == 0xf0) record = reinterpret_cast<const uint64_t *>(aux[1]);
  if (!record) return 2;
  bool names_us = record[3] == reinterpret_cast<uint64_t>(argv[0]) && record[2] == L4_INVALID_CAP;
  return names_us ? 0 : 1;
}

}  // namespace

int main(int argc, char **argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "exit") return 0xdead;
  if (mode == "l4re_aux") return find_l4re_aux(argv);
  if (mode == "serve") return serve_gate() ? 0 : 1;
  if (mode == "thread_serve") {
    std::atomic<bool> ok{false};
    std::thread t([&] { ok = serve_gate(); });
    t.join();
    return ok ? 0 : 1;
  }
  if (mode == "threads_call") {
    // All three threads live at once (none ends before every one has its
    // answer), so they have three kernel threads.
    std::atomic<int> good{0}, done{0};
    std::vector<std::thread> ts;
    for (int i = 0; i < 3; ++i)
      ts.emplace_back([&, i] {
        good += call_gate(10 + l4_umword_t(i)) ? 1 : 0;
        ++done;
        for (int spin = 0; done < 3 && spin < 20000; ++spin)
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
      });
    for (auto &t : ts)
      t.join();
    return good == 3 ? 0xdead : 1;
  }
  if (mode == "exit_thread") {
    std::thread t([] { exit(0xbeef); });
    t.join();
    return 1;
  }
  if (mode == "log") {
    host_log_line(argc > 2 ? argv[2] : "");
    return 0;
  }
  return 2;
}
