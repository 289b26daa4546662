// One thread that carries out agent requests in arrival order, off the
// receiver thread. The queue is bounded: the secure side has at most one
// request of a kind outstanding, so a longer queue means it misbehaves.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "ree_driver/nq_wire.h"

namespace ree_driver {

class Agent_thread {
 public:
  using Handler = std::function<void(const nq::Entry &)>;

  Agent_thread(Handler handler, size_t limit) : handler_(std::move(handler)), limit_(limit) {
    thread_ = std::thread([this] { loop(); });
  }
  ~Agent_thread() { stop(); }
  Agent_thread(const Agent_thread &) = delete;
  Agent_thread &operator=(const Agent_thread &) = delete;

  // False when the queue is full or the thread is stopping (the entry is dropped).
  [[nodiscard]] bool post(const nq::Entry &e) {
    std::lock_guard<std::mutex> g(mu_);
    if (stopping_ || queue_.size() >= limit_) return false;
    queue_.push_back(e);
    cv_.notify_one();
    return true;
  }

  void stop() {
    {
      std::lock_guard<std::mutex> g(mu_);
      stopping_ = true;
    }
    cv_.notify_all();
    if (thread_.joinable()) thread_.join();
  }

 private:
  void loop() {
    for (;;) {
      nq::Entry e;
      {
        std::unique_lock<std::mutex> lk(mu_);
        cv_.wait(lk, [this] { return stopping_ || !queue_.empty(); });
        if (stopping_) return;
        e = queue_.front();
        queue_.pop_front();
      }
      handler_(e);
    }
  }

  const Handler handler_;
  const size_t limit_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<nq::Entry> queue_;  // guarded by mu_
  bool stopping_ = false;        // guarded by mu_
  std::thread thread_;
};

}  // namespace ree_driver
