// Dataspaces of the memory allocator: sizes, attaching in this task and in
// a task process, physical addresses, rights, copying, and their end.
#include <cstring>

#include "fixture.h"

namespace host::memory::test {
namespace {

using Ds = L4::Cap<L4Re::Dataspace>;

// The sizes sit just below, on and above a page (4095, 4096, 4097) and past 1 MiB, so a size
// rounded up to whole pages would show: 4097 must come back as 4097, not 8192.
TEST_F(Mem_test, DataspacesReportExactlyTheSizeAskedFor) {
  for (long size : {1L, 100L, 4095L, 4096L, 4097L, 1L << 20, (1L << 20) + 3}) {
    Ds ds = alloc(size);
    ASSERT_TRUE(ds.is_valid()) << size;
    EXPECT_EQ(ds->size(), size);
    L4Re::Dataspace::Stats st;
    ASSERT_EQ(ds->info(&st), 0);
    EXPECT_EQ(st.flags & L4Re::Dataspace::F::RW, L4Re::Dataspace::F::RW);
    EXPECT_EQ(st.phys, 0u) << "only contiguous memory reports a physical address";
  }
}

TEST_F(Mem_test, AllocatorRefusesBadRequests) {
  struct Case {
    uint64_t size, flags, align;
    long want;
  } cases[] = {
      {0, 0, 0, -L4_EINVAL},           // nothing
      {4096, 0x100, 0, -L4_EINVAL},    // unknown flag
      {4096, 3, 31, -L4_EINVAL},       // alignment beyond 1 GiB
      {1ull << 40, 0, 0, -L4_ENOMEM},  // more than RAM
  };
  for (auto c : cases) {
    l4_cap_idx_t s = slot();
    L4::Ipc::Iostream ios(l4_utcb());
    ios << uint32_t(L4RE_MA_OP_ALLOC) << c.size << c.flags << c.align;
    ios.add_rcv_window(L4::Ipc::Rcv_fpage::obj(L4::Cap<void>(s)));
    EXPECT_EQ(l4_error(ios.call(L4::Cap<void>(L4_BASE_MEM_ALLOC_CAP), L4RE_PROTO_MEM_ALLOC)), c.want)
        << c.size << " " << c.flags << " " << c.align;
  }
}

TEST_F(Mem_test, AttachedBytesAreTheDataspacesAndSurviveDetach) {
  const long size = 3 * 4096 + 10;
  Ds ds = alloc(size);
  ASSERT_TRUE(ds.is_valid());
  char *p = nullptr;
  ASSERT_EQ(own_rm()->attach(&p, size, L4Re::Rm::F::Search_addr | L4Re::Rm::F::RW, ds), 0);
  ASSERT_NE(p, nullptr);
  for (long i = 0; i < size; ++i)
    EXPECT_EQ(p[i], 0) << "fresh pages are zero at " << i;
  std::memset(p, 0x5a, size_t(size));
  Ds back;
  ASSERT_EQ(own_rm()->detach(p + 5000, &back), 0) << "any address of the region";
  EXPECT_EQ(back.cap(), ds.cap());
  // A second attach sees the same bytes.
  char *q = nullptr;
  ASSERT_EQ(own_rm()->attach(&q, size, L4Re::Rm::F::Search_addr | L4Re::Rm::F::R, ds), 0);
  EXPECT_EQ(q[0], 0x5a);
  EXPECT_EQ(q[size - 1], 0x5a);
  EXPECT_EQ(own_rm()->detach(q, nullptr), 0);
  EXPECT_EQ(own_rm()->detach(q, nullptr), -L4_ENOENT);
}

TEST_F(Mem_test, TwoTasksAttachOneDataspaceAndSeeEachOthersWrites) {
  Ds ds = alloc(2 * 4096);
  ASSERT_TRUE(ds.is_valid());
  char *p = nullptr;
  ASSERT_EQ(own_rm()->attach(&p, 2 * 4096, L4Re::Rm::F::Search_addr | L4Re::Rm::F::RW, ds), 0);
  std::strcpy(p, "written by the test");
  Task_proc &t = task();
  Cmd c{cmd_cap(t)};
  uint64_t addr = 0;
  // The task picks its own address and returns it in addr. It need not equal p, so both sides
  // refer to shared bytes by offset from their own start.
  ASSERT_EQ(c.attach(ds, 2 * 4096, L4Re::Rm::F::RW, &addr), 0);
  // The second page has not been written by anyone yet; it must be readable in the task all the
  // same.
  EXPECT_EQ(c.probe(addr + 4096), 1);
  // 19 is the length of the text without its NUL, since read returns exactly the bytes asked for.
  EXPECT_EQ(c.read(addr, 19), "written by the test");
  ASSERT_EQ(c.write(addr + 4096 + 7, "from the task"), 0);
  EXPECT_EQ(std::string(p + 4096 + 7, 13), "from the task") << "the task's write, live";
  std::strcpy(p + 100, "later");
  EXPECT_EQ(c.read(addr + 100, 5), "later") << "the test's later write, live";
  EXPECT_EQ(c.detach(addr), 0);
  EXPECT_EQ(c.probe(addr), 0) << "detached: the range is reserved, not readable";
  EXPECT_EQ(own_rm()->detach(p, nullptr), 0);
}

TEST_F(Mem_test, ContiguousMemoryHasPhysicalAddressesInEveryTask) {
  const long size = 64 * 1024;
  Ds ds = alloc(size, L4Re::Mem_alloc::Continuous | L4Re::Mem_alloc::Pinned);
  ASSERT_TRUE(ds.is_valid());
  L4Re::Dataspace::Stats st;
  ASSERT_EQ(ds->info(&st), 0);
  ASSERT_NE(st.phys, 0u);
  const Range *secure = nullptr;
  for (const Range &r : m().memory().phys_map().ranges())
    if (r.kind == Kind::secure) secure = &r;
  ASSERT_NE(secure, nullptr);
  auto ram = m().memory().phys_map().phys_to_ram(st.phys, uint64_t(size));
  ASSERT_TRUE(ram.has_value());
  EXPECT_GE(*ram, secure->ram_offset) << "dataspaces come from secure RAM";
  EXPECT_LE(*ram + uint64_t(size), secure->ram_offset + secure->size);

  char *p = nullptr;
  ASSERT_EQ(
      own_rm()->attach(&p, size, L4Re::Rm::F::Search_addr | L4Re::Rm::F::Eager_map | L4Re::Rm::F::RW, ds), 0);
  for (uint64_t off : {0ull, 1ull, 4095ull, 4096ull, 5000ull, 65535ull}) {
    l4_addr_t phys = 0;
    ASSERT_EQ(l4host_virt_to_phys_u(l4_addr_t(p) + off, &phys, l4_utcb()), 0) << off;
    EXPECT_EQ(phys, st.phys + off) << off;
  }
  // The machine reaches the same bytes by physical address.
  std::strcpy(p + 4100, "physical");
  EXPECT_STREQ(reinterpret_cast<char *>(m().memory().bytes(st.phys + 4100, 9)), "physical");

  Task_proc &t = task();
  Cmd c{cmd_cap(t)};
  uint64_t addr = 0, phys = 0;
  ASSERT_EQ(c.attach(ds, uint64_t(size), L4Re::Rm::F::RW, &addr), 0);
  ASSERT_EQ(c.v2p(addr + 8192 + 3, &phys), 0);
  EXPECT_EQ(phys, st.phys + 8192 + 3);
  EXPECT_EQ(c.detach(addr), 0);
  EXPECT_EQ(own_rm()->detach(p, nullptr), 0);
}

TEST_F(Mem_test, VirtualToPhysicalRefusesAddressesWithoutMemory) {
  int local = 0;
  // Starts at 1 so that the check for 0 below proves the failing call wrote the result and did not
  // just leave it alone.
  l4_addr_t phys = 1;
  EXPECT_EQ(l4host_virt_to_phys_u(l4_addr_t(&local), &phys, l4_utcb()), -L4_EINVAL) << "a private page";
  EXPECT_EQ(phys, 0u);
  EXPECT_EQ(l4host_virt_to_phys_u(0x1000, &phys, l4_utcb()), -L4_EINVAL);
}

TEST_F(Mem_test, TasksAskTheKindOfPhysicalRanges) {
  const Phys_map &pm = m().memory().phys_map();
  struct Case {
    Kind kind;
    l4_umword_t want;
  };
  for (Case c : {Case{Kind::nonsecure, L4HOST_PHYS_NONSECURE}, Case{Kind::secure, L4HOST_PHYS_SECURE},
                 Case{Kind::io, L4HOST_PHYS_IO}}) {
    const std::vector<Range> r = pm.of_kind(c.kind);
    ASSERT_FALSE(r.empty());
    l4_umword_t kind = 99;
    EXPECT_EQ(l4host_phys_kind_u(pm.ram_to_phys(r[0].ram_offset) + 8, 100, &kind, l4_utcb()), 0);
    EXPECT_EQ(kind, c.want);
    // One byte beyond the end of a range that the next kind follows.
    const uint64_t end = pm.ram_to_phys(r[0].ram_offset + r[0].size);
    EXPECT_EQ(l4host_phys_kind_u(end - 4, 8, &kind, l4_utcb()), -L4_ERANGE);
  }
  l4_umword_t kind = 0;
  EXPECT_EQ(l4host_phys_kind_u(pm.phys_base(), 0, &kind, l4_utcb()), -L4_ERANGE) << "empty";
  EXPECT_EQ(l4host_phys_kind_u(0x1000, 0x1000, &kind, l4_utcb()), -L4_ERANGE) << "below RAM";
  EXPECT_EQ(l4host_phys_kind_u(~0ull - 0xff, 0x1000, &kind, l4_utcb()), -L4_ERANGE) << "wraps";
}

TEST_F(Mem_test, AReadOnlyCapabilityMapsReadOnly) {
  Ds ds = alloc(4096);
  ASSERT_TRUE(ds.is_valid());
  Ds ro(slot());
  owned_.push_back(ro.cap());
  ASSERT_EQ(l4_error(l4_task_map(L4_BASE_TASK_CAP, L4_BASE_TASK_CAP,
                                 l4_obj_fpage(ds.cap(), 0, L4_CAP_FPAGE_R), l4_map_obj_control(ro.cap(), 0))),
            0);
  EXPECT_EQ(ro->flags() & L4Re::Dataspace::F::W, 0) << "no write right through this capability";
  char *p = nullptr;
  EXPECT_EQ(own_rm()->attach(&p, 4096, L4Re::Rm::F::Search_addr | L4Re::Rm::F::RW, ro), -L4_EACCESS);
  EXPECT_EQ(ro->clear(0, 4096), -L4_EACCESS);
  ASSERT_EQ(own_rm()->attach(&p, 4096, L4Re::Rm::F::Search_addr | L4Re::Rm::F::R, ro), 0);
  EXPECT_EQ(p[0], 0);
  EXPECT_EQ(own_rm()->detach(p, nullptr), 0);
}

TEST_F(Mem_test, CopyInAndClearWorkOnExactRanges) {
  Ds a = alloc(10000), b = alloc(9000);
  ASSERT_TRUE(a.is_valid() && b.is_valid());
  char *pa = nullptr, *pb = nullptr;
  ASSERT_EQ(own_rm()->attach(&pa, 10000, L4Re::Rm::F::Search_addr | L4Re::Rm::F::RW, a), 0);
  ASSERT_EQ(own_rm()->attach(&pb, 9000, L4Re::Rm::F::Search_addr | L4Re::Rm::F::RW, b), 0);
  for (int i = 0; i < 10000; ++i)
    pa[i] = char(i * 7);
  ASSERT_EQ(b->copy_in(100, a, 2000, 8000), 0);
  for (int i = 0; i < 8000; ++i)
    ASSERT_EQ(pb[100 + i], char((2000 + i) * 7)) << i;
  EXPECT_EQ(pb[99], 0);
  EXPECT_EQ(b->copy_in(1001, a, 0, 8000), -L4_ERANGE) << "past the end of the destination";
  EXPECT_EQ(b->copy_in(0, a, 2001, 8000), -L4_ERANGE) << "past the end of the source";
  EXPECT_EQ(b->copy_in(0, a, ~0ull - 10, 20), -L4_ERANGE) << "wrapping offset";
  ASSERT_EQ(b->clear(4000, 100), 0);
  EXPECT_EQ(pb[3999], char((2000 + 3899) * 7));
  EXPECT_EQ(pb[4000], 0);
  EXPECT_EQ(pb[4099], 0);
  EXPECT_EQ(pb[4100], char((2000 + 4000) * 7));
  EXPECT_EQ(b->clear(8990, 1000), 0) << "clipped to the dataspace";
  EXPECT_EQ(own_rm()->detach(pa, nullptr), 0);
  EXPECT_EQ(own_rm()->detach(pb, nullptr), 0);
}

TEST_F(Mem_test, TheLastCapabilityFreesTheDataspaceAndRevokesItsPages) {
  const Stats before = m().memory().stats();
  // The slot is taken directly and not through alloc(), because the test drops the capability
  // itself and TearDown must not own it.
  l4_cap_idx_t s = slot();
  Ds ds(s);
  ASSERT_EQ(mem_alloc()->alloc(8192, ds), 0);
  EXPECT_EQ(m().memory().stats().dataspaces, before.dataspaces + 1);
  EXPECT_LT(m().memory().stats().secure_free, before.secure_free);
  char *p = nullptr;
  ASSERT_EQ(own_rm()->attach(&p, 8192, L4Re::Rm::F::Search_addr | L4Re::Rm::F::RW, ds), 0);
  p[0] = 1;
  // Two pages are expected although only p[0] was written, so the count covers the whole attached
  // range. base_pages_ is the kernel's total taken at boot, which this test compares with the
  // pages of one task.
  EXPECT_EQ(m().kernel().task_pages(local_.cap), base_pages_ + 2);
  drop(s);  // still attached: the region map keeps no capability
  // Deletion reaches the memory server asynchronously, so the counters are meaningful only after
  // this.
  ASSERT_TRUE(m().memory().settle());
  EXPECT_EQ(m().memory().stats().dataspaces, before.dataspaces);
  EXPECT_EQ(m().memory().stats().secure_free, before.secure_free) << "pages back in the pool";
  EXPECT_EQ(m().kernel().task_pages(local_.cap), base_pages_) << "the task's mapping is revoked";
  // The region outlives its dataspace and pages, so it still has to be detached, or TearDown would
  // count it as left attached.
  EXPECT_EQ(own_rm()->detach(p, nullptr), 0);
}

}  // namespace
}  // namespace host::memory::test
