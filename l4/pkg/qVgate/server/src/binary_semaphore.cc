/*
 * Keeps at most one token in a POSIX semaphore, with posted_ recording whether it is there.
 * Acquiring takes the token and then clears the flag; releasing sets the flag and posts only if it
 * was clear, so repeated releases do not add up.
 */
#include "binary_semaphore.h"

#include <cerrno>
#include <cstdlib>
#include <ctime>

namespace qvgate {

Binary_semaphore::Binary_semaphore(bool open) : posted_(open) {
  if (sem_init(&sem_, 0, open ? 1 : 0) != 0) std::abort();
}

Binary_semaphore::~Binary_semaphore() {
  sem_destroy(&sem_);
}

void Binary_semaphore::acquire() {
  while (sem_wait(&sem_) != 0) {
    if (errno != EINTR) std::abort();
  }
  posted_.store(false, std::memory_order_release);
}

bool Binary_semaphore::try_acquire() {
  while (sem_trywait(&sem_) != 0) {
    if (errno == EAGAIN) return false;
    if (errno != EINTR) std::abort();
  }
  posted_.store(false, std::memory_order_release);
  return true;
}

bool Binary_semaphore::try_acquire_for(std::chrono::milliseconds d) {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  // Carries nanoseconds into seconds: 1500 ms from x.7 s give 1.2e9 ns, so one second more and
  // 0.2e9 left. The deadline is absolute, so retrying after EINTR does not lengthen the wait.
  long long ns = ts.tv_nsec + (d.count() % 1000) * 1'000'000LL;
  ts.tv_sec += time_t(d.count() / 1000 + ns / 1'000'000'000LL);
  ts.tv_nsec = long(ns % 1'000'000'000LL);
  while (sem_clockwait(&sem_, CLOCK_MONOTONIC, &ts) != 0) {
    if (errno == ETIMEDOUT) return false;
    if (errno != EINTR) std::abort();
  }
  posted_.store(false, std::memory_order_release);
  return true;
}

void Binary_semaphore::release() {
  bool expected = false;
  if (!posted_.compare_exchange_strong(expected, true, std::memory_order_acq_rel)) return;  // open already
  sem_post(&sem_);                                                                          // the last access
}

}  // namespace qvgate
