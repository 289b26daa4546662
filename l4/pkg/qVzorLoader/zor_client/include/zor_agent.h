// The client-side handle of a running TA: its control gate, this task's
// mapping of the TA's shared parameter buffer and the user count that keeps
// the TA alive.
//
// ZorMgmt::Zor_agent is the common base of the loader's agent and of the
// TA runtime's TA-to-TA agent. The user count counts references (sessions,
// bridges, calls in progress, the keep-alive reference), never threads; it
// is raised and lowered under the agent's own mutex, and whoever lowers it
// to 0 deletes the agent. An agent at 0 is never used again: lookups that
// run under a dictionary lock use try_get, which refuses an agent at 0.
#pragma once

#include <pthread.h>

#include <cstdint>

#include <l4/sys/types.h>
#include <l4/re/dataspace>
#include <l4/sys/capability>
#include <l4/sys/semaphore>

namespace zor {

// One mapped parameter buffer, the same record on the TA side and on every
// client side.
struct Zor_ipc_buffer {
  int count;           // references; 1 when made
  l4_addr_t addr;      // where it is mapped in this task (page aligned)
  std::uint64_t size;  // mapped bytes (the dataspace's size)
  L4::Cap<L4Re::Dataspace> ds;
  L4::Cap<L4::Semaphore> sem;
};

// Lowers the count; at 0 detaches the buffer from this task's region map,
// releases the dataspace and semaphore slots and deletes the record.
// Null is ignored.
void release_buffer(Zor_ipc_buffer *b);

// Client side: ZOR_CTRL_GET_BUFFER on `gate` with two receive windows
// (dataspace, then semaphore), attach the dataspace read-write at an address
// the region map chooses, 4 KiB aligned, and make the record (count 1).
// Returns 0 or a negative error; nothing is left behind on failure.
long map_target_buffer(L4::Cap<void> gate, Zor_ipc_buffer **out);

}  // namespace zor

namespace ZorMgmt {

class Zor_agent {
 public:
  Zor_agent();
  Zor_agent(const Zor_agent &) = delete;
  Zor_agent &operator=(const Zor_agent &) = delete;

  // Destroys the mutex and releases the buffer record.
  virtual ~Zor_agent();

  // Whether the TA holds a keep-alive reference. Base: logs "should use
  // qvzor interface" and answers false.
  virtual bool should_keep_alive();

  // Requests that must not be sent: the target is known to be gone (the
  // loader's agent answers true once its task record says exited).
  // Base: false.
  virtual bool target_gone() const;

  [[nodiscard]] L4::Cap<void> gate() const { return gate_; }
  [[nodiscard]] zor::Zor_ipc_buffer *buffer() const { return buffer_; }
  void set_gate(L4::Cap<void> g) { gate_ = g; }
  // Takes over the record (released by the destructor).
  void set_buffer(zor::Zor_ipc_buffer *b) { buffer_ = b; }

  // User count, under the agent's mutex.
  void get();      // +1
  bool try_get();  // +1 unless already 0; false then (the agent is dying)
  void put();      // -1; at 0: delete this
  [[nodiscard]] std::uint64_t users() const;

  // Gives up the keep-alive reference, at most once in the agent's life
  // (later calls do nothing). Lowers the count like put(). Returns whether
  // this call gave it up.
  bool give_up_keep_alive();
  [[nodiscard]] bool keep_alive_given_up() const;

 protected:
  // For a derived agent that sets its first references itself (for
  // instance one held for its creator before it is published).
  void set_users(std::uint64_t n);

 private:
  L4::Cap<void> gate_;
  zor::Zor_ipc_buffer *buffer_ = nullptr;
  std::uint64_t users_ = 0;
  bool keep_alive_given_up_ = false;
  mutable pthread_mutex_t lock_;
};

}  // namespace ZorMgmt
