// Open, invoke and close through a TA's shared buffer against a fake TA.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <memory>

#include <l4/re/util/unique_cap>

#include <zor_marshal.h>
#include <zor_param_block.h>

#include "fake_ta.h"

namespace zor_test {
namespace {

using zor::Zor_memref_slot;

constexpr std::uint32_t kIn = TEE_PARAM_TYPE_MEMREF_INPUT;
constexpr std::uint32_t kOut = TEE_PARAM_TYPE_MEMREF_OUTPUT;
constexpr std::uint32_t kInout = TEE_PARAM_TYPE_MEMREF_INOUT;
constexpr std::uint32_t kNone = TEE_PARAM_TYPE_NONE;

// Reads slot i from a recorded copy of the buffer. The slots lie back to back from offset 0 and
// take 16 bytes each, so slot 2 starts at byte 32. memcpy is used because a byte vector promises
// no struct at that place.
Zor_memref_slot slot_of(const std::vector<std::uint8_t> &buf, unsigned i) {
  Zor_memref_slot s;
  std::memcpy(&s, buf.data() + 16 * i, sizeof s);
  return s;
}

// The same read on the live shared buffer, for hooks, which get a raw pointer while the call is
// still in progress.
Zor_memref_slot slot_of(const std::uint8_t *buf, unsigned i) {
  Zor_memref_slot s;
  std::memcpy(&s, buf + 16 * i, sizeof s);
  return s;
}

// Changes only the 4-byte size and leaves the offset as the client wrote it, the way a TA reports
// how much it wrote or needs.
void set_slot_size(std::uint8_t *buf, unsigned i, std::uint32_t size) {
  std::memcpy(buf + 16 * i + offsetof(Zor_memref_slot, size), &size, 4);
}

void set_result(std::uint8_t *buf, std::uint32_t r) {
  std::memcpy(buf + 68, &r, 4);
}

// Each test gets its own fake TA and an agent that uses the TA's buffer. A test sets ta_.hook to
// play the TA's side, calls invoke, and then compares the caller's parameters, the origin and the
// requests recorded in ta_.seen(). The hook's return value is the reply label: with 0 the result
// word in the buffer counts, with anything else the call itself failed.
class Marshal : public ::testing::Test {
 protected:
  void SetUp() override { make_agent(false); }
  void TearDown() override {
    if (agent_) agent_->put();
  }

  // SetUp has already made an agent, so a test that wants another keep-alive setting calls this
  // again. The old agent is released before the counter is cleared, so its end does not show up in
  // destroyed_. The get() is the fixture's own reference, given back in TearDown, and users() is 1
  // afterwards.
  void make_agent(bool keep_alive) {
    if (agent_) agent_->put();
    destroyed_ = 0;
    agent_ = new Test_agent(keep_alive, &destroyed_);
    agent_->get();
    zor::Zor_ipc_buffer *b = nullptr;
    // Mapping sends a GET_BUFFER request, which becomes the first entry of ta_.seen(). A failure
    // here leaves only this function; when it was called from SetUp, gtest then skips the test
    // body.
    ASSERT_EQ(zor::map_target_buffer(ta_.gate(), &b), 0);
    agent_->set_buffer(b);
    agent_->set_gate(ta_.gate());
  }

  // The context is fixed and the caller record is empty, so tests that check those words call
  // zor::InvokeCommand themselves.
  TEE_Result invoke(std::uint32_t types, TEE_Param *p, std::uint32_t *origin, std::uint32_t cmd = 7) {
    zor::Tee_secure_info caller{};
    return zor::InvokeCommand(*agent_, 0xabcdef, cmd, caller, types, p, origin);
  }

