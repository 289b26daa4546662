#include "app_model.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include <l4/sys/kernel_objects.h>
#include <qv_pf_log.h>
#include <l4/cxx/exceptions>
#include <l4/re/env>
#include <l4/re/error_helper>
#include <l4/re/mem_alloc>
#include <l4/re/rm>
#include <l4/re/util/env_ns>

#include "ta_name_space.h"
#include "zor_manager.h"
#include "zor_mutex_server.h"

namespace ZorLoader {

namespace {

constexpr l4_addr_t kPage = Ldr::Page_size;
constexpr unsigned long kDebugLevel = 0;  // the loader prints no loader-library lines

unsigned long rm_flags(unsigned flags) {
  unsigned long f = flags & Ldr::Region_rights;
  if (flags & Ldr::Region_search) f |= L4Re::Rm::F::Search_addr;
  if (flags & Ldr::Region_in_area) f |= L4Re::Rm::F::In_area;
  return f;
}

void chk(long r, char const *what) {
  L4Re::chksys(r, what);
}

L4::Cap<L4Re::Rm> own_rm() {
  return L4Re::Env::env()->rm();
}

}  // namespace

App_model::App_model(App_task *task, Cap_ref<L4Re::Dataspace> runtime, Cap_ref<L4Re::Dataspace> image)
    : task_(task), runtime_(std::move(runtime)), image_(std::move(image)) {
  auto &i = prog_info();
  i.kip = L4_KIP_ADDR;
  i.utcbs_start = kTaUtcbArea;
  i.utcbs_log2size = kTaUtcbLog2;
  i.stack_addr = 0;
  i.stack_size = 0;
  i.ldr_flags = 0;
  i.l4re_dbg = 0;
}

App_model::~App_model() {
  for (auto const &m : local_maps_)
    (void)own_rm()->detach(m.first);
  if (stack_local_) (void)own_rm()->detach(stack_local_);
}

l4_size_t App_model::ds_size(Dataspace const &ds) {
  long s = ds->size();
  chk(s, "dataspace size");
  return l4_size_t(s);
}

void const *App_model::local_attach_ds(Dataspace const &ds, l4_size_t size, l4_addr_t offset) {
  l4_addr_t page = offset & ~(kPage - 1);
  if (size > ~l4_size_t{0} - (offset - page) - kPage)
    throw L4::Runtime_error(-L4_EINVAL, "attach temporary VMA");
  l4_size_t bytes = ((offset - page) + size + kPage - 1) & ~(kPage - 1);
  l4_addr_t at = 0;
  chk(own_rm()->attach(&at, bytes, L4Re::Rm::F::Search_addr | L4Re::Rm::F::R, ds, page),
      "attach temporary VMA");
  local_maps_[at] = bytes;
  return reinterpret_cast<void const *>(at + (offset - page));
}

void App_model::local_detach_ds(void const *addr, l4_size_t) {
  l4_addr_t page = reinterpret_cast<l4_addr_t>(addr) & ~(kPage - 1);
  auto it = local_maps_.find(page);
  if (it == local_maps_.end()) throw L4::Runtime_error(-L4_ENOENT, "detach temporary VMA");
  local_maps_.erase(it);
  chk(own_rm()->detach(page), "detach temporary VMA");
}

App_model::Dataspace App_model::alloc_ds(l4_size_t size) {
  Cap_ref<L4Re::Dataspace> ds = Cap_ref<L4Re::Dataspace>::alloc();
  if (!ds) throw L4::Runtime_error(-L4_ENOMEM, "allocate capability");
  L4::Cap<L4Re::Mem_alloc> ma(prog_info().mem_alloc);
  chk(ma->alloc(long(size), ds.get()), "allocate writable program segment");
  owned_.push_back(std::move(ds));
  return owned_.back().get();
}

void App_model::copy_ds(Dataspace const &dst, l4_addr_t dst_off, Dataspace const &src, l4_addr_t src_off,
                        l4_size_t size) {
  chk(dst->copy_in(dst_off, src, src_off, size), "Ned program launch: copy failed");
}

void App_model::prog_attach_ds(l4_addr_t addr, l4_size_t size, Dataspace const &ds, l4_addr_t offset,
                               unsigned flags, char const *what) {
  l4_addr_t at = addr;
  chk(task_rm()->attach(&at, size, rm_flags(flags), ds, offset), what);
}

void App_model::prog_reserve_area(l4_addr_t *start, l4_size_t size, unsigned flags, unsigned char align,
                                  char const *what) {
  chk(task_rm()->reserve_area(start, size, rm_flags(flags) & ~L4Re::Rm::F::In_area, align), what);
}

App_model::Dataspace App_model::alloc_app_stack() {
  auto &i = prog_info();
  Cap_ref<L4Re::Dataspace> ds = Cap_ref<L4Re::Dataspace>::alloc();
  if (!ds) throw L4::Runtime_error(-L4_ENOMEM, "allocate stack capability");
  chk(L4Re::Env::env()->mem_alloc()->alloc(long(i.stack_size), ds.get()), "allocate stack");
  l4_addr_t at = 0;
  chk(own_rm()->attach(&at, i.stack_size, L4Re::Rm::F::Search_addr | L4Re::Rm::F::RW, ds.get()),
      "attaching stack vma");
  if (stack_local_) (void)own_rm()->detach(stack_local_);
  stack_local_ = at;
  stack().set_local(reinterpret_cast<void *>(at), i.stack_size);
  owned_.push_back(std::move(ds));
  return owned_.back().get();
}

std::vector<char const *> App_model::push_argv_strings() {
  // The whole name buffer and a NUL: the program's only argument.
  return {stack().push_str(name_, sizeof name_)};
}

std::vector<char const *> App_model::push_env_strings() {
  return {};
}

Ldr::Task_caps App_model::get_task_caps() {
  Ldr::Task_caps c;
  c.task = task_->task_cap();
  c.thread = task_->thread_cap();
  c.parent = task_->parent_gate();
  c.rm = task_->region_map();
  Dbg().printf("parent cap is %lx\n", static_cast<unsigned long>(c.parent.cap()));
  return c;
}

l4_cap_idx_t App_model::push_initial_caps(l4_cap_idx_t start) {
  names_ = initial_cap_names(task_->config(), task_->file_registered(), task_->rpmb_registered(),
                             task_->static_caps());
  pushed.clear();
  for (const Initial_cap_entry &n : names_) {
    l4re_env_cap_entry_t e{};
    e.cap = start;
    e.flags = 0;
    std::memcpy(e.name, n.name, strnlen(n.name, sizeof e.name));
    stack().push_object(e);
    pushed.emplace_back(n.name, start);
    start += L4_CAP_SIZE;
  }
  return start;
}

L4::Cap<void> App_model::initial_cap_for(const char *name) {
  if (cap_name_equal(name, "tee_server")) return task_->tee_server_gate();
  if (cap_name_equal(name, "ta_service")) return task_->ta_service_gate();
  if (cap_name_equal(name, "ta_manager")) return ZorMgmt::ta_manager_gate_for(task_);
  if (cap_name_equal(name, "ta_mutex")) return ZorMgmt::Zor_mutex_server::instance();
  if (cap_name_equal(name, "ta_ns")) return Ta_name_space::instance().gate();
  if (cap_name_equal(name, "sst_vfs")) return task_->storage_file_gate();
  if (cap_name_equal(name, "sst_rpmb")) return task_->storage_rpmb_gate();
  return L4Re::Env::env()->get_cap<void>(name, strnlen(name, kCapNameBytes));
}

void App_model::map_initial_caps(L4::Cap<L4::Task> task, l4_cap_idx_t start) {
  mapped.clear();
  for (const Initial_cap_entry &n : names_) {
    L4::Cap<void> c = initial_cap_for(n.name);
    if (!c.is_valid()) throw L4::Runtime_error(-L4_ENOMEM, "");
    l4_umword_t ctl = l4_map_obj_control(start, 0) | (n.flags & L4_FPAGE_C_OBJ_RIGHTS);
    chk(l4_error(l4_task_map(task.cap(), L4_BASE_TASK_CAP, l4_obj_fpage(c.cap(), 0, L4_CAP_FPAGE_RWS), ctl)),
        "map initial capability");
    mapped.emplace_back(n.name, start);
    start += L4_CAP_SIZE;
  }
}

void Dbg::printf(char const *fmt, ...) const {
  if (!(mask & kDebugLevel)) return;
  char b[QV_LOG_LINE_MAX];
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(b, sizeof b, fmt, ap);
  va_end(ap);
  qv_pf_log_msg(QV_LOG_DETAIL, "%s", b);
}

}  // namespace ZorLoader
