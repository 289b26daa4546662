// The secure store over an RPMB region in memory: partitions and the block
// cache, the control block and frames, the TA information records and the
// counter rule, and what a failing device does to them.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "store/sec_store_control.h"
#include "store/sec_store_frame.h"
#include "store/sec_store_partition.h"
#include "store/sec_store_tainfo.h"
#include "test_support.h"

namespace {

using namespace secmgr;
using secmgr_test::clear_log;
using secmgr_test::log_text;
using secmgr_test::logged;

constexpr std::uint32_t kBlock = 256;

// The security manager's RPMB region: blocks that keep their contents
// between stores (a restart), with failures a test can ask for.
class Fake_rpmb final : public Rpmb_access {
 public:
  // The default of 1024 blocks leaves room beyond the 800 the store needs. `count` is only what
  // the device reports; changing it later does not resize `data`.
  explicit Fake_rpmb(std::uint32_t blocks = 1024) : data(std::size_t(blocks) * kBlock, 0), count(blocks) {}
  std::vector<std::uint8_t> data;
  std::int32_t size = kBlock, count;
  std::int32_t size_result = 0;  // negative: the size query fails
  std::uint32_t status = 0;
  std::set<std::uint32_t> unreadable;        // blocks whose reads fail
  std::set<std::uint32_t> unwritable;        // blocks whose writes fail
  std::map<std::uint32_t, unsigned> writes;  // per block
  unsigned reads = 0, write_calls = 0;
  std::vector<std::uint32_t> write_runs;  // blocks per write call

  std::int32_t block_size() override { return size_result < 0 ? size_result : size; }
  std::int32_t block_count() override { return count; }
  std::uint32_t read_blocks(std::uint32_t block, void *buf, std::uint32_t bytes) override {
    ++reads;
    if (!buf || bytes == 0) return kRpmbBadArgs;
    // The byte count is rounded up to whole blocks, so 257 bytes touch two. One bad block fails
    // the whole call and `buf` stays as it was.
    for (std::uint32_t b = block; b < block + (bytes + kBlock - 1) / kBlock; ++b)
      if (unreadable.count(b)) return 0xFFFF0000;
    // The sum is taken in 64 bits so that a large block number cannot wrap around and pass the
    // check.
    if (std::uint64_t(block) * kBlock + bytes > data.size()) return 0xFFFF300F;
    std::memcpy(buf, data.data() + std::size_t(block) * kBlock, bytes);
    return 0;
  }
  std::uint32_t write_blocks(std::uint32_t block, const void *buf, std::uint32_t bytes) override {
    ++write_calls;
    if (!buf || bytes == 0) return kRpmbBadArgs;
    const std::uint32_t n = (bytes + kBlock - 1) / kBlock;
    // All blocks are checked before anything is copied, so a failed write leaves the region
    // unchanged. `writes` and `write_runs` record only successful writes, while `write_calls`
    // counts the failed ones too.
    for (std::uint32_t b = block; b < block + n; ++b)
      if (unwritable.count(b)) return 0xFFFF000E;
    if (std::uint64_t(block) * kBlock + bytes > data.size()) return 0xFFFF300F;
    std::memcpy(data.data() + std::size_t(block) * kBlock, buf, bytes);
    for (std::uint32_t b = block; b < block + n; ++b)
      ++writes[b];
    write_runs.push_back(n);
    return 0;
  }
  std::uint32_t key_status() override { return status; }

