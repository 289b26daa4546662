// A lock that one thread closes and another opens: a POSIX semaphore whose
// count never exceeds 1. Releasing it while it is open does nothing.
// Unlike a mutex it has no owner, so any thread may release it.
//
// A release touches the object last with its sem_post, so the thread that
// it wakes may destroy the semaphore as soon as its acquire has returned
// (a start lock on the creator's stack).
#pragma once

#include <semaphore.h>

#include <atomic>
#include <chrono>

namespace qvgate {

class Binary_semaphore {
 public:
  explicit Binary_semaphore(bool open);
  ~Binary_semaphore();
  Binary_semaphore(const Binary_semaphore &) = delete;
  Binary_semaphore &operator=(const Binary_semaphore &) = delete;

  // Waits until open, then closes it.
  void acquire();
  // Closes it if open; never waits.
  [[nodiscard]] bool try_acquire();
  // Waits at most `d` (real time).
  [[nodiscard]] bool try_acquire_for(std::chrono::milliseconds d);
  // Opens it (nothing when it is open already).
  void release();

 private:
  sem_t sem_;
  // A post is outstanding: the count is 1, or a release is about to make
  // it 1. Only the release that sets it posts; the acquire that takes the
  // post clears it.
  std::atomic<bool> posted_;
};

// A gate that stays open once opened (waiting returns at once from then
// on), built on the binary semaphore.
class Latch {
 public:
  void open() { sem_.release(); }
  void wait() {
    sem_.acquire();
    sem_.release();
  }
  [[nodiscard]] bool is_open() {
    if (!sem_.try_acquire()) return false;
    sem_.release();
    return true;
  }

 private:
  Binary_semaphore sem_{false};
};

}  // namespace qvgate
