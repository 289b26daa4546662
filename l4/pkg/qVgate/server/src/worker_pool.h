// A fixed pool of worker threads that run jobs first in, first out.
//
// Jobs wait in an unbounded queue; each runs on one pool thread. The
// gateway's command handlers may block (a client request holds its thread
// until the loader has answered), so up to `count` jobs run at once.
#pragma once

#include <pthread.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <vector>

namespace qvgate {

class Worker_pool {
 public:
  using Job = std::function<void()>;

  Worker_pool() = default;
  ~Worker_pool() { stop(); }
  Worker_pool(const Worker_pool &) = delete;
  Worker_pool &operator=(const Worker_pool &) = delete;

  // Starts `count` threads; returns how many could be created (the pool
  // runs with those).
  int start(int count);
  // Appends a job and wakes one thread.
  void push(Job job);
  // Lets every thread finish its current job and end, and joins them.
  // Jobs still queued are dropped.
  void stop();

  [[nodiscard]] int threads() const { return int(threads_.size()); }

 private:
  static void *worker_main(void *self);
  void worker_loop();

  std::mutex lock_;
  std::condition_variable cv_;
  bool running_ = false;            // guarded by lock_
  std::deque<Job> jobs_;            // guarded by lock_
  std::vector<pthread_t> threads_;  // touched by start() and stop() only
};

}  // namespace qvgate