  // Direct access to the contents, past the counters and the injected failures. Tests use it to
  // prepare or inspect the region.
  std::uint8_t *block_at(std::uint32_t b) { return data.data() + std::size_t(b) * kBlock; }
  unsigned total_writes() const {
    unsigned n = 0;
    for (auto &[b, c] : writes)
      n += c;
    return n;
  }
};

TEE_UUID uuid_n(unsigned n) {
  // `n` appears both in the first field and in the last byte, so two UUIDs differ at both ends.
  return TEE_UUID{0x70000000u + n, 0x1111, 0x2222, {1, 2, 3, 4, 5, 6, 7, std::uint8_t(n)}};
}

Ta_info_record record_of(const TEE_UUID &u, std::uint32_t counter, const char *name = "") {
  Ta_info_record r{};
  r.uuid = u;
  r.counter = counter;
  // The record starts zeroed and the copy stops one short of the field, so the name always ends
  // with a NUL.
  std::strncpy(r.name, name, sizeof r.name - 1);
  for (std::size_t i = 0; i < sizeof r.reserved16; ++i)
    r.reserved16[i] = std::uint8_t(0xA0 + i);
  // The reserved bytes hold A0, A1 and so on, so that a record which loses or shifts them on its
  // way through the store is noticed.
  return r;
}

class Store : public ::testing::Test {
 protected:
  void SetUp() override { clear_log(); }
  // A store (a new one models a restart) over the region.
  std::unique_ptr<Sec_storage> open(bool expect_ready = true) {
    // The new object starts with an empty cache while the fixture's `rpmb` keeps its blocks. What
    // it knows can therefore only come from the device.
    auto s = std::make_unique<Sec_storage>(rpmb);
    const int r = s->open_store();
    if (expect_ready) {
      // An EXPECT, since gtest's ASSERT macros return without a value and cannot be used in a
      // function that returns one.
      EXPECT_EQ(r, 0) << log_text();
    }
    return s;
  }
  Fake_rpmb rpmb;
};

// ---- partitions and the block cache -----------------------------------------------

TEST_F(Store, TheRegionMustHoldTheStoresEightHundredBlocks) {
  // The store's last block is 799: the largest partition starts at 188 and has 612 blocks. A
  // device of 799 blocks is one short and gets no partition table at all.
  for (std::int32_t blocks : {799, 800}) {
    SCOPED_TRACE(blocks);
    clear_log();
    rpmb.count = blocks;
    Sec_storage s(rpmb);
    EXPECT_EQ(s.open_store(), blocks == 800 ? 0 : -1);
    EXPECT_EQ(s.is_ready(), blocks == 800);
    if (blocks == 799) {
      EXPECT_TRUE(logged("l1_secmgr_bind blocks (0x31f) < requires (0x320)")) << log_text();
      EXPECT_EQ(s.partitions().size(), 0u);
    }
  }
}

TEST_F(Store, AWrongBlockSizeFailsTheOpenAndTheNextOpenTriesAgain) {
  rpmb.size = 512;
  Sec_storage s(rpmb);
  EXPECT_EQ(s.open_sst(), 5);
  EXPECT_EQ(s.open_store(), -1);
  EXPECT_FALSE(s.ready());
  EXPECT_TRUE(logged("Secure store is not ready!"));
  EXPECT_TRUE(logged("block size mismatched: 0x200 != 0x100"));
  // The failed open must leave nothing behind that blocks a retry, so the same object is opened
  // again instead of a new one.
  rpmb.size = kBlock;
  EXPECT_EQ(s.open_store(), 0);
  EXPECT_TRUE(s.ready());
}

TEST_F(Store, AnUnreadableBlockSizeIsAnOpenFailure) {
  // A negative size is an error code from the device. It is reported as a failure to open, not as
  // a size mismatch.
  rpmb.size_result = -65528;
  Sec_storage s(rpmb);
  EXPECT_EQ(s.open_store(), -1);
  EXPECT_TRUE(logged("fail to open RPMB device"));
}

TEST_F(Store, AReadyStoreOpensWithoutTouchingTheDevice) {
  auto s = open();
  const unsigned reads = rpmb.reads, writes = rpmb.write_calls;
  EXPECT_EQ(s->open_store(), 0);
  EXPECT_EQ(rpmb.reads, reads);
  EXPECT_EQ(rpmb.write_calls, writes);
}

TEST_F(Store, PartitionsAreFoundByTheirWholeName) {
  auto s = open();
  // 25 blocks hold 100 entries of 64 bytes. The range 292 to 316 lies inside the larger partition,
  // which covers 188 to 799, so the partitions overlap.
  EXPECT_EQ(s->partitions().start_of(part_name("_l1_secmgr_ctrl_tainfo")), 292u);
  EXPECT_EQ(s->partitions().count_of(part_name("_l1_secmgr_ctrl_tainfo")), 25u);
  EXPECT_EQ(s->partitions().start_of(part_name("l1_virtual_secmgr_ctrl")), 188u);
  EXPECT_EQ(s->partitions().count_of(part_name("l1_virtual_secmgr_ctrl")), 612u);
  // This name is a prefix of the one at 292. A comparison that stopped at the shorter length would
  // find it.
  EXPECT_EQ(s->partitions().start_of(part_name("_l1_secmgr_ctrl")), kNoPartition);
  EXPECT_EQ(s->partitions().count_of(part_name("nothing")), kNoPartition);
}

TEST_F(Store, ACachedBlockIsNotReadAgain) {
  Sec_storage s(rpmb);
  // The block cache works on a store that was never opened, so the tests of single blocks skip
  // `open` and the control block it writes.
  Store_block_buffer *a = s.get_block_buffer(500, true);
  const unsigned reads = rpmb.reads;
  EXPECT_EQ(s.get_block_buffer(500, true), a);
  EXPECT_EQ(rpmb.reads, reads);
}

TEST_F(Store, ZerosAreWrittenInRunsOfThirtyTwoBlocks) {
  Sec_storage s(rpmb);
  struct Case {
    std::uint32_t count;
    std::vector<std::uint32_t> runs;
  };
  // 70 blocks go out as 32, 32 and 6. A count of 0 succeeds without calling the device.
  for (const Case &c : {Case{70, {32, 32, 6}}, Case{32, {32}}, Case{0, {}}}) {
    SCOPED_TRACE(c.count);
    rpmb.write_runs.clear();
    EXPECT_EQ(s.reset_blocks(100, c.count), 0);
    EXPECT_EQ(rpmb.write_runs, c.runs);
  }
}

TEST_F(Store, AFailedWriteBackLeavesItAndLaterBlocksDirtyForTheNextCommit) {
  Sec_storage s(rpmb);
  std::vector<Store_block_buffer *> b;
  for (std::uint32_t n : {600u, 601u, 602u}) {
    b.push_back(s.get_block_buffer(n, true));
    b.back()->data.data()[0] = std::uint8_t(n);
    b.back()->mark_dirty();
  }
  // The commit goes through the blocks in order: 600 is written and becomes clean, 601 fails and
  // ends the pass, and 602 is not tried. Both keep their dirty mark, so the next commit can finish
  // the work.
  rpmb.unwritable = {601};
  EXPECT_EQ(s.commit(), -1);
  EXPECT_TRUE(logged("write data failed, block 601, size 256"));
  EXPECT_FALSE(b[0]->dirty);
  EXPECT_TRUE(b[1]->dirty);
  EXPECT_TRUE(b[2]->dirty);
  rpmb.unwritable.clear();
  EXPECT_EQ(s.commit(), 0);
  // Block numbers above 255 are cut to their low byte, as when the buffers were filled: 601 gives
  // 89.
  EXPECT_EQ(rpmb.block_at(601)[0], std::uint8_t(601));
  EXPECT_EQ(rpmb.block_at(602)[0], std::uint8_t(602));
}

TEST_F(Store, ABlockThatCouldNotBeReadIsNeverWrittenBackAndIsReadAgain) {
  Sec_storage s(rpmb);
  rpmb.block_at(700)[9] = 0x77;
  rpmb.unreadable = {700};
  Store_block_buffer *b = s.get_block_buffer(700, true);
  ASSERT_NE(b, nullptr);
  EXPECT_TRUE(b->invalid);
  // Marking is ignored while the buffer is invalid. Otherwise the commit would replace the 0x77 on
  // the device with contents that were never read from it.
  b->mark_dirty();
  EXPECT_FALSE(b->dirty);
  EXPECT_EQ(s.commit(), 0);
  EXPECT_EQ(rpmb.writes.count(700), 0u);
  rpmb.unreadable.clear();
  // The cache keeps the same buffer object and reads the block into it again, so pointers to it
  // stay good.
  EXPECT_EQ(s.get_block_buffer(700, true), b);
  EXPECT_FALSE(b->invalid);
  EXPECT_EQ(b->data.data()[9], 0x77);
}

// ---- the control block and frames -------------------------------------------------

TEST_F(Store, AnErasedRegionOpensWithAControlBlockWrittenOnce) {
  auto s = open();
  // Block 188 is the start of the control partition. Opening a blank region writes this one block
  // and no other.
  EXPECT_EQ(rpmb.writes[188], 1u);
  EXPECT_EQ(rpmb.total_writes(), 1u);
  EXPECT_EQ(get_u32(rpmb.block_at(188)), kControlMagic);
  // Behind the magic there is nothing but zeros, which means empty bitmaps and counts of 0 for
  // every frame type.
  for (std::size_t i = 4; i < kBlock; ++i)
    ASSERT_EQ(rpmb.block_at(188)[i], 0) << i;
  EXPECT_TRUE(logged("invalid control block magic 0x0 != 0x52c9486d"));
  for (std::uint32_t t = 0; t < kFrameTypes; ++t)
    EXPECT_EQ(s->frames()->used_count(t), 0u);
}

TEST_F(Store, TheBitmapSaysWhichEntriesLoad) {
  put_u32(rpmb.block_at(188), kControlMagic);
  // For TA information the control block holds the used count at offset 32 and the bitmap from
  // offset 36.
  put_u32(rpmb.block_at(188) + 32, 2);
  rpmb.block_at(188)[36] = 0b101;  // TA information entries 0 and 2
  const TEE_UUID a = uuid_n(1), c = uuid_n(3);
  std::memcpy(rpmb.block_at(292) + 0, &a, 16);
  // Entry 2 starts at 2 * 64 = 128, with the UUID as its first field. Entry 1 between them has no
  // bit set and is not loaded.
  std::memcpy(rpmb.block_at(292) + 128, &c, 16);
  auto s = open();
  EXPECT_EQ(s->frames()->frame_count(kFrameTaInfo), 2u);
  EXPECT_NE(s->frames()->find_ta_info_entry(a, false), nullptr);
  EXPECT_NE(s->frames()->find_ta_info_entry(c, false), nullptr);
  EXPECT_EQ(rpmb.total_writes(), 0u) << "a valid control block is not written at open";
}

TEST_F(Store, AUsedCountThatDisagreesWithItsBitmapIsTakenFromTheBitmap) {
  put_u32(rpmb.block_at(188), kControlMagic);
  put_u32(rpmb.block_at(188) + 32, 0);  // count 0 ...
  rpmb.block_at(188)[36] = 0b1;         // ... with entry 0 in use
  auto s = open();
  EXPECT_EQ(s->frames()->used_count(kFrameTaInfo), 1u);
  // Entry 0 is marked as used but its block is all zeros, so the zero UUID finds it.
  Store_frame *f = s->frames()->find_ta_info_entry(TEE_UUID{}, false);
  ASSERT_NE(f, nullptr);
  EXPECT_TRUE(s->frames()->remove_ta_info_entry(f));
  s->frames()->release_staged_frames();
  // The first release frees the entry. The second has nothing left to release and must not lower
  // the count again.
  s->frames()->release_staged_frames();
  EXPECT_EQ(s->frames()->used_count(kFrameTaInfo), 0u) << "never below zero";
}

TEST_F(Store, EntriesAreTakenLowestFreeFirstAndComeBack) {
  auto s = open();
  Store_frame_manager &m = *s->frames();
  Store_frame *f0 = m.alloc_frame(kFrameTaInfo);
  // The first frame is still only staged, but its bit is already taken, so this call gets entry 1.
  Store_frame *f1 = m.alloc_frame(kFrameTaInfo);
  ASSERT_TRUE(f0 && f1);
  m.attach_staged_frames(true);
  EXPECT_EQ(f0->index, 0u);
  EXPECT_EQ(f1->index, 1u);
  Store_frame *f2 = m.alloc_frame(kFrameTaInfo);
  ASSERT_NE(f2, nullptr);
  EXPECT_EQ(f2->index, 2u);
  m.attach_staged_frames(true);
  // Removal only stages the frame. The release below frees its bit, and then the lowest free entry
  // is 0 again, ahead of 3.
  EXPECT_TRUE(m.remove_ta_info_entry(f0));
  m.release_staged_frames();
  Store_frame *again = m.alloc_frame(kFrameTaInfo);
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(again->index, 0u);
  m.release_staged_frames();
}

TEST_F(Store, EachFrameTypeHasItsLimit) {
  auto s = open();
  Store_frame_manager &m = *s->frames();
  // The frames stay staged for the whole loop and still count against the limit of 100.
  for (unsigned i = 0; i < 100; ++i)
    ASSERT_NE(m.alloc_frame(kFrameTaInfo), nullptr) << i;
  EXPECT_EQ(m.alloc_frame(kFrameTaInfo), nullptr);
  EXPECT_TRUE(logged("no more type 1 frame is avaliable"));
  for (unsigned i = 0; i < 192; ++i) {
    // The names must differ, since a known name returns its existing entry and would never fill
    // the table.
    const std::string name = "name" + std::to_string(i);
    ASSERT_NE(m.find_name_entry_idx(name.c_str(), std::uint32_t(name.size()), 1, true), kNoIndex16) << i;
  }
  EXPECT_EQ(m.find_name_entry_idx("one too many", 12, 1, true), kNoIndex16);
  EXPECT_TRUE(logged("no more name entry"));
  // The table is already full here, so the log line is what shows that the 125 characters are
  // refused for their length.
  const std::string long_name(125, 'n');
  EXPECT_EQ(m.find_name_entry_idx(long_name.c_str(), 125, 1, true), kNoIndex16);
  EXPECT_TRUE(logged("find name entry param error"));
  m.release_staged_frames();
}

TEST_F(Store, ANameIsFoundWhateverItsKindAndStaysWhileARecordNamesIt) {
  auto s = open();
  Store_frame_manager &m = *s->frames();
  const std::uint16_t i = m.find_name_entry_idx("KEYMASTER", 9, 1, true);
  m.attach_staged_frames(true);
  // The kind differs (7 instead of 1) and creation is allowed, yet the existing entry comes back
  // and the count stays at 1.
  EXPECT_EQ(m.find_name_entry_idx("KEYMASTER", 9, 7, true), i);
  EXPECT_EQ(m.frame_count(kFrameName), 1u);
  Ta_info_record r = record_of(uuid_n(1), 1, "KEYMASTER");
  ASSERT_EQ(update_ta_info(*s, &r.uuid, &r, true), 0u);
  // The record above refers to this entry by its index. Freeing it would leave the record without
  // its name, or with the next one stored there.
  EXPECT_FALSE(m.remove_name_entry(i));
  EXPECT_NE(m.find_name_entry(i), nullptr);
}

TEST_F(Store, ARunOfBlocksIsReadBeforeAPartialWriteAndBoundedByItsSize) {
  Sec_storage s(rpmb);
  std::memset(rpmb.block_at(400), 0x5a, 4 * kBlock);
  Secure_store_blocks_ref ref(s, 400, 4);
  const std::uint8_t bytes[25] = {1};
  const unsigned reads = rpmb.reads;
  // The range 1000 to 1023 covers only part of the last block, so the old contents are fetched
  // first; without that the 0x5a at 999 would be lost. It ends exactly at 4 * 256, and one byte
  // more is refused below.
  EXPECT_EQ(ref.write_data(bytes, 1000, 24), 0);
  EXPECT_EQ(rpmb.reads, reads + 1) << "re-read first";
  std::uint8_t back[1024];
  EXPECT_EQ(ref.read_data(back, 1024), 0);
  EXPECT_EQ(back[999], 0x5a);
  EXPECT_EQ(back[1000], 1);
  EXPECT_EQ(ref.write_data(bytes, 1000, 25), -1);
  EXPECT_TRUE(logged("buffer size 1025 exceed block limit 1024"));
}

// ---- a device that fails ------------------------------------------------------------

TEST_F(Store, AnUnreadableControlBlockKeepsTheStoreClosedUntilTheDeviceAnswers) {
  rpmb.unreadable = {188};
  Sec_storage s(rpmb);
  EXPECT_EQ(s.open_store(), -1);
  EXPECT_TRUE(logged("control frame is un-reachable!"));
  // An unreadable control block must not be taken for an erased one. Writing a fresh one here
  // would clear the bitmaps and with them every record.
  EXPECT_EQ(rpmb.total_writes(), 0u);
  // The key gets programmed, say: the block reads now, and the store opens.
  rpmb.unreadable.clear();
  EXPECT_EQ(s.open_store(), 0) << log_text();
  EXPECT_TRUE(s.ready());
}

TEST_F(Store, AFrameBlockThatFailsWhileLoadingLosesAndChangesNothing) {
  // Three records in two blocks of TA information (entries 0..3 in 292,
  // entry 4 in 293), with names.
  {
    auto s = open();
    for (unsigned n = 0; n < 5; ++n) {
      Ta_info_record r = record_of(uuid_n(n), 10 + n, n % 2 ? "odd" : "even");
      ASSERT_EQ(update_ta_info(*s, &r.uuid, &r, true), 0u);
    }
  }
  // A copy of the whole region, so that any change made by the failed open shows up, wherever it
  // is.
  const std::vector<std::uint8_t> before = rpmb.data;
  rpmb.writes.clear();
  rpmb.unreadable = {293};
  {
    Sec_storage s(rpmb);
    EXPECT_EQ(s.open_store(), -1);
    EXPECT_TRUE(logged("fail to load frames"));
    EXPECT_EQ(rpmb.total_writes(), 0u);
    EXPECT_EQ(rpmb.data, before);
    // Once the device answers, the same store opens with every record.
    rpmb.unreadable.clear();
    // The retry uses the same object, so the frames loaded before the failure must neither remain
    // as duplicates nor hide the ones that follow.
    EXPECT_EQ(s.open_store(), 0) << log_text();
    for (unsigned n = 0; n < 5; ++n) {
      std::uint32_t c = 0;
      EXPECT_EQ(get_stored_counter(s, uuid_n(n), &c), 0);
      EXPECT_EQ(c, 10 + n);
    }
    // A record added after the recovery shows that the store can be written again, and the
    // reopening below that it did not displace an older one.
    Ta_info_record r = record_of(uuid_n(9), 1);
    ASSERT_EQ(update_ta_info(s, &r.uuid, &r, true), 0u);
  }
  auto s = open();
  for (unsigned n : {0u, 1u, 2u, 3u, 4u, 9u}) {
    std::uint32_t c = 0;
    EXPECT_EQ(get_stored_counter(*s, uuid_n(n), &c), 0);
    EXPECT_EQ(c, n == 9 ? 1u : 10 + n) << n;
  }
}

TEST_F(Store, NoEntryIsMadeInABlockThatCannotBeRead) {
  auto s = open();
  Store_frame_manager &m = *s->frames();
  for (unsigned i = 0; i < 4; ++i)  // entries 0..3: block 292
    ASSERT_NE(m.alloc_frame(kFrameTaInfo), nullptr);
  m.attach_staged_frames(true);
  // Committing first leaves no dirty block, so any write to 293 after this would come from the
  // failed allocation.
  ASSERT_EQ(s->commit(), 0);
  rpmb.writes.clear();
  rpmb.unreadable = {293};  // where entry 4 would go
  // Entry 4 is the first in the next block, at four entries per block. Its bit is taken before the
  // block turns out to be unreadable and has to be given back, or the entry would be lost for
  // good.
  EXPECT_EQ(m.alloc_frame(kFrameTaInfo), nullptr);
  EXPECT_TRUE(logged("block data is not valid"));
  EXPECT_EQ(m.used_count(kFrameTaInfo), 4u) << "the bit is free again";
  EXPECT_FALSE(m.bit_set(kFrameTaInfo, 4));
  EXPECT_EQ(s->commit(), 0);
  EXPECT_EQ(rpmb.writes.count(293), 0u);
  rpmb.unreadable.clear();
  Store_frame *f = m.alloc_frame(kFrameTaInfo);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->index, 4u);
  m.release_staged_frames();
}

