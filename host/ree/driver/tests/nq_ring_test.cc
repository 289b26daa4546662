/*
 * Checks the ring's layout, producer and consumer against plain memory that the tests can read and
 * damage directly. Nq_ring::format lays out a 64-byte header followed by 64-byte entries;
 * Nq_producer or Raw_writer then fills a slot and publishes the next index in header word 2.
 * Nq_consumer::poll reads up to that index, and its counters tell what it met on the way. The ring
 * must be formatted before a writer or a consumer uses it.
 */
#include "ree_driver/nq_ring.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <vector>

namespace ree_driver {
namespace {

constexpr uint64_t kCapacity = 8;
// 64 + 64 * 8 = 576 bytes, so mem_ holds 72 words and no byte is left over after the last entry.
constexpr uint64_t kRegionSize = 64 + 64 * kCapacity;

// The secure side's writer as the format describes it: write the slot at
// its own index, advance modulo the header's capacity, store the index.
class Raw_writer {
 public:
  explicit Raw_writer(std::byte *region) : region_(region) {}
  void write_slot(uint64_t code, uint64_t token) {
    // Slot 2, for example, starts at byte 64 + 64 * 2 = 192. Only words 0 and 2 are written, so
    // the others keep what format or an earlier lap left there.
    uint64_t *e = reinterpret_cast<uint64_t *>(region_ + 64 + 64 * index_);
    std::atomic_ref<uint64_t>(e[0]).store(code, std::memory_order_relaxed);
    std::atomic_ref<uint64_t>(e[2]).store(token, std::memory_order_relaxed);
  }
  void publish() {
    // The modulus is read from header word 1, so the region has to be formatted with a nonzero
    // capacity before the first publish.
    index_ = (index_ + 1) % header(1);
    set_header(2, index_);
  }
  void append(uint64_t code, uint64_t token) {
    write_slot(code, token);
    publish();
  }
  uint64_t header(unsigned word) const {
    return std::atomic_ref<uint64_t>(reinterpret_cast<uint64_t *>(region_)[word]).load();
  }
  void set_header(unsigned word, uint64_t v) {
    // The release store orders the relaxed slot writes before the index, so a reader that acquires
    // the index also sees the slot's contents.
    std::atomic_ref<uint64_t>(reinterpret_cast<uint64_t *>(region_)[word])
        .store(v, std::memory_order_release);
  }

