/*
 * Answers the gateway's monitor calls with values the test can set and keeps a log that tests
 * query or wait on. Polls are only counted, which keeps the periodic traffic out of the log; one
 * lock guards both, and each call wakes the waiters.
 */
#include "gateway_world.h"

namespace qvgate_ct {

// ---- Fake_monitor ------------------------------------------------------------------

void Fake_monitor::call(const uint64_t in[8], uint64_t out[4]) {
  uint32_t fid = uint32_t(in[0]);
  for (unsigned i = 0; i < 4; ++i)
    out[i] = 0;
  // A negative number keeps its bit pattern, so -1 leaves as 64 one bits.
  if (fid == 0x33000100) out[0] = uint64_t(irq.load());
  if (fid == 0x33000008) {
    // do_smc_call delivers out[1] through its a2 and out[2] through its a3.
    out[1] = queue_addr.load();
    out[2] = queue_size.load();
  }
  std::lock_guard<std::mutex> g(lock_);
  if (fid == 0x33000000) {
    ++polls_;
  } else {
    Smc_seen s;
    for (unsigned i = 0; i < 8; ++i)
      s.in[i] = in[i];
    s.at = Clock::now();
    calls_.push_back(s);
  }
  cv_.notify_all();
}

std::vector<Smc_seen> Fake_monitor::calls() {
  std::lock_guard<std::mutex> g(lock_);
  return calls_;
}

std::vector<uint32_t> Fake_monitor::sequence() {
  std::vector<uint32_t> r;
  for (const Smc_seen &s : calls())
    if (s.fid() != 0x33000002) r.push_back(s.fid());
  return r;
}

size_t Fake_monitor::count(uint32_t fid) {
  std::lock_guard<std::mutex> g(lock_);
  if (fid == 0x33000000) return polls_;
  size_t n = 0;
  for (const Smc_seen &s : calls_)
    n += s.fid() == fid;
  return n;
}

std::optional<Smc_seen> Fake_monitor::last(uint32_t fid) {
  std::lock_guard<std::mutex> g(lock_);
  for (auto it = calls_.rbegin(); it != calls_.rend(); ++it)
    if (it->fid() == fid) return *it;
  return std::nullopt;
}

bool Fake_monitor::wait_for(uint32_t fid, size_t n, std::chrono::milliseconds limit) {
  auto end = Clock::now() + limit;
  for (;;) {
    // count() takes lock_ itself, so it runs before g holds it. A call landing between the two is
    // missed by the wait below, whose 10 ms cap then brings the next look.
    if (count(fid) >= n) return true;
    std::unique_lock<std::mutex> g(lock_);
    if (cv_.wait_until(g, std::min(end, Clock::now() + 10ms)) == std::cv_status::timeout &&
        Clock::now() >= end)
      return false;
  }
}

}  // namespace qvgate_ct
