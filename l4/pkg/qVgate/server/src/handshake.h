// The staged start-up hand-shake with the platform's start-up program.
//
// A stage runs in cycles: signal "ned_goon_signal" (the start-up program
// starts the next service of the stage), then wait up to 15 seconds on the
// main thread for the value that the message service forwards when the
// service reports. Stage 1 (core services) ends at 0xAA55 and gives up at
// the first failure; stage 0 (core TEE) begins when the normal world sends
// command 66, ends at 0x55AA and never gives up.
#pragma once

#include <atomic>
#include <cstdint>

#include "binary_semaphore.h"
#include "nq_wire.h"

namespace qvgate {

inline constexpr uint64_t kCoreServicesDone = 0xAA55;
inline constexpr uint64_t kCoreTeeDone = 0x55AA;
inline constexpr uint64_t kHandshakeWaitUs = 15'000'000;
inline constexpr int kCoreServices = 1;
inline constexpr int kCoreTee = 0;

// Process-wide gates of the hand-shake.
struct Startup_gates {
  Binary_semaphore core_tee_gate{false};  // opened by command 66
  Latch core_tee_done;                    // opened when the core-TEE stage has finished
  // Set when both stages are over: reports to the message service are no
  // longer forwarded to the main thread, which waits for none.
  std::atomic<bool> reports_closed{false};
};
[[nodiscard]] Startup_gates &startup_gates();

// What a stage talks to.
class Handshake_port {
 public:
  virtual ~Handshake_port() = default;
  // "ned_goon_signal" is present and valid.
  [[nodiscard]] virtual bool find_signal() = 0;
  // One empty message to it: 0, or the error.
  [[nodiscard]] virtual long send_signal() = 0;
  // The next value (first message word) within 15 seconds: 0, or the error.
  [[nodiscard]] virtual long wait_value(uint64_t &value) = 0;
  // Stage 0: until the normal world has sent command 66.
  virtual void wait_core_tee_gate() = 0;
  // Stage 0 has received 0x55AA.
  virtual void core_tee_finished() = 0;
  // Stage 0 after a failed send or wait (err): a pause before the next
  // cycle, so that a partner that has gone away does not make it spin.
  virtual void pause_after_failure(long err) { (void)err; }
};

// Runs stage `num` (kCoreServices or kCoreTee). Returns 0 when the stage
// has finished; -1 when "ned_goon_signal" is missing or (stage 1) a
// service reported failure; -2 (stage 1) when a send or wait failed.
[[nodiscard]] int start_core_service(Handshake_port &port, int num);

// The port of the program: IPC on the calling (main) thread and the
// process-wide gates.
class Ipc_handshake_port final : public Handshake_port {
 public:
  bool find_signal() override;
  long send_signal() override;
  long wait_value(uint64_t &value) override;
  void wait_core_tee_gate() override;
  void core_tee_finished() override;
  void pause_after_failure(long err) override;

 private:
  unsigned long signal_ = ~0UL;  // capability index of "ned_goon_signal"
};

// Command 66: opens the core-TEE gate and returns when the core-TEE stage
// has finished (at once, when it has already).
void release_start_gate(const Nq_entry &e);

}  // namespace qvgate
