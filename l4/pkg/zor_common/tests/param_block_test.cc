/*
 * Pins down the arithmetic and byte layout that both sides of the shared buffer depend on: buffer
 * size, data offsets, parameter types, the bounds checks on memory references, and the invoke
 * request. Most tests are tables or chains of edge values around each limit. The checks are plain
 * functions, so no real shared buffer is needed.
 */
#include <zor_control.h>
#include <zor_param_block.h>

#include <gtest/gtest.h>

#include <cstring>
#include <limits>

namespace {

// Rounding adds 4095 and clears the low 12 bits: 5000 gives 9095, then 8192. The cap 0x401000 is
// itself a multiple of 4096, so rounding after capping cannot exceed it.
TEST(ParamBlock, BufferSizeDefaultLimitAndRounding) {
  struct {
    std::uint32_t cfg;
    std::uint64_t size;
  } cases[] = {{0, 4096},
               {1, 4096},
               {4096, 4096},
               {4097, 8192},
               {5000, 8192},
               {0x401000, 0x401000},
               {0x401001, 0x401000},
               {0x500000, 0x401000},
               {0xffffffff, 0x401000}};
  for (auto c : cases)
    EXPECT_EQ(zor::ipc_buffer_size(c.cfg), c.size) << c.cfg;
}

// From 72, one byte gives 72 + 1 + 3 = 76. An empty reference at 80 gives 83, cut back to 80, so
// the next one may share its offset.
TEST(ParamBlock, MemrefOffsetsAreMultiplesOf4) {
  std::uint64_t at = zor::kParamDataOffset;
  EXPECT_EQ(at, 72u);
  at = zor::next_memref_offset(at, 1);
  EXPECT_EQ(at, 76u);
  at = zor::next_memref_offset(at, 1);
  EXPECT_EQ(at, 80u);
  EXPECT_EQ(zor::next_memref_offset(80, 4), 84u);
  EXPECT_EQ(zor::next_memref_offset(80, 0), 80u);
}

TEST(ParamBlock, ParamTypeNibbles) {
  // The lowest nibble belongs to parameter 0, so the types read from right to left: 1, 5, 6, 7.
  std::uint32_t types = 0x7651;
  EXPECT_EQ(zor::param_type(types, 0), zor::kParamValueInput);
  EXPECT_EQ(zor::param_type(types, 1), zor::kParamMemrefInput);
  EXPECT_EQ(zor::param_type(types, 2), zor::kParamMemrefOutput);
  EXPECT_EQ(zor::param_type(types, 3), zor::kParamMemrefInout);
  for (std::uint32_t t = 0; t < 16; ++t)
    EXPECT_EQ(zor::is_memref(t), t >= 5 && t <= 7) << t;
}

// The check subtracts the offset from the buffer size instead of adding offset and size. Offset
// 2^64 - 4 plus 8 would wrap to 4 and look valid; here the offset alone is already beyond the
// buffer. An empty reference exactly at the end is accepted.
TEST(ParamBlock, MemrefSlotCheckEdges) {
  constexpr std::uint64_t kBuf = 4096;
  constexpr std::uint64_t kU64Max = std::numeric_limits<std::uint64_t>::max();
  constexpr std::uint32_t kU32Max = std::numeric_limits<std::uint32_t>::max();
  struct {
    const char *name;
    std::uint64_t offset;
    std::uint32_t size;
    std::uint64_t buf;
    int expect;
  } cases[] = {
      {"first data byte, whole area", 72, 4096 - 72, kBuf, 0},
      {"whole area and one byte", 72, 4096 - 72 + 1, kBuf, -22},
      {"inside the header", 71, 1, kBuf, -22},
      {"offset 0", 0, 0, kBuf, -22},
      {"empty at the end", kBuf, 0, kBuf, 0},
      {"one byte at the end", kBuf, 1, kBuf, -22},
      {"last byte", kBuf - 1, 1, kBuf, 0},
      {"offset past the end", kBuf + 1, 0, kBuf, -22},
      {"offset near 2^64", kU64Max - 3, 8, kBuf, -22},
      {"offset plus size wraps", kU64Max, kU32Max, kBuf, -22},
      {"largest buffer, largest size", 72, 0x401000 - 72, 0x401000, 0},
      {"u32 size in largest buffer", 72, kU32Max, 0x401000, -22},
      {"buffer smaller than the header", 72, 0, 64, -22},
  };
  for (const auto &c : cases)
    EXPECT_EQ(zor::check_memref_slot(c.offset, c.size, c.buf), c.expect) << c.name;
}

TEST(ParamBlock, SlotsCheckLooksOnlyAtMemrefs) {
  std::array<zor::Zor_param_slot, zor::kParamCount> slots{};
  // Slot 0 holds value bytes that would be a bad memref.
  slots[0].value = {0, 0, {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff}};
  slots[1].memref = {72, 8, 0};
  // Ends exactly at the limit, 80 + 4016 = 4096, so the 4017 set below is one byte too many.
  slots[2].memref = {80, 4016, 0};
  std::uint32_t types = zor::kParamValueInout | zor::kParamMemrefInput << 4 | zor::kParamMemrefInout << 8;
  EXPECT_EQ(zor::check_param_slots(types, slots, 4096), 0);
  slots[2].memref.size = 4017;
  EXPECT_EQ(zor::check_param_slots(types, slots, 4096), -22);
  slots[2].memref.size = 0;
  // Offset 8 lies inside the header. It passes while the type of slot 3 is none and fails once the
  // last check makes it a memref.
  slots[3].memref = {8, 1, 0};
  EXPECT_EQ(zor::check_param_slots(types, slots, 4096), 0) << "slot 3 is type none";
  EXPECT_EQ(zor::check_param_slots(types | zor::kParamMemrefOutput << 12, slots, 4096), -22);
}

TEST(ZorControl, InvokeRequestLayout) {
  zor::Zor_invoke_request r{};
  r.op = zor::ZOR_CTRL_INVOKE_COMMAND;
  r.context = 0x1122334455667788;
  r.command = 0xabcd;
  r.caller.caller_kind = zor::kCallerTa;
  r.caller.uuid = {0x01020304, 0x0506, 0x0708, {9, 10, 11, 12, 13, 14, 15, 16}};
  // The request is read back from raw bytes at fixed offsets, not through its fields, so a moved
  // field or changed padding fails here. The UUID starts at 28, so its last byte is at 28 + 15 =
  // 43.
  std::uint8_t w[48] = {};
  std::memcpy(w, &r, sizeof r);
  std::uint32_t u32;
  std::uint64_t u64;
  std::memcpy(&u32, w, 4);
  EXPECT_EQ(u32, 4u);
  std::memcpy(&u64, w + 8, 8);
  EXPECT_EQ(u64, 0x1122334455667788u);
  std::memcpy(&u32, w + 16, 4);
  EXPECT_EQ(u32, 0xabcdu);
  std::memcpy(&u32, w + 24, 4);
  EXPECT_EQ(u32, 1u);
  std::memcpy(&u32, w + 28, 4);
  EXPECT_EQ(u32, 0x01020304u);
  EXPECT_EQ(w[43], 16);
  EXPECT_EQ(zor::ZOR_CTRL_QUIT, 0u);
  EXPECT_EQ(zor::ZOR_CTRL_CLOSE_SESSION, 5u);
}

}  // namespace
