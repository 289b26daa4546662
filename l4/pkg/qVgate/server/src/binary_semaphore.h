// A lock that one thread closes and another opens, and a gate that stays
// open once opened.
//
// Binary_semaphore: open or closed, without an owner, so any thread may
// open it. Opening an open one does nothing. The state and the wake-up of
// a waiter change under one mutex, so a release and a wait never race: a
// release that comes after a wait has taken the semaphore always opens it
// again. A release touches the object for the last time while it holds
// the mutex, and the woken thread returns only after that mutex is given
// up, so the woken thread may destroy the semaphore as soon as its acquire
// has returned (a start lock on the creator's stack).
//
// Latch: a gate that stays open once opened; waiting returns at once from
// then on.
#pragma once

#include <condition_variable>
#include <mutex>

namespace qvgate {

class Binary_semaphore {
 public:
  explicit Binary_semaphore(bool open) : open_(open) {}
  Binary_semaphore(const Binary_semaphore &) = delete;
  Binary_semaphore &operator=(const Binary_semaphore &) = delete;

  // Waits until open, then closes it.
  void acquire();
  // Closes it if open; never waits.
  [[nodiscard]] bool try_acquire();
  // Opens it (nothing when it is open already).
  void release();

 private:
  std::mutex lock_;
  std::condition_variable opened_;
  bool open_;  // guarded by lock_
};

class Latch {
 public:
  Latch() = default;
  Latch(const Latch &) = delete;
  Latch &operator=(const Latch &) = delete;

  void open();
  void wait();
  [[nodiscard]] bool is_open();

 private:
  std::mutex lock_;
  std::condition_variable opened_;
  bool open_ = false;  // guarded by lock_; never closes again
};

}  // namespace qvgate
