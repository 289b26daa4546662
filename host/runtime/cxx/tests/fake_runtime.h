// A fake of the task runtime's C API for unit tests of the C++ layer: it
// records every IPC and answers it from a script, and offers a small
// environment and capability allocator. Thread-safe.
#pragma once

#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include <l4/sys/ipc.h>

namespace fake {

enum class Op { call, send, wait, receive, reply_and_wait, reply };

// One IPC as the fake kernel saw it.
struct Ipc {
  Op op;
  l4_cap_idx_t dest;               // call, send, receive
  l4_msgtag_t tag;                 // what was sent (call, send, reply*)
  std::vector<l4_umword_t> words;  // tag.words + 2 * tag.items words
  std::vector<l4_umword_t> br;     // receive windows up to the 0 word
  l4_timeout_t timeout;
};

// A message the fake delivers to a wait.
struct Incoming {
  l4_msgtag_t tag;
  l4_umword_t label;
  std::vector<l4_umword_t> words;
};

class Kernel {
 public:
  static Kernel &get();

  // Forgets calls, script, answers; restores the default environment.
  void reset();

  // Answer of calls (default: label 0, no words). The function may write
  // reply words into the UTCB.
  void on_call(std::function<l4_msgtag_t(Ipc const &, l4_utcb_t *)> f);
  // Messages for wait / reply_and_wait, in order; when none is left, the
  // wait fails with L4_IPC_RETIMEOUT.
  void push_incoming(Incoming m);

  std::vector<Ipc> ipcs() const;
  std::vector<Ipc> calls_to(l4_cap_idx_t dest) const;

  // Environment.
  void set_named_caps(std::vector<std::pair<std::string, l4_cap_idx_t>> caps);
  // Allocator: slots from 100 on; `limit` slots at most.
  void set_cap_limit(unsigned limit);
  unsigned caps_used() const;
  std::vector<l4_cap_idx_t> unmapped() const;  // slots given to free_um, in order
  l4_cap_idx_t thread_cap = L4_BASE_THREAD_CAP;

  // The fake's own state, for the C functions (guarded by lock_).
  Kernel() { reset(); }
  mutable std::mutex lock_;
  std::vector<Ipc> ipcs_;
  std::deque<Incoming> incoming_;
  std::function<l4_msgtag_t(Ipc const &, l4_utcb_t *)> on_call_;
  std::vector<bool> slots_;
  unsigned limit_ = 64;
  std::vector<l4_cap_idx_t> unmapped_;
};

inline constexpr l4_cap_idx_t kFirstSlot = 100;

}  // namespace fake
