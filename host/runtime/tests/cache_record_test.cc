// The data-cache calls and their recorder.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include <host_runtime/cache_record.h>
#include <l4/sys/arch_cache.h>

namespace {

// Drives the data-cache calls and reads back what their recorder kept: kinds, addresses, order and
// totals. Line size and records are shared by the whole process, so each test starts from 64-byte
// lines and an empty record.
class Cache_record_test : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(host_cache_set_line_size(64));
    host_cache_record_clear();
  }
};

TEST_F(Cache_record_test, the_type_register_reports_the_line_in_words) {
  struct Case {
    unsigned bytes;
    uint64_t dminline;
  };
  // The field holds the base-2 logarithm of the line in 4-byte words: 64 bytes are 16 words, so 4.
  for (Case c : {Case{16, 2}, Case{64, 4}, Case{128, 5}, Case{2048, 9}}) {
    ASSERT_TRUE(host_cache_set_line_size(c.bytes)) << c.bytes;
    EXPECT_EQ((l4_arch_ctr_el0() >> 16) & 0xf, c.dminline) << c.bytes;
    EXPECT_EQ(4u << ((l4_arch_ctr_el0() >> 16) & 0xf), c.bytes);
  }
}

TEST_F(Cache_record_test, line_sizes_that_are_no_power_of_two_in_range_are_refused) {
  // 0 and 8 are too small, 4096 is too large, 48 and 100 are no powers of two; the size from SetUp
  // must survive.
  for (unsigned bad : {0u, 8u, 48u, 4096u, 100u})
    EXPECT_FALSE(host_cache_set_line_size(bad)) << bad;
  EXPECT_EQ(host_cache_line_size(), 64u);
}

TEST_F(Cache_record_test, calls_are_kept_in_order_with_their_addresses) {
  l4_arch_dsb_ish();
  l4_arch_dc_cvac(0x1000);
  l4_arch_dc_civac(0x1040);
  l4_arch_dsb_ish();
  host_cache_op ops[8];
  ASSERT_EQ(host_cache_records(ops, 8), 4u);
  EXPECT_EQ(ops[0].kind, HOST_CACHE_DSB_ISH);
  EXPECT_EQ(ops[1].kind, HOST_CACHE_DC_CVAC);
  EXPECT_EQ(ops[1].va, 0x1000u);
  EXPECT_EQ(ops[2].kind, HOST_CACHE_DC_CIVAC);
  EXPECT_EQ(ops[2].va, 0x1040u);
  EXPECT_EQ(ops[3].kind, HOST_CACHE_DSB_ISH);
  EXPECT_EQ(host_cache_count(HOST_CACHE_DSB_ISH), 2u);
  EXPECT_EQ(host_cache_count(HOST_CACHE_DC_CVAC), 1u);
  EXPECT_EQ(host_cache_count(99), 0u);
}

TEST_F(Cache_record_test, the_ring_keeps_the_latest_calls_and_counts_all) {
  const size_t n = HOST_CACHE_RECORD_MAX + 10;
  for (size_t i = 0; i < n; ++i)
    l4_arch_dc_cvac(i * 64);
  std::vector<host_cache_op> ops(HOST_CACHE_RECORD_MAX);
  ASSERT_EQ(host_cache_records(ops.data(), ops.size()), size_t(HOST_CACHE_RECORD_MAX));
  // The ten oldest calls, addresses 0 to 576, were overwritten, so the ring starts at 640.
  EXPECT_EQ(ops.front().va, 10u * 64);
  EXPECT_EQ(ops.back().va, (n - 1) * 64);
  EXPECT_EQ(host_cache_count(HOST_CACHE_DC_CVAC), n);
}

TEST_F(Cache_record_test, threads_record_every_call) {
  std::vector<std::thread> ts;
  for (int t = 0; t < 4; ++t)
    ts.emplace_back([] {
      for (int i = 0; i < 500; ++i)
        l4_arch_dc_civac(0x2000);
    });
  for (auto &t : ts)
    t.join();
  // Four threads with 500 calls each; a lost update would leave fewer.
  EXPECT_EQ(host_cache_count(HOST_CACHE_DC_CIVAC), 2000u);
}

}  // namespace
