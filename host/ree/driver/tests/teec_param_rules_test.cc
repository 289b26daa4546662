// The conversion of a TEEC_Operation's parameters that both client APIs
// use: directions, the bytes a reference names, and what is refused.
#include "ree_driver/teec_param_rules.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace ree_driver {
namespace {

// Passed to teec_read_params as its template argument, so directions come back as values of the
// caller's own enum.
enum class Dir { none, value_in, value_out, value_inout, mem_in, mem_out, mem_inout };

// The three blocks describe the same 16 bytes and differ in flags or owner. They point into the
// object itself, so a copy of Blocks would still refer to the original's bytes.
struct Blocks {
  uint8_t bytes[16] = {};
  TEEC_SharedMemory in_out{bytes, sizeof bytes, TEEC_MEM_INPUT | TEEC_MEM_OUTPUT, nullptr};
  TEEC_SharedMemory out_only{bytes, sizeof bytes, TEEC_MEM_OUTPUT, nullptr};
  TEEC_SharedMemory foreign{bytes, sizeof bytes, TEEC_MEM_INPUT | TEEC_MEM_OUTPUT, nullptr};
  // Compares addresses, because foreign has the same contents as in_out and cannot be told apart
  // by value.
  bool ours(const TEEC_SharedMemory &b) const { return &b != &foreign; }
};

TEST(TeecParamRules, ParametersReadAsTheirDirectionsAndBytes) {
  Blocks k;
  uint8_t temp[4] = {};
  TEEC_Operation op{};
  op.paramTypes = TEEC_PARAM_TYPES(TEEC_VALUE_INOUT, TEEC_MEMREF_TEMP_OUTPUT, TEEC_MEMREF_WHOLE,
                                   TEEC_MEMREF_PARTIAL_OUTPUT);
  op.params[0].value = {7, 9};
  op.params[1].tmpref = {temp, sizeof temp};
  // Size and offset are zero here, yet a whole reference reads as all 16 bytes, with its direction
  // taken from the block's flags.
  op.params[2].memref = {&k.in_out, 0, 0};
  op.params[3].memref = {&k.out_only, 10, 3};  // 10 bytes from 3
  Teec_params_in<Dir> in;
  ASSERT_TRUE(teec_read_params<Dir>(
      &op, [&](const TEEC_SharedMemory &b) { return k.ours(b); }, in));
  EXPECT_EQ(in[0].dir, Dir::value_inout);
  EXPECT_EQ(in[0].a, 7u);
  EXPECT_EQ(in[0].b, 9u);
  EXPECT_EQ(in[1].dir, Dir::mem_out);
  EXPECT_EQ(in[1].buffer, temp);
  EXPECT_EQ(in[1].size, sizeof temp);
  // A temporary reference belongs to no shared block, so callers can use a null block to tell it
  // from a registered one.
  EXPECT_EQ(in[1].block, nullptr);
  EXPECT_EQ(in[2].dir, Dir::mem_inout);
  EXPECT_EQ(in[2].buffer, k.bytes);
  EXPECT_EQ(in[2].size, sizeof k.bytes);
  EXPECT_EQ(in[2].block, &k.in_out);
  EXPECT_EQ(in[3].dir, Dir::mem_out);
  EXPECT_EQ(in[3].buffer, k.bytes + 3);
  EXPECT_EQ(in[3].size, 10u);
  EXPECT_EQ(in[3].offset, 3u);

  // A null operation is accepted and reads as four parameters without direction.
  Teec_params_in<Dir> none;
  ASSERT_TRUE(teec_read_params<Dir>(
      nullptr, [](const TEEC_SharedMemory &) { return true; }, none));
  for (const auto &p : none)
    EXPECT_EQ(p.dir, Dir::none);
}

TEST(TeecParamRules, WhatCannotBeExpressedIsRefused) {
  struct Case {
    const char *name;
    // Takes the blocks by reference so that the pointers it stores refer to the Blocks of the
    // current run.
    std::function<void(Blocks &, TEEC_Operation &)> set;
    bool accepted;
  };
  // Leaves the other three parameters empty, so the outcome depends on parameter 0 alone.
  auto one = [](uint32_t type) { return TEEC_PARAM_TYPES(type, TEEC_NONE, TEEC_NONE, TEEC_NONE); };
  const std::vector<Case> cases = {
      {"temporary reference without a buffer names no bytes",
       [&](Blocks &, TEEC_Operation &op) {
         op.paramTypes = one(TEEC_MEMREF_TEMP_INPUT);
         // Accepted, but the stated 8 bytes must read as 0, which the check after the table
         // confirms.
         op.params[0].tmpref = {nullptr, 8};
       },
       true},
      {"unknown type", [&](Blocks &, TEEC_Operation &op) { op.paramTypes = one(0x8); }, false},
      {"registered reference without a block",
       [&](Blocks &, TEEC_Operation &op) {
         op.paramTypes = one(TEEC_MEMREF_WHOLE);
         op.params[0].memref = {nullptr, 0, 0};
       },
       false},
      {"block of another context",
       [&](Blocks &k, TEEC_Operation &op) {
         op.paramTypes = one(TEEC_MEMREF_WHOLE);
         // Flags and range would both be fine; only the ownership callback turns this block down.
         op.params[0].memref = {&k.foreign, 0, 0};
       },
       false},
      {"input from an output-only block",
       [&](Blocks &k, TEEC_Operation &op) {
         // The range fits, so the refusal comes from asking for input where the block allows
         // output only.
         op.paramTypes = one(TEEC_MEMREF_PARTIAL_INPUT);
         op.params[0].memref = {&k.out_only, 4, 0};
       },
       false},
      {"range up to the block's end",
       [&](Blocks &k, TEEC_Operation &op) {
         op.paramTypes = one(TEEC_MEMREF_PARTIAL_INOUT);
         // Offset 8 plus size 8 ends exactly at 16, the last range that still fits.
         op.params[0].memref = {&k.in_out, 8, 8};
       },
       true},
      {"range past the block's end",
       [&](Blocks &k, TEEC_Operation &op) {
         op.paramTypes = one(TEEC_MEMREF_PARTIAL_INOUT);
         // Offset 9 plus size 8 gives 17, one byte too many.
         op.params[0].memref = {&k.in_out, 8, 9};
       },
       false},
      {"offset that wraps around",
       [&](Blocks &k, TEEC_Operation &op) {
         op.paramTypes = one(TEEC_MEMREF_PARTIAL_INOUT);
         // 2 + SIZE_MAX wraps to 1, so a check on the plain sum would let this offset through.
         op.params[0].memref = {&k.in_out, 2, SIZE_MAX};
       },
       false},
  };
  for (const Case &c : cases) {
    // Fresh blocks and a fresh operation for each case, so nothing carries over from the one
    // before.
    Blocks k;
    TEEC_Operation op{};
    c.set(k, op);
    Teec_params_in<Dir> in;
    EXPECT_EQ(teec_read_params<Dir>(
                  &op, [&](const TEEC_SharedMemory &b) { return k.ours(b); }, in),
              c.accepted)
        << c.name;
    // Of the accepted cases only the one with a null buffer has this type, so the size is checked
    // for it alone.
    if (c.accepted && TEEC_PARAM_TYPE_GET(op.paramTypes, 0) == TEEC_MEMREF_TEMP_INPUT) {
      EXPECT_EQ(in[0].size, 0u) << c.name;
    }
  }
}

}  // namespace
}  // namespace ree_driver
