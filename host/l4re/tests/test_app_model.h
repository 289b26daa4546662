// A loader-style app model for the tests: Ldr::Elf_loader drives it as the
// system's program loader drives its own. Memory comes from the loader
// task's memory allocator, the new task's region map is a remote one made
// by the allocator's factory, the initial stack is a dataspace attached
// into the loader, and the initial capabilities are whatever the test
// lists.
//
//   l4re_test::Test_am am(parent_gate);
//   am.argv = {"rom/l4re_probe"};
//   am.initial_caps = {{"rom", rom_ns}, {"report", report_gate}};
//   am.prog_info().host_program = L4RE_PROGRAM;
//   Ldr::Elf_loader<l4re_test::Test_am, l4re_test::Dbg>().launch(&am, l4re_ds, dbg);
//
// The app model owns what it allocated for the task (dataspaces, the
// region map, the task and thread capabilities) and releases all of it
// when it goes; the last capability of the task going ends the task.
#pragma once

#include <cstdarg>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <l4/libloader/app_model>
#include <l4/libloader/remote_app_model>
#include <l4/libloader/stack>
#include <l4/re/dataspace>
#include <l4/re/rm>
#include <l4/re/util/unique_cap>
#include <l4/sys/task>
#include <l4/sys/thread>

namespace l4re_test {

using Ds = L4::Cap<L4Re::Dataspace>;

// One initial capability of the new task: the loader's capability `cap`
// under `name`, mapped with the object rights `obj_rights`.
struct Initial_cap {
  std::string name;
  l4_cap_idx_t cap = L4_INVALID_CAP;
  unsigned obj_rights = 0;
};

class App_model : public Ldr::Base_app_model<Ldr::Remote_stack<Ldr::Stack>, Ldr::Prog_start_info> {
 public:
  typedef Ds Dataspace;
  typedef Ds Const_dataspace;

  // The program's parent is `parent` (a gate of the loader). Throws
  // L4::Runtime_error when the task's region map cannot be made.
  explicit App_model(L4::Cap<void> parent);
  ~App_model();
  App_model(const App_model &) = delete;
  App_model &operator=(const App_model &) = delete;

  // --- configuration
  std::vector<std::string> argv;  // the stack's arguments
  std::vector<std::string> env;   // the stack's environment strings
  std::vector<Initial_cap> initial_caps;

  // --- what happened: name and index, in call order
  std::vector<std::pair<std::string, l4_cap_idx_t>> pushed, mapped;
  std::vector<std::string> debug_lines;

  L4::Cap<L4::Task> task() const { return task_.get(); }
  L4::Cap<L4Re::Rm> task_rm() const { return rm_.get(); }

  // --- the callbacks of <l4/libloader/app_model>
  l4_size_t ds_size(Ds const &ds);
  void const *local_attach_ds(Ds const &ds, l4_size_t size, l4_addr_t offset);
  void local_detach_ds(void const *addr, l4_size_t size);
  Ds alloc_ds(l4_size_t size);
  void copy_ds(Ds const &dst, l4_addr_t dst_off, Ds const &src, l4_addr_t src_off, l4_size_t size);
  void prog_attach_ds(l4_addr_t addr, l4_size_t size, Ds const &ds, l4_addr_t offset, unsigned flags,
                      char const *what);
  void prog_reserve_area(l4_addr_t *start, l4_size_t size, unsigned flags, unsigned char align,
                         char const *what);
  Ds alloc_app_stack();
  std::vector<char const *> push_argv_strings();
  std::vector<char const *> push_env_strings();
  Ldr::Task_caps get_task_caps();
  l4_cap_idx_t push_initial_caps(l4_cap_idx_t start);
  void map_initial_caps(L4::Cap<L4::Task> task, l4_cap_idx_t start);

 private:
  L4::Cap<void> parent_;
  L4Re::Util::Unique_cap<L4Re::Rm> rm_;
  L4Re::Util::Unique_cap<L4::Task> task_;
  L4Re::Util::Unique_cap<L4::Thread> thread_;
  std::vector<L4Re::Util::Unique_cap<L4Re::Dataspace>> owned_;  // segments and stack
  std::map<l4_addr_t, l4_size_t> local_maps_;                   // page start -> bytes, in the loader
  l4_addr_t stack_local_ = 0;
};

class Test_am : public Ldr::Remote_app_model<App_model> {
 public:
  using Remote_app_model::Remote_app_model;
};

// The loader's debug printer: collects the lines.
struct Dbg {
  std::vector<std::string> *lines;
  void printf(char const *fmt, ...) const __attribute__((format(printf, 2, 3)));
};

}  // namespace l4re_test
