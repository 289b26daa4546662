// What the driver core needs from the machine around it: a way to raise the
// notification interrupt and to wait for the out-ring doorbell, and someone
// who answers the secure side's requests (the agent daemon).
#pragma once

#include <chrono>
#include <cstdint>

namespace ree_driver {

class Transport {
 public:
  virtual ~Transport() = default;
  // Raises the notification interrupt of the secure side. Never blocks for
  // long; interrupts may coalesce.
  virtual void raise_interrupt() = 0;
  // Waits until the secure side rings the out-ring doorbell or the time-out
  // passes; true when it rang. Doorbells may coalesce; the driver looks at
  // the out ring after every return either way.
  virtual bool wait_doorbell(std::chrono::milliseconds timeout) = 0;
};

enum class Ree_clock { uptime, wall_clock };

struct Ree_time {
  uint64_t seconds = 0;
  uint64_t nanoseconds = 0;  // below 1e9
};

// The host's clocks: CLOCK_BOOTTIME for the uptime, CLOCK_REALTIME for the
// wall clock.
[[nodiscard]] Ree_time host_ree_time(Ree_clock clock);

// Receives the out-ring requests (code 68). Calls come from the driver's
// agent threads, at most one file request and one time request at a time;
// the driver writes the answer into the synchronous ring when a call returns.
class Agent_sink {
 public:
  virtual ~Agent_sink() = default;
  // The REE file buffer holds a request: carry it out, leave the reply in
  // the buffer, return.
  virtual void ree_file_request() = 0;
  virtual Ree_time ree_time(Ree_clock clock) { return host_ree_time(clock); }
};

}  // namespace ree_driver
