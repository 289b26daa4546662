// The queue memory's checks, its split into three rings and the version
// record.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "queue_memory.h"
#include "version.h"

namespace {

using namespace qvgate;

TEST(GatewayQueueMemory, ChecksWhatTheMonitorReported) {
  struct Case {
    const char *what;
    int smc;
    uint64_t phys, size;
    Qmem_error want;
  } cases[] = {
      {"valid", 0, 0x80000000, 3 * 4096, Qmem_error::none},
      {"smallest valid", 0, 0x1000, 3 * 128, Qmem_error::none},
      {"size not a multiple of 3", 0, 0x1000, 3 * 4096 + 2, Qmem_error::none},
      {"largest size", 0, 0x1000, 0xFFFFFFF0ull, Qmem_error::none},
      {"query failed", -2, 0x1000, 3 * 4096, Qmem_error::query_failed},
      {"arm_smc missing", -1, 0, 0, Qmem_error::query_failed},
      {"address 0", 0, 0, 3 * 4096, Qmem_error::no_address},
      {"size beyond 32 bits", 0, 0x1000, 0x100000000ull, Qmem_error::size_too_large},
      {"size 0", 0, 0x1000, 0, Qmem_error::region_too_small},
      {"regions without room for one entry", 0, 0x1000, 3 * 127, Qmem_error::region_too_small},
      {"misaligned address", 0, 0x1004, 3 * 4096, Qmem_error::misaligned},
      {"region size not a multiple of 8", 0, 0x1000, 3 * 132, Qmem_error::misaligned},
  };
  for (const Case &c : cases)
    EXPECT_EQ(check_queue_memory(c.smc, c.phys, c.size), c.want) << c.what;
}

TEST(GatewayQueueMemory, SplitsIntoThreeEqualRegionsAndLeavesTheTailUnused) {
  // 3 * 4096 + 2 bytes: the last two belong to no ring.
  std::vector<uint64_t> mem((3 * 4096 + 8) / 8);
  uint64_t base = reinterpret_cast<uint64_t>(mem.data());
  auto r = split_queue_memory(base, 3 * 4096 + 2);
  ASSERT_TRUE(r.has_value());
  // 12290 / 3 is rounded down to 4096.
  EXPECT_EQ(r->region_size, 4096u);
  EXPECT_EQ(r->command.size(), 4096u);
  EXPECT_EQ(r->out.size(), 4096u);
  EXPECT_EQ(r->sync.size(), 4096u);
  // Writing through the spans and reading the raw words proves where the regions start: out at
  // word 512, sync at word 1024.
  r->out.store_relaxed(0, 0x11);
  r->sync.store_relaxed(0, 0x22);
  EXPECT_EQ(mem[4096 / 8], 0x11u);
  EXPECT_EQ(mem[2 * 4096 / 8], 0x22u);
}

TEST(GatewayQueueMemory, VersionRecordHoldsLengthAndTextWithoutNul) {
  std::vector<uint64_t> mem(4096 / 8, ~0ull);
  auto span = *Shared_span::make(reinterpret_cast<uint64_t>(mem.data()), 4096);
  auto *bytes = reinterpret_cast<const unsigned char *>(mem.data());

  struct Case {
    std::string text;
    uint32_t want_len;
  } cases[] = {{"main  v1  0123456789ab  2024-01-01T00:00:00Z  host", 50},
               {std::string(124, 'x'), 124},
               {std::string(200, 'y'), 124}};
  for (const Case &c : cases) {
    std::fill(mem.begin(), mem.end(), ~0ull);
    EXPECT_EQ(write_version_record(span, c.text), c.want_len);
    int32_t len = 0;
    std::memcpy(&len, bytes, 4);
    EXPECT_EQ(len, int32_t(c.want_len));
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(bytes + 4), c.want_len),
              c.text.substr(0, c.want_len));
    // Nothing beyond the header and the first entry is touched.
    EXPECT_EQ(mem[128 / 8], ~0ull);
  }
}

TEST(GatewayQueueMemory, BuildVersionTextHasItsFiveFieldsAndFits) {
  std::string v = qvgate_version_text();
  ASSERT_LE(v.size(), 124u);
  size_t fields = 1;
  for (size_t at = v.find("  "); at != std::string::npos; at = v.find("  ", at + 2))
    ++fields;
  EXPECT_EQ(fields, 5u) << v;
  for (char ch : v)
    EXPECT_TRUE(ch >= 0x20 && ch < 0x7f) << v;
}

}  // namespace
