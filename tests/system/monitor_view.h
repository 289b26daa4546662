// What the system tests read from the normal world's monitor. Kept in a
// file of its own: the monitor's header and the machine's header cannot be
// included together.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <vector>

namespace host {
class Normal_world;
}

namespace host::system_test {

struct Seen_smc {
  uint32_t fid = 0;
  uint64_t time_us = 0;  // monitor clock at the call
  std::array<uint64_t, 4> out{};
};

// Every call the monitor recorded, oldest first.
[[nodiscard]] std::vector<Seen_smc> smc_calls(Normal_world &nw);
[[nodiscard]] uint64_t poll_count(Normal_world &nw);
// Waits until `fid` was called at least `count` times; false on time-out.
[[nodiscard]] bool wait_for_calls(Normal_world &nw, uint32_t fid, uint64_t count,
                                  std::chrono::milliseconds timeout);

// The monitor's routing of interrupt `line` for device interrupts.
struct Seen_routing {
  bool to_secure = false;  // routed as FIQ
  bool set = false;        // some routing call named the line
  uint32_t argument = 0;   // x2 of the last routing call
};
[[nodiscard]] Seen_routing routing(Normal_world &nw, unsigned line);

// An SMC handler that passes every call to the monitor (which records it)
// but answers the notification-interrupt question with `irq`.
[[nodiscard]] std::function<void(const uint64_t in[8], uint64_t out[4])> answering_irq_number(
    Normal_world &nw, int64_t irq);

}  // namespace host::system_test
