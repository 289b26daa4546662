// For tests that must see waits spin: while a Forced_spin lives, every
// wait of the process spins up to its limit with the CPU check off (so it
// spins on a busy machine too); its end puts back the default limit and the
// check.
#pragma once

#include <cstdint>

#include <host_sched/spin.h>

namespace host::sched {

class Forced_spin {
 public:
  explicit Forced_spin(uint32_t limit_us = kMaxSpinUs) noexcept {
    set_limit_us(limit_us);
    set_cpu_check(false);
  }
  ~Forced_spin() {
    set_spin_limit_us(kDefaultSpinUs);
    set_cpu_check(true);
  }
  Forced_spin(const Forced_spin &) = delete;
  Forced_spin &operator=(const Forced_spin &) = delete;

  void set_limit_us(uint32_t limit_us) noexcept { set_spin_limit_us(limit_us); }
};

}  // namespace host::sched
