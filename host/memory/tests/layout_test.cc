#include <host_memory/layout.h>

#include <gtest/gtest.h>

namespace host::memory {
namespace {

constexpr uint64_t kMiB = 1ull << 20;

TEST(Layout, DefaultSplitCoversRamWithoutOverlap) {
  std::string why;
  auto m = Phys_map::make(Layout{}, 64 * kMiB, &why);
  ASSERT_TRUE(m) << why;
  ASSERT_EQ(m->ranges().size(), 3u);
  EXPECT_EQ(m->ranges()[0].kind, Kind::nonsecure);
  EXPECT_EQ(m->ranges()[1].kind, Kind::secure);
  EXPECT_EQ(m->ranges()[2].kind, Kind::io);
  EXPECT_TRUE(m->modelled(0, 64 * kMiB));
  EXPECT_EQ(m->ram_to_phys(0x1000), 0x40001000u);
}

TEST(Layout, RefusesBrokenLayouts) {
  struct Case {
    const char *what;
    Layout l;
    uint64_t ram;
  } cases[] = {
      {"unaligned base", Layout{0x40000800, {}}, 16 * kMiB},
      {"wrapping base", Layout{~0ull & ~0xfffull, {}}, 16 * kMiB},
      {"unaligned range", Layout{0x40000000, {{0x800, 0x1000, Kind::secure}}}, 16 * kMiB},
      {"empty range", Layout{0x40000000, {{0x1000, 0, Kind::secure}}}, 16 * kMiB},
      {"range past RAM", Layout{0x40000000, {{15 * kMiB, 2 * kMiB, Kind::secure}}}, 16 * kMiB},
      {"overlap", Layout{0x40000000, {{0, 2 * kMiB, Kind::secure}, {kMiB, kMiB, Kind::nonsecure}}},
       16 * kMiB},
      {"no RAM", Layout{}, 0},
  };
  for (auto &c : cases) {
    std::string why;
    EXPECT_FALSE(Phys_map::make(c.l, c.ram, &why).has_value()) << c.what;
    EXPECT_FALSE(why.empty()) << c.what;
  }
}

TEST(Layout, PhysicalLookupsAreBoundsChecked) {
  // Leaves two holes in 16 MiB of RAM: 4 to 8 MiB and 12 to 16 MiB.
  Layout l{0x80000000, {{0, 4 * kMiB, Kind::nonsecure}, {8 * kMiB, 4 * kMiB, Kind::secure}}};
  std::string why;
  auto m = Phys_map::make(l, 16 * kMiB, &why);
  ASSERT_TRUE(m) << why;
  EXPECT_EQ(m->phys_to_ram(0x80000000, 0x1000), 0u);
  EXPECT_FALSE(m->phys_to_ram(0x7ffff000, 0x1000)) << "below RAM";
  EXPECT_FALSE(m->phys_to_ram(0x80000000 + 16 * kMiB - 0x1000, 0x2000)) << "past the end";
  // The end would be 0xfffffffffffff000 + 0x2000, which wraps to 0x1000 and looks small.
  EXPECT_FALSE(m->phys_to_ram(~0ull - 0xfff, 0x2000)) << "wraps";
  EXPECT_TRUE(m->modelled(0, 4 * kMiB));
  EXPECT_FALSE(m->modelled(0, 4 * kMiB + 0x1000)) << "runs into the hole";
  EXPECT_FALSE(m->modelled(5 * kMiB, 0x1000)) << "inside the hole";
  EXPECT_TRUE(m->modelled(8 * kMiB, 4 * kMiB));
  // One shared byte is enough for touches, while modelled needs the whole range covered.
  EXPECT_TRUE(m->touches(4 * kMiB, 8 * kMiB, Kind::secure));
  EXPECT_FALSE(m->touches(0, 8 * kMiB, Kind::secure));
  EXPECT_FALSE(m->touches(12 * kMiB - 1, 0, Kind::secure)) << "an empty range touches nothing";
}

TEST(Layout, AKindIsFoundOnlyForRangesOfOneKind) {
  Layout l{0x80000000,
           {{0, 4 * kMiB, Kind::nonsecure}, {4 * kMiB, 4 * kMiB, Kind::secure}, {12 * kMiB, kMiB, Kind::io}}};
  std::string why;
  auto m = Phys_map::make(l, 16 * kMiB, &why);
  ASSERT_TRUE(m) << why;
  EXPECT_EQ(m->kind_of(0, 4 * kMiB), Kind::nonsecure);
  EXPECT_EQ(m->kind_of(4 * kMiB + 0x1000, 0x10), Kind::secure);
  EXPECT_EQ(m->kind_of(12 * kMiB, kMiB), Kind::io);
  EXPECT_FALSE(m->kind_of(4 * kMiB - 0x1000, 0x2000)) << "two kinds";
  EXPECT_FALSE(m->kind_of(8 * kMiB, 0x1000)) << "not modelled";
  EXPECT_FALSE(m->kind_of(12 * kMiB, kMiB + 1)) << "past the last range";
  EXPECT_FALSE(m->kind_of(0, 0)) << "empty";
  EXPECT_FALSE(m->kind_of(~0ull - 0xfff, 0x2000)) << "wraps";
}

}  // namespace
}  // namespace host::memory
