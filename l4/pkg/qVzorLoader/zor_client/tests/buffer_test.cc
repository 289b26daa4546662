// Mapping a TA's buffer on the client side and releasing the record.
#include <gtest/gtest.h>

#include <cstring>

#include <zor_agent.h>
#include <zor_control.h>

#include "fake_ta.h"

namespace zor_test {
namespace {

bool names_cap(L4::Cap<void> c) {
  return c.validate().label() == 1;
}

TEST(MapTargetBuffer, MapsTheTasBufferReadWrite) {
  Watchdog w;
  Fake_ta ta(8192);
  zor::Zor_ipc_buffer *b = nullptr;
  ASSERT_EQ(zor::map_target_buffer(ta.gate(), &b), 0);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->count, 1);
  EXPECT_EQ(b->size, 8192u);
  // The attach asks for an alignment of 2 to the power 12, which is 4096.
  EXPECT_EQ(b->addr % 4096, 0u);
  EXPECT_TRUE(names_cap(b->ds));
  EXPECT_TRUE(names_cap(b->sem));
  // Both sides see the same bytes.
  std::memcpy(reinterpret_cast<void *>(b->addr + 100), "abc", 3);
  EXPECT_EQ(std::memcmp(ta.buffer() + 100, "abc", 3), 0);
  // Offset 8000 lies beyond the first 4096 bytes, so this also shows that the mapping covers the
  // second page.
  ta.buffer()[8000] = 0x5a;
  EXPECT_EQ(reinterpret_cast<std::uint8_t *>(b->addr)[8000], 0x5a);

  // The slot numbers are copied first because release_buffer() deletes the record that holds them.
  L4::Cap<void> ds = b->ds, sem = b->sem;
  zor::release_buffer(b);
  EXPECT_FALSE(names_cap(ds));
  EXPECT_FALSE(names_cap(sem));
  EXPECT_EQ(ta.calls(zor::ZOR_CTRL_GET_BUFFER), 1u);
}

TEST(MapTargetBuffer, ReleaseKeepsTheMappingWhileReferenced) {
  Watchdog w;
  Fake_ta ta;
  zor::Zor_ipc_buffer *b = nullptr;
  ASSERT_EQ(zor::map_target_buffer(ta.gate(), &b), 0);
  // Plays a second holder: the first release takes the count from 2 to 1 and returns early, the
  // second finds 1 and frees everything.
  b->count = 2;
  L4::Cap<void> ds = b->ds;
  zor::release_buffer(b);
  EXPECT_TRUE(names_cap(ds));
  EXPECT_EQ(b->count, 1);
  zor::release_buffer(b);
  EXPECT_FALSE(names_cap(ds));
  zor::release_buffer(nullptr);  // ignored
}

TEST(MapTargetBuffer, FailuresLeaveNothing) {
  Watchdog w;
  struct Case {
    const char *what;
    long label;
    bool items;
    long expect;
  } const cases[] = {
      {"refused", -12, true, -12},
      {"answer without capabilities", 0, false, -22},
  };
  for (auto const &c : cases) {
    SCOPED_TRACE(c.what);
    Fake_ta ta;
    ta.get_buffer_label = c.label;
    ta.get_buffer_items = c.items;
    // Starts non-null so that the check below proves the failing call cleared it.
    zor::Zor_ipc_buffer *b = reinterpret_cast<zor::Zor_ipc_buffer *>(1);
    // A refusal passes the TA's own label through; label 0 without items gets past that test,
    // fails the capability check and gives -L4_EINVAL, -22.
    EXPECT_EQ(zor::map_target_buffer(ta.gate(), &b), c.expect);
    EXPECT_EQ(b, nullptr);
  }
}

TEST(MapTargetBuffer, IpcFailureIsReported) {
  Watchdog w;
  auto empty = L4Re::Util::make_unique_cap<void>();  // a slot that names nothing
  zor::Zor_ipc_buffer *b = nullptr;
  long const r = zor::map_target_buffer(empty.get(), &b);
  // IPC errors come back as -(L4_EIPC_LO + code) with L4_EIPC_LO at 2000, which sets them apart
  // from a TA's refusal such as -12.
  EXPECT_LE(r, -2000);
  EXPECT_EQ(b, nullptr);
  EXPECT_EQ(zor::map_target_buffer(L4::Cap<void>(), &b), -22);
}

}  // namespace
}  // namespace zor_test
