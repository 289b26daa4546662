#include "binary_semaphore.h"

namespace qvgate {

void Binary_semaphore::acquire() {
  std::unique_lock<std::mutex> g(lock_);
  opened_.wait(g, [this] { return open_; });
  open_ = false;
}

bool Binary_semaphore::try_acquire() {
  std::lock_guard<std::mutex> g(lock_);
  if (!open_) return false;
  open_ = false;
  return true;
}

void Binary_semaphore::release() {
  std::lock_guard<std::mutex> g(lock_);
  if (open_) return;
  open_ = true;
  // Under the mutex: the woken thread cannot return (and destroy the
  // object) before the guard has let go of it.
  opened_.notify_one();
}

void Latch::open() {
  std::lock_guard<std::mutex> g(lock_);
  open_ = true;
  opened_.notify_all();
}

void Latch::wait() {
  std::unique_lock<std::mutex> g(lock_);
  opened_.wait(g, [this] { return open_; });
}

bool Latch::is_open() {
  std::lock_guard<std::mutex> g(lock_);
  return open_;
}

}  // namespace qvgate
