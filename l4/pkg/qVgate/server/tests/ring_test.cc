// Ring views over plain memory: what the normal world writes into a header
// is checked at every look, indices wrap, and a drain is bounded.
#include <gtest/gtest.h>

#include <vector>

#include "ring_memory.h"

namespace {

using namespace qvgate;
using qvgate_test::entry;
using qvgate_test::Ring_memory;

constexpr uint64_t kRegion = 64 + 4 * 64;  // room for four entries

// Runs a single drain and returns the w0 of each entry taken, in order. `res` may be null when the
// caller needs no fault or count.
std::vector<uint64_t> drain_codes(Nq_reader &r, Nq_reader::Drain_result *res = nullptr) {
  std::vector<uint64_t> codes;
  auto d = r.drain([&](const Nq_entry &e) { codes.push_back(e.w0); });
  if (res) *res = d;
  return codes;
}

TEST(GatewayNqRing, RefusesRegionsWithoutRoomForOneEntry) {
  // 120 bytes are one word short of a header and an entry. The address is not backed by memory, so
  // make() must work from the numbers alone.
  EXPECT_FALSE(Nq_ring::make(*Shared_span::make(0x1000, 120)).has_value());
  auto r = Nq_ring::make(*Shared_span::make(0x1000, 128));
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->max_capacity(), 1u);
}

// Valid producer indices run from 0 to capacity - 1, so 4 is already out of range for capacity 4.
// The region holds four entries, which makes capacity 5 the smallest that is too large.
TEST(GatewayNqRing, HostileHeadersAreTreatedAsEmptyAndNothingIsRead) {
  struct Case {
    const char *what;
    uint64_t capacity, producer;
    Ring_fault fault;
  } cases[] = {
      {"capacity 0", 0, 0, Ring_fault::capacity_zero},
      {"capacity beyond the region", 5, 1, Ring_fault::capacity_too_large},
      {"huge capacity", ~0ull, 1, Ring_fault::capacity_too_large},
      {"producer at capacity", 4, 4, Ring_fault::producer_out_of_range},
      {"producer far beyond", 4, ~0ull, Ring_fault::producer_out_of_range},
  };
  for (const Case &c : cases) {
    Ring_memory m(kRegion);
    m.set_capacity(c.capacity);
    m.set_producer(c.producer);
    Nq_reader r(m.ring());
    Nq_reader::Drain_result res;
    EXPECT_TRUE(drain_codes(r, &res).empty()) << c.what;
    EXPECT_EQ(res.last.fault, c.fault) << c.what;
    // The consumer index stays put, so reading can resume at the same slot once the header is
    // valid.
    EXPECT_EQ(r.index(), 0u) << c.what;
  }
}

TEST(GatewayNqRing, ShrunkCapacityBelowTheConsumerIndexIsRefused) {
  Ring_memory m(kRegion);
  m.set_capacity(4);
  for (int i = 0; i < 3; ++i)
    m.push(entry(70 + i));
  Nq_reader r(m.ring());
  EXPECT_EQ(drain_codes(r).size(), 3u);
  m.set_capacity(2);
  m.set_producer(0);
  Nq_reader::Drain_result res;
  EXPECT_TRUE(drain_codes(r, &res).empty());
  EXPECT_EQ(res.last.fault, Ring_fault::index_out_of_range);
  EXPECT_EQ(r.index(), 3u);
}

TEST(GatewayNqRing, IndicesWrapAtTheCapacity) {
  Ring_memory m(kRegion);
  m.set_capacity(4);
  Nq_reader r(m.ring());
  std::vector<uint64_t> seen_index;
  // One entry is pushed and drained per round. The fifth goes to slot 0, and after six the index
  // is 6 % 4 = 2.
  for (uint64_t code = 1; code <= 6; ++code) {
    m.push(entry(code));
    seen_index.push_back(r.index());
    EXPECT_EQ(drain_codes(r), std::vector<uint64_t>{code});
  }
  EXPECT_EQ(seen_index, (std::vector<uint64_t>{0, 1, 2, 3, 0, 1}));
  EXPECT_EQ(r.index(), 2u);
}

TEST(GatewayNqRing, EntriesWrittenDuringADrainArePickedUpInTheSameDrain) {
  Ring_memory m(kRegion);
  m.set_capacity(4);
  m.push(entry(1));
  Nq_reader r(m.ring());
  std::vector<uint64_t> codes;
  r.drain([&](const Nq_entry &e) {
    codes.push_back(e.w0);
    // The producer index must be looked at again after each entry for this one to be found.
    // Pushing on code 1 alone lets the drain run dry.
    if (e.w0 == 1) m.push(entry(2));
  });
  EXPECT_EQ(codes, (std::vector<uint64_t>{1, 2}));
}

TEST(GatewayNqRing, ADrainTakesAtMostCapacityEntriesFromAProducerThatKeepsWriting) {
  Ring_memory m(kRegion);
  m.set_capacity(4);
  m.push(entry(1));
  Nq_reader r(m.ring());
  uint64_t next = 2;
  // Each entry taken adds another, so the ring does not run empty. Taking 1 to 4 adds 2 to 5, the
  // bound of four ends the drain, and 5 is left over.
  Nq_reader::Drain_result res = r.drain([&](const Nq_entry &) { m.push(entry(next++)); });
  EXPECT_EQ(res.taken, 4u);
  // What is left is taken by the next drain.
  std::vector<uint64_t> codes = drain_codes(r);
  EXPECT_EQ(codes, std::vector<uint64_t>{5});
}

TEST(GatewayNqRing, EntriesAreCopiedWordForWord) {
  Ring_memory m(kRegion);
  m.set_capacity(4);
  // Words with both halves set would reveal a copy that cuts to 32 bits, and distinct values
  // reveal swapped words.
  Nq_entry e{67, 0, 0xdead, 0x123456789abcdef0ull, 0xffffffff00000001ull, 5, 6, 7};
  m.push(e);
  Nq_reader r(m.ring());
  std::vector<Nq_entry> got;
  r.drain([&](const Nq_entry &x) { got.push_back(x); });
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0], e);
}

TEST(GatewayNqWriter, AppendsWrapAndPublishTheProducer) {
  Ring_memory m(kRegion);
  // Less than the four entries that fit, so the wrap must follow the header's capacity and not the
  // region's size.
  m.set_capacity(3);
  Nq_writer w(m.ring());
  for (uint64_t code = 1; code <= 4; ++code) {
    Ring_look l = w.append(entry(code));
    ASSERT_EQ(l.fault, Ring_fault::none);
    EXPECT_EQ(m.producer(), code % 3);
  }
  // The fourth overwrote slot 0: the out ring has no full check.
  EXPECT_EQ(m.get(0).w0, 4u);
  EXPECT_EQ(m.get(1).w0, 2u);
  EXPECT_EQ(m.get(2).w0, 3u);
}

TEST(GatewayNqWriter, BadCapacityWritesNothing) {
  for (uint64_t cap : {uint64_t(0), uint64_t(5), ~uint64_t(0)}) {
    Ring_memory m(kRegion);
    m.set_capacity(cap);
    m.set_producer(7);
    Nq_writer w(m.ring());
    EXPECT_NE(w.append(entry(70)).fault, Ring_fault::none) << cap;
    for (uint64_t i = 0; i < 4; ++i)
      EXPECT_EQ(m.get(i).w0, 0u) << cap;
    EXPECT_EQ(m.producer(), 7u) << cap;
  }
}

}  // namespace
