// A dataspace served by a task over its own address space (the user-map
// dataspace of a TA): attaching it populates the region by map requests,
// and a private stack page of the task moves into RAM in place, so both
// tasks share the live page.
#include <cstring>

#include "fixture.h"

namespace host::memory::test {
namespace {

struct Usermap {
  L4::Cap<L4Re::Dataspace> ds;
  uint64_t buf = 0;  // the task's stack buffer (two pages, page-aligned)
};

Usermap expose(Mem_test &t, l4_cap_idx_t gate, l4_cap_idx_t slot) {
  Usermap u;
  L4::Ipc::Iostream ios(l4_utcb());
  ios << uint32_t(8);
  ios.add_rcv_window(L4::Ipc::Rcv_fpage::obj(L4::Cap<void>(slot)));
  EXPECT_EQ(l4_error(ios.call(L4::Cap<void>(gate), 0)), 0);
  ios >> u.buf;
  L4::Ipc::Snd_fpage item;
  EXPECT_TRUE(ios.get_item(item) && item.cap_received());
  u.ds = L4::Cap<L4Re::Dataspace>(slot);
  (void)t;
  return u;
}

TEST_F(Mem_test, UserMapSharesAPrivateStackPageLive) {
  Task_proc &t = task();
  Cmd c{cmd_cap(t)};
  l4_cap_idx_t s = slot();
  owned_.push_back(s);
  Usermap um = expose(*this, c.gate, s);
  ASSERT_NE(um.buf, 0u);
  ASSERT_EQ(um.buf % 4096, 0u);
  EXPECT_FALSE(m().kernel().task_page_ram(t.task().cap, um.buf).has_value()) << "a private page so far";

  char *p = nullptr;
  ASSERT_EQ(own_rm()->attach(&p, 2 * 4096, L4Re::Rm::F::Search_addr | L4Re::Rm::F::RW, um.ds, um.buf), 0);
  EXPECT_STREQ(p, "stack") << "the task's bytes, as they were";
  auto theirs = m().kernel().task_page_ram(t.task().cap, um.buf);
  auto ours = m().kernel().task_page_ram(local_.cap, l4_addr_t(p));
  ASSERT_TRUE(theirs.has_value()) << "moved into RAM in place";
  EXPECT_EQ(theirs, ours) << "one RAM page for both";
  EXPECT_TRUE(m().kernel().task_page_ram(t.task().cap, um.buf + 4096).has_value()) << "the second page too";

  std::strcpy(p, "from the test");
  EXPECT_EQ(c.read(um.buf, 13), "from the test") << "the task reads its own stack";
  ASSERT_EQ(c.write(um.buf + 4096 + 10, "second page"), 0);
  EXPECT_EQ(std::string(p + 4096 + 10, 11), "second page");
  EXPECT_EQ(own_rm()->detach(p, nullptr), 0);
  EXPECT_EQ(c.read(um.buf, 13), "from the test") << "the task keeps its page";
}

TEST_F(Mem_test, UserMapRefusesPageZeroAndLeavesNothing) {
  Task_proc &t = task();
  Cmd c{cmd_cap(t)};
  l4_cap_idx_t s = slot();
  owned_.push_back(s);
  Usermap um = expose(*this, c.gate, s);
  char *p = nullptr;
  EXPECT_EQ(own_rm()->attach(&p, 4096, L4Re::Rm::F::Search_addr | L4Re::Rm::F::R, um.ds, 0), -L4_EINVAL);
  EXPECT_EQ(host_rm_region_count(), base_regions_);
  // A read-only attachment asks without the write flag and gets the page
  // read-only.
  ASSERT_EQ(own_rm()->attach(&p, 4096, L4Re::Rm::F::Search_addr | L4Re::Rm::F::R, um.ds, um.buf), 0);
  EXPECT_STREQ(p, "stack");
  EXPECT_EQ(own_rm()->detach(p, nullptr), 0);
}

}  // namespace
}  // namespace host::memory::test
