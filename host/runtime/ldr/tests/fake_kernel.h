// A fake of the two runtime calls the loader's kernel operations reach
// (l4_utcb, l4_ipc_call): it records every call and answers label 0, or a
// scripted failure. Single-threaded, like the loader.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include <l4/sys/ipc.h>

namespace ldr_test {

struct Kernel_call {
  l4_cap_idx_t dest;
  long proto;                      // the tag's label
  std::vector<l4_umword_t> words;  // untyped words, then two per item
  l4_umword_t rcv_window;          // br[0] at the time of the call

  l4_umword_t op() const { return words.empty() ? ~0UL : words[0]; }
  // The string of a host start-string call.
  std::string start_string() const;
};

class Fake_kernel {
 public:
  static Fake_kernel &get();

  void reset();
  std::vector<Kernel_call> const &calls() const { return calls_; }

  // Called for every call after it is recorded; a negative result is
  // answered as the reply label.
  std::function<long(Kernel_call const &)> answer;
  // Called for every call after it is recorded (to log it elsewhere).
  std::function<void(Kernel_call const &)> observe;

  std::vector<Kernel_call> calls_;
};

}  // namespace ldr_test
