// A fake app model for the loader's tests: dataspaces are byte vectors, the
// task's region map is a list that refuses overlaps as a real one would,
// and every callback (and, through the fake kernel, every kernel call) is
// written to one log, in order.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <l4/libloader/app_model>
#include <l4/libloader/remote_app_model>
#include <l4/libloader/stack>

#include "fake_kernel.h"

namespace ldr_test {

struct Fake_ds {
  int id = -1;
  std::shared_ptr<std::vector<std::uint8_t>> bytes;
};

// An area of the task's region map: an attached dataspace or a reservation.
struct Region {
  l4_addr_t addr;
  l4_size_t size;
  Fake_ds ds;        // none for a reservation
  l4_addr_t offset;  // in ds
  unsigned flags;
  std::string what;
  bool reserved;
};

// One initial capability the fake hands to the task.
struct Initial_cap {
  std::string name;  // up to 16 bytes are used
  l4_umword_t flags;
  l4_cap_idx_t src;  // the loader's capability
};

// Slots the fake's get_task_caps names.
inline constexpr l4_cap_idx_t kTaskSlot = l4_cap_from_slot(0x40);
inline constexpr l4_cap_idx_t kThreadSlot = l4_cap_from_slot(0x41);
inline constexpr l4_cap_idx_t kParentGate = l4_cap_from_slot(0x42);
inline constexpr l4_cap_idx_t kTaskRm = l4_cap_from_slot(0x43);

class Fake_app_model_base : public Ldr::Base_app_model<Ldr::Remote_stack<Ldr::Stack>, Ldr::Prog_start_info> {
 public:
  typedef Fake_ds Dataspace;
  typedef Fake_ds Const_dataspace;

  Fake_app_model_base();

  // --- configuration
  char prog_name[120] = {};  // the program's only argument, as a 120-byte buffer
  std::vector<std::string> env;
  std::vector<Initial_cap> initial_caps;
  l4_addr_t search_base = 0x10000000;  // where a searched reservation lands
  std::string fail_at;                 // log line of a callback that throws -L4_ENOMEM
  bool argv_outside_stack = false;     // push_argv_strings returns a foreign pointer

  // --- what happened
  std::vector<std::string> log;
  std::vector<Region> regions;
  int local_maps = 0;  // attached minus detached
  Fake_ds stack_ds;
  std::map<std::string, l4_cap_idx_t> pushed;  // by push_initial_caps
  std::map<std::string, l4_cap_idx_t> mapped;  // by map_initial_caps
  l4_cap_idx_t push_start = L4_INVALID_CAP, map_start = L4_INVALID_CAP;

  Fake_ds make_ds(std::vector<std::uint8_t> bytes);
  // Bytes the task would see at [addr, addr + n), through its attached
  // regions; fails the test on a hole.
  std::vector<std::uint8_t> read_task(l4_addr_t addr, std::size_t n) const;
  const Region *region_at(l4_addr_t addr) const;

  // --- the app model's callbacks
  l4_size_t ds_size(Fake_ds const &ds);
  void const *local_attach_ds(Fake_ds const &ds, l4_size_t size, l4_addr_t offset);
  void local_detach_ds(void const *addr, l4_size_t size);
  Fake_ds alloc_ds(l4_size_t size);
  void copy_ds(Fake_ds const &dst, l4_addr_t dst_off, Fake_ds const &src, l4_addr_t src_off, l4_size_t size);
  void prog_attach_ds(l4_addr_t addr, l4_size_t size, Fake_ds const &ds, l4_addr_t offset, unsigned flags,
                      char const *what);
  void prog_reserve_area(l4_addr_t *start, l4_size_t size, unsigned flags, unsigned char align,
                         char const *what);
  Fake_ds const &alloc_app_stack();
  std::vector<char const *> push_argv_strings();
  std::vector<char const *> push_env_strings();
  Ldr::Task_caps get_task_caps();
  l4_cap_idx_t push_initial_caps(l4_cap_idx_t start);
  void map_initial_caps(L4::Cap<L4::Task> task, l4_cap_idx_t start);

 private:
  void note(std::string line);  // logs, then throws if fail_at names it
  bool overlaps(l4_addr_t addr, l4_size_t size, bool reservations) const;
  int next_id_ = 0;
};

class Fake_am : public Ldr::Remote_app_model<Fake_app_model_base> {};

struct Fake_dbg {
  std::vector<std::string> *log;
  void printf(char const *fmt, ...) const __attribute__((format(printf, 2, 3)));
};

// A log line for a kernel call ("kernel:create task", "kernel:map 0x5000", ...).
std::string describe(Kernel_call const &c);

}  // namespace ldr_test
