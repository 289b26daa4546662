// The gateway's client-facing services as the library's tests need them,
// served by a thread of this test process (a local task of a machine):
//   "qvgate_vfs"      opcode 0 hands out the REE buffer's address, size and
//                     the semaphore; opcode 1 lets the agent answer the
//                     request in the buffer (or a scripted hostile agent)
//   "qvgate_msg"      records code and value, answers as configured
//   "qvgate_reetime"  answers a configured time
// The REE buffer is memory of this process; the library maps it through
// map_fake_buffer instead of libqVmap.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include <l4/cxx/ipc_server>
#include <l4/re/util/object_registry>
#include <l4/re/util/unique_cap>
#include <l4/sys/semaphore>

#include "ree_agent/agent.h"

namespace qvgate_test {

inline constexpr uint64_t kFakePhys = 0x9f000000;  // what opcode 0 hands out

struct vfs_iface : L4::Kobject_t<vfs_iface, L4::Kobject, 69> {};
struct reetime_iface : L4::Kobject_t<reetime_iface, L4::Kobject, 70> {};

// One opcode-1 exchange as the fake saw it.
struct Exchange {
  uint32_t opcode, total, arg0, arg1, arg2;
};

class Fake_vfs : public L4::Epiface_t<Fake_vfs, vfs_iface> {
 public:
  Fake_vfs();
  ~Fake_vfs() override;
  long op_dispatch(l4_umword_t, L4::Ipc::Iostream &ios);

  // Configuration, set while no request is in flight.
  void reset(uint32_t size);  // a fresh buffer of `size` bytes, ready, no hooks
  // The same with the buffer in the machine's RAM at `phys` (handed out by
  // opcode 0 as it is, for libqVmap to map).
  void use_ram(uint8_t *bytes, uint64_t phys, uint32_t size);
  std::atomic<bool> ready{true};
  std::atomic<long> ring_answer{0};       // reply label of opcode 1
  std::atomic<bool> no_semaphore{false};  // opcode 0 answers without the item
  ree_agent::Agent *agent = nullptr;
  // A hostile agent: answers instead of `agent` when set.
  std::function<void(uint8_t *buf, size_t size)> hostile;

  uint8_t *buffer() { return mem_; }
  uint32_t size() const { return size_; }
  std::vector<Exchange> exchanges() {
    std::lock_guard<std::mutex> g(lock_);
    return log_;
  }
  void clear_log() {
    std::lock_guard<std::mutex> g(lock_);
    log_.clear();
  }
  L4::Cap<L4::Semaphore> semaphore() const { return sem_.get(); }
  // Revokes the semaphore from every task it was handed to.
  void revoke_semaphore();

 private:
  void fresh();  // state and semaphore of a new test

  std::vector<uint8_t> own_;  // the buffer when not in RAM
  uint8_t *mem_ = nullptr;
  uint64_t phys_ = kFakePhys;
  uint32_t size_ = 0;
  L4Re::Util::Unique_cap<L4::Semaphore> sem_;
  std::mutex lock_;
  std::vector<Exchange> log_;  // guarded by lock_
};

struct Msg_record {
  uint64_t code, value;
  unsigned words;
};

class Fake_msg : public L4::Server_object_t<L4::Kobject> {
 public:
  int dispatch(unsigned long, L4::Ipc::Iostream &ios) override;
  std::atomic<long> answer_label{0};
  std::atomic<bool> answer_word{true};
  std::vector<Msg_record> records() {
    std::lock_guard<std::mutex> g(lock_);
    return rec_;
  }

 private:
  std::mutex lock_;
  std::vector<Msg_record> rec_;
};

class Fake_reetime : public L4::Epiface_t<Fake_reetime, reetime_iface> {
 public:
  long op_dispatch(l4_umword_t, L4::Ipc::Iostream &ios);
  std::atomic<unsigned> reply_words{2};
  std::atomic<uint32_t> last_op{~0u};
  std::atomic<unsigned> calls{0};
};

// The three services on a server thread of this task.
class Fake_gateway {
 public:
  Fake_gateway();
  ~Fake_gateway();
  Fake_vfs vfs;
  Fake_msg msg;
  Fake_reetime reetime;

 private:
  class Stopper;
  std::thread thread_;
  std::unique_ptr<Stopper> stopper_;
  L4::Cap<void> stop_gate_;
};

// The library's REE buffer mapping for these tests.
int map_fake_buffer(uint64_t phys, uint32_t size, uint32_t flags, uint64_t *virt);
extern Fake_gateway *g_gateway;
extern std::atomic<unsigned> g_map_calls;

}  // namespace qvgate_test
