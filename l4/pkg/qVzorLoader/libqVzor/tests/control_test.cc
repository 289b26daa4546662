// The control protocol of a running TA (test_zor), spoken raw.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>

#include <l4/sys/ipc.h>
#include <tee_ta_types.h>

#include "ta_world.h"
#include "test_zor_cmds.h"

namespace {

using namespace qvzor_test;
using namespace test_zor;
using zor::kParamDataOffset;

using TaControl = Ta_test;

// Walks one session from open to QUIT. CMD_VALUE_ADD returns the sum and the product of its input,
// so 7 and 6 give 13 and 42.
TEST_F(TaControl, SessionRoundTripWithValuesAndOrderlyQuit) {
  start(TEST_ZOR);
  std::uint64_t ctx = open();
  EXPECT_NE(ctx, 0u);

  buf.block()->param_types = TEE_PARAM_TYPES(kValIn, kValOut, 0, 0);
  buf.value(0, 7, 6);
  // Filled with a pattern so that the expected values can only come from the write-back.
  std::memset(buf.block()->slots[1].raw, 0xee, 16);
  zor::Tee_secure_info nw{};
  ASSERT_EQ(invoke(ta->ctl_s, ctx, CMD_VALUE_ADD, &nw).label, 0);
  EXPECT_EQ(buf.result(), TEE_SUCCESS);
  EXPECT_EQ(buf.block()->slots[1].value.a, 13u);
  EXPECT_EQ(buf.block()->slots[1].value.b, 42u);
  // The input slot is never written back.
  EXPECT_EQ(buf.block()->slots[0].value.a, 7u);

  // The counters see one session and two invokes (this one included).
  buf.block()->param_types = TEE_PARAM_TYPES(kValOut, 0, 0, 0);
  ASSERT_EQ(invoke(ta->ctl_s, ctx, CMD_COUNTERS, &nw).label, 0);
  EXPECT_EQ(buf.block()->slots[0].value.a, 1u);
  EXPECT_EQ(buf.block()->slots[0].value.b, 2u);

  EXPECT_EQ(close_session(ta->ctl_s, ctx).label, 0);
  // The context is already closed, yet the invoke is still delivered: the runtime leaves judging
  // the context to the TA, whose session count is now 0.
  ASSERT_EQ(invoke(ta->ctl_s, ctx, CMD_COUNTERS, &nw).label, 0);
  EXPECT_EQ(buf.block()->slots[0].value.a, 0u);

  EXPECT_EQ(call_op(ta->ctl_s, zor::ZOR_CTRL_PUT_BUFFER).label, 0);
  quit_and_expect_orderly_end();
}

// Offsets in memory references count from the start of the buffer, not of the data area, which is
// why the test reads and writes at data + offset with the same numbers.
TEST_F(TaControl, MemoryReferencesInOutAndInout) {
  start(TEST_ZOR);
  std::uint64_t ctx = open();
  std::uint8_t *data = buf.bytes();

  // Echo: input at 72 (5 bytes), output at 80 (16 bytes) gets size 5.
  std::memcpy(data + 72, "hello", 5);
  std::memset(data + 80, 0, 16);
  buf.block()->param_types = TEE_PARAM_TYPES(kMemIn, kMemOut, 0, 0);
  // Bytes 72 to 76 are input and 80 to 95 output, so the two ranges do not overlap.
  buf.memref(0, 72, 5);
  buf.memref(1, 80, 16);
  ASSERT_EQ(invoke(ta->ctl_s, ctx, CMD_MEMREF_ECHO, nullptr).label, 0);
  EXPECT_EQ(buf.result(), TEE_SUCCESS);
  EXPECT_EQ(buf.block()->slots[1].memref.size, 5u);
  EXPECT_EQ(buf.block()->slots[1].memref.offset, 80u) << "offsets are never written back";
  EXPECT_EQ(std::memcmp(data + 80, "hello", 5), 0);

  // The TA's own short-buffer answer: size needed written back.
  buf.memref(1, 80, 3);
  // Three bytes of room for a five-byte echo: the label stays 0 because the request was delivered,
  // and the TA's error is found in the result field.
  ASSERT_EQ(invoke(ta->ctl_s, ctx, CMD_MEMREF_ECHO, nullptr).label, 0);
  EXPECT_EQ(buf.result(), TEE_ERROR_SHORT_BUFFER);
  EXPECT_EQ(buf.block()->slots[1].memref.size, 5u);

  // In-out: reversed in place.
  std::memcpy(data + 100, "abcd", 4);
  buf.block()->param_types = TEE_PARAM_TYPES(kMemInout, 0, 0, 0);
  buf.memref(0, 100, 4);
  ASSERT_EQ(invoke(ta->ctl_s, ctx, CMD_MEMREF_REVERSE, nullptr).label, 0);
  EXPECT_EQ(std::memcmp(data + 100, "dcba", 4), 0);

  // A size larger than given travels back as the TA set it.
  buf.block()->param_types = TEE_PARAM_TYPES(kValIn, kMemOut, 0, 0);
  // The TA is asked for 40 bytes with room for 8. It fills 200 to 207 and reports 40, and the
  // runtime must pass that size on without cutting it to the room given.
  buf.value(0, 40, 0);
  buf.memref(1, 200, 8);
  ASSERT_EQ(invoke(ta->ctl_s, ctx, CMD_WRITE_N, nullptr).label, 0);
  EXPECT_EQ(buf.block()->slots[1].memref.size, 40u);
  EXPECT_EQ(data[200 + 7], kPattern(7));
  EXPECT_EQ(data[200 + 8], 0u) << "the TA wrote only what fits";

  // The whole data area, to its last byte, is a valid reference.
  std::uint32_t const all = std::uint32_t(buf.size - kParamDataOffset);
  buf.block()->param_types = TEE_PARAM_TYPES(kMemInout, 0, 0, 0);
  buf.memref(0, kParamDataOffset, all);
  data[kParamDataOffset] = 1;
  data[buf.size - 1] = 2;
  ASSERT_EQ(invoke(ta->ctl_s, ctx, CMD_MEMREF_REVERSE, nullptr).label, 0);
  EXPECT_EQ(data[kParamDataOffset], 2u);
  EXPECT_EQ(data[buf.size - 1], 1u);
}

TEST_F(TaControl, ParamTypesReachTheEntryPoint) {
  start(TEST_ZOR);
  std::uint64_t ctx = open();
  for (std::uint32_t t : {TEE_PARAM_TYPES(kValOut, 0, 0, 0), TEE_PARAM_TYPES(kValOut, kValIn, kValIn, 4),
                          TEE_PARAM_TYPES(kValOut, kMemIn, 0, kMemOut)}) {
    buf.block()->param_types = t;
    for (unsigned i = 1; i < 4; ++i)
      buf.memref(i, 72 + 8 * i, 4);
    ASSERT_EQ(invoke(ta->ctl_s, ctx, CMD_PARAM_TYPES, nullptr).label, 0);
    EXPECT_EQ(buf.block()->slots[0].value.a, t);
  }
}

// Memory-reference slots that do not lie in the data area are refused
// before any entry point runs.
struct Bad_slot {
  const char *what;
  std::uint64_t offset;
  // Zero makes the reference end exactly at the buffer's end. With a 4096-byte buffer, offset 72
  // and 1 here give size 4025, which ends at 4097, one byte too far.
  std::int64_t size_minus_room;  // size = buffer size - offset + this
};

TEST_F(TaControl, MemrefSlotsOutsideTheDataAreaAreRefused) {
  start(TEST_ZOR);
  std::uint64_t ctx = open();
  // Each case breaks the range rule in its own way. Offset 0 with -100 gives size 3996, which fits
  // the buffer but starts in the header. The wrapping offset is 2^64 - 9 with size 4105: their
  // 64-bit sum is 4096, so a check that only compares offset plus size with the buffer size would
  // let it through.
  const Bad_slot cases[] = {
      {"offset inside the header", 64, 0},
      {"offset 0", 0, -100},
      {"one byte past the end", 72, 1},
      {"offset at the end, size 1", 0x1000, 1},
      {"offset beyond the buffer", 0x2000, -0x2000 + 1},
      {"offset that wraps", ~std::uint64_t(0) - 8, 0},
  };
  for (auto const &c : cases) {
    SCOPED_TRACE(c.what);
    std::int64_t const size = std::int64_t(buf.size) - std::int64_t(c.offset) + c.size_minus_room;
    for (std::uint32_t t : {kMemIn, kMemOut, kMemInout}) {
      buf.block()->param_types = TEE_PARAM_TYPES(kValOut, t, 0, 0);
      // A marker that an entry point's result would overwrite; it must survive the refusal.
      buf.block()->result = 0x1234;
      buf.memref(1, c.offset, std::uint32_t(size));
      EXPECT_EQ(invoke(ta->ctl_s, ctx, CMD_PARAM_TYPES, nullptr).label, -22);
      EXPECT_EQ(buf.block()->result, 0x1234u) << "no entry point ran";
      // The same bad reference in another slot and through OPEN_SESSION, so the check has to cover
      // later slots and both requests that carry parameters.
      buf.block()->param_types = TEE_PARAM_TYPES(0, 0, t, 0);
      buf.memref(2, c.offset, std::uint32_t(size));
      EXPECT_EQ(call_op(ta->ctl_s, zor::ZOR_CTRL_OPEN_SESSION).label, -22);
    }
  }
  // No entry point ran: still one session, and one invoke less than asked.
  buf.block()->param_types = TEE_PARAM_TYPES(kValOut, 0, 0, 0);
  // This invoke is the first that reaches the TA, so it counts itself as 1, and the refused opens
  // have added no session.
  ASSERT_EQ(invoke(ta->ctl_s, ctx, CMD_COUNTERS, nullptr).label, 0);
  EXPECT_EQ(buf.block()->slots[0].value.a, 1u);
  EXPECT_EQ(buf.block()->slots[0].value.b, 1u);
}

TEST_F(TaControl, RequestsBeforeGetBufferAreRefusedButCloseWorks) {
  // The TA is made directly instead of through start(), so that no GET_BUFFER comes before these
  // requests.
  ta = std::make_unique<Ta>(Ta::Options{TEST_ZOR});
  EXPECT_EQ(call_op(ta->ctl_s, zor::ZOR_CTRL_OPEN_SESSION).label, -12);
  EXPECT_EQ(invoke(ta->ctl_s, 1, CMD_NULL, nullptr).label, -12);
  // Close carries no parameters, so it needs no buffer and succeeds even for a context that was
  // never opened.
  EXPECT_EQ(close_session(ta->ctl_s, 1).label, 0);
  EXPECT_EQ(call_op(ta->ctl_s, 6).label, -38);
  EXPECT_EQ(call_op(ta->ctl_s, 0x100).label, -38);

  // After PUT_BUFFER the same refusals.
  ASSERT_EQ(buf.get(ta->ctl_s), 0);
  EXPECT_EQ(call_op(ta->ctl_s, zor::ZOR_CTRL_PUT_BUFFER).label, 0);
  EXPECT_EQ(call_op(ta->ctl_s, zor::ZOR_CTRL_OPEN_SESSION).label, -12);
  quit_and_expect_orderly_end();
}

// One buffer and one semaphore are shared by all clients until PUT_BUFFER; the next GET_BUFFER
// then makes both anew.
TEST_F(TaControl, GetBufferTwiceGivesTheSameBufferAndPutMakesANewOne) {
  start(TEST_ZOR);
  EXPECT_EQ(buf.size, 4096u) << "ipc_buf_size 0 gives one page";
  Mapped_buffer again;
  ASSERT_EQ(again.get(ta->ctl), 0) << "a TA's copy may map the buffer";
  // Same dataspace: the two mappings share their bytes.
  buf.bytes()[100] = 0x5a;
  EXPECT_EQ(again.bytes()[100], 0x5a);
  // Same semaphore, with one token.
  EXPECT_EQ(l4_error(buf.sem->down(L4_IPC_RECV_TIMEOUT_0)), 0);
  EXPECT_EQ(l4_error(again.sem->down(L4_IPC_RECV_TIMEOUT_0)), -(long(L4_EIPC_LO) + long(L4_IPC_RETIMEOUT)));
  (void)again.sem->up();
  EXPECT_EQ(l4_error(buf.sem->down(L4_IPC_RECV_TIMEOUT_0)), 0);
  (void)buf.sem->up();

  // PUT_BUFFER takes the buffer away from every client that mapped it.
  ASSERT_EQ(call_op(ta->ctl_s, zor::ZOR_CTRL_PUT_BUFFER).label, 0);
  // A validate label of 1 means that the capability still names an object, so any other label
  // shows that it is gone.
  EXPECT_NE(buf.ds.validate().label(), 1);
  EXPECT_NE(again.sem.validate().label(), 1);
  buf.release();
  again.release();
  Mapped_buffer fresh;
  ASSERT_EQ(fresh.get(ta->ctl_s), 0);
  // The old buffer held 0x5a at this byte, so 0 tells the new one apart.
  EXPECT_EQ(fresh.bytes()[100], 0u) << "a new buffer after PUT_BUFFER";
  EXPECT_EQ(l4_error(fresh.sem->down(L4_IPC_RECV_TIMEOUT_0)), 0) << "the new semaphore has its token";
}

// The ctl capability lacks the S right and ctl_s has it. QUIT and PUT_BUFFER depend on that right,
// while open and invoke work without it.
TEST_F(TaControl, QuitAndPutBufferNeedTheLoadersRight) {
  start(TEST_ZOR);
  // Without S: refused, with a reply, and nothing changes.
  EXPECT_EQ(call_op(ta->ctl, zor::ZOR_CTRL_QUIT).label, -1);
  EXPECT_EQ(call(ta->ctl, nullptr, 0).label, -1) << "an empty message is QUIT";
  EXPECT_EQ(call_op(ta->ctl, zor::ZOR_CTRL_PUT_BUFFER).label, -1);
  std::uint64_t ctx = open();
  EXPECT_TRUE(machine().alive(ta->task));
  // This would be -12 had the refused PUT_BUFFER released the buffer.
  EXPECT_EQ(invoke(ta->ctl, ctx, CMD_NULL, nullptr).label, 0) << "buffer still there";
  // The empty message from the loader's copy ends the TA like QUIT.
  EXPECT_EQ(send_op(ta->ctl_s, 0, 0), 0);
  auto e = ta->wait_exit();
  ASSERT_TRUE(e.has_value());
  EXPECT_EQ(e->value, 0xdead);
}

TEST_F(TaControl, CallerKindOfAnInvokeWithoutTheLoadersRightIsTa) {
  start(TEST_ZOR);
  std::uint64_t ctx = open();
  auto caller_seen = [&](L4::Cap<void> gate, const zor::Tee_secure_info *claim) {
    buf.block()->param_types = TEE_PARAM_TYPES(kMemOut, 0, 0, 0);
    buf.memref(0, 72, 20);
    std::memset(buf.bytes() + 72, 0xcc, 20);
    EXPECT_EQ(invoke(gate, ctx, CMD_CALLER_INFO, claim).label, 0);
    EXPECT_EQ(buf.result(), TEE_SUCCESS);
    zor::Tee_secure_info seen;
    std::memcpy(&seen, buf.bytes() + 72, sizeof seen);
    return seen;
  };
  zor::Tee_secure_info claim{};
  claim.caller_kind = zor::kCallerNormalWorld;
  for (unsigned i = 0; i < 16; ++i)
    reinterpret_cast<std::uint8_t *>(&claim.uuid)[i] = std::uint8_t(i + 1);

  zor::Tee_secure_info seen = caller_seen(ta->ctl, &claim);
  EXPECT_EQ(seen.caller_kind, zor::kCallerTa) << "a TA cannot pose as the normal world";
  EXPECT_TRUE(zor::uuid_equal(seen.uuid, claim.uuid)) << "the stated UUID stays its claim";

  // An open after that invoke sees the same caller: open and close leave
  // the record alone.
  buf.block()->param_types = TEE_PARAM_TYPES(kMemOut, 0, 0, 0);
  buf.memref(0, 72, 20);
  ASSERT_EQ(call_op(ta->ctl_s, zor::ZOR_CTRL_OPEN_SESSION).label, 0);
  std::memcpy(&seen, buf.bytes() + 72, sizeof seen);
  EXPECT_EQ(seen.caller_kind, zor::kCallerTa);
  EXPECT_TRUE(zor::uuid_equal(seen.uuid, claim.uuid));

  seen = caller_seen(ta->ctl, nullptr);
  EXPECT_EQ(seen.caller_kind, zor::kCallerTa) << "also without a record";
  EXPECT_TRUE(zor::uuid_equal(seen.uuid, TEE_UUID{}));

  seen = caller_seen(ta->ctl_s, &claim);
  EXPECT_EQ(seen.caller_kind, zor::kCallerNormalWorld);
  seen = caller_seen(ta->ctl_s, nullptr);
  EXPECT_EQ(seen.caller_kind, 0u) << "an invoke of 24 bytes leaves the record zero";
  EXPECT_TRUE(zor::uuid_equal(seen.uuid, TEE_UUID{}));
}

// A refusal by the TA is not a transport error: the label is 0 and the reason is in the result
// field.
TEST_F(TaControl, OpenRefusedByTheTaIsNoSessionAndSessionsAreCounted) {
  start(TEST_ZOR);
  buf.block()->param_types = TEE_PARAM_TYPES(kValIn, 0, 0, 0);
  buf.value(0, kRefuseOpen, 0);
  Reply r = call_op(ta->ctl_s, zor::ZOR_CTRL_OPEN_SESSION);
  EXPECT_EQ(r.label, 0) << "the TA's refusal travels in the buffer";
  EXPECT_EQ(buf.result(), kOpenRefused);

  std::uint64_t a = open(), b = open();
  EXPECT_NE(a, b);
  buf.block()->param_types = TEE_PARAM_TYPES(kValOut, 0, 0, 0);
  ASSERT_EQ(invoke(ta->ctl_s, b, CMD_COUNTERS, nullptr).label, 0);
  // Three opens were sent and one was refused, so two sessions remain.
  EXPECT_EQ(buf.block()->slots[0].value.a, 2u);
}

TEST_F(TaControl, UnknownOpcodesAndFullMessagesAreAnsweredAndServingGoesOn) {
  start(TEST_ZOR);
  std::uint64_t junk[63];
  for (auto &w : junk)
    w = 0xfedcba9876543210ull;
  junk[0] = 0x77;  // unknown opcode
  for (unsigned words : {1u, 7u, 63u})
    EXPECT_EQ(call(ta->ctl_s, junk, words * 8).label, -38) << words;
  // A close with only its opcode uses context 0; an open still works.
  EXPECT_EQ(call_op(ta->ctl_s, zor::ZOR_CTRL_CLOSE_SESSION).label, 0);
  EXPECT_NE(open(), 0u);
}

// After QUIT the loop ends and main calls the destroy entry point, which in this image does not
// return, so main never reaches its exit value.
TEST_F(TaControl, ImageWhoseDestroyNeverReturnsOutlivesQuit) {
  start(TEST_ZOR_NOQUIT);
  EXPECT_EQ(send_op(ta->ctl_s, zor::ZOR_CTRL_QUIT), 0);
  // The loop ended and the destroy entry point runs (and never returns):
  // only a kill ends this TA.
  auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // The QUIT is only sent and brings no reply, so the log is polled until the destroy line shows
  // that the loop has ended.
  while (!ta->log_has(kDestroyLine) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_TRUE(ta->log_has(kDestroyLine));
  // Waiting a further 300 ms without seeing an exit is what tells a destroy that hangs from one
  // that is merely slow to finish.
  EXPECT_FALSE(ta->wait_exit(std::chrono::milliseconds(300)).has_value());
  EXPECT_TRUE(machine().alive(ta->task));
}

}  // namespace
