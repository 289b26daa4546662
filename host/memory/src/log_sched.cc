// Log and scheduler objects made by the memory allocator's factory.
#include <cstdio>

#include <l4/re/protocols.h>
#include <l4/sys/kernel_objects.h>

#include "memory_impl.h"
#include "objects.h"

namespace host::memory {

namespace {
constexpr size_t kMaxLine = 4096;       // a longer line is cut into pieces
constexpr size_t kMaxBytes = 4u << 20;  // lines kept for log_lines(), the latest
}  // namespace

void Log_obj::line(std::string text) {
  Memory_impl &m = srv_.mem();
  if (m.cfg.echo_log) std::fprintf(stderr, "[%s] %s\n", tag_.c_str(), text.c_str());
  std::lock_guard<std::mutex> g(m.log_mu);
  m.logs.push(Log_line{tag_, std::move(text)}, kMaxBytes);
}

void Log_obj::release() {
  // Text that never got its newline is still kept as a last line.
  if (!partial_.empty()) line(std::move(partial_));
  partial_.clear();
}

l4_msgtag_t Log_obj::dispatch(l4_msgtag_t tag, unsigned /*rights*/, l4_utcb_t *utcb) {
  l4_msgtag_t r;
  if (!L4::Ipc::check_request(tag, utcb, L4_PROTO_LOG, "L4Re::Log", &r)) return r;
  L4::Ipc::Iostream ios(utcb, tag);
  uint32_t op = 0;
  ios >> op;
  if (op != L4RE_LOG_OP_WRITE) return l4_msgtag(-L4_ENOSYS, 0, 0, 0);
  void const *p = nullptr;
  unsigned long len = 0;
  if (!ios.get_bytes(p, len)) return l4_msgtag(-L4_EINVAL, 0, 0, 0);
  auto *c = static_cast<char const *>(p);
  // partial_ outlives the request, so a line may be spread over several writes: "ab\ncd" followed
  // by "e\n" logs "ab" and "cde". NUL bytes are dropped.
  for (unsigned long i = 0; i < len; ++i) {
    if (c[i] == '\n') {
      line(std::move(partial_));
      // A moved-from string has an unspecified value, so it is emptied explicitly before the next
      // character is added.
      partial_.clear();
    } else if (c[i] != '\0') {
      partial_.push_back(c[i]);
      if (partial_.size() >= kMaxLine) {
        line(std::move(partial_));
        partial_.clear();
      }
    }
  }
  return l4_msgtag(0, 0, 0, 0);
}

l4_msgtag_t Sched_obj::dispatch(l4_msgtag_t tag, unsigned /*rights*/, l4_utcb_t *utcb) {
  l4_msgtag_t r;
  if (!L4::Ipc::check_request(tag, utcb, L4_PROTO_SCHEDULER, "L4::Scheduler", &r)) return r;
  L4::Ipc::Iostream ios(utcb, tag);
  uint64_t op = 0, gran = 0, map = 0, prio = 0, quantum = 0;
  ios >> op >> gran >> map >> prio >> quantum;
  if (op != L4_SCHEDULER_OP_RUN_THREAD) return l4_msgtag(-L4_ENOSYS, 0, 0, 0);
  l4_cap_idx_t thread = srv_.received();
  if (l4_is_invalid_cap(thread)) return l4_msgtag(-L4_EINVAL, 0, 0, 0);
  // Shifts the caller's priority by base_ and caps it at max_: with base 10 and max 50, 20 becomes
  // 30 and 60 becomes 50. The test subtracts because base_ + prio could overflow; max_ - base_
  // cannot wrap, since the factory refuses base > max.
  uint64_t p = prio > max_ - base_ ? max_ : base_ + prio;
  l4_sched_param_t sp;
  sp.affinity.gran_offset = gran;
  sp.affinity.map = map;
  sp.prio = unsigned(p);
  sp.quantum = unsigned(quantum);
  // The result is taken before the received capability is dropped, because l4_error may read the
  // UTCB, which a further kernel call can overwrite.
  long res = l4_error(l4_scheduler_run_thread(L4_BASE_SCHEDULER_CAP, thread, &sp));
  srv_.drop_received();
  return l4_msgtag(res, 0, 0, 0);
}

}  // namespace host::memory
