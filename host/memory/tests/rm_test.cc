// Region maps: the own one (rules, areas, two threads at once) and the
// recorded ones the memory allocator makes for new tasks, down to a task
// started the way a loader starts one.
#include <sys/mman.h>

#include <atomic>
#include <cstring>
#include <thread>

#include <l4/sys/host_task.h>
#include <l4/sys/kip.h>
#include <l4/re/factory>

#include "fixture.h"

namespace host::memory::test {
namespace {

using Ds = L4::Cap<L4Re::Dataspace>;
using F = L4Re::Rm::F;

TEST_F(Mem_test, OwnRegionMapKeepsItsRules) {
  Ds ds = alloc(4 * 4096);
  ASSERT_TRUE(ds.is_valid());
  l4_addr_t area = 0;
  // The last argument is an order: 16 means 2^16 bytes, which is also the area's size of 16 pages.
  ASSERT_EQ(own_rm()->reserve_area(&area, 16 * 4096, F::Search_addr, 16), 0);
  EXPECT_EQ(area % (1ul << 16), 0u) << "aligned as asked";
  l4_addr_t a = area + 4096;
  EXPECT_EQ(own_rm()->attach(&a, 4096, F::RW, ds), -L4_EEXIST) << "inside an area without In_area";
  ASSERT_EQ(own_rm()->attach(&a, 2 * 4096, F::RW | F::In_area, ds), 0);
  EXPECT_EQ(a, area + 4096);
  // This is the second page of the two-page region at a.
  l4_addr_t b = area + 2 * 4096;
  EXPECT_EQ(own_rm()->attach(&b, 4096, F::RW | F::In_area, ds), -L4_EEXIST) << "overlapping regions";
  // The last of the area's 16 pages, so a two-page region ends one page beyond it.
  l4_addr_t c = area + 15 * 4096;
  EXPECT_EQ(own_rm()->attach(&c, 2 * 4096, F::RW | F::In_area, ds), -L4_ENOENT) << "sticking out of the area";
  l4_addr_t d = area;
  // Page 0 is the first free page, as a holds pages 1 and 2. The offset selects the last page of
  // the dataspace, so d and a show different contents.
  ASSERT_EQ(own_rm()->attach(&d, 4096, F::RW | F::In_area | F::Search_addr, ds, 3 * 4096), 0);
  EXPECT_EQ(d, area) << "searched inside the area";

  // An address in the middle of the region is enough for find, which replaces it with the region's
  // start. The odd starting values of fs and off show that both are really written.
  l4_addr_t fa = a + 100;
  unsigned long fs = 1;
  l4_addr_t off = 7;
  unsigned long fl = 0;
  Ds got;
  ASSERT_EQ(own_rm()->find(&fa, &fs, &off, &fl, &got), 0);
  EXPECT_EQ(fa, a);
  EXPECT_EQ(fs, 2 * 4096u);
  EXPECT_EQ(off, 0u);
  EXPECT_EQ(fl & F::Rights_mask, F::RW);
  EXPECT_EQ(got.cap(), ds.cap());

  // Both regions see the dataspace: d maps page 3, a pages 0 and 1.
  std::strcpy(reinterpret_cast<char *>(a), "page0");
  std::strcpy(reinterpret_cast<char *>(d), "page3");
  EXPECT_EQ(own_rm()->free_area(area + 4096), -L4_ENOENT) << "not an area start";
  ASSERT_EQ(own_rm()->free_area(area), 0);
  EXPECT_STREQ(reinterpret_cast<char *>(a), "page0") << "regions stay when their area goes";
  EXPECT_EQ(own_rm()->detach(a, nullptr), 0);
  EXPECT_EQ(own_rm()->detach(d, nullptr), 0);

  EXPECT_EQ(own_rm()->attach(&a, 0, F::RW | F::Search_addr, ds), -L4_EINVAL) << "empty";
  EXPECT_EQ(own_rm()->attach(&a, 4096, F::Search_addr, ds), -L4_EINVAL) << "no rights";
  // The dataspace has four pages and eight are asked for.
  EXPECT_EQ(own_rm()->attach(&a, 8 * 4096, F::RW | F::Search_addr, ds), -L4_ERANGE) << "beyond the dataspace";
  EXPECT_EQ(own_rm()->detach(l4_addr_t(0x1000), nullptr), -L4_ENOENT);
  // A fixed address that the C library uses is not available.
  static char taken[4096] __attribute__((aligned(4096)));
  l4_addr_t t = l4_addr_t(taken);
  EXPECT_EQ(own_rm()->attach(&t, 4096, F::RW, ds), -L4_EADDRNOTAVAIL);
  // Page 0 of the dataspace begins with "page0" by now, so a mapping placed over the array would
  // show 'p' here instead of 0.
  EXPECT_EQ(taken[0], 0) << "and it was left alone";
}

TEST_F(Mem_test, OwnRegionMapServesTwoThreadsAtOnce) {
  Ds ds = alloc(2 * 4096);
  ASSERT_TRUE(ds.is_valid());
  std::atomic<int> failures{0};
  auto worker = [&](char tag) {
    // A new std::thread must be attached and then adopted by the runtime before it uses the region
    // map. The descriptor given to the runtime here comes back from the release call below, and
    // the worker closes it.
    auto lt = m().attach_current_thread(local_);
    if (!lt || host_runtime_adopt_thread(lt->fd, lt->cap) != 0) {
      ++failures;
      return;
    }
    // A failure in the loop breaks out of it instead of returning, so the thread is still released
    // afterwards.
    for (int i = 0; i < 200; ++i) {
      l4_addr_t area = 0;
      if (own_rm()->reserve_area(&area, 8 * 4096, F::Search_addr) < 0) {
        ++failures;
        break;
      }
      // Pages 0 to 3 of an eight-page area, so the one-page region stays inside it.
      l4_addr_t at = area + 4096 * uint64_t(i % 4);
      if (own_rm()->attach(&at, 4096, F::RW | F::In_area, ds, tag == 'a' ? 0 : 4096) < 0) {
        ++failures;
        (void)own_rm()->free_area(area);
        break;
      }
      // Each thread's page of the dataspace, seen at its own address.
      volatile char *p = reinterpret_cast<char *>(at);
      // i stays below 200 and thus inside the page. The last round leaves the tag at byte 199,
      // which is read back once both threads are done.
      p[i] = tag;
      if (p[i] != tag) ++failures;
      if (own_rm()->detach(at, nullptr) < 0) ++failures;
      if (own_rm()->free_area(area) < 0) ++failures;
    }
    int fd = host_runtime_release_thread();
    if (fd >= 0) close(fd);
  };
  std::thread t1(worker, 'a'), t2(worker, 'b');
  t1.join();
  t2.join();
  EXPECT_EQ(failures.load(), 0);
  char *p = nullptr;
  ASSERT_EQ(own_rm()->attach(&p, 2 * 4096, F::Search_addr | F::R, ds), 0);
  EXPECT_EQ(p[199], 'a');
  EXPECT_EQ(p[4096 + 199], 'b') << "the threads' pages stayed apart";
  EXPECT_EQ(own_rm()->detach(p, nullptr), 0);
}

// Adds region maps that the memory allocator creates on request, next to the own one reached
// through own_rm().
class Remote_rm_test : public Mem_test {
 protected:
  L4::Cap<L4Re::Rm> make_rm() {
    L4::Cap<L4Re::Rm> rm(slot());
    // EXPECT and not ASSERT, because a fatal gtest assertion can't be used in a function that
    // returns a value.
    EXPECT_EQ(L4Re::Factory_call(L4::Cap<void>(L4_BASE_MEM_ALLOC_CAP), L4RE_PROTO_RM, rm).call(), 0);
    owned_.push_back(rm.cap());
    return rm;
  }
};

TEST_F(Remote_rm_test, RecordsAttachmentsAndAreas) {
  L4::Cap<L4Re::Rm> rm = make_rm();
  ASSERT_FALSE(rm->is_own());
  EXPECT_EQ(m().memory().stats().region_maps, base_.region_maps + 1);
  Ds ds = alloc(3 * 4096);
  // Without Search_addr the address is taken as given. It belongs to the recorded map, so the test
  // never reads or writes through it.
  l4_addr_t at = 0x200000000000;
  ASSERT_EQ(rm->attach(&at, 3 * 4096, F::RX, ds), 0);
  EXPECT_EQ(at, 0x200000000000u);
  // The second page of the three-page region just recorded.
  l4_addr_t dup = 0x200000001000;
  EXPECT_EQ(rm->attach(&dup, 4096, F::RW, ds), -L4_EEXIST);
  l4_addr_t area = 0xb3000000;
  ASSERT_EQ(rm->reserve_area(&area, 4096, 0, 12), 0);
  l4_addr_t found = 0;
  ASSERT_EQ(rm->reserve_area(&found, 1 << 20, F::Search_addr, 20), 0);
  EXPECT_EQ(found % (1 << 20), 0u);
  // Byte 5000 lies in the second page, yet find reports the region from its start.
  l4_addr_t fa = at + 5000;
  unsigned long fs = 1;
  l4_addr_t off = 0;
  unsigned long fl = 0;
  ASSERT_EQ(rm->find(&fa, &fs, &off, &fl, nullptr), 0);
  EXPECT_EQ(fa, at);
  EXPECT_EQ(fs, 3 * 4096u);
  EXPECT_EQ(fl & F::Rights_mask, F::RX);
  // An address inside the region removes all of it, which is why detaching at its start then finds
  // nothing.
  EXPECT_EQ(rm->detach(at + 4096, nullptr), 0);
  EXPECT_EQ(rm->detach(at, nullptr), -L4_ENOENT);
  EXPECT_EQ(rm->free_area(found), 0);
  EXPECT_EQ(rm->free_area(found), -L4_ENOENT);
  // The recorded map keeps a capability of each region until it goes.
  ASSERT_EQ(rm->attach(&at, 3 * 4096, F::RW, ds), 0);
}

TEST_F(Remote_rm_test, ATaskStartedLikeALoaderDoesMapsItsRecordedRegions) {
  // What the new task will find at 0x210000000000: a dataspace with text.
  Ds ds = alloc(2 * 4096);
  char *p = nullptr;
  ASSERT_EQ(own_rm()->attach(&p, 2 * 4096, F::Search_addr | F::RW, ds), 0);
  // The text goes into the second page, so reading it later also proves that the recorded region
  // reaches beyond its first page.
  std::strcpy(p + 4096, "recorded for the new task");
  ASSERT_EQ(own_rm()->detach(p, nullptr), 0);
  L4::Cap<L4Re::Rm> rm = make_rm();
  l4_addr_t at = 0x210000000000;
  ASSERT_EQ(rm->attach(&at, 2 * 4096, F::RW, ds), 0);
  l4_addr_t kip = L4_KIP_ADDR;
  ASSERT_EQ(rm->reserve_area(&kip, 4096, 0, 12), 0) << "taken in the new task: skipped there";

  // The task, its thread, its command gate, its scheduler.
  l4_cap_idx_t task = slot(), thread = slot(), gate = slot(), sched = slot();
  // task is left out because the test drops it itself at the end.
  owned_.insert(owned_.end(), {thread, gate, sched});
  ASSERT_EQ(l4_error(l4_factory_create_task(L4_BASE_FACTORY_CAP, task)), 0);
  ASSERT_EQ(l4_error(l4_factory_create_thread(L4_BASE_FACTORY_CAP, thread)), 0);
  // The gate starts without a thread. The new task binds its own thread to it before it serves
  // commands.
  ASSERT_EQ(l4_error(l4_factory_create_gate(L4_BASE_FACTORY_CAP, gate, L4_INVALID_CAP, 0)), 0);
  ASSERT_EQ(L4Re::Factory_call(L4::Cap<void>(L4_BASE_MEM_ALLOC_CAP), L4_PROTO_SCHEDULER, L4::Cap<void>(sched))
                .number(0xa0)
                .number(0x90)
                .call(),
            0);
  EXPECT_EQ(m().memory().stats().schedulers, base_.schedulers + 1);
  // Maps a capability of this task to a chosen index in the new one. Here obj_rights is zero
  // except for the gate.
  auto map = [&](l4_cap_idx_t what, l4_cap_idx_t where, unsigned obj_rights) {
    return l4_error(l4_task_map(task, L4_BASE_TASK_CAP, l4_obj_fpage(what, 0, L4_CAP_FPAGE_RWS),
                                l4_map_obj_control(where, 0) | obj_rights));
  };
  l4_utcb_t *u = l4_utcb();
  // The same index is used for the mapping and for the start entry named "cmd", by which the
  // program finds its gate.
  const l4_cap_idx_t cmd_idx = l4_cap_from_slot(L4_BASE_FIRST_FREE_SLOT);
  ASSERT_EQ(map(rm.cap(), L4_BASE_RM_CAP, 0), 0);
  ASSERT_EQ(map(L4_BASE_MEM_ALLOC_CAP, L4_BASE_MEM_ALLOC_CAP, 0), 0);
  ASSERT_EQ(map(gate, cmd_idx, L4_FPAGE_C_OBJ_RIGHTS), 0);
  // Thread, program and named capability are all set up before the scheduler runs the thread.
  // Without "cmd" the program exits with code 2 at once.
  ASSERT_EQ(l4host_task_start_thread_u(task, thread, u), 0);
  const char *prog = MEM_TEST_TASK;
  ASSERT_EQ(l4host_task_start_string_u(task, L4HOST_START_PROGRAM, prog, std::strlen(prog), u), 0);
  ASSERT_EQ(l4host_task_start_cap_u(task, cmd_idx, 0, "cmd", u), 0);
  l4_sched_param_t sp = l4_sched_param(2);
  ASSERT_EQ(l4_error(l4_scheduler_run_thread(sched, thread, &sp)), 0) << "through the user-level scheduler";

  Cmd c{gate};
  L4::Ipc::Iostream ios(u);
  // Opcode 10 asks how many recorded regions were imported at start and how many were skipped.
  ios << uint32_t(10);
  ASSERT_EQ(l4_error(ios.call(L4::Cap<void>(gate), 0)), 0);
  uint64_t imported = 0, skipped = 0;
  ios >> imported >> skipped;
  EXPECT_EQ(imported, 1u) << "the region";
  EXPECT_EQ(skipped, 1u) << "the KIP's area is the runtime's";
  // 25 is the length of the text without its NUL.
  EXPECT_EQ(c.read(0x210000000000 + 4096, 25), "recorded for the new task");
  ASSERT_EQ(c.write(0x210000000000 + 8, "back"), 0);
  // Attaches the first page here again, to see the other task's write from this side.
  ASSERT_EQ(own_rm()->attach(&p, 4096, F::Search_addr | F::R, ds), 0);
  EXPECT_STREQ(p + 8, "back") << "the task's region is the dataspace";
  EXPECT_EQ(own_rm()->detach(p, nullptr), 0);
  drop(task);  // ends the task
}

}  // namespace
}  // namespace host::memory::test
