// The world of the launch tests: a machine whose "rom" is a boot directory
// of this test, and this process as the loader task, with fakes of the
// storage registration server ("sst_register") and the verify server
// ("VSD") served by a thread of it. The loader's exception server runs as
// in the program.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include <l4/cxx/ipc_server>
#include <l4/re/dataspace>
#include <l4/sys/capability>

#include <host_machine/machine.h>
#include <tee_uuid.h>

namespace launch_test {

// One request the fake storage server saw.
struct Sst_call {
  long label;
  unsigned words, items;
  std::uint32_t op;
  TEE_UUID uuid;
  std::uint64_t kind, size;
  bool service_received;
};

class Fake_sst : public L4::Server_object_t<L4::Kobject> {
 public:
  int dispatch(unsigned long rights, L4::Ipc::Iostream &ios) override;
  std::vector<Sst_call> calls() {
    std::lock_guard<std::mutex> g(lock_);
    return calls_;
  }
  void reset() {
    std::lock_guard<std::mutex> g(lock_);
    calls_.clear();
    answer = 0;
    send_gate = true;
  }
  std::atomic<long> answer{0};        // reply label
  std::atomic<bool> send_gate{true};  // register replies carry a gate

 private:
  std::mutex lock_;
  std::vector<Sst_call> calls_;  // guarded by lock_
};

// One query the fake verify server saw.
struct Vsd_call {
  long label;
  std::uint32_t op;
  std::string owner, uuid_text;
};

class Fake_vsd : public L4::Server_object_t<L4::Kobject> {
 public:
  int dispatch(unsigned long rights, L4::Ipc::Iostream &ios) override;
  std::vector<Vsd_call> calls() {
    std::lock_guard<std::mutex> g(lock_);
    return calls_;
  }
  void reset() {
    std::lock_guard<std::mutex> g(lock_);
    calls_.clear();
    image = L4::Cap<L4Re::Dataspace>::invalid();
  }
  // Answered when valid (label 0 and the map item), else -2.
  L4::Cap<L4Re::Dataspace> image;

 private:
  std::mutex lock_;
  std::vector<Vsd_call> calls_;  // guarded by lock_
};

struct World {
  host::Machine *machine = nullptr;
  host::Task_ref self;
  std::string rom_dir;
  Fake_sst *sst = nullptr;
  Fake_vsd *vsd = nullptr;
  // Anonymous gates of the fakes' thread for objects a test serves.
  L4::Cap<void> serve(L4::Epiface *o);
  void unserve(L4::Epiface *o);
  bool have_test_zor = false;  // rom/test_zor is a real TA image
};
World &world();

// A fresh dataspace of `size` bytes from the memory allocator (slot owned
// by the caller; invalid on failure).
L4::Cap<L4Re::Dataspace> new_ds(unsigned long size);
void free_cap(L4::Cap<void> c);

// What the collaborator fakes of the loader saw.
extern std::atomic<int> ta_manager_gates_made;
extern std::atomic<int> ta_manager_gates_dropped;

}  // namespace launch_test
