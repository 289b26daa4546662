/*
 * Exercises the pool over a small region whose addresses and contents the tests know.
 * Shm_pool::alloc hands out Pool_block objects that own their bytes and give them back on reset or
 * destruction; blocks_in_use() and free_bytes() show whether everything returned. The cases cover
 * alignment, merging, refusals, address checks and use by several threads at once.
 */
#include "ree_driver/shm_pool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

namespace ree_driver {
namespace {

constexpr uint64_t kPhys = 0x70000000;

class NwShmPoolTest : public ::testing::Test {
 protected:
  // Filled with nonzero bytes, so a block reads as zero only if alloc cleared it.
  explicit NwShmPoolTest(size_t bytes = 4096) : mem_(bytes / 8, 0xaaaaaaaaaaaaaaaaull) {}
  Region region() { return {reinterpret_cast<std::byte *>(mem_.data()), mem_.size() * 8, kPhys}; }
  std::vector<uint64_t> mem_;
};

TEST_F(NwShmPoolTest, BlocksAreAlignedZeroedDisjointAndInside) {
  Shm_pool pool(region());
  ASSERT_TRUE(pool.ok());
  std::vector<Pool_block> blocks;
  // Size 0 appears twice because even empty blocks must get addresses of their own; the checks
  // below treat each as at least 8 bytes long.
  for (size_t size : {0, 1, 7, 8, 9, 100, 0}) {
    auto b = pool.alloc(size);
    ASSERT_TRUE(b.ok()) << size;
    EXPECT_EQ(b->phys() % 8, 0u);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(b->data()) % 8, 0u);
    // The physical and virtual addresses must lie equally far into the region, or the two sides
    // would look at different bytes.
    EXPECT_EQ(b->phys() - kPhys, static_cast<uint64_t>(b->data() - region().base));
    EXPECT_TRUE(pool.contains(b->phys(), std::max<size_t>(size, 1)));
    for (size_t i = 0; i < std::max<size_t>(size, 8); ++i)
      ASSERT_EQ(b->data()[i], std::byte{0}) << size;
    blocks.push_back(std::move(b.value()));
  }
  for (size_t i = 0; i < blocks.size(); ++i)
    for (size_t j = i + 1; j < blocks.size(); ++j) {
      const uint64_t a0 = blocks[i].phys(), a1 = a0 + std::max<size_t>(blocks[i].size(), 8);
      const uint64_t b0 = blocks[j].phys(), b1 = b0 + std::max<size_t>(blocks[j].size(), 8);
      // Half-open ranges: blocks may touch, so a1 == b0 is no overlap.
      EXPECT_TRUE(a1 <= b0 || b1 <= a0) << i << " overlaps " << j;
    }
  EXPECT_EQ(pool.blocks_in_use(), blocks.size());
  blocks.clear();
  EXPECT_EQ(pool.blocks_in_use(), 0u);
  EXPECT_EQ(pool.free_bytes(), 4096u);
}

TEST_F(NwShmPoolTest, FreedNeighboursCoalesce) {
  Shm_pool pool(region());
  std::vector<Pool_block> blocks;
  // 64 blocks of 64 bytes fill the 4096 bytes exactly, which leaves no room even for 8 more.
  for (int i = 0; i < 64; ++i)
    blocks.push_back(std::move(pool.alloc(64).value()));
  EXPECT_EQ(pool.alloc(8).status(), Status::out_of_memory);
  // Freeing every other block gives 32 holes of 64 bytes, 2048 in all, but none of them can hold
  // 128.
  for (size_t i = 0; i < blocks.size(); i += 2)
    blocks[i].reset();
  EXPECT_EQ(pool.free_bytes(), 2048u);
  EXPECT_EQ(pool.alloc(128).status(), Status::out_of_memory);  // fragmented
  for (size_t i = 1; i < blocks.size(); i += 2)
    blocks[i].reset();
  // Succeeds only if each block freed in the second pass was merged with the holes on both sides.
  auto whole = pool.alloc(4096);
  ASSERT_TRUE(whole.ok());
  EXPECT_EQ(whole->phys(), kPhys);
}

TEST_F(NwShmPoolTest, RefusesOversizedRequestsAndBadPools) {
  Shm_pool pool(region());
  EXPECT_EQ(pool.alloc(4097).status(), Status::out_of_memory);
  // Rounding this size up to a multiple of 8 would wrap to 0, so it must not come back as a tiny
  // block.
  EXPECT_EQ(pool.alloc(~size_t{0}).status(), Status::out_of_memory);

  Region r = region();
  r.base += 4;
  Shm_pool misaligned(r);
  EXPECT_FALSE(misaligned.ok());
  EXPECT_EQ(misaligned.alloc(8).status(), Status::bad_layout);
  r = region();
  // The physical address needs 8-byte alignment of its own, even when the pointer is aligned.
  r.phys += 4;
  EXPECT_FALSE(Shm_pool(r).ok());
}

TEST_F(NwShmPoolTest, ContainsIsOverflowSafe) {
  Shm_pool pool(region());
  EXPECT_TRUE(pool.contains(kPhys, 4096));
  // An empty range right at the end still counts as inside.
  EXPECT_TRUE(pool.contains(kPhys + 4096, 0));
  EXPECT_FALSE(pool.contains(kPhys + 4096, 1));
  EXPECT_FALSE(pool.contains(kPhys - 1, 2));
  // kPhys + 8 plus this length wraps to kPhys + 7, which a plain comparison of end addresses would
  // accept.
  EXPECT_FALSE(pool.contains(kPhys + 8, ~uint64_t{0}));
  EXPECT_FALSE(pool.contains(~uint64_t{0}, 2));
}

TEST_F(NwShmPoolTest, ConcurrentUsersNeverShareBytes) {
  Shm_pool pool(region());
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      std::mt19937 rng(t);
      for (int i = 0; i < 2000; ++i) {
        const size_t size = 1 + rng() % 200;
        auto b = pool.alloc(size);
        if (!b) continue;  // momentarily full
        // Each thread writes its own nonzero value, then yields to give the others a chance to
        // write into the same bytes if blocks overlapped.
        std::memset(b->data(), t + 1, size);
        std::this_thread::yield();
        for (size_t k = 0; k < size; ++k)
          if (b->data()[k] != std::byte(t + 1)) ++failures;
      }
    });
  // All threads must be joined before the totals are read; by then each block has been released at
  // the end of its iteration.
  for (auto &th : threads)
    th.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(pool.blocks_in_use(), 0u);
  EXPECT_EQ(pool.free_bytes(), 4096u);
}

}  // namespace
}  // namespace ree_driver