// ---- TA information records and the counter ------------------------------------------

TEST_F(Store, RecordsAreCreatedFoundAndUpdatedByTheirUuid) {
  auto s = open();
  const TEE_UUID u = uuid_n(1);
  Ta_info_record out;
  // The fill shows whether a failed lookup writes to the caller's record.
  std::memset(&out, 0xEE, sizeof out);
  EXPECT_EQ(get_ta_info(*s, &u, &out), kTaInfoNoRecord);
  EXPECT_EQ(out.flag, 0xEE) << "untouched";
  Ta_info_record r = record_of(u, 5, "gatekeeper");
  // The last argument separates updating from creating: false needs an existing record, and true
  // refuses one, as the second creation shows.
  EXPECT_EQ(update_ta_info(*s, &u, &r, false), kTaInfoNoRecord);
  EXPECT_EQ(update_ta_info(*s, &u, &r, true), 0u);
  EXPECT_EQ(update_ta_info(*s, &u, &r, true), kTaInfoExists);
  ASSERT_EQ(get_ta_info(*s, &u, &out), 0u);
  EXPECT_EQ(out.counter, 5u);
  EXPECT_STREQ(out.name, "gatekeeper");
  EXPECT_EQ(std::memcmp(out.reserved16, r.reserved16, 16), 0);
  EXPECT_EQ(get_ta_info(*s, &u, nullptr), kTaInfoBadArgs);
}

