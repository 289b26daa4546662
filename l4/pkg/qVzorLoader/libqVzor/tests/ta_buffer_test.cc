// The TA side of the parameter buffer on plain memory: slots are checked
// and translated from one private copy, outputs written back by type.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "ta_buffer.h"

namespace {

using namespace zor;

// Exercises load_params and store_params with no task or gate involved: the fixture lays a
// parameter block over 4096 bytes of its own memory and describes them in b_. A test sets types
// and slots through block() and loads them into a Ta_params; for the way back it changes that copy
// and stores it. Slots hold offsets and the loaded parameters hold pointers, so the two are
// compared by way of bytes().
constexpr std::uint32_t kValIn = 1, kValOut = 2, kValInout = 3, kMemIn = 5, kMemOut = 6, kMemInout = 7;

class TaBuffer : public ::testing::Test {
 protected:
  // 512 elements of 8 bytes rather than a byte vector, so the memory is aligned for the 64-bit
  // fields of the block. b_ keeps the address, so mem_ must not be resized.
  TaBuffer() : mem_(4096 / 8, 0) {
    b_ = Zor_ipc_buffer{1, reinterpret_cast<l4_addr_t>(mem_.data()), 4096, {}, {}};
  }
  Zor_param_block *block() { return reinterpret_cast<Zor_param_block *>(mem_.data()); }
  std::uint8_t *bytes() { return reinterpret_cast<std::uint8_t *>(mem_.data()); }

  std::vector<std::uint64_t> mem_;
  Zor_ipc_buffer b_{};
};

TEST_F(TaBuffer, MemrefsPointIntoTheBufferAndValuesArriveUnchanged) {
  block()->param_types = TEE_PARAM_TYPES(kValIn, kMemIn, kMemOut, kValInout);
  std::memset(block()->slots[0].raw, 0x77, 16);
  block()->slots[1].memref = {72, 1, 0};
  // From 76, 3996 bytes end at 4072, still inside the 4096.
  block()->slots[2].memref = {76, 4000 - 4, 0};
  std::memset(block()->slots[3].raw, 0x11, 16);
  Ta_params p;
  ASSERT_EQ(load_params(b_, p), 0);
  EXPECT_EQ(p.types, block()->param_types);
  EXPECT_EQ(std::memcmp(&p.params[0], block()->slots[0].raw, 16), 0) << "all 16 bytes of a value";
  EXPECT_EQ(p.params[1].memref.buffer, bytes() + 72);
  EXPECT_EQ(p.params[1].memref.size, 1u);
  EXPECT_EQ(p.params[2].memref.buffer, bytes() + 76);
  // A change in the shared buffer after the load does not reach the copy.
  block()->slots[1].memref.offset = 0;
  EXPECT_EQ(p.params[1].memref.buffer, bytes() + 72);
}

TEST_F(TaBuffer, WriteBackByType) {
  block()->param_types = TEE_PARAM_TYPES(kValIn, kValOut, kMemIn, kMemInout);
  block()->slots[2].memref = {72, 8, 0};
  block()->slots[3].memref = {80, 8, 0};
  Ta_params p;
  ASSERT_EQ(load_params(b_, p), 0);
  p.params[0].value = {100, 200};
  p.params[1].value = {3, 4};
  // Fills the eight bytes behind a and b, to show that a value output is written back beyond its
  // two named fields.
  std::memset(reinterpret_cast<std::uint8_t *>(&p.params[1]) + 8, 0x5c, 8);
  p.params[2].memref.size = 2;
  p.params[2].memref.buffer = nullptr;  // pointers never travel back
  p.params[3].memref.size = 3;
  store_params(b_, p, 0xFFFF0010);
  // The slot still has the zero from the fixture; a write-back would have put 100 there.
  EXPECT_EQ(block()->slots[0].value.a, 0u) << "value input is left alone";
  EXPECT_EQ(block()->slots[1].value.a, 3u);
  EXPECT_EQ(block()->slots[1].value.carried[7], 0x5c) << "value output in full";
  EXPECT_EQ(block()->slots[2].memref.offset, 72u);
  EXPECT_EQ(block()->slots[2].memref.size, 2u);
  EXPECT_EQ(block()->slots[3].memref.size, 3u);
  EXPECT_EQ(block()->result, 0xFFFF0010u);
}

struct Slot_case {
  std::uint64_t offset;
  std::uint32_t size;
  int expect;
};

TEST_F(TaBuffer, SlotChecksOnEveryMemrefType) {
  // A memref has to lie between 72 and 4096: 72 + 4024 ends exactly at 4096 and passes, 4025 is
  // one too many, and an empty one at 4096 is accepted. In the last two rows the 64-bit sum wraps,
  // to 1 and to 99, so a check of the sum against 4096 alone would let them through.
  const Slot_case cases[] = {
      {72, 0, 0},
      {72, 4024, 0},
      {4095, 1, 0},
      {4096, 0, 0},
      {71, 0, -22},
      {0, 4, -22},
      {72, 4025, -22},
      {4096, 1, -22},
      {4097, 0, -22},
      {~0ull, 2, -22},
      {~0ull - 100, 200, -22},
  };
  for (std::uint32_t t : {kMemIn, kMemOut, kMemInout}) {
    for (auto const &c : cases) {
      SCOPED_TRACE(testing::Message() << "type " << t << " offset " << c.offset << " size " << c.size);
      block()->param_types = TEE_PARAM_TYPES(0, 0, 0, t);
      block()->slots[3].memref = {c.offset, c.size, 0};
      Ta_params p;
      EXPECT_EQ(load_params(b_, p), c.expect);
    }
  }
  // Slots of value and none types are not looked at.
  block()->param_types = TEE_PARAM_TYPES(kValOut, 4, 0, kValIn);
  // Offset 1 with the largest size would be refused for a memref, so a result of 0 shows that
  // these slots were skipped.
  for (auto &s : block()->slots)
    s.memref = {1, 0xffffffff, 0};
  Ta_params p;
  EXPECT_EQ(load_params(b_, p), 0);
  (void)kMemOut;
}

}  // namespace
