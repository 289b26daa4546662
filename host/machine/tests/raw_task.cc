// A task program for the kernel tests that speaks the wire protocol itself
// (no runtime). First argument: the mode.
//   exit N        hello, report exit value N, end
//   crash         hello, then a segmentation fault
//   hang          hello, then sleep for ever
//   serve         hello, bind the gate named "gate" to the main thread and
//                 answer every call: reply label = mr[0] + 1, words echoed;
//                 a call with mr[0] == 0xc0 crashes the server instead,
//                 one with mr[0] == 0x5e sits on the call for ever
//   log TEXT      hello, log TEXT, report exit 0
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <l4/re/env.h>

#include "raw_wire.h"

using host::test::Raw_thread;

namespace {

l4_cap_idx_t find_cap(const std::string &payload, const char *name) {
  host_wire::Boot_header bh;
  if (payload.size() < sizeof bh) return L4_INVALID_CAP;
  std::memcpy(&bh, payload.data(), sizeof bh);
  size_t off = sizeof bh;
  for (uint32_t i = 0; i < bh.argc + bh.envc; ++i) {
    size_t e = payload.find('\0', off);
    if (e == std::string::npos) return L4_INVALID_CAP;
    off = e + 1;
  }
  off = (off + 7) & ~size_t(7);
  char want[16] = {};
  std::strncpy(want, name, sizeof want);
  for (uint32_t i = 0; i < bh.n_caps && off + sizeof(l4re_env_cap_entry_t) <= payload.size(); ++i) {
    l4re_env_cap_entry_t ce;
    std::memcpy(&ce, payload.data() + off, sizeof ce);
    off += sizeof ce;
    if (std::memcmp(ce.name, want, 16) == 0) return ce.cap;
  }
  return L4_INVALID_CAP;
}

// A real segmentation fault (no handler of a sanitizer catches it).
[[noreturn]] void segfault() {
  signal(SIGSEGV, SIG_DFL);
  void *p = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  *static_cast<volatile int *>(p) = 1;
  _exit(107);
}

}  // namespace

int main(int argc, char **argv) {
  const char *fdv = std::getenv(host_wire::kFdEnv);
  if (!fdv || argc < 2) return 100;
  Raw_thread t(std::atoi(fdv), L4_BASE_THREAD_CAP);
  t.watchdog_ms = -1;
  l4_msgtag_t tag = t.sys(host_wire::Sys_op::hello, 0, 0, l4_msgtag(0, 0, 0, 0), L4_IPC_NEVER);
  if (tag.has_error() || t.fds.size() != 2) return 101;
  std::string mode = argv[1];
  if (mode == "exit" && argc > 2) {
    t.sys(host_wire::Sys_op::exit, 0, std::strtoull(argv[2], nullptr, 0), l4_msgtag(0, 0, 0, 0),
          L4_IPC_NEVER);
    return 3;
  }
  if (mode == "crash") segfault();
  if (mode == "hang") {
    for (;;)
      pause();
  }
  if (mode == "log" && argc > 2) {
    t.sys(host_wire::Sys_op::log, 0, 0, l4_msgtag(0, 0, 0, 0), L4_IPC_NEVER, argv[2], std::strlen(argv[2]));
    t.sys(host_wire::Sys_op::exit, 0, 0, l4_msgtag(0, 0, 0, 0), L4_IPC_NEVER);
    return 0;
  }
  if (mode == "chatter" && argc > 2) {
    // argv[2] numbered lines of about 100 bytes each.
    const unsigned long n = std::strtoul(argv[2], nullptr, 0);
    for (unsigned long i = 0; i < n; ++i) {
      char line[128];
      const int len = std::snprintf(line, sizeof line, "line %lu %s", i, std::string(90, 'x').c_str());
      t.sys(host_wire::Sys_op::log, 0, 0, l4_msgtag(0, 0, 0, 0), L4_IPC_NEVER, line, size_t(len));
    }
    t.sys(host_wire::Sys_op::exit, 0, 0, l4_msgtag(0, 0, 0, 0), L4_IPC_NEVER);
    return 0;
  }
  if (mode == "serve") {
    l4_cap_idx_t gate = find_cap(t.payload, "gate");
    if (l4_is_invalid_cap(gate)) return 103;
    t.mr[0] = 0x10;  // bind
    t.mr[1] = 0x40;
    t.put_cap(2, L4_BASE_THREAD_CAP);
    tag = t.call(gate, l4_msgtag(L4_PROTO_KOBJECT, 2, 1, 0));
    if (tag.has_error() || tag.label() != 0) return 104;
    tag = t.wait();
    for (;;) {
      if (tag.has_error()) return 105;
      if (t.mr[0] == 0xc0) segfault();
      if (t.mr[0] == 0x5e)
        for (;;)
          pause();
      unsigned words = tag.words();
      long label = long(t.mr[0] + 1);
      tag = t.reply_and_wait(l4_msgtag(label, words, 0, 0));
    }
  }
  return 106;
}
