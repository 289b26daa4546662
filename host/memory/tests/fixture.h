// Component-test fixture: a machine, this thread as a thread of a local
// task ("test") with sigma0 and "rom", task processes of the test task
// program, and a leak check of dataspaces, RAM and kernel pages.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <host_machine/machine.h>
#include <host_rm/local_rm.h>
#include <host_runtime/adopt.h>
#include <l4/sys/host_mem.h>
#include <l4/sys/kernel_objects.h>
#include <l4/cxx/ipc_stream>
#include <l4/re/dataspace>
#include <l4/re/mem_alloc>
#include <l4/re/rm>

namespace host::memory::test {

inline constexpr l4_cap_idx_t kSigma0 = l4_cap_from_slot(L4_BASE_FIRST_FREE_SLOT);
inline constexpr l4_cap_idx_t kRom = l4_cap_from_slot(L4_BASE_FIRST_FREE_SLOT + 1);

inline L4::Cap<L4Re::Rm> own_rm() {
  return L4::Cap<L4Re::Rm>(L4_BASE_RM_CAP);
}
inline L4::Cap<L4Re::Mem_alloc> mem_alloc() {
  return L4::Cap<L4Re::Mem_alloc>(L4_BASE_MEM_ALLOC_CAP);
}

// A task process of the test task program, commanded over its "cmd" gate.
class Task_proc {
 public:
  Task_proc(Machine &m, bool with_sigma0) : m_(m) {
    gate_ = m.create_gate();
    Task_spec s;
    s.program = MEM_TEST_TASK;
    s.tag = "memtask";
    s.caps.push_back(Named_obj{"cmd", gate_, L4_CAP_FPAGE_RWS, L4_FPAGE_C_OBJ_RIGHTS});
    if (with_sigma0) s.caps.push_back(Named_obj{"sigma0", m.sigma0(), L4_CAP_FPAGE_RWS, 0});
    task_ = m.create_task(s);
    ok_ = task_.valid() && m.start(task_);
  }
  ~Task_proc() {
    if (task_.valid()) m_.kill(task_);
    if (gate_.valid()) m_.release(gate_);
  }
  bool ok() const { return ok_; }
  Task_ref task() const { return task_; }
  Obj_ref gate() const { return gate_; }

 private:
  Machine &m_;
  Obj_ref gate_;
  Task_ref task_;
  bool ok_ = false;
};

class Mem_test : public ::testing::Test {
 protected:
  static Machine_config config(std::string rom_dir = {}) {
    Machine_config c;
    c.echo_log = false;
    c.ram_size = 64ull << 20;
    c.rom_dir = std::move(rom_dir);
    return c;
  }

  void boot(Machine_config c) {
    m_ = std::make_unique<Machine>(std::move(c));
    Task_spec s;
    s.tag = "test";
    s.caps.push_back(Named_obj{"sigma0", m_->sigma0(), L4_CAP_FPAGE_RWS, 0});
    s.caps.push_back(Named_obj{"rom", m_->rom(), L4_CAP_FPAGE_RWS, 0});
    local_ = m_->create_local_task(s);
    ASSERT_TRUE(local_.valid());
    auto lt = m_->attach_current_thread(local_);
    ASSERT_TRUE(lt.has_value());
    ASSERT_EQ(host_runtime_adopt_thread(lt->fd, lt->cap), 0);
    adopted_ = true;
    base_ = m_->memory().stats();
    base_pages_ = m_->kernel().stats().pages;
    base_regions_ = host_rm_region_count();
    base_areas_ = host_rm_area_count();
  }

  void SetUp() override { boot(config()); }

  void TearDown() override {
    tasks_.clear();
    for (l4_cap_idx_t c : owned_)
      drop(c);
    owned_.clear();
    if (m_) {
      EXPECT_TRUE(m_->memory().settle());
      // Deletions reach the memory server asynchronously; a leak is what is
      // still there after a while, not what is late.
      Stats s = m_->memory().stats();
      for (int i = 0; i < 100 && (s.dataspaces != base_.dataspaces + expected_rom_files_ ||
                                  s.secure_free + rom_bytes_ != base_.secure_free);
           ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        (void)m_->memory().settle();
        s = m_->memory().stats();
      }
      EXPECT_EQ(s.dataspaces, base_.dataspaces + expected_rom_files_) << "dataspaces leaked";
      EXPECT_EQ(s.region_maps, base_.region_maps);
      EXPECT_EQ(s.logs, base_.logs);
      EXPECT_EQ(s.schedulers, base_.schedulers);
      EXPECT_EQ(s.secure_free + rom_bytes_, base_.secure_free) << "secure RAM leaked";
      EXPECT_EQ(m_->kernel().stats().pages, base_pages_) << "kernel pages left";
      EXPECT_EQ(host_rm_region_count(), base_regions_) << "regions left attached";
      EXPECT_EQ(host_rm_area_count(), base_areas_) << "areas left reserved";
    }
    if (adopted_) {
      int fd = host_runtime_release_thread();
      if (fd >= 0) close(fd);
      adopted_ = false;
    }
    m_.reset();
  }

