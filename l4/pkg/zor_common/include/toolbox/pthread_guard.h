// A scope guard for a pthread mutex: locks on construction, unlocks when
// the scope ends.
#pragma once

#include <pthread.h>

namespace ToolBox {

class Pthread_guard {
 public:
  explicit Pthread_guard(pthread_mutex_t &m) : m_(m) { pthread_mutex_lock(&m_); }
  ~Pthread_guard() { pthread_mutex_unlock(&m_); }
  Pthread_guard(const Pthread_guard &) = delete;
  Pthread_guard &operator=(const Pthread_guard &) = delete;

 private:
  pthread_mutex_t &m_;
};

}  // namespace ToolBox
