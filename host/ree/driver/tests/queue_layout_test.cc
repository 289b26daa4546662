/*
 * Checks how one stretch of queue memory is split into three equal rings, and how the version
 * record is read from the start of that same memory. The record is a 4-byte length followed by its
 * text. Reading it takes the layout that the split returns, so the split has to succeed first.
 */
#include "ree_driver/queue_layout.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace ree_driver {
namespace {

struct Split_case {
  const char *name;
  uint64_t size;
  bool ok;
};

TEST(NwQueueLayout, SplitsIntoThreeEqualRegionsOrRefuses) {
  std::vector<uint64_t> mem(3 * 4096);  // 96 KiB, 8-aligned
  auto *base = reinterpret_cast<std::byte *>(mem.data());
  // Two spare bytes vanish in the division by three. Thirds of 576 bytes hold exactly 8 entries
  // and thirds of 512 only 7, which is too few. A third of 4100 bytes would start the second ring
  // off an 8-byte boundary.
  const Split_case cases[] = {
      {"three pages", 3 * 4096, true},
      {"two spare bytes", 3 * 4096 + 2, true},
      {"smallest with 8 entries", 3 * (64 + 64 * 8), true},
      {"7 entries per ring", 3 * (64 + 64 * 7) + 2, false},
      {"regions not 8-aligned", 3 * 4100, false},
      {"zero", 0, false},
  };
  for (const auto &c : cases) {
    auto l = split_queue_memory(base, c.size, 0x80000000);
    EXPECT_EQ(l.ok(), c.ok) << c.name;
    if (!l) continue;
    const uint64_t third = c.size / 3;
    for (unsigned i = 0; i < 3; ++i) {
      EXPECT_EQ(l->rings[i].base, base + i * third) << c.name;
      EXPECT_EQ(l->rings[i].size, third) << c.name;
      EXPECT_EQ(l->rings[i].phys, 0x80000000 + i * third) << c.name;
    }
    // For 4096 bytes this is (4096 - 64) / 64 = 63 entries.
    EXPECT_EQ(ring_capacity_for(third), (third - 64) / 64) << c.name;
  }
}

TEST(NwQueueLayout, RefusesMisalignedNullAndOversizedMemory) {
  std::vector<uint64_t> mem(2048);
  auto *base = reinterpret_cast<std::byte *>(mem.data());
  EXPECT_EQ(split_queue_memory(nullptr, 3 * 4096, 0).status(), Status::bad_layout);
  EXPECT_EQ(split_queue_memory(base + 4, 3 * 4096, 0).status(), Status::bad_layout);
  EXPECT_EQ(split_queue_memory(base, 3 * 4096, 0x1004).status(), Status::bad_layout);
  // The secure side maps the size's low 32 bits only.
  EXPECT_EQ(split_queue_memory(base, (uint64_t{1} << 32) + 3 * 4096, 0).status(), Status::bad_layout);
  // Physical range that wraps.
  EXPECT_EQ(split_queue_memory(base, 3 * 4096, ~uint64_t{0} - 4095).status(), Status::bad_layout);
}

// Length and text are set separately, so a case can claim a length that its text does not have.
struct Version_case {
  const char *name;
  int32_t length;
  std::string text;
  Status status;
};

TEST(NwQueueLayout, ReadsAndValidatesTheVersionRecord) {
  const std::string build(97, 'v');
  // Length zero means not ready yet, which is kept apart from a bad record. A length of 4096
  // cannot fit, since the length field takes 4 of the ring's 4096 bytes. The NUL case gives its
  // size explicitly, or the string would end after "a".
  const Version_case cases[] = {
      {"not written", 0, "", Status::version_not_ready},
      {"97 characters", 97, build, Status::ok},
      {"negative length", -1, "", Status::bad_version},
      {"longer than the region", 4096, "", Status::bad_version},
      {"control character", 5, std::string("ab\ncd"), Status::bad_version},
      {"NUL inside", 3, std::string("a\0b", 3), Status::bad_version},
  };
  for (const auto &c : cases) {
    // Fresh zeroed memory for each case, so no text from the case before remains behind a shorter
    // one.
    std::vector<uint64_t> mem(3 * 4096 / 8);
    auto *base = reinterpret_cast<std::byte *>(mem.data());
    std::memcpy(base, &c.length, 4);
    std::memcpy(base + 4, c.text.data(), c.text.size());
    auto l = split_queue_memory(base, 3 * 4096, 0);
    ASSERT_TRUE(l.ok());
    auto v = read_version_record(*l);
    EXPECT_EQ(v.status(), c.status) << c.name;
    if (v) {
      EXPECT_EQ(*v, c.text) << c.name;
    }
  }
}

}  // namespace
}  // namespace ree_driver
