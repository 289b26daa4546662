// The memory server's loop and the bookkeeping its objects share: the
// table of live objects (by gate label), capability slots of the server's
// task, the receive window, and the objects whose gates the kernel deleted.
//
// Everything here runs on the server thread, except Memory::Impl's queue
// of released labels (its own lock). Handlers read their whole request
// before they make an IPC of their own (it reuses the message registers)
// and write their reply last.
#pragma once

#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include <l4/cxx/ipc_stream>
#include <l4/sys/cxx/ipc_epiface>

namespace host::memory {

struct Memory_impl;
class Server;

class Object : public L4::Epiface {
 public:
  enum class Kind : uint8_t { dataspace, region_map, log, scheduler, service };
  Object(Server &s, Kind k);
  ~Object() override;
  // The last capability is gone: give back what the object holds (the
  // server deletes it afterwards). May make IPC.
  virtual void release() {}
  Kind kind() const { return kind_; }

 protected:
  Server &srv_;

 private:
  Kind kind_;
};

class Server {
 public:
  explicit Server(Memory_impl &m);
  ~Server();
  Server(const Server &) = delete;
  Server &operator=(const Server &) = delete;

  Memory_impl &mem() { return mem_; }

  // Serves until the memory's stop flag is set and the connection ends.
  void run();

  // Registers a service object that lives as long as the server (its gate
  // belongs to the machine).
  void add_service(Object *o);

  // A new gate bound to the server thread for `o`, in a fresh slot of the
  // server's task; the server owns `o` from then on. Invalid with *err.
  l4_cap_idx_t new_gate(std::unique_ptr<Object> o, long *err);
  // Writes the item that grants the gate in `slot` to the caller; the slot
  // is cleaned once the reply is out (so an object whose grant did not
  // land goes away).
  void grant(L4::Ipc::Iostream &ios, l4_cap_idx_t slot, unsigned rights);

  // The capability that arrived with the current request (invalid if none).
  l4_cap_idx_t received() const { return got_cap_ ? rcv_slot_ : L4_INVALID_CAP; }
  // The handler keeps the received capability: it owns the slot now.
  // Invalid when there was none or no new window slot could be made.
  l4_cap_idx_t take_received();
  // The handler is done with the received capability: it is dropped.
  void drop_received();
  // An object of this server behind `cap` (a capability of the server's
  // task), or nullptr.
  Object *local_object(l4_cap_idx_t cap);

  l4_cap_idx_t alloc_slot();
  // Drops the capability in `slot` from the server's task only (what was
  // mapped on from it stays) and frees the slot.
  void drop(l4_cap_idx_t slot);

 private:
  // Releases the objects whose last capability went (labels taken from
  // the memory's list); it makes IPC, so no reply may wait in the registers.
  void serve_released(std::vector<uint64_t> labels);
  void after_reply();
  bool setup_window();

  Memory_impl &mem_;
  std::unordered_map<l4_umword_t, std::unique_ptr<Object>> objects_;
  std::unordered_map<l4_umword_t, Object *> services_;
  std::vector<l4_cap_idx_t> granted_;  // slots to clean after the reply
  std::vector<l4_cap_idx_t> free_slots_;
  uint64_t next_slot_;
  l4_cap_idx_t rcv_slot_ = L4_INVALID_CAP;
  bool got_cap_ = false;      // a capability landed in the window
  bool cap_handled_ = false;  // the handler took or dropped it
};

}  // namespace host::memory
