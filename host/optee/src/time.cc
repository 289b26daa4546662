// utee time and wait calls: system time on the platform clock since the TA
// started, REE time and the TA's persistent time through the backend, and
// waits that a cancellation request ends.
#include <atomic>
#include <cstdint>

#include <l4/sys/kip.h>
#include <l4/sys/thread.h>
#include <utee_syscalls.h>

#include "persistent_time.h"
#include "store_result.h"

namespace {

// The platform clock (microseconds) when the TA's process started its
// constructors; the runtime has mapped the KIP by then.
std::uint64_t g_start_us = 0;
[[gnu::constructor(120)]] void note_start() {
  g_start_us = l4_kip_clock();
}

std::atomic<bool> g_cancel{false};

constexpr std::uint64_t kWaitPieceUs = 2000;  // how often a wait looks for a cancellation

utee_time from_ms(std::uint64_t ms) {
  return utee_time{std::uint32_t(ms / 1000), std::uint32_t(ms % 1000)};
}

}  // namespace

extern "C" {

uint32_t utee_get_time(uint32_t category, utee_time *time) {
  if (time == nullptr) utee_panic(UTEE_ERROR_BAD_PARAMETERS);
  switch (category) {
    case UTEE_TIME_SYSTEM: {
      const std::uint64_t now = l4_kip_clock();
      *time = from_ms((now > g_start_us ? now - g_start_us : 0) / 1000);
      return UTEE_SUCCESS;
    }
    case UTEE_TIME_REE: {
      std::uint64_t ms = 0;
      const utee::Store_result r = utee::backend().ree_time_ms(ms);
      if (r != utee::Store_result::Ok) return UTEE_ERROR_COMMUNICATION;
      *time = from_ms(ms);
      return UTEE_SUCCESS;
    }
    case UTEE_TIME_TA_PERSISTENT:
      return optee::get_ta_time(*time);
    default:
      utee_panic(UTEE_ERROR_BAD_PARAMETERS);
  }
}

uint32_t utee_set_ta_time(const utee_time *time) {
  if (time == nullptr) utee_panic(UTEE_ERROR_BAD_PARAMETERS);
  return optee::set_ta_time(*time);
}

uint32_t utee_wait(uint32_t milliseconds) {
  const std::uint64_t deadline = l4_kip_clock() + std::uint64_t(milliseconds) * 1000;
  for (;;) {
    if (g_cancel.exchange(false)) return UTEE_ERROR_CANCEL;
    const std::uint64_t now = l4_kip_clock();
    if (now >= deadline) return UTEE_SUCCESS;
    const std::uint64_t left = deadline - now;
    l4_usleep(left < kWaitPieceUs ? left : kWaitPieceUs);
  }
}

void utee_request_cancellation(void) {
  g_cancel.store(true);
}

}  // extern "C"
