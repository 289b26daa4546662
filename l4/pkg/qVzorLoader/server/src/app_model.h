// ZorLoader::Am: the app model with which the platform's ELF loader builds
// a TA task. Memory comes from the loader's memory allocator, the task's
// region map, log, scheduler, gates and parent are those of its App_task,
// and the initial capabilities are the lists of static_caps.h.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include <l4/libloader/app_model>
#include <l4/libloader/remote_app_model>
#include <l4/libloader/stack>
#include <l4/re/dataspace>

#include "app_task.h"
#include "cap_ref.h"
#include "static_caps.h"

namespace ZorLoader {

inline constexpr std::size_t kProgNameSize = 120;
inline constexpr l4_addr_t kTaUtcbArea = 0xb3000000;
inline constexpr unsigned char kTaUtcbLog2 = 12;

using Stack = Ldr::Remote_stack<Ldr::Stack>;

class App_model : public Ldr::Base_app_model<Stack, Ldr::Prog_start_info> {
 public:
  typedef L4::Cap<L4Re::Dataspace> Dataspace;
  typedef L4::Cap<L4Re::Dataspace> Const_dataspace;

  // Holds `task` (no reference of its own: the launch holds one), the
  // runtime and the image.
  App_model(App_task *task, Cap_ref<L4Re::Dataspace> runtime, Cap_ref<L4Re::Dataspace> image);
  // Releases the runtime, the image, the stack and segment references and
  // every local mapping; the task keeps its own mappings.
  ~App_model();
  App_model(const App_model &) = delete;
  App_model &operator=(const App_model &) = delete;

  char (&prog_name())[kProgNameSize] { return name_; }
  App_task *app_task() const { return task_; }
  Dataspace runtime() const { return runtime_.get(); }
  Dataspace image() const { return image_.get(); }

  // The names pushed and mapped, with their indices (for tests).
  std::vector<std::pair<const char *, l4_cap_idx_t>> pushed, mapped;

  // --- callbacks of the ELF loader
  l4_size_t ds_size(Dataspace const &ds);
  void const *local_attach_ds(Dataspace const &ds, l4_size_t size, l4_addr_t offset);
  void local_detach_ds(void const *addr, l4_size_t size);
  Dataspace alloc_ds(l4_size_t size);
  void copy_ds(Dataspace const &dst, l4_addr_t dst_off, Dataspace const &src, l4_addr_t src_off,
               l4_size_t size);
  void prog_attach_ds(l4_addr_t addr, l4_size_t size, Dataspace const &ds, l4_addr_t offset, unsigned flags,
                      char const *what);
  void prog_reserve_area(l4_addr_t *start, l4_size_t size, unsigned flags, unsigned char align,
                         char const *what);
  Dataspace alloc_app_stack();
  std::vector<char const *> push_argv_strings();
  std::vector<char const *> push_env_strings();
  Ldr::Task_caps get_task_caps();
  l4_cap_idx_t push_initial_caps(l4_cap_idx_t start);
  void map_initial_caps(L4::Cap<L4::Task> task, l4_cap_idx_t start);

  // The capability the task receives under `name` (invalid when there is
  // none): the record's own objects, the loader's services, else the
  // loader's initial capability of that name.
  L4::Cap<void> initial_cap_for(const char *name);

 private:
  L4::Cap<L4Re::Rm> task_rm() const { return L4::Cap<L4Re::Rm>(task_->region_map().cap()); }

  App_task *task_;
  Cap_ref<L4Re::Dataspace> runtime_;
  Cap_ref<L4Re::Dataspace> image_;
  std::vector<Cap_ref<L4Re::Dataspace>> owned_;  // segments and stack
  std::map<l4_addr_t, l4_size_t> local_maps_;    // page start -> bytes, in the loader
  l4_addr_t stack_local_ = 0;
  std::vector<Initial_cap_entry> names_;  // set by push_initial_caps
  char name_[kProgNameSize] = {};
};

class Am : public Ldr::Remote_app_model<App_model, Ldr::Remote_app_std_caps, Ldr::Remote_app_std_prios> {
 public:
  using Remote_app_model::Remote_app_model;
};

// The loader library's debug printer: lines appear only when `mask`
// matches the debug level (0 here: none).
struct Dbg {
  unsigned long mask = 0x80;
  const char *component = "";
  const char *subsystem = "ldr";
  void printf(char const *fmt, ...) const __attribute__((format(printf, 2, 3)));
};

}  // namespace ZorLoader