TEST_F(Store, TheCounterOnlyGrows) {
  auto s = open();
  const TEE_UUID u = uuid_n(2);
  // A starting value other than 0 proves that the lookup really stores the 0 for a TA without a
  // record.
  std::uint32_t c = 99;
  EXPECT_EQ(get_stored_counter(*s, u, &c), 0);
  EXPECT_EQ(c, 0u) << "no record: 0";
  ASSERT_EQ(raise_stored_counter(*s, u, 5), 0);
  Ta_info_record out{};
  ASSERT_EQ(get_ta_info(*s, &u, &out), 0u);
  EXPECT_EQ(out.flag, 1) << "made by the raise";
  EXPECT_EQ(raise_stored_counter(*s, u, 7), 0);
  // An equal counter is accepted, so the same image can be started again; a lower one fails and
  // leaves 7 in place.
  EXPECT_EQ(raise_stored_counter(*s, u, 7), 0);
  EXPECT_EQ(raise_stored_counter(*s, u, 4), -1);
  EXPECT_EQ(get_stored_counter(*s, u, &c), 0);
  EXPECT_EQ(c, 7u);
}

TEST_F(Store, TheHundredAndFirstTaFindsNoEntry) {
  auto s = open();
  for (unsigned n = 0; n < 100; ++n)
    ASSERT_EQ(raise_stored_counter(*s, uuid_n(n), 1), 0) << n;
  // This TA has no record yet, so raising its counter has to create one, and all 100 entries are
  // taken.
  EXPECT_EQ(raise_stored_counter(*s, uuid_n(100), 1), std::int64_t(kTaInfoFull));
}

