// ZorMgmt::Zor_agent: the user count and the buffer record of an agent.
#include "zor_agent.h"

#include <toolbox/pthread_guard.h>

#include "zor_log.h"

namespace ZorMgmt {

namespace {
using Lock = ToolBox::Pthread_guard;
}  // namespace

Zor_agent::Zor_agent() {
  (void)pthread_mutex_init(&lock_, nullptr);
}

Zor_agent::~Zor_agent() {
  (void)pthread_mutex_destroy(&lock_);
  // Drops this agent's share of the record; the mapping and its two capabilities go only when no
  // other holder is counted, and a null buffer_ is accepted.
  zor::release_buffer(buffer_);
  buffer_ = nullptr;
}

bool Zor_agent::should_keep_alive() {
  ZOR_ERR("zor_agent", "should use qvzor interface\n");
  return false;
}

bool Zor_agent::target_gone() const {
  return false;
}

void Zor_agent::get() {
  Lock g(lock_);
  ++users_;
}

bool Zor_agent::try_get() {
  Lock g(lock_);
  // Tested under the lock that put() decrements under, so this path does not raise a count that
  // has reached 0.
  if (users_ == 0) return false;
  ++users_;
  return true;
}

void Zor_agent::put() {
  bool last = false;
  {
    Lock g(lock_);
    if (users_ == 0) return;  // never below 0: an unbalanced put is ignored
    last = --users_ == 0;
  }
  // Deleting after the inner block lets the guard unlock lock_ before the destructor destroys it.
  if (last) delete this;
}

std::uint64_t Zor_agent::users() const {
  Lock g(lock_);
  return users_;
}

bool Zor_agent::give_up_keep_alive() {
  bool last = false;
  {
    Lock g(lock_);
    // Flag and count change under one lock, so a repeated call takes no second reference.
    if (keep_alive_given_up_ || users_ == 0) return false;
    keep_alive_given_up_ = true;
    last = --users_ == 0;
  }
  if (last) delete this;
  return true;
}

bool Zor_agent::keep_alive_given_up() const {
  Lock g(lock_);
  return keep_alive_given_up_;
}

void Zor_agent::set_users(std::uint64_t n) {
  Lock g(lock_);
  users_ = n;
}

}  // namespace ZorMgmt