 private:
  std::byte *region_;
  uint64_t index_ = 0;
};

class NwNqRingTest : public ::testing::Test {
 protected:
  // The nonzero fill makes any word that format fails to write show up, and uint64_t storage gives
  // the base its 8-byte alignment.
  NwNqRingTest() : mem_(kRegionSize / 8, 0xdeadbeefdeadbeefull) {}
  Region region() { return {reinterpret_cast<std::byte *>(mem_.data()), kRegionSize, 0x1000}; }
  // Formats the region anew on each call, so it must come before the writer's first append;
  // Raw_writer's index then starts at 0 like the ring's.
  Nq_consumer consumer() {
    auto r = Nq_ring::format(region());
    EXPECT_TRUE(r.ok());
    return Nq_consumer(*r);
  }
  std::vector<uint64_t> tokens_of(const std::vector<nq::Entry> &v) {
    std::vector<uint64_t> t;
    for (const auto &e : v)
      t.push_back(e.token);
    return t;
  }
  std::vector<uint64_t> mem_;
};

TEST_F(NwNqRingTest, FormatWritesHeaderAndClearsEveryEntry) {
  auto r = Nq_ring::format(region());
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->capacity(), kCapacity);
  EXPECT_EQ(mem_[0], 0u);
  EXPECT_EQ(mem_[1], kCapacity);
  EXPECT_EQ(mem_[2], 0u);
  for (size_t i = 3; i < mem_.size(); ++i)
    EXPECT_EQ(mem_[i], 0u) << "word " << i;
}

TEST_F(NwNqRingTest, FormatRefusesRegionsBelowTheMinimumCapacity) {
  Region r = region();
  // One byte short of the minimum: the trailing 63 bytes must not be rounded up to a whole entry.
  r.size = 64 + 64 * (kMinRingCapacity - 1) + 63;
  EXPECT_EQ(Nq_ring::format(r).status(), Status::bad_layout);
  r = region();
  r.base += 4;
  // The shifted region still ends inside mem_ (4 + 568 = 572 of 576 bytes), so the misaligned base
  // is what this case is about.
  r.size -= 8;
  EXPECT_EQ(Nq_ring::format(r).status(), Status::bad_layout);
}

TEST_F(NwNqRingTest, ProducerWritesSlotsAndPublishesAcrossTheWrap) {
  auto r = Nq_ring::format(region());
  ASSERT_TRUE(r.ok());
  Nq_producer p(*r);
  // 27 pushes go round the ring three times and three slots further. After n = 7 the published
  // index returns to 0, while pushed() goes on counting.
  for (uint64_t n = 0; n < 3 * kCapacity + 3; ++n) {
    const uint64_t slot = n % kCapacity;
    p.push(nq::Entry{70, n, 1000 + n, 1, 2, 3, 0, 0});
    EXPECT_EQ(mem_[2], (slot + 1) % kCapacity) << "after entry " << n;
    const uint64_t *e = &mem_[(64 + 64 * slot) / 8];
    EXPECT_EQ(e[0], 70u);
    EXPECT_EQ(e[1], n);
    EXPECT_EQ(e[2], 1000 + n);
    EXPECT_EQ(e[5], 3u);
  }
  EXPECT_EQ(p.pushed(), 3 * kCapacity + 3);
}

TEST_F(NwNqRingTest, ConsumerDeliversEveryEntryInOrderAcrossManyWraps) {
  Nq_consumer c = consumer();
  Raw_writer w(region().base);
  std::vector<nq::Entry> got;
  uint64_t token = 1;
  // Bursts of every size the lap check can still vouch for.
  for (uint64_t round = 0; round < 40; ++round) {
    // Bursts run from 1 to 6 entries. The 40 rounds write 6 * 21 + 10 = 766 entries, and poll
    // appends to got, so the whole sequence can be compared at the end.
    const uint64_t burst = 1 + round % (kCapacity - 2);
    for (uint64_t i = 0; i < burst; ++i)
      w.append(67, token++);
    c.poll(got);
  }
  ASSERT_EQ(got.size(), token - 1);
  for (uint64_t i = 0; i < got.size(); ++i)
    EXPECT_EQ(got[i].token, i + 1);
  EXPECT_EQ(c.stats().overflows, 0u);
  EXPECT_EQ(c.stats().consumed, token - 1);
}

// One row per distance the writer gets ahead; the last three fields are what poll and its counters
// must then show.
struct Lap_case {
  const char *name;
  uint64_t written;  // entries the secure side writes between two looks
  uint64_t delivered;
  uint64_t overflows;
  // Polls that found capacity - 1 entries pending, where no slot is left to tell a full ring from
  // a lapped one.
  uint64_t full_windows;
};

TEST_F(NwNqRingTest, ConsumerReportsEveryLapOfTheSecureSide) {
  const Lap_case cases[] = {
      {"capacity - 2: fits, checked", kCapacity - 2, kCapacity - 2, 0, 0},
      {"capacity - 1: fits, no probe slot", kCapacity - 1, kCapacity - 1, 0, 1},
      {"exactly one lap: looks empty", kCapacity, 0, 1, 0},
      {"lap plus three", kCapacity + 3, 3, 1, 0},
      {"two laps plus one", 2 * kCapacity + 1, 1, 1, 0},
  };
  for (const auto &c : cases) {
    std::fill(mem_.begin(), mem_.end(), 0x5555555555555555ull);
    Nq_consumer con = consumer();
    Raw_writer w(region().base);
    std::vector<nq::Entry> got;
    // One ordinary exchange first, so the consumer is mid-ring.
    w.append(70, 1);
    // Two entries move the consumer to index 2. In the case of 11 writes the producer then ends at
    // (2 + 11) % 8 = 5, so 3 entries are delivered, with tokens 108 to 110.
    w.append(70, 2);
    con.poll(got);
    got.clear();
    for (uint64_t i = 0; i < c.written; ++i)
      w.append(67, 100 + i);
    EXPECT_EQ(con.poll(got), c.delivered) << c.name;
    EXPECT_EQ(con.stats().overflows, c.overflows) << c.name;
    EXPECT_EQ(con.stats().full_windows, c.full_windows) << c.name;
    // The entries delivered are the newest ones.
    for (uint64_t i = 0; i < got.size(); ++i)
      EXPECT_EQ(got[i].token, 100 + c.written - c.delivered + i) << c.name;
    // After the loss the ring is usable again and reports nothing new.
    got.clear();
    w.append(70, 7);
    EXPECT_EQ(con.poll(got), 1u) << c.name;
    EXPECT_EQ(con.stats().overflows, c.overflows) << c.name;
  }
}

TEST_F(NwNqRingTest, SlotBeingWrittenAtTheProducerIsNoOverflow) {
  Nq_consumer c = consumer();
  Raw_writer w(region().base);
  std::vector<nq::Entry> got;
  w.append(70, 1);
  // The slot at the producer index may change before the index does, so the consumer must not take
  // its new contents as proof of a lap.
  w.write_slot(70, 2);  // written, not yet published
  EXPECT_EQ(c.poll(got), 1u);
  EXPECT_EQ(c.stats().overflows, 0u);
  w.publish();
  EXPECT_EQ(c.poll(got), 1u);
  EXPECT_EQ(got.back().token, 2u);
  EXPECT_EQ(c.stats().overflows, 0u);
}

TEST_F(NwNqRingTest, HostileHeaderValuesAreIgnored) {
  Nq_consumer c = consumer();
  Raw_writer w(region().base);
  std::vector<nq::Entry> got;
  w.append(70, 1);
  ASSERT_EQ(c.poll(got), 1u);

  // Valid indices are 0 to 7, so 8 is the smallest value that must be turned down. The consumer
  // stays at index 1 and can go on once the header is sane again.
  w.set_header(2, kCapacity);  // producer beyond the ring
  EXPECT_EQ(c.poll(got), 0u);
  w.set_header(2, ~uint64_t{0});
  EXPECT_EQ(c.poll(got), 0u);
  EXPECT_EQ(c.stats().bad_producer, 2u);
  EXPECT_EQ(c.index(), 1u);

  w.set_header(2, 1);         // back to the truth
  w.set_header(1, 1u << 20);  // a capacity that does not fit the region
  EXPECT_EQ(c.poll(got), 0u);
  // Only a lower bound, so the test does not fix how often one change is counted.
  EXPECT_GE(c.stats().capacity_changed, 1u);
  EXPECT_EQ(c.ring().capacity(), kCapacity);  // the consumer keeps its own

  w.set_header(1, kCapacity);
  w.set_header(2, 3);  // published two slots of which the second was never written
  // Slot 1 is filled by hand at word 16, while slot 2 is still zero from format. The poll delivers
  // the first, counts the second as unwritten and steps past both to index 3.
  uint64_t *slot1 = &mem_[(64 + 64 * 1) / 8];
  slot1[0] = 70;
  slot1[2] = 9;
  EXPECT_EQ(c.poll(got), 1u);
  EXPECT_EQ(got.back().token, 9u);
  EXPECT_EQ(c.stats().unwritten_slots, 1u);
  EXPECT_EQ(c.index(), 3u);
}

}  // namespace
}  // namespace ree_driver
