/*
 * Converts the gateway's time to milliseconds.
 */
#include "ree_clock.h"

#include <vanu_reetime.h>

namespace gp {

utee::Store_result ree_clock_ms(std::uint64_t &ms) {
  std::uint64_t seconds = 0, micros = 0;
  if (reetime_system_time(&seconds, &micros) != 0) return utee::Store_result::Unavailable;
  // 5 s and 1999 us give 5001; failure leaves ms untouched.
  ms = seconds * 1000 + micros / 1000;
  return utee::Store_result::Ok;
}

}  // namespace gp