TEST_F(Store, ARecordWhoseNameCannotBeStoredIsNotMade) {
  auto s = open();
  Ta_info_record r = record_of(uuid_n(3), 1);
  std::memset(r.name, 'x', sizeof r.name);  // 125 characters, no NUL
  EXPECT_EQ(update_ta_info(*s, &r.uuid, &r, true), kTaInfoName);
  // The name fails after a record was asked for, and the half-made entry must be given back.
  // Otherwise each attempt would use up one of the 100.
  EXPECT_EQ(s->frames()->used_count(kFrameTaInfo), 0u);
  Ta_info_record out{};
  EXPECT_EQ(get_ta_info(*s, &r.uuid, &out), kTaInfoNoRecord);
}

TEST_F(Store, ARenamedRecordFreesItsOldNameUnlessAnotherRecordUsesIt) {
  auto s = open();
  Ta_info_record a = record_of(uuid_n(1), 1, "shared"), b = record_of(uuid_n(2), 1, "shared");
  ASSERT_EQ(update_ta_info(*s, &a.uuid, &a, true), 0u);
  ASSERT_EQ(update_ta_info(*s, &b.uuid, &b, true), 0u);
  EXPECT_EQ(s->frames()->frame_count(kFrameName), 1u) << "one name entry for both";
  std::strcpy(a.name, "own");
  ASSERT_EQ(update_ta_info(*s, &a.uuid, &a, false), 0u);
  // The line is expected: "shared" cannot be removed while the second record uses it, and the
  // rename itself still succeeds. The entries are now "shared" and "own".
  EXPECT_TRUE(logged("remove name entry failed."));
  EXPECT_EQ(s->frames()->frame_count(kFrameName), 2u);
  std::strcpy(b.name, "other");
  // This drops the last reference to "shared". One entry is added and one freed, so the count
  // stays at 2, for "own" and "other".
  ASSERT_EQ(update_ta_info(*s, &b.uuid, &b, false), 0u);
  EXPECT_EQ(s->frames()->frame_count(kFrameName), 2u) << "\"shared\" went";
}

