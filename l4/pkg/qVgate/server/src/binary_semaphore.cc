#include "binary_semaphore.h"

#include <cerrno>
#include <cstdlib>
#include <ctime>

namespace qvgate {

Binary_semaphore::Binary_semaphore(bool open) {
  if (sem_init(&sem_, 0, open ? 1 : 0) != 0) std::abort();
}

Binary_semaphore::~Binary_semaphore() { sem_destroy(&sem_); }

void Binary_semaphore::acquire() {
  while (sem_wait(&sem_) != 0) {
    if (errno != EINTR) std::abort();
  }
}

bool Binary_semaphore::try_acquire() {
  while (sem_trywait(&sem_) != 0) {
    if (errno == EAGAIN) return false;
    if (errno != EINTR) std::abort();
  }
  return true;
}

bool Binary_semaphore::try_acquire_for(std::chrono::milliseconds d) {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  long long ns = ts.tv_nsec + (d.count() % 1000) * 1'000'000LL;
  ts.tv_sec += time_t(d.count() / 1000 + ns / 1'000'000'000LL);
  ts.tv_nsec = long(ns % 1'000'000'000LL);
  while (sem_clockwait(&sem_, CLOCK_MONOTONIC, &ts) != 0) {
    if (errno == ETIMEDOUT) return false;
    if (errno != EINTR) std::abort();
  }
  return true;
}

void Binary_semaphore::release() {
  std::lock_guard<std::mutex> g(release_lock_);
  int v = 0;
  sem_getvalue(&sem_, &v);
  if (v <= 0) sem_post(&sem_);
}

}  // namespace qvgate
