/*
 * Records what loader code sends to the kernel. l4_ipc_call copies the message from the UTCB into
 * a Kernel_call, stores it in the one shared Fake_kernel, then runs observe and answer if they are
 * set. Only a negative answer reaches the reply label. reset() also drops both hooks, so set them
 * after it.
 */
#include "fake_kernel.h"

#include <cstring>

#include <l4/sys/host_task.h>

namespace ldr_test {

std::string Kernel_call::start_string() const {
  if (words.size() < 3 || words[0] != L4HOST_TASK_OP_START_STRING) return {};
  std::size_t n = words[2];
  // A length beyond the recorded words gives an empty string: five words leave room for at most 16
  // bytes.
  if (n > (words.size() - 3) * sizeof(l4_umword_t)) return {};
  std::string s(n, '\0');
  std::memcpy(s.data(), words.data() + 3, n);
  return s;
}

Fake_kernel &Fake_kernel::get() {
  static Fake_kernel k;
  return k;
}

void Fake_kernel::reset() {
  calls_.clear();
  answer = nullptr;
  observe = nullptr;
}

}  // namespace ldr_test

extern "C" l4_utcb_t *l4_utcb() noexcept {
  static thread_local l4_utcb_t u{};
  return &u;
}

extern "C" l4_msgtag_t l4_ipc_call(l4_cap_idx_t dest, l4_utcb_t *utcb, l4_msgtag_t tag,
                                   l4_timeout_t) noexcept {
  auto &k = ldr_test::Fake_kernel::get();
  ldr_test::Kernel_call c;
  c.dest = dest;
  c.proto = tag.label();
  unsigned n = tag.words() + 2 * tag.items();
  if (n > L4_UTCB_GENERIC_DATA_SIZE) n = L4_UTCB_GENERIC_DATA_SIZE;
  c.words.assign(utcb->mrs.mr, utcb->mrs.mr + n);
  c.rcv_window = utcb->brs.br[0];
  k.calls_.push_back(c);
  if (k.observe) k.observe(c);
  long r = k.answer ? k.answer(c) : 0;
  utcb->trs.error = 0;
  return l4_msgtag(r < 0 ? r : 0, 0, 0, 0);
}
