// The loader's services a TA's client side talks to, served by a thread of
// this test process on the named gates "ta_manager" and "ta_mutex":
// OPEN_BRIDGE hands out the gate of a Fake_ta, CLOSE_BRIDGE is recorded,
// ta_mutex opcode 1 hands out one semaphore per UUID.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <l4/cxx/ipc_server>
#include <l4/re/util/unique_cap>
#include <l4/sys/semaphore>

#include <tee_uuid.h>

namespace zor_test {

struct Bridge_request {
  TEE_UUID source;
  TEE_UUID target;
};

class Fake_manager : public L4::Server_object_t<L4::Kobject> {
 public:
  int dispatch(unsigned long rights, L4::Ipc::Iostream &ios) override;

  // Scripting.
  L4::Cap<void> target_gate;      // handed out by OPEN_BRIDGE
  long open_label = 0;            // non-zero: OPEN_BRIDGE answers this
  bool open_word = true;          // with a refusal: a result word
  std::uint32_t open_result = 0;  // that word
  bool open_gate = true;          // label 0: with the gate item

  std::vector<Bridge_request> opens();
  std::vector<std::uint64_t> closes();
  std::uint64_t last_handle() const { return next_handle_ - 1; }

 private:
  std::mutex lock_;
  std::vector<Bridge_request> opens_;  // guarded by lock_
  std::vector<std::uint64_t> closes_;  // guarded by lock_
  std::uint64_t next_handle_ = 100;    // the server thread only
};

class Fake_mutex_service : public L4::Server_object_t<L4::Kobject> {
 public:
  int dispatch(unsigned long rights, L4::Ipc::Iostream &ios) override;
  long label = 0;  // non-zero: refuse with it
  unsigned asked() const { return asked_; }
  // The semaphore handed out for `u` (invalid before).
  L4::Cap<L4::Semaphore> sem_of(const TEE_UUID &u);

 private:
  std::mutex lock_;
  std::vector<std::pair<TEE_UUID, L4Re::Util::Unique_cap<L4::Semaphore>>> sems_;  // guarded by lock_
  std::atomic<unsigned> asked_{0};
};

// Serves both on the named gates for the life of the test program.
class Fake_loader {
 public:
  Fake_loader();
  Fake_manager manager;
  Fake_mutex_service mutex;

 private:
  std::thread thread_;
};

}  // namespace zor_test
