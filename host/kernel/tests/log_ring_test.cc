// The byte-bounded ring of a task's latest log lines.
#include <host_kernel/log_ring.h>

#include <gtest/gtest.h>

#include <string>

namespace host {
namespace {

TEST(LogRing, KeepsTheLatestLinesWithinItsBytes) {
  constexpr size_t kMax = 10 * (8 + kLogLineOverhead);
  Log_ring<std::string> r;
  for (int i = 0; i < 100; ++i)
    r.push("line " + std::to_string(100 + i), kMax);  // 8 bytes each
  EXPECT_EQ(r.size(), 10u);
  EXPECT_EQ(r.bytes(), kMax);
  EXPECT_EQ(r.dropped(), 90u);
  const auto lines = r.lines();
  EXPECT_EQ(lines.front(), "line 190");
  EXPECT_EQ(lines.back(), "line 199");
}

TEST(LogRing, EmptyLinesCountTooAndALongLineStaysAlone) {
  Log_ring<std::string> r;
  for (int i = 0; i < 1000; ++i)
    r.push("", 10 * kLogLineOverhead);
  EXPECT_EQ(r.size(), 10u);
  r.push(std::string(1000, 'x'), 10 * kLogLineOverhead);
  EXPECT_EQ(r.size(), 1u) << "the long line drops every older one and is kept itself";
  EXPECT_EQ(r.lines().front().size(), 1000u);
}

}  // namespace
}  // namespace host