  Watchdog watchdog_;
  Fake_ta ta_;
  // The agent is given the address of this counter, so the counter has to outlive it. TearDown
  // drops the fixture's reference before the members are destroyed.
  std::atomic<int> destroyed_{0};
  Test_agent *agent_ = nullptr;
};

TEST_F(Marshal, MemrefsLandAtOffsets72_76_80) {
  std::uint8_t d[3] = {0xa1, 0xb2, 0xc3};
  TEE_Param p[4] = {};
  for (int i = 0; i < 3; ++i)
    p[i].memref = {&d[i], 1};
  std::uint32_t origin = 0;
  EXPECT_EQ(invoke(TEE_PARAM_TYPES(kIn, kIn, kIn, kNone), p, &origin), TEE_SUCCESS);
  EXPECT_EQ(origin, TEE_ORIGIN_TRUSTED_APP);
  auto const seen = ta_.seen().back();
  std::uint64_t const want[3] = {72, 76, 80};
  for (unsigned i = 0; i < 3; ++i) {
    auto const s = slot_of(seen.buffer, i);
    EXPECT_EQ(s.offset, want[i]) << "parameter " << i;
    EXPECT_EQ(s.size, 1u) << "parameter " << i;
    EXPECT_EQ(seen.buffer[want[i]], d[i]) << "parameter " << i;
  }
  std::uint32_t types = 0;
  std::memcpy(&types, seen.buffer.data() + 64, 4);
  EXPECT_EQ(types, TEE_PARAM_TYPES(kIn, kIn, kIn, kNone));
}

// The header takes 72 of the 4096 bytes. In the padding cases the 1-byte input uses 4 of the 4024
// left, so 4020 bytes still fit behind it and 4021 do not. Outputs need their room reserved just
// as inputs do.
TEST_F(Marshal, SpaceCheckBeforeTheCall) {
  // 4096 bytes: 4024 bytes of data area; a reference is padded to 4.
  struct Case {
    const char *what;
    std::uint32_t type0, size0, type1, size1;
    TEE_Result expect;
  } const cases[] = {
      {"exact fit", kIn, 4024, kNone, 0, TEE_SUCCESS},
      {"one byte over", kIn, 4025, kNone, 0, TEE_ERROR_SHORT_BUFFER},
      {"output exact fit", kOut, 4024, kNone, 0, TEE_SUCCESS},
      {"output one byte over", kOut, 4025, kNone, 0, TEE_ERROR_SHORT_BUFFER},
      {"after padding, exact fit", kIn, 1, kInout, 4020, TEE_SUCCESS},
      {"after padding, one byte over", kIn, 1, kInout, 4021, TEE_ERROR_SHORT_BUFFER},
  };
  // Both vectors are larger than the biggest size in the table, so the references are real memory
  // and only the space check decides.
  std::vector<std::uint8_t> a(8192, 0x11), b(8192, 0x22);
  for (auto const &c : cases) {
    SCOPED_TRACE(c.what);
    // The count grows over the whole loop, so each case compares with its own starting value.
    unsigned const before = ta_.calls(zor::ZOR_CTRL_INVOKE_COMMAND);
    TEE_Param p[4] = {};
    p[0].memref = {a.data(), c.size0};
    p[1].memref = {b.data(), c.size1};
    std::uint32_t origin = 0;
    TEE_Result const r = invoke(TEE_PARAM_TYPES(c.type0, c.type1, kNone, kNone), p, &origin);
    EXPECT_EQ(r, c.expect);
    if (c.expect == TEE_SUCCESS) {
      EXPECT_EQ(origin, TEE_ORIGIN_TRUSTED_APP);
      EXPECT_EQ(ta_.calls(zor::ZOR_CTRL_INVOKE_COMMAND), before + 1);
    } else {
      EXPECT_EQ(origin, TEE_ORIGIN_TEE);
      EXPECT_EQ(ta_.calls(zor::ZOR_CTRL_INVOKE_COMMAND), before) << "the TA must not run";
      // A refusal made before the call leaves the sizes alone, unlike a short buffer found after
      // the call, where the size is replaced by the one needed.
      EXPECT_EQ(p[0].memref.size, c.size0);
      EXPECT_EQ(p[1].memref.size, c.size1);
    }
  }
}

TEST_F(Marshal, ReturnedSizeAboveCallersSizeLeavesDataAndReportsSizeNeeded) {
  ta_.hook = [](std::uint8_t *buf, std::size_t) {
    auto const s = slot_of(buf, 0);
    std::memset(buf + s.offset, 0x77, 16);
    set_slot_size(buf, 0, 16);
    // a value output behind it, never reached
    std::uint32_t v = 0x99;
    std::memcpy(buf + 16, &v, 4);
    set_result(buf, TEE_SUCCESS);
    return 0L;
  };
  std::array<std::uint8_t, 8> out;
  out.fill(0xee);
  TEE_Param p[4] = {};
  p[0].memref = {out.data(), 8};
  p[1].value = {5, 6};
  std::uint32_t origin = 0;
  EXPECT_EQ(invoke(TEE_PARAM_TYPES(kOut, TEE_PARAM_TYPE_VALUE_OUTPUT, kNone, kNone), p, &origin),
            TEE_ERROR_SHORT_BUFFER);
  EXPECT_EQ(origin, TEE_ORIGIN_TEE);
  EXPECT_EQ(p[0].memref.size, 16u) << "the size needed";
  for (auto byte : out)
    EXPECT_EQ(byte, 0xee) << "data untouched";
  EXPECT_EQ(p[1].value.a, 5u) << "parameters after it are not copied back";
}

// A result other than TEE_SUCCESS still brings the outputs back, as long as the reply label is 0.
// Each output gets its own byte, 0x30 or 0x31, so swapped parameters would be noticed, and 3 of 8
// bytes show that the returned size limits the copy.
TEST_F(Marshal, OutputsCopiedBackWithTheSizeReturned) {
  ta_.hook = [](std::uint8_t *buf, std::size_t) {
    for (unsigned i = 0; i < 2; ++i) {
      auto const s = slot_of(buf, i);
      std::memset(buf + s.offset, 0x30 + i, 3);
      set_slot_size(buf, i, 3);
    }
    set_result(buf, 0x12345678);
    return 0L;
  };
  std::array<std::uint8_t, 8> o0, o1;
  o0.fill(0);
  o1.fill(0);
  TEE_Param p[4] = {};
  p[0].memref = {o0.data(), 8};
  p[1].memref = {o1.data(), 8};
  std::uint32_t origin = 0;
  EXPECT_EQ(invoke(TEE_PARAM_TYPES(kOut, kInout, kNone, kNone), p, &origin), 0x12345678u);
  EXPECT_EQ(origin, TEE_ORIGIN_TRUSTED_APP);
  EXPECT_EQ(p[0].memref.size, 3u);
  EXPECT_EQ(p[1].memref.size, 3u);
  EXPECT_EQ(o0[2], 0x30);
  EXPECT_EQ(o0[3], 0) << "only the returned bytes";
  EXPECT_EQ(o1[0], 0x31);
}

TEST_F(Marshal, OutputAreaIsZeroedForTheTa) {
  std::array<std::uint8_t, 16> out;
  out.fill(0xab);
  TEE_Param p[4] = {};
  p[0].memref = {out.data(), 16};
  std::uint32_t origin = 0;
  ta_.hook = [](std::uint8_t *buf, std::size_t) {
    set_slot_size(buf, 0, 0);
    return 0L;
  };
  EXPECT_EQ(invoke(TEE_PARAM_TYPES(kOut, kNone, kNone, kNone), p, &origin), TEE_SUCCESS);
  auto const seen = ta_.seen().back();
  for (unsigned i = 72; i < 88; ++i)
    EXPECT_EQ(seen.buffer[i], 0) << "byte " << i;
  EXPECT_EQ(p[0].memref.size, 0u);
}

// The hook changes both the data and the size of an input, and neither may reach the caller: the
// parameter type decides what is copied back, not what the TA wrote.
TEST_F(Marshal, MemrefInputIsNeverCopiedBack) {
  ta_.hook = [](std::uint8_t *buf, std::size_t) {
    auto const s = slot_of(buf, 0);
    std::memset(buf + s.offset, 0, 4);
    set_slot_size(buf, 0, 1);
    return 0L;
  };
  std::uint8_t in[4] = {1, 2, 3, 4};
  TEE_Param p[4] = {};
  p[0].memref = {in, 4};
  std::uint32_t origin = 0;
  EXPECT_EQ(invoke(TEE_PARAM_TYPES(kIn, kNone, kNone, kNone), p, &origin), TEE_SUCCESS);
  EXPECT_EQ(p[0].memref.size, 4u);
  EXPECT_EQ(in[0], 1);
  EXPECT_EQ(in[3], 4);
}

TEST_F(Marshal, ValuesTravelAsSixteenBytes) {
  // What the TA writes into the in-out and output slots: all 16 bytes.
  std::uint8_t const back[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  ta_.hook = [&back](std::uint8_t *buf, std::size_t) {
    std::memcpy(buf + 16, back, 16);
    std::memcpy(buf + 32, back, 16);
    std::memset(buf, 0xff, 16);  // an input slot changed by the TA
    return 0L;
  };
  std::uint8_t in_raw[16];
  for (int i = 0; i < 16; ++i)
    in_raw[i] = std::uint8_t(0xa0 + i);
  TEE_Param p[4] = {};
  std::memcpy(&p[0], in_raw, 16);
  p[1].value = {100, 200};
  p[2].value = {300, 400};
  TEE_Param const in_before = p[0];
  std::uint32_t origin = 0;
  EXPECT_EQ(invoke(TEE_PARAM_TYPES(TEE_PARAM_TYPE_VALUE_INPUT, TEE_PARAM_TYPE_VALUE_INOUT,
                                   TEE_PARAM_TYPE_VALUE_OUTPUT, kNone),
                   p, &origin),
            TEE_SUCCESS);
  auto const seen = ta_.seen().back();
  EXPECT_EQ(std::memcmp(seen.buffer.data(), in_raw, 16), 0) << "an input value's 16 bytes reach the TA";
  EXPECT_EQ(std::memcmp(&p[0], &in_before, 16), 0) << "inputs are not copied back";
  EXPECT_EQ(std::memcmp(&p[1], back, 16), 0);
  EXPECT_EQ(std::memcmp(&p[2], back, 16), 0);
}

TEST_F(Marshal, SlotsAndDataAreZeroedAfterTheCall) {
  ta_.hook = [](std::uint8_t *buf, std::size_t) {
    set_result(buf, 0x42);
    std::memset(buf + 200, 0x5a, 8);  // inside the data area the call used
    return 0L;
  };
  std::vector<std::uint8_t> data(300, 0xcd);
  TEE_Param p[4] = {};
  p[0].memref = {data.data(), 300};
  p[1].value = {1, 2};
  std::uint32_t origin = 0;
  EXPECT_EQ(invoke(TEE_PARAM_TYPES(kInout, TEE_PARAM_TYPE_VALUE_INOUT, kNone, kNone), p, &origin), 0x42u);
  std::uint8_t const *b = ta_.buffer();
  for (unsigned i = 0; i < 72 + 300; ++i)
    ASSERT_EQ(b[i], 0) << "byte " << i;

  // Also after a refusal before the call.
  p[0].memref.size = 5000;
  EXPECT_EQ(invoke(TEE_PARAM_TYPES(kIn, kIn, kNone, kNone), p, &origin), TEE_ERROR_SHORT_BUFFER);
  for (unsigned i = 0; i < 72 + 300; ++i)
    ASSERT_EQ(b[i], 0) << "byte " << i;
}

// A label other than 0 means that there is no answer to read: the origin is TEE and no output is
// copied. Of the labels tried, only -2 is reported as a dead target.
TEST_F(Marshal, ReplyLabelsMapToResults) {
  struct Case {
    const char *what;
    long label;
    TEE_Result expect;
  } const cases[] = {
      {"crashed TA", -2, TEE_ERROR_TARGET_DEAD},
      {"other label", -5, TEE_ERROR_COMMUNICATION},
      {"positive label", 3, TEE_ERROR_COMMUNICATION},
      {"no buffer", -12, TEE_ERROR_COMMUNICATION},
  };
  for (auto const &c : cases) {
    SCOPED_TRACE(c.what);
    ta_.hook = [&c](std::uint8_t *buf, std::size_t) {
      // Without this a wrong copy-back of the size could go unnoticed; now it would turn the
      // caller's 4 into 2.
      set_slot_size(buf, 0, 2);
      return c.label;
    };
    std::uint8_t out[4] = {9, 9, 9, 9};
    TEE_Param p[4] = {};
    p[0].memref = {out, 4};
    std::uint32_t origin = 0;
    EXPECT_EQ(invoke(TEE_PARAM_TYPES(kOut, kNone, kNone, kNone), p, &origin), c.expect);
    EXPECT_EQ(origin, TEE_ORIGIN_TEE);
    EXPECT_EQ(p[0].memref.size, 4u) << "nothing copied back";
    EXPECT_EQ(out[0], 9);
    // The semaphore was given back: the next call goes through.
    ta_.hook = nullptr;
    EXPECT_EQ(invoke(0, p, &origin), TEE_SUCCESS);
  }
}

TEST_F(Marshal, CrashGivesUpTheKeepAliveReferenceOnce) {
  make_agent(true);
  // This reference stands for the one a keep-alive agent holds on itself. Without it the crash
  // would use up the fixture's reference.
  agent_->get();  // the keep-alive reference
  ASSERT_EQ(agent_->users(), 2u);
  ta_.hook = [](std::uint8_t *, std::size_t) { return -2L; };
  std::uint32_t origin = 0;
  EXPECT_EQ(invoke(0, nullptr, &origin), TEE_ERROR_TARGET_DEAD);
  EXPECT_EQ(origin, TEE_ORIGIN_TEE);
  EXPECT_EQ(agent_->users(), 1u);
  // The second crash asks about keep-alive again, hence the 2 below, but must not drop another
  // reference: the one left is the fixture's, and losing it would end the agent early.
  EXPECT_EQ(invoke(0, nullptr, &origin), TEE_ERROR_TARGET_DEAD);
  EXPECT_EQ(agent_->users(), 1u) << "given up only once";
  EXPECT_EQ(agent_->keep_alive_asked, 2);
  EXPECT_EQ(destroyed_, 0);
}

// With no keep-alive reference there is nothing to give up, so the count stays at 1. The null
// origin also shows that the argument is optional.
TEST_F(Marshal, CrashWithoutKeepAliveKeepsTheCount) {
  ta_.hook = [](std::uint8_t *, std::size_t) { return -2L; };
  EXPECT_EQ(invoke(0, nullptr, nullptr), TEE_ERROR_TARGET_DEAD);
  EXPECT_EQ(agent_->users(), 1u);
  EXPECT_EQ(agent_->keep_alive_asked, 1);
}

TEST_F(Marshal, IpcFailureIsCommunicationError) {
  // This reserves a capability slot with no object behind it, so a call through it fails in the
  // IPC itself and not with a reply label.
  auto empty = L4Re::Util::make_unique_cap<void>();
  agent_->set_gate(empty.get());
  std::uint32_t origin = 0;
  EXPECT_EQ(invoke(0, nullptr, &origin), TEE_ERROR_COMMUNICATION);
  EXPECT_EQ(origin, TEE_ORIGIN_TEE);
  // The buffer's semaphore was given back.
  agent_->set_gate(ta_.gate());
  EXPECT_EQ(invoke(0, nullptr, &origin), TEE_SUCCESS);
}

TEST_F(Marshal, FailedSemaphoreDownIsCommunicationError) {
  auto empty = L4Re::Util::make_unique_cap<L4::Semaphore>();
  zor::Zor_ipc_buffer *b = agent_->buffer();
  L4::Cap<L4::Semaphore> const real = b->sem;
  // The down on an empty slot fails, so the request must never be sent. The real semaphore is put
  // back at the end, because the empty slot is freed when the test body ends, before TearDown
  // releases the agent.
  b->sem = empty.get();
  unsigned const before = ta_.calls(zor::ZOR_CTRL_INVOKE_COMMAND);
  std::uint32_t origin = 0;
  EXPECT_EQ(invoke(0, nullptr, &origin), TEE_ERROR_COMMUNICATION);
  EXPECT_EQ(origin, TEE_ORIGIN_TEE);
  EXPECT_EQ(ta_.calls(zor::ZOR_CTRL_INVOKE_COMMAND), before);
  b->sem = real;
}

// Open, invoke and close all have to stop before any IPC. Close returns no result, so the
// unchanged number of recorded requests is the only sign of it.
TEST_F(Marshal, GoneTargetAnswersWithoutIpc) {
  agent_->gone = true;
  std::uint64_t ctx = 5;
  std::uint32_t origin = 0;
  EXPECT_EQ(zor::OpenSession(*agent_, 0, nullptr, &ctx, &origin), TEE_ERROR_TARGET_DEAD);
  EXPECT_EQ(origin, TEE_ORIGIN_TEE);
  EXPECT_EQ(invoke(0, nullptr, &origin), TEE_ERROR_TARGET_DEAD);
  zor::CloseSession(*agent_, 1);
  EXPECT_EQ(ta_.seen().size(), 1u) << "only the GET_BUFFER of the set-up";
}

// The context comes from the reply's message word, while the result comes from the buffer. The
// three steps cover a reply with the word, one without it, and a refusal by the TA.
TEST_F(Marshal, OpenReturnsTheSessionContext) {
  std::uint64_t ctx = 0;
  std::uint32_t origin = 0;
  EXPECT_EQ(zor::OpenSession(*agent_, 0, nullptr, &ctx, &origin), TEE_SUCCESS);
  EXPECT_EQ(ctx, 0x1122334455667788ull);
  EXPECT_EQ(origin, TEE_ORIGIN_TRUSTED_APP);
  auto const seen = ta_.seen().back();
  ASSERT_EQ(seen.words.size(), 1u);
  EXPECT_EQ(seen.words[0], zor::ZOR_CTRL_OPEN_SESSION);

  ta_.open_reply_word = false;
  // Starting from 9 shows that the 0 below was really written.
  ctx = 9;
  EXPECT_EQ(zor::OpenSession(*agent_, 0, nullptr, &ctx, nullptr), TEE_SUCCESS);
  EXPECT_EQ(ctx, 0u) << "a reply without a word gives context 0";

  ta_.hook = [](std::uint8_t *buf, std::size_t) {
    set_result(buf, TEE_ERROR_ACCESS_DENIED);
    return 0L;
  };
  ctx = 9;
  EXPECT_EQ(zor::OpenSession(*agent_, 0, nullptr, &ctx, &origin), TEE_ERROR_ACCESS_DENIED);
  EXPECT_EQ(origin, TEE_ORIGIN_TRUSTED_APP);
}

TEST_F(Marshal, InvokeCarriesContextCommandAndCaller) {
  zor::Tee_secure_info caller{};
  caller.caller_kind = zor::kCallerTa;
  caller.uuid.timeLow = 0x01020304;
  caller.uuid.clockSeqAndNode[7] = 0x80;
  std::uint32_t origin = 0;
  EXPECT_EQ(zor::InvokeCommand(*agent_, 0x1234567890abcdefull, 0x77, caller, 0, nullptr, &origin),
            TEE_SUCCESS);
  auto const seen = ta_.seen().back();
  ASSERT_EQ(seen.words.size(), zor::kInvokeRequestWords);
  zor::Zor_invoke_request req;
  std::memcpy(&req, seen.words.data(), sizeof req);
  EXPECT_EQ(req.op, zor::ZOR_CTRL_INVOKE_COMMAND);
  EXPECT_EQ(req.context, 0x1234567890abcdefull);
  EXPECT_EQ(req.command, 0x77u);
  EXPECT_EQ(req.caller.caller_kind, zor::kCallerTa);
  EXPECT_EQ(std::memcmp(&req.caller.uuid, &caller.uuid, 16), 0);
}

TEST_F(Marshal, CloseSendsTwoWords) {
  zor::CloseSession(*agent_, 0x55);
  auto const seen = ta_.seen().back();
  ASSERT_EQ(seen.words.size(), 2u);
  EXPECT_EQ(seen.words[0], zor::ZOR_CTRL_CLOSE_SESSION);
  EXPECT_EQ(seen.words[1], 0x55u);
}

// A null array is refused if the types name a parameter, and so is a null buffer with a size. Null
// with size 0 is let through to the TA, which answers 12 here, so the caller learns how much to
// provide.
TEST_F(Marshal, NullParamsWithTypesIsRefused) {
  std::uint32_t origin = 0;
  EXPECT_EQ(invoke(TEE_PARAM_TYPES(kIn, kNone, kNone, kNone), nullptr, &origin), TEE_ERROR_BAD_PARAMETERS);
  EXPECT_EQ(origin, TEE_ORIGIN_TEE);
  TEE_Param p[4] = {};
  p[0].memref = {nullptr, 4};
  EXPECT_EQ(invoke(TEE_PARAM_TYPES(kIn, kNone, kNone, kNone), p, &origin), TEE_ERROR_BAD_PARAMETERS);
  // A null output of size 0 asks for the size needed.
  ta_.hook = [](std::uint8_t *buf, std::size_t) {
    set_slot_size(buf, 0, 12);
    set_result(buf, TEE_ERROR_SHORT_BUFFER);
    return 0L;
  };
  p[0].memref = {nullptr, 0};
  EXPECT_EQ(invoke(TEE_PARAM_TYPES(kOut, kNone, kNone, kNone), p, &origin), TEE_ERROR_SHORT_BUFFER);
  EXPECT_EQ(p[0].memref.size, 12u);
}

}  // namespace
}  // namespace zor_test
