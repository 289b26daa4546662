// A TA's control gate as the client side sees it, served by a thread of
// this test process: GET_BUFFER hands out a real dataspace and semaphore,
// OPEN_SESSION and INVOKE_COMMAND record what the client left in the
// buffer and let a scripted hook play the TA's entry point, CLOSE_SESSION
// is recorded.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <l4/cxx/ipc_server>
#include <l4/re/dataspace>
#include <l4/re/util/object_registry>
#include <l4/re/util/unique_cap>
#include <l4/sys/semaphore>

#include <zor_agent.h>

namespace zor_test {

// One request as the fake TA received it.
struct Seen {
  std::uint32_t op = 0;
  std::vector<l4_umword_t> words;    // the message words
  std::vector<std::uint8_t> buffer;  // the whole shared buffer at arrival
};

class Fake_ta : public L4::Server_object_t<L4::Kobject> {
 public:
  // Plays the entry point: may change the buffer (slots, data, result) and
  // returns the reply label.
  using Hook = std::function<long(std::uint8_t *buf, std::size_t size)>;

  explicit Fake_ta(std::size_t buffer_size = 4096);
  ~Fake_ta() override;
  int dispatch(unsigned long rights, L4::Ipc::Iostream &ios) override;

  L4::Cap<void> gate() const { return gate_; }
  std::uint8_t *buffer() const { return mem_; }
  std::size_t buffer_size() const { return size_; }

  // Scripting (set while no request is in flight).
  long get_buffer_label = 0;     // non-zero: GET_BUFFER answers this
  bool get_buffer_items = true;  // false: GET_BUFFER answers without items
  std::uint64_t open_context = 0x1122334455667788ull;
  bool open_reply_word = true;
  Hook hook;  // open and invoke; default: result 0, label 0

  std::vector<Seen> seen();
  unsigned calls(std::uint32_t op);

 private:
  class Stopper;
  std::size_t size_;
  L4Re::Util::Unique_cap<L4Re::Dataspace> ds_;
  L4Re::Util::Unique_cap<L4::Semaphore> sem_;
  std::uint8_t *mem_ = nullptr;
  L4::Cap<void> gate_;
  L4::Cap<void> stop_gate_;
  std::unique_ptr<Stopper> stopper_;
  std::thread thread_;
  std::mutex lock_;
  std::vector<Seen> seen_;  // guarded by lock_
};

// Aborts the test program when a test blocks longer than `limit`.
class Watchdog {
 public:
  explicit Watchdog(std::chrono::seconds limit = std::chrono::seconds(20));
  ~Watchdog();

 private:
  std::mutex m_;
  std::condition_variable cv_;
  bool done_ = false;
  std::thread t_;
};

// An agent with scripted answers; counts its destruction.
class Test_agent : public ZorMgmt::Zor_agent {
 public:
  explicit Test_agent(bool keep_alive = false, std::atomic<int> *destroyed = nullptr)
      : keep_alive_(keep_alive), destroyed_(destroyed) {}
  ~Test_agent() override {
    if (destroyed_) ++*destroyed_;
  }
  bool should_keep_alive() override {
    ++keep_alive_asked;
    return keep_alive_;
  }
  bool target_gone() const override { return gone; }
  using ZorMgmt::Zor_agent::set_users;

  bool gone = false;
  int keep_alive_asked = 0;

 private:
  bool keep_alive_;
  std::atomic<int> *destroyed_;
};

}  // namespace zor_test
