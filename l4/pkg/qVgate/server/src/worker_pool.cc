/*
 * Runs queued jobs on threads that sleep on one condition variable. push() and the workers meet at
 * the queue under lock_, while stop() clears the running flag under the same lock and then joins.
 */
#include "worker_pool.h"

namespace qvgate {

int Worker_pool::start(int count) {
  {
    std::lock_guard<std::mutex> g(lock_);
    // Set before the first thread exists; a worker that found it false would return at once.
    running_ = true;
  }
  for (int i = 0; i < count; ++i) {
    pthread_t t;
    if (pthread_create(&t, nullptr, worker_main, this) != 0) break;
    threads_.push_back(t);
  }
  return int(threads_.size());
}

void Worker_pool::push(Job job) {
  {
    std::lock_guard<std::mutex> g(lock_);
    jobs_.push_back(std::move(job));
  }
  cv_.notify_one();
}

void Worker_pool::stop() {
  {
    std::lock_guard<std::mutex> g(lock_);
    // Makes a repeated stop harmless, such as the destructor's after an explicit one.
    if (!running_ && threads_.empty()) return;
    running_ = false;
    jobs_.clear();
  }
  cv_.notify_all();
  // Joined without lock_, because a worker needs it to wake up and see the flag.
  for (pthread_t t : threads_) {
    pthread_join(t, nullptr);
    cv_.notify_all();
  }
  threads_.clear();
}

void *Worker_pool::worker_main(void *self) {
  static_cast<Worker_pool *>(self)->worker_loop();
  return nullptr;
}

void Worker_pool::worker_loop() {
  for (;;) {
    Job job;
    {
      std::unique_lock<std::mutex> g(lock_);
      cv_.wait(g, [this] { return !running_ || !jobs_.empty(); });
      if (!running_) return;
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    // Runs with lock_ released, so a blocking job holds up neither push() nor the other workers.
    job();
  }
}

}  // namespace qvgate
