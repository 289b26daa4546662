// The framework's arithmetic: DCI ranges and user-map windows.
#include <gtest/gtest.h>

#include <map>

#include "dci_range.h"
#include "mem_flags.h"
#include "user_range.h"

namespace {

using drv::Dci_range;

TEST(Dci_range, only_whole_ranges_of_the_normal_worlds_ram_pass) {
  // A physical map: [0x1000, 0x9000) non-secure (0), then secure (1).
  auto kind_of = [](std::uint64_t pa, std::uint64_t size) -> long {
    // Answers for a range inside one region and gives -34 otherwise: 0x8f00 + 0x200 ends at 0x9100
    // and fits neither. The sum can wrap here: 0xfffffffffffffff5 + 0x100 is 0xf5, which would
    // pass as non-secure. Empty ranges pass too, so check_dci_range has to sort out both cases
    // before it trusts this answer.
    if (pa >= 0x1000 && pa + size <= 0x9000) return 0;
    if (pa >= 0x9000 && pa + size <= 0x20000) return 1;
    return -34;
  };
  struct Case {
    std::uint64_t pa;
    std::uint32_t size;
    Dci_range want;
  };
  const Case cases[] = {
      {0x1000, 0x8000, Dci_range::ok},
      {0x2345, 1, Dci_range::ok},
      {0x2000, 0, Dci_range::empty},
      {~std::uint64_t{0} - 10, 0x100, Dci_range::wraps},
      {0x8f00, 0x200, Dci_range::not_normal_world_ram},  // into secure RAM
      {0xa000, 0x100, Dci_range::not_normal_world_ram},
      {0x100, 0x100, Dci_range::not_normal_world_ram},
  };
  for (const Case &c : cases)
    EXPECT_EQ(drv::check_dci_range(c.pa, c.size, kind_of, 0), c.want) << std::hex << c.pa << "+" << c.size;
}

TEST(User_window, covers_whole_pages_and_keeps_the_offset) {
  struct Case {
    std::uint64_t addr, size;
    bool ok;
    std::uint64_t page, length, offset;
  };
  // In the first case 0x2ff8 + 16 is 0x3008, which rounds up to 0x4000; from page 0x2000 that is a
  // length of 0x2000. In the last one 0xfffffffffffff000 + 0x800 does not wrap by itself, but
  // rounding its end up would.
  const Case cases[] = {
      {0x3000 - 8, 16, true, 0x2000, 0x2000, 0xff8},  // 16 bytes across a page boundary: two pages
      {0x3000, 0x1000, true, 0x3000, 0x1000, 0},
      {0x3001, 1, true, 0x3000, 0x1000, 1},
      {0x3000, 0, false, 0, 0, 0},
      {~std::uint64_t{0} - 8, 64, false, 0, 0, 0},
      {~std::uint64_t{0} - 0xfff, 0x800, false, 0, 0, 0},  // the last page cannot round up
  };
  for (const Case &c : cases) {
    const drv::User_window w = drv::user_window(c.addr, c.size);
    EXPECT_EQ(w.ok, c.ok) << std::hex << c.addr;
    // On a refused range the other fields carry no promise, so they are not compared.
    if (!c.ok) continue;
    EXPECT_EQ(w.page, c.page) << std::hex << c.addr;
    EXPECT_EQ(w.length, c.length) << std::hex << c.addr;
    EXPECT_EQ(w.offset, c.offset) << std::hex << c.addr;
  }
}

TEST(Mem_flags, dolk_flags_translate_bit_by_bit) {
  struct Case {
    std::uint32_t dolk, want;
    bool executable;
  };
  // Several inputs share an output bit, so bits are merged and not added: 0x18 gives 0x80 once.
  // For 0x9f the parts are 0x4, 0x1, 0x80 and 0x40, together 0xc5, and its 0x4 bit is reported as
  // executable.
  const Case cases[] = {
      {0x3, 0x5, false},  // read and write
      {0x4, 0x0, true},   // executable: dropped, reported
      {0x1, 0x4, false},   {0x2, 0x1, false},
      {0x8, 0x80, false},  {0x10, 0x80, false},  // uncached and device memory
      {0x18, 0x80, false}, {0x80, 0x40, false},  // non-secure
      {0x9f, 0xc5, true},  {0x60, 0x0, false},   // other bits are dropped
  };
  for (const Case &c : cases) {
    const drv::Translated_flags t = drv::translate_mem_flags(c.dolk);
    EXPECT_EQ(t.flags, c.want) << std::hex << c.dolk;
    EXPECT_EQ(t.executable, c.executable) << std::hex << c.dolk;
  }
}

}  // namespace