  // A fresh slot of the test task (named capabilities sit below).
  l4_cap_idx_t slot() { return l4_cap_from_slot(next_slot_++); }

  // Drops a capability of the test task from this task only.
  static void drop(l4_cap_idx_t c) {
    (void)l4_task_unmap(L4_BASE_TASK_CAP, l4_obj_fpage(c, 0, L4_CAP_FPAGE_RWSD), 0);
  }

  // A dataspace of the memory allocator, dropped at the end of the test.
  L4::Cap<L4Re::Dataspace> alloc(long size, unsigned long flags = 0, long *err = nullptr) {
    L4::Cap<L4Re::Dataspace> ds(slot());
    long r = mem_alloc()->alloc(size, ds, flags);
    if (err) *err = r;
    if (r < 0) return L4::Cap<L4Re::Dataspace>::invalid();
    owned_.push_back(ds.cap());
    return ds;
  }

  Task_proc &task(bool with_sigma0 = false) {
    tasks_.push_back(std::make_unique<Task_proc>(*m_, with_sigma0));
    EXPECT_TRUE(tasks_.back()->ok());
    return *tasks_.back();
  }

  // A call of the task's command gate (a machine object mapped to the test
  // task at a slot of its own on first use).
  l4_cap_idx_t cmd_cap(Task_proc &t) {
    for (auto &[g, c] : cmd_caps_)
      if (g == t.gate().cap) return c;
    l4_cap_idx_t c = slot();
    // The machine maps its gate into the test task through the kernel API.
    EXPECT_TRUE(map_machine_obj(t.gate(), c));
    cmd_caps_.emplace_back(t.gate().cap, c);
    owned_.push_back(c);
    return c;
  }

  bool map_machine_obj(Obj_ref o, l4_cap_idx_t at) { return m_->kernel().map_to_task(o.cap, local_.cap, at); }

  Machine &m() { return *m_; }

  std::unique_ptr<Machine> m_;
  Task_ref local_;
  bool adopted_ = false;
  Stats base_;
  size_t base_pages_ = 0;
  unsigned long base_regions_ = 0, base_areas_ = 0;
  size_t expected_rom_files_ = 0;
  uint64_t rom_bytes_ = 0;
  uint64_t next_slot_ = 200;
  std::vector<l4_cap_idx_t> owned_;
  std::vector<std::unique_ptr<Task_proc>> tasks_;
  std::vector<std::pair<kernel::Cap, l4_cap_idx_t>> cmd_caps_;
};

// Command helpers (see mem_test_task.cc). Each returns the reply label.
struct Cmd {
  l4_cap_idx_t gate;

  long call(L4::Ipc::Iostream &ios) { return l4_error(ios.call(L4::Cap<void>(gate), 0)); }

  long attach(L4::Cap<L4Re::Dataspace> ds, uint64_t size, uint64_t flags, uint64_t *addr,
              uint64_t offset = 0) {
    L4::Ipc::Iostream ios(l4_utcb());
    ios << uint32_t(1) << size << flags << offset << L4::Ipc::Snd_fpage::obj(ds, L4_CAP_FPAGE_RWS);
    long r = call(ios);
    if (r == 0) ios >> *addr;
    return r;
  }
  long write(uint64_t addr, const std::string &s) {
    L4::Ipc::Iostream ios(l4_utcb());
    ios << uint32_t(2) << addr;
    ios.put_bytes(s.data(), s.size());
    return call(ios);
  }
  std::string read(uint64_t addr, uint64_t n) {
    L4::Ipc::Iostream ios(l4_utcb());
    ios << uint32_t(3) << addr << n;
    if (call(ios) != 0) return "<error>";
    void const *p = nullptr;
    unsigned long len = 0;
    if (!ios.get_bytes(p, len)) return "<short>";
    return std::string(static_cast<char const *>(p), len);
  }
  long detach(uint64_t addr) {
    L4::Ipc::Iostream ios(l4_utcb());
    ios << uint32_t(4) << addr;
    return call(ios);
  }
  long v2p(uint64_t addr, uint64_t *phys) {
    L4::Ipc::Iostream ios(l4_utcb());
    ios << uint32_t(5) << addr;
    long r = call(ios);
    ios >> *phys;
    return r;
  }
  long probe(uint64_t addr) {
    L4::Ipc::Iostream ios(l4_utcb());
    ios << uint32_t(6) << addr;
    long r = call(ios);
    uint64_t ok = 0;
    ios >> ok;
    return r < 0 ? r : long(ok);
  }
};

}  // namespace host::memory::test