TEST_F(Store, RecordsSurviveARestart) {
  {
    auto s = open();
    // Together with the named record this makes seven entries, which reach into a second block of
    // TA information.
    for (unsigned n = 0; n < 6; ++n)
      ASSERT_EQ(raise_stored_counter(*s, uuid_n(n), 100 + n), 0);
    Ta_info_record r = record_of(uuid_n(50), 3, "named");
    ASSERT_EQ(update_ta_info(*s, &r.uuid, &r, true), 0u);
  }
  auto s = open();
  for (unsigned n = 0; n < 6; ++n) {
    std::uint32_t c = 0;
    EXPECT_EQ(get_stored_counter(*s, uuid_n(n), &c), 0);
    EXPECT_EQ(c, 100 + n);
  }
  Ta_info_record out{};
  const TEE_UUID u = uuid_n(50);
  ASSERT_EQ(get_ta_info(*s, &u, &out), 0u);
  EXPECT_STREQ(out.name, "named");
}

TEST_F(Store, ADamagedNameEntryGivesNoName) {
  {
    auto s = open();
    Ta_info_record r = record_of(uuid_n(1), 1, "fine");
    ASSERT_EQ(update_ta_info(*s, &r.uuid, &r, true), 0u);
  }
  // Name entry 0 lies at block 196, offset 0: fill its text to the end.
  std::memset(rpmb.block_at(196) + entry::kNameText, 'z', 125);
  // The text now has no NUL within its 125 bytes. The store still opens and the record stays
  // usable, but its name reads as empty instead of running past the field.
  auto s = open();
  Ta_info_record out{};
  const TEE_UUID u = uuid_n(1);
  ASSERT_EQ(get_ta_info(*s, &u, &out), 0u);
  EXPECT_STREQ(out.name, "");
}

