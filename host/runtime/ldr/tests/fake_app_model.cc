/*
 * Plays the system side of a program launch in memory. The callbacks first write a line to the
 * log, which can also make them fail on request, and then act on byte vectors and on a list of
 * regions. Stack contents are written straight into the stack dataspace, and read_task later looks
 * up bytes through the attached regions, so a test sees memory as the task would. Capabilities go
 * through two passes, one that describes them on the stack and one that maps them, and both must
 * use the same start index. Kernel calls and debug output are turned into lines of the same style.
 */
#include "fake_app_model.h"

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include <l4/sys/host_task.h>
#include <l4/sys/kernel_objects.h>
#include <l4/cxx/exceptions>

namespace ldr_test {

namespace {

std::string hex(std::uint64_t v) {
  char b[32];
  std::snprintf(b, sizeof b, "%#llx", static_cast<unsigned long long>(v));
  return b;
}

}  // namespace

Fake_app_model_base::Fake_app_model_base() {
  // What the system's app model sets before a launch.
  _info.utcbs_start = 0xb3000000;
  // A size of 2^12 gives 4096 bytes, from 0xb3000000 to 0xb3000fff.
  _info.utcbs_log2size = 12;
  _info.factory = L4_BASE_FACTORY_CAP;
  _info.mem_alloc = l4_cap_from_slot(0x30);
  _info.log = l4_cap_from_slot(0x31);
  _info.scheduler = l4_cap_from_slot(0x32);
  _info.host_program = "/host/l4re";
}

// The line is logged before the throw, so the failing step is the last one in the log. Callbacks
// call this first, so a forced failure leaves their other state unchanged.
void Fake_app_model_base::note(std::string line) {
  log.push_back(line);
  if (line == fail_at) throw L4::Runtime_error(-L4_ENOMEM, line.c_str());
}

// Copies of a Fake_ds share one vector, so bytes written through one copy show up in the regions
// that hold another. Ids count up from 0; -1 marks a default Fake_ds.
Fake_ds Fake_app_model_base::make_ds(std::vector<std::uint8_t> bytes) {
  return Fake_ds{next_id_++, std::make_shared<std::vector<std::uint8_t>>(std::move(bytes))};
}

l4_size_t Fake_app_model_base::ds_size(Fake_ds const &ds) {
  note("ds_size");
  return ds.bytes ? ds.bytes->size() : 0;
}

void const *Fake_app_model_base::local_attach_ds(Fake_ds const &ds, l4_size_t size, l4_addr_t offset) {
  note("local_attach");
  // Testing the offset first keeps the subtraction from wrapping. With 100 bytes and offset 90, a
  // size of 10 passes and 20 throws.
  if (!ds.bytes || offset > ds.bytes->size() || size > ds.bytes->size() - offset)
    throw L4::Runtime_error(-L4_ERANGE, "attach temporary VMA");
  ++local_maps;
  return ds.bytes->data() + offset;
}

void Fake_app_model_base::local_detach_ds(void const *, l4_size_t) {
  note("local_detach");
  --local_maps;
}

Fake_ds Fake_app_model_base::alloc_ds(l4_size_t size) {
  note("alloc_ds");
  return make_ds(std::vector<std::uint8_t>(size, 0));
}

void Fake_app_model_base::copy_ds(Fake_ds const &dst, l4_addr_t dst_off, Fake_ds const &src,
                                  l4_addr_t src_off, l4_size_t size) {
  note("copy_ds");
  if (dst_off > dst.bytes->size() || size > dst.bytes->size() - dst_off || src_off > src.bytes->size() ||
      size > src.bytes->size() - src_off)
    throw L4::Runtime_error(-L4_ERANGE, "Ned program launch: copy failed");
  std::memcpy(dst.bytes->data() + dst_off, src.bytes->data() + src_off, size);
}

// Ranges are half open, so a region ending at 0x2000 doesn't overlap one starting there. The last
// argument selects whether reservations or attached regions are compared.
bool Fake_app_model_base::overlaps(l4_addr_t addr, l4_size_t size, bool reservations) const {
  for (const Region &r : regions)
    if (r.reserved == reservations && addr < r.addr + r.size && r.addr < addr + size) return true;
  return false;
}

void Fake_app_model_base::prog_attach_ds(l4_addr_t addr, l4_size_t size, Fake_ds const &ds, l4_addr_t offset,
                                         unsigned flags, char const *what) {
  note(std::string("attach:") + what);
  if (size == 0 || !ds.bytes || offset > ds.bytes->size() || size > ds.bytes->size() - offset)
    throw L4::Runtime_error(-L4_ERANGE, what);
  if (overlaps(addr, size, false)) throw L4::Runtime_error(-L4_EADDRNOTAVAIL, what);
  // Inside a reservation only with Region_in_area, and then wholly inside.
  bool inside = false;
  for (const Region &r : regions)
    if (r.reserved && addr >= r.addr && addr + size <= r.addr + r.size) inside = true;
  // Take a reservation of 0x3000 bytes at 0x10000000. With Region_in_area, 0x1000 bytes at
  // 0x10001000 fit, but 0x2000 bytes at 0x10002000 run past its end and throw. Without the flag,
  // both throw because they touch the reservation.
  if ((flags & Ldr::Region_in_area) ? !inside : overlaps(addr, size, true))
    throw L4::Runtime_error(-L4_EADDRNOTAVAIL, what);
  regions.push_back(Region{addr, size, ds, offset, flags, what, false});
}

void Fake_app_model_base::prog_reserve_area(l4_addr_t *start, l4_size_t size, unsigned flags,
                                            unsigned char align, char const *what) {
  note(std::string("reserve:") + what);
  // A search doesn't look for a gap: it takes search_base as it is. A second search throws unless
  // the test moves search_base first.
  l4_addr_t a = (flags & Ldr::Region_search) ? search_base : *start;
  // The alignment is a power of two: 12 gives the mask 0xfff.
  if (a & ((l4_addr_t{1} << align) - 1)) throw L4::Runtime_error(-L4_EINVAL, what);
  if (size == 0 || overlaps(a, size, false) || overlaps(a, size, true))
    throw L4::Runtime_error(-L4_EADDRNOTAVAIL, what);
  regions.push_back(Region{a, size, {}, 0, flags, what, true});
  *start = a;
}

Fake_ds const &Fake_app_model_base::alloc_app_stack() {
  note("alloc_app_stack");
  stack_ds = make_ds(std::vector<std::uint8_t>(_info.stack_size, 0));
  // Later pushes write directly into the vector behind stack_ds, so this must run before anything
  // is pushed, and the vector must not be resized afterwards.
  _stack.set_local(stack_ds.bytes->data(), stack_ds.bytes->size());
  return stack_ds;
}

std::vector<char const *> Fake_app_model_base::push_argv_strings() {
  note("push_argv_strings");
  // This pointer leads into the model object, not into the stack buffer.
  if (argv_outside_stack) return {prog_name};
  // The whole 120-byte buffer and a NUL, as the system's app model does.
  return {_stack.push_str(prog_name, sizeof prog_name)};
}

std::vector<char const *> Fake_app_model_base::push_env_strings() {
  note("push_env_strings");
  std::vector<char const *> v(env.size());
  // Pushes the last string first but stores each pointer at its own index, so the result keeps the
  // order of env.
  for (std::size_t i = env.size(); i-- > 0;)
    v[i] = _stack.push_str(env[i]);
  return v;
}

Ldr::Task_caps Fake_app_model_base::get_task_caps() {
  note("get_task_caps");
  return Ldr::Task_caps{L4::Cap<L4::Task>(kTaskSlot), L4::Cap<L4::Thread>(kThreadSlot),
                        L4::Cap<void>(kParentGate), L4::Cap<void>(kTaskRm)};
}

// Gives each capability the next index and returns the first unused one: two capabilities from
// 0x5000 take 0x5000 and 0x6000, and 0x7000 is returned.
l4_cap_idx_t Fake_app_model_base::push_initial_caps(l4_cap_idx_t start) {
  note("push_initial_caps");
  push_start = start;
  for (const Initial_cap &c : initial_caps) {
    l4re_env_cap_entry_t e{};
    e.cap = start;
    e.flags = 0;
    // The entry starts zeroed, so a short name is padded with zeros; a longer one is cut to the
    // field.
    std::memcpy(e.name, c.name.data(), std::min(c.name.size(), sizeof e.name));
    _stack.push_object(e);
    pushed[c.name.substr(0, 16)] = start;
    start += L4_CAP_SIZE;
  }
  return start;
}

// Walks the same list in the same order as push_initial_caps, so an equal start gives each
// capability the index its stack entry names. An index is recorded only after its map call
// succeeded.
void Fake_app_model_base::map_initial_caps(L4::Cap<L4::Task> task, l4_cap_idx_t start) {
  note("map_initial_caps");
  map_start = start;
  for (const Initial_cap &c : initial_caps) {
    l4_msgtag_t t = l4_task_map(task.cap(), L4_BASE_TASK_CAP, l4_obj_fpage(c.src, 0, L4_CAP_FPAGE_RWS),
                                l4_map_obj_control(start, 0) | c.flags);
    if (l4_error(t) < 0) throw L4::Runtime_error(l4_error(t), "");
    mapped[c.name.substr(0, 16)] = start;
    start += L4_CAP_SIZE;
  }
}

// The pointer leads into regions and may dangle once another region is added. Reservations are
// skipped, as they hold no bytes.
const Region *Fake_app_model_base::region_at(l4_addr_t addr) const {
  for (const Region &r : regions)
    if (!r.reserved && addr >= r.addr && addr - r.addr < r.size) return &r;
  return nullptr;
}

std::vector<std::uint8_t> Fake_app_model_base::read_task(l4_addr_t addr, std::size_t n) const {
  std::vector<std::uint8_t> out;
  for (std::size_t i = 0; i < n; ++i) {
    // The lookup is done for each byte, so a read may run across adjacent regions. On a hole, the
    // bytes gathered so far are returned, fewer than n.
    const Region *r = region_at(addr + i);
    if (!r) {
      ADD_FAILURE() << "no region at " << hex(addr + i);
      return out;
    }
    out.push_back((*r->ds.bytes)[r->offset + (addr + i - r->addr)]);
  }
  return out;
}

void Fake_dbg::printf(char const *fmt, ...) const {
  char buf[256];
  va_list ap;
  va_start(ap, fmt);
  // Longer messages are cut to 255 characters.
  std::vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  log->push_back(std::string("dbg:") + buf);
}

std::string describe(Kernel_call const &c) {
  std::string s = "kernel:";
  // For a factory call, the op is the protocol of the object to create.
  if (c.proto == L4_PROTO_FACTORY && c.op() == l4_umword_t(L4_PROTO_TASK)) return s + "create task";
  if (c.proto == L4_PROTO_FACTORY && c.op() == l4_umword_t(L4_PROTO_THREAD)) return s + "create thread";
  if (c.proto == L4_PROTO_SCHEDULER && c.op() == L4_SCHEDULER_OP_RUN_THREAD) return s + "run_thread";
  if (c.proto == L4_PROTO_TASK) {
    switch (c.op()) {
      case L4_TASK_OP_MAP:
        // The mask removes the control bits and flags that share the word with the index.
        return s + "map " + hex(c.words[1] & L4_CAP_MASK);
      case L4HOST_TASK_OP_START_STRING:
        // Only the low byte is printed: 0x0302 gives 2.
        return s + "start string " + std::to_string(c.words[1] & 0xff);
      case L4HOST_TASK_OP_START_CAP:
        return s + "start cap " + hex(c.words[1]);
      case L4HOST_TASK_OP_START_THREAD:
        return s + "start thread";
    }
  }
  // Task operations not listed above also end here.
  return s + "other " + std::to_string(c.proto);
}

}  // namespace ldr_test
