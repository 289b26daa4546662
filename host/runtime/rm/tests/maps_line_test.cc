// The lines of the kernel's mapping list as the page query reads them.
#include <host_rm/maps_line.h>

#include <gtest/gtest.h>

namespace host::rm {
namespace {

// Private and shared mappings, with and without a name, give the same kind of result: only the
// range and the three letters after the space count.
TEST(MapsLine, RangeAndRightsOfEachKindOfLine) {
  struct Case {
    const char *line;
    uint64_t start, end;
    bool r, w, x;
  } cases[] = {
      {"55d0c2a00000-55d0c2a21000 rw-p 00000000 00:00 0                          [heap]", 0x55d0c2a00000,
       0x55d0c2a21000, true, true, false},
      {"7f1e2c000000-7f1e2c001000 r-xp 00002000 08:01 1234 /usr/lib/libc.so.6", 0x7f1e2c000000,
       0x7f1e2c001000, true, false, true},
      {"7ffd1000-7ffd2000 ---p 00000000 00:00 0", 0x7ffd1000, 0x7ffd2000, false, false, false},
      {"b0000000-b0001000 r--s 00000000 00:01 7 /memfd:ram (deleted)", 0xb0000000, 0xb0001000, true, false,
       false},
  };
  for (const Case &c : cases) {
    auto m = parse_maps_line(c.line);
    ASSERT_TRUE(m) << c.line;
    EXPECT_EQ(m->start, c.start) << c.line;
    EXPECT_EQ(m->end, c.end) << c.line;
    EXPECT_EQ(m->read, c.r) << c.line;
    EXPECT_EQ(m->write, c.w) << c.line;
    EXPECT_EQ(m->exec, c.x) << c.line;
  }
}

// Among these are a missing start or end, an end below the start, absent rights and a missing
// space. The last line has seventeen hex digits, so its start overflows 64 bits and is refused
// before the end is looked at.
TEST(MapsLine, WhatIsNotALineIsRefused) {
  for (const char *bad : {"", "-1000 rw-p", "1000-", "2000-1000 rw-p 0 0:0 0", "1000-2000", "1000-2000rw-p",
                          "x1000-2000 rw-p", "11111111111111111-2 rw-p"})
    EXPECT_FALSE(parse_maps_line(bad)) << bad;
}

}  // namespace
}  // namespace host::rm
