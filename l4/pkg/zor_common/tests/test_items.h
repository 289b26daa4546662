// Item types and helpers shared by the dictionary tests.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include "toolbox/dict.h"

namespace dict_test {

struct Uitem : ToolBox::DictItem<unsigned> {
  int tag = 0;
};

struct Uuid_item : ToolBox::DictItem<TEE_UUID> {
  explicit Uuid_item(const TEE_UUID &u, int t = 0) : DictItem(u), tag(t) {}
  int tag;
};

inline TEE_UUID make_uuid(std::uint8_t seed) {
  TEE_UUID u{};
  u.timeLow = 0x01020300u + seed;
  u.timeMid = 0x0405;
  u.timeHiAndVersion = 0x0607;
  for (int i = 0; i < 8; ++i)
    u.clockSeqAndNode[i] = static_cast<std::uint8_t>(0x10 + i + seed);
  return u;
}

// Items from the head in next order, checking that the previous links run
// the same circle backwards.
template <typename T, typename K>
std::vector<T *> walk(ToolBox::Dict<T, K> &d) {
  std::vector<T *> out;
  T *h = d.head();
  if (h == nullptr) return out;
  T *it = h;
  do {
    out.push_back(it);
    EXPECT_EQ(it->dict_next()->dict_prev(), it) << "next/prev links disagree";
    it = static_cast<T *>(it->dict_next());
  } while (it != h && out.size() <= 1000);
  return out;
}

// Aborts the test binary when a scope takes longer than `limit`, so that a
// deadlock fails loudly instead of hanging.
class Watchdog {
 public:
  explicit Watchdog(std::chrono::seconds limit)
      : t_([this, limit] {
          std::unique_lock<std::mutex> l(m_);
          if (!cv_.wait_for(l, limit, [this] { return done_; })) {
            ADD_FAILURE() << "watchdog: test did not finish in time";
            std::abort();
          }
        }) {}
  ~Watchdog() {
    {
      std::lock_guard<std::mutex> l(m_);
      done_ = true;
    }
    cv_.notify_all();
    t_.join();
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  bool done_ = false;
  std::thread t_;
};

}  // namespace dict_test