TEST_F(Store, BindDataIsWrittenReadBackAndRemovedWithItsRecord) {
  auto s = open();
  const TEE_UUID u = uuid_n(4);
  ASSERT_EQ(raise_stored_counter(*s, u, 1), 0);
  std::vector<std::uint8_t> data(300);
  for (std::size_t i = 0; i < data.size(); ++i)
    data[i] = std::uint8_t(i * 7);
  // Slot 2 does not exist; a record has slots 0 and 1. The next call fails on its range, since 800
  // + 300 exceeds the 1024 bytes of a slot.
  EXPECT_EQ(update_ta_bind_data(*s, &u, 2, data.data(), 0, 300, true), kTaInfoBadArgs);
  EXPECT_EQ(update_ta_bind_data(*s, &u, 0, data.data(), 800, 300, true), kTaInfoBadArgs);
  ASSERT_EQ(update_ta_bind_data(*s, &u, 0, data.data(), 0, 300, true), 0u);
  EXPECT_EQ(update_ta_bind_data(*s, &u, 0, data.data(), 0, 300, true), kTaInfoSlotUsed);
  std::vector<std::uint8_t> back(1024);
  std::uint32_t n = 0;
  EXPECT_EQ(get_ta_bind_data(*s, &u, 1, 1024, back.data(), &n), kTaInfoSlotEmpty);
  ASSERT_EQ(get_ta_bind_data(*s, &u, 0, 1024, back.data(), &n), 0u);
  EXPECT_EQ(n, 300u);
  EXPECT_EQ(std::vector<std::uint8_t>(back.begin(), back.begin() + 300), data);
  const std::uint8_t more[4] = {9, 9, 9, 9};
  // Writing at offset 300 without the create flag extends the data: the stored length becomes 304
  // and the first 300 bytes stay.
  ASSERT_EQ(update_ta_bind_data(*s, &u, 0, more, 300, 4, false), 0u);
  ASSERT_EQ(get_ta_bind_data(*s, &u, 0, 1024, back.data(), &n), 0u);
  EXPECT_EQ(n, 304u);
  EXPECT_EQ(back[303], 9);

  EXPECT_EQ(delete_ta_info(*s, &u), 0u);
  EXPECT_EQ(delete_ta_info(*s, &u), kTaInfoNoRecord);
  EXPECT_EQ(s->frames()->used_count(kFrameBindInfo), 0u);
  EXPECT_EQ(s->frames()->used_count(kFrameBindData), 0u);
  // Blocks 400 to 403 are the 1024 bytes of the first bind data entry. Deleting the record frees
  // the entries and also overwrites the contents on the device.
  for (std::uint32_t b = 400; b < 404; ++b)
    for (std::uint32_t i = 0; i < kBlock; ++i)
      ASSERT_EQ(rpmb.block_at(b)[i], 0) << "bind data zeroed";
}

}  // namespace
