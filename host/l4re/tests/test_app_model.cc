/*
 * Supplies the memory, mapping, stack and capability steps from which a loader-library launch
 * builds a new task. Segments go into the region map created in the constructor, while the
 * loader's own region map holds temporary views of dataspaces and the stack being filled.
 * Dataspaces and capability slots are held in members, so they last as long as the model.
 * push_initial_caps and map_initial_caps walk the same list and have to arrive at the same
 * indices.
 */
#include "test_app_model.h"

#include <cstdio>
#include <cstring>

#include <l4/sys/kernel_objects.h>
#include <l4/cxx/exceptions>
#include <l4/re/env>
#include <l4/re/error_helper>
#include <l4/re/factory>
#include <l4/re/mem_alloc>

namespace l4re_test {

namespace {

constexpr l4_addr_t kPage = Ldr::Page_size;

// Region flags of the loader library to region-map flags.
unsigned long rm_flags(unsigned flags) {
  // The rights bits are passed on unchanged, which relies on both flag sets using the same values
  // for them; the other two flags are translated one by one.
  unsigned long f = flags & Ldr::Region_rights;
  if (flags & Ldr::Region_search) f |= L4Re::Rm::F::Search_addr;
  if (flags & Ldr::Region_in_area) f |= L4Re::Rm::F::In_area;
  return f;
}

// Throws L4::Runtime_error when r is negative, so code after a chk call runs only on success.
void chk(long r, char const *what) {
  L4Re::chksys(r, what);
}

}  // namespace

App_model::App_model(L4::Cap<void> parent) : parent_(parent) {
  L4Re::Env const *e = L4Re::Env::env();
  auto &i = prog_info();
  // These are defaults taken from the loader's own environment; a caller may replace them before
  // the launch, as start_test.cc does with log.
  i.utcbs_start = 0xb3000000;
  i.utcbs_log2size = 12;
  i.mem_alloc = e->mem_alloc().cap();
  i.scheduler = e->scheduler().cap();
  i.log = e->log().cap();
  i.factory = e->factory().cap();

  rm_ = L4Re::chkcap(L4Re::Util::make_unique_cap<L4Re::Rm>(), "region-map slot");
  chk(L4Re::Factory_call(e->mem_alloc(), L4RE_PROTO_RM, rm_.get()).call(), "create region map");
}

App_model::~App_model() {
  // These views lie in the loader's own region map, which outlives the model, so they are detached
  // explicitly. Results are ignored because a destructor must not throw.
  L4::Cap<L4Re::Rm> own = L4Re::Env::env()->rm();
  for (auto const &m : local_maps_)
    (void)own->detach(m.first);
  if (stack_local_) (void)own->detach(stack_local_);
}

l4_size_t App_model::ds_size(Ds const &ds) {
  long s = ds->size();
  chk(s, "dataspace size");
  return l4_size_t(s);
}

void const *App_model::local_attach_ds(Ds const &ds, l4_size_t size, l4_addr_t offset) {
  // Attaching works on whole pages. With 4 KiB pages, offset 0x1234 and size 0x2000 give page
  // 0x1000 and 0x3000 bytes, and the caller gets the address 0x234 into the mapping.
  l4_addr_t page = offset & ~(kPage - 1);
  l4_size_t bytes = ((offset - page) + size + kPage - 1) & ~(kPage - 1);
  l4_addr_t at = 0;
  chk(L4Re::Env::env()->rm()->attach(&at, bytes, L4Re::Rm::F::Search_addr | L4Re::Rm::F::R, ds, page),
      "attach temporary VMA");
  local_maps_[at] = bytes;
  return reinterpret_cast<void const *>(at + (offset - page));
}

void App_model::local_detach_ds(void const *addr, l4_size_t) {
  // Rounding down recovers the key stored by local_attach_ds, since the returned address lies
  // within the first page of the view.
  l4_addr_t page = reinterpret_cast<l4_addr_t>(addr) & ~(kPage - 1);
  auto it = local_maps_.find(page);
  if (it == local_maps_.end()) throw L4::Runtime_error(-L4_ENOENT, "detach temporary VMA");
  // Erased before detaching, so the destructor does not try this view again if the detach throws.
  local_maps_.erase(it);
  chk(L4Re::Env::env()->rm()->detach(page), "detach temporary VMA");
}

Ds App_model::alloc_ds(l4_size_t size) {
  auto ds = L4Re::chkcap(L4Re::Util::make_unique_cap<L4Re::Dataspace>(), "allocate capability", -L4_ENOMEM);
  chk(L4Re::Env::env()->mem_alloc()->alloc(long(size), ds.get()), "allocate writable program segment");
  // owned_ takes over the slot; the returned capability is a plain reference that must not be used
  // after the model is gone.
  owned_.push_back(std::move(ds));
  return owned_.back().get();
}

void App_model::copy_ds(Ds const &dst, l4_addr_t dst_off, Ds const &src, l4_addr_t src_off, l4_size_t size) {
  chk(dst->copy_in(dst_off, src, src_off, size), "copy between dataspaces");
}

void App_model::prog_attach_ds(l4_addr_t addr, l4_size_t size, Ds const &ds, l4_addr_t offset, unsigned flags,
                               char const *what) {
  l4_addr_t at = addr;
  chk(rm_->attach(&at, size, rm_flags(flags), ds, offset), what);
}

void App_model::prog_reserve_area(l4_addr_t *start, l4_size_t size, unsigned flags, unsigned char align,
                                  char const *what) {
  // The reservation is itself the area, so the flag for attaching inside one is dropped.
  chk(rm_->reserve_area(start, size, rm_flags(flags) & ~L4Re::Rm::F::In_area, align), what);
}

Ds App_model::alloc_app_stack() {
  auto &i = prog_info();
  auto ds =
      L4Re::chkcap(L4Re::Util::make_unique_cap<L4Re::Dataspace>(), "allocate stack capability", -L4_ENOMEM);
  chk(L4Re::Env::env()->mem_alloc()->alloc(long(i.stack_size), ds.get()), "allocate stack");
  l4_addr_t at = 0;
  chk(L4Re::Env::env()->rm()->attach(&at, i.stack_size, L4Re::Rm::F::Search_addr | L4Re::Rm::F::RW, ds.get()),
      "attaching stack vma");
  // A repeated call replaces the local view, but the earlier dataspace stays in owned_.
  if (stack_local_) (void)L4Re::Env::env()->rm()->detach(stack_local_);
  stack_local_ = at;
  stack().set_local(reinterpret_cast<void *>(at), i.stack_size);
  owned_.push_back(std::move(ds));
  return owned_.back().get();
}

std::vector<char const *> App_model::push_argv_strings() {
  std::vector<char const *> v;
  for (auto const &a : argv)
    v.push_back(stack().push_str(a));
  return v;
}

std::vector<char const *> App_model::push_env_strings() {
  std::vector<char const *> v;
  for (auto const &a : env)
    v.push_back(stack().push_str(a));
  return v;
}

Ldr::Task_caps App_model::get_task_caps() {
  // Only empty slots are reserved here; no task or thread exists in them yet.
  task_ = L4Re::chkcap(L4Re::Util::make_unique_cap<L4::Task>(), "task slot");
  thread_ = L4Re::chkcap(L4Re::Util::make_unique_cap<L4::Thread>(), "thread slot");
  Ldr::Task_caps c;
  c.task = task_.get();
  c.thread = thread_.get();
  c.parent = parent_;
  c.rm = rm_.get();
  return c;
}

l4_cap_idx_t App_model::push_initial_caps(l4_cap_idx_t start) {
  for (Initial_cap const &c : initial_caps) {
    l4re_env_cap_entry_t e{};
    e.cap = start;
    e.flags = 0;
    // e starts zeroed, so short names are padded with NULs. A name that fills the field has no
    // terminator, and a longer one is cut, though pushed keeps it whole.
    std::memcpy(e.name, c.name.data(), std::min(c.name.size(), sizeof e.name));
    stack().push_object(e);
    pushed.emplace_back(c.name, start);
    start += L4_CAP_SIZE;
  }
  return start;
}

void App_model::map_initial_caps(L4::Cap<L4::Task> task, l4_cap_idx_t start) {
  for (Initial_cap const &c : initial_caps) {
    if (l4_is_invalid_cap(c.cap)) throw L4::Runtime_error(-L4_ENOMEM, "");
    // start is the index in the new task, so it must begin at the value given to
    // push_initial_caps, or the listed entries would name the wrong slots.
    l4_umword_t ctl = l4_map_obj_control(start, 0) | (c.obj_rights & L4_FPAGE_C_OBJ_RIGHTS);
    L4Re::chksys(l4_task_map(task.cap(), L4_BASE_TASK_CAP, l4_obj_fpage(c.cap, 0, L4_CAP_FPAGE_RWS), ctl),
                 "map initial capability");
    mapped.emplace_back(c.name, start);
    start += L4_CAP_SIZE;
  }
}

void Dbg::printf(char const *fmt, ...) const {
  // Longer messages are cut to 511 characters; with lines null the text is dropped.
  char b[512];
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(b, sizeof b, fmt, ap);
  va_end(ap);
  if (lines) lines->push_back(b);
}

}  // namespace l4re_test
