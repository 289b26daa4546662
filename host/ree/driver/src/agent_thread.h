// One thread that carries out agent requests in arrival order, off the
// thread that reads the out ring. The queue is bounded: the secure side has
// at most one request of a kind outstanding, so a longer queue means it
// misbehaves. The thread's wait for the next request spins briefly before
// it blocks (host/sched).
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include <host_sched/spin.h>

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
    queued_.fetch_add(1, std::memory_order_release);
    cv_.notify_one();
    return true;
  }

  // The thread sleeps for its next request (a hint: it may be about to).
  [[nodiscard]] bool blocked() const { return blocked_.load(std::memory_order_acquire); }

  void stop() {
    {
      std::lock_guard<std::mutex> g(mu_);
      stopping_ = true;
      stop_seen_.store(true, std::memory_order_release);
    }
    cv_.notify_all();
    if (thread_.joinable()) thread_.join();
  }

 private:
  void loop() {
    for (;;) {
      nq::Entry e;
      {
        host::sched::Spin_wait wait(spin_);
        (void)wait.spin([this] {
          return queued_.load(std::memory_order_acquire) != 0 || stop_seen_.load(std::memory_order_acquire);
        });
        std::unique_lock<std::mutex> lk(mu_);
        blocked_.store(true, std::memory_order_release);
        cv_.wait(lk, [this] { return stopping_ || !queue_.empty(); });
        blocked_.store(false, std::memory_order_release);
        if (stopping_) return;
        e = queue_.front();
        queue_.pop_front();
        queued_.fetch_sub(1, std::memory_order_relaxed);
      }
      handler_(e);
    }
  }

  const Handler handler_;
  const size_t limit_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<nq::Entry> queue_;         // guarded by mu_
  bool stopping_ = false;               // guarded by mu_
  std::atomic<size_t> queued_{0};       // queue_.size(), for the spin
  std::atomic<bool> stop_seen_{false};  // stopping_, for the spin
  std::atomic<bool> blocked_{false};    // in cv_.wait
  host::sched::Spin_budget spin_;       // the loop thread's
  std::thread thread_;
};

}  // namespace ree_driver
