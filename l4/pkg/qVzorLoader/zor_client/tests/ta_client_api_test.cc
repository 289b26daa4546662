// TEE_OpenTASession, TEE_InvokeTACommand, TEE_CloseTASession and
// TEE_GetCallerInfo against a fake loader and a fake target TA.
#include <gtest/gtest.h>

#include <cstring>

#include <l4/sys/ipc.h>

#include <tee_ta_api.h>
#include <zor_control.h>
#include <zor_marshal.h>

#include "fake_ta.h"
#include "ta_client_api.h"
#include "ta_client_env.h"

namespace zor_test {
namespace {

// Only the last byte differs from the tests' own zor_uuid, which ends in 81, so a UUID comparison
// that stops early would mix up the two.
constexpr char kTarget[] = "0102030405060708090a0b0c0d0e0f80";

// One Fake_loader serves the whole program while each test has its own Fake_ta. SetUp therefore
// puts the loader's switches back to a working answer, points it at this test's gate and notes how
// long its logs are, so that opens() and closes() count only this test's requests.
class TaClient : public ::testing::Test {
 protected:
  void SetUp() override {
    Fake_manager &m = g_loader->manager;
    m.target_gate = ta_.gate();
    m.open_label = 0;
    m.open_word = true;
    m.open_result = 0;
    m.open_gate = true;
    g_loader->mutex.label = 0;
    g_on_control_thread = false;
    opens0_ = m.opens().size();
    closes0_ = m.closes().size();
  }
  // Every test must close what it opened, since the agent and session lists are shared by the
  // whole process.
  void TearDown() override {
    EXPECT_EQ(zor::agent_list().count(), 0) << "an agent was left behind";
    EXPECT_EQ(zor::session_list().count(), 0) << "a session was left behind";
    // The target's zor_mutex holds its token again.
    L4::Cap<L4::Semaphore> const s = g_loader->mutex.sem_of(target_);
    if (s.is_valid()) {
      // A down with zero timeout fails at once if the token is missing. On success the token is
      // put back, because later tests use the same semaphore.
      EXPECT_FALSE(s->down(L4_IPC_BOTH_TIMEOUT_0).has_error()) << "zor_mutex not given back";
      (void)s->up();
    }
  }

  std::size_t opens() { return g_loader->manager.opens().size() - opens0_; }
  // Skips the entries of earlier tests: with 5 closes logged at SetUp and 7 now, the last two are
  // returned.
  std::vector<std::uint64_t> closes() {
    auto c = g_loader->manager.closes();
    return {c.begin() + long(closes0_), c.end()};
  }
  TEE_Result open(TEE_TASessionHandle *s, std::uint32_t *origin, std::uint32_t pt = 0,
                  TEE_Param *p = nullptr) {
    return TEE_OpenTASession(&target_, 0, pt, p, s, origin);
  }

  Watchdog watchdog_;
  Fake_ta ta_;
  TEE_UUID target_ = *zor::uuid_from_hex(kTarget);
  std::size_t opens0_ = 0, closes0_ = 0;
};

// Opening goes to the loader for the bridge and then to the target for its buffer and the session.
// Invoking goes straight to the target. Closing tells the target first and then gives the bridge
// handle back to the loader.
TEST_F(TaClient, OpenInvokeCloseThroughTheBridge) {
  TEE_TASessionHandle s = nullptr;
  std::uint32_t origin = 0;
  ASSERT_EQ(open(&s, &origin), TEE_SUCCESS);
  EXPECT_EQ(origin, TEE_ORIGIN_TRUSTED_APP);
  ASSERT_NE(s, nullptr);
  auto const o = g_loader->manager.opens().back();
  EXPECT_TRUE(zor::uuid_equal(o.source, zor_uuid)) << "opened in the own name";
  EXPECT_TRUE(zor::uuid_equal(o.target, target_));
  EXPECT_EQ(ta_.calls(zor::ZOR_CTRL_GET_BUFFER), 1u);

  TEE_Param p[4] = {};
  p[0].value = {3, 4};
  EXPECT_EQ(TEE_InvokeTACommand(s, 0, 0x42, TEE_PARAM_TYPES(TEE_PARAM_TYPE_VALUE_INPUT, 0, 0, 0), p, &origin),
            TEE_SUCCESS);
  zor::Zor_invoke_request req;
  auto const seen = ta_.seen().back();
  ASSERT_EQ(seen.words.size(), zor::kInvokeRequestWords);
  std::memcpy(&req, seen.words.data(), sizeof req);
  // The context the target returned at open has to come back in each invoke, as that is how the
  // target finds its session.
  EXPECT_EQ(req.context, ta_.open_context);
  EXPECT_EQ(req.command, 0x42u);
  EXPECT_EQ(req.caller.caller_kind, zor::kCallerTa);
  EXPECT_TRUE(zor::uuid_equal(req.caller.uuid, zor_uuid));

  TEE_CloseTASession(s);
  EXPECT_EQ(ta_.calls(zor::ZOR_CTRL_CLOSE_SESSION), 1u);
  ASSERT_EQ(closes().size(), 1u);
  EXPECT_EQ(closes()[0], g_loader->manager.last_handle());
  EXPECT_EQ(ta_.calls(zor::ZOR_CTRL_PUT_BUFFER), 0u) << "ending the target is the loader's business";
}

// The second open finds the agent of the same target and needs neither the loader nor a new
// GET_BUFFER. Only the close of the last session gives the bridge back.
TEST_F(TaClient, TwoSessionsShareOneAgentAndBridge) {
  TEE_TASessionHandle a = nullptr, b = nullptr;
  ASSERT_EQ(open(&a, nullptr), TEE_SUCCESS);
  ASSERT_EQ(open(&b, nullptr), TEE_SUCCESS);
  EXPECT_NE(a, b);
  EXPECT_EQ(opens(), 1u);
  EXPECT_EQ(ta_.calls(zor::ZOR_CTRL_GET_BUFFER), 1u);
  EXPECT_EQ(zor::agent_list().count(), 1);
  TEE_CloseTASession(a);
  EXPECT_TRUE(closes().empty()) << "the second session keeps the bridge";
  TEE_Param p[4] = {};
  EXPECT_EQ(TEE_InvokeTACommand(b, 0, 1, 0, p, nullptr), TEE_SUCCESS);
  TEE_CloseTASession(b);
  EXPECT_EQ(closes().size(), 1u);
}

TEST_F(TaClient, RefusedFirstOpenEndsTheAgent) {
  ta_.hook = [](std::uint8_t *buf, std::size_t) {
    std::uint32_t const r = 0xFFFF000F;
    // Byte 68 is the result word of the shared buffer. The target itself refuses here, so the
    // origin is TEE_ORIGIN_TRUSTED_APP although no session comes about.
    std::memcpy(buf + 68, &r, 4);
    return 0L;
  };
  // A handle that is not null beforehand shows that a failed open clears it.
  TEE_TASessionHandle s = reinterpret_cast<TEE_TASessionHandle>(1);
  std::uint32_t origin = 0;
  EXPECT_EQ(open(&s, &origin), 0xFFFF000Fu);
  EXPECT_EQ(origin, TEE_ORIGIN_TRUSTED_APP);
  EXPECT_EQ(s, nullptr);
  EXPECT_EQ(closes().size(), 1u) << "the new agent's bridge is closed again";
}

// Once the loader has answered with label 0 a bridge exists and must be closed, even if the gate
// is missing or the buffer cannot be mapped; after a refusal there is nothing to close. A
// refusal's word becomes the result, such as 0xFFFF0008, but a zero or missing word turns into
// TEE_ERROR_GENERIC, so a failure never looks like success.
TEST_F(TaClient, BridgeFailuresMapToResults) {
  struct Case {
    const char *what;
    long label;
    bool word;
    std::uint32_t result;
    bool gate;
    long get_buffer;
    TEE_Result expect;
    std::size_t closes;
  } const cases[] = {
      {"source refused (-22, no word)", -22, false, 0, true, 0, TEE_ERROR_GENERIC, 0},
      {"target cannot be started", -5, true, 0xFFFF0008, true, 0, 0xFFFF0008, 0},
      {"refusal with a zero word", -5, true, 0, true, 0, TEE_ERROR_GENERIC, 0},
      {"answer without the gate", 0, true, 0, false, 0, TEE_ERROR_GENERIC, 1},
      {"target buffer cannot be mapped", 0, true, 0, true, -12, TEE_ERROR_OUT_OF_MEMORY, 1},
  };
  for (auto const &c : cases) {
    SCOPED_TRACE(c.what);
    Fake_manager &m = g_loader->manager;
    m.open_label = c.label;
    m.open_word = c.word;
    m.open_result = c.result;
    m.open_gate = c.gate;
    ta_.get_buffer_label = c.get_buffer;
    // Taken anew for each case, because the open without an origin at the end of the loop can add
    // a close of its own.
    std::size_t const before = m.closes().size();
    TEE_TASessionHandle s = nullptr;
    std::uint32_t origin = 0;
    EXPECT_EQ(open(&s, &origin), c.expect);
    EXPECT_EQ(origin, TEE_ORIGIN_TEE);
    EXPECT_EQ(s, nullptr);
    EXPECT_EQ(m.closes().size() - before, c.closes);
    EXPECT_EQ(zor::agent_list().count(), 0);
    // Without an origin the same path works.
    EXPECT_EQ(open(&s, nullptr), c.expect);
  }
  ta_.get_buffer_label = 0;
}

TEST_F(TaClient, ZorMutexUnavailable) {
  g_loader->mutex.label = -2;
  // The semaphore of target_ may be cached from an earlier test, and then the loader would not be
  // asked at all.
  TEE_UUID other = target_;
  other.clockSeqAndNode[7] = 0x99;  // never asked before: not in the cache
  TEE_TASessionHandle s = nullptr;
  std::uint32_t origin = 0;
  EXPECT_EQ(TEE_OpenTASession(&other, 0, 0, nullptr, &s, &origin), TEE_ERROR_GENERIC);
  EXPECT_EQ(origin, TEE_ORIGIN_TEE);
  // The mutex comes before the bridge, so without it the loader sees no open request.
  EXPECT_EQ(opens(), 0u);
  unsigned const asked = g_loader->mutex.asked();
  g_loader->mutex.label = 0;
  ASSERT_EQ(TEE_OpenTASession(&other, 0, 0, nullptr, &s, nullptr), TEE_SUCCESS);
  EXPECT_EQ(g_loader->mutex.asked(), asked + 1) << "a failure is not cached";
  TEE_CloseTASession(s);
  // TearDown checks only the semaphore of target_, so the one of this UUID is checked here.
  L4::Cap<L4::Semaphore> const sem = g_loader->mutex.sem_of(other);
  ASSERT_TRUE(sem.is_valid());
  EXPECT_FALSE(sem->down(L4_IPC_BOTH_TIMEOUT_0).has_error());
  (void)sem->up();
}

TEST_F(TaClient, UnknownHandles) {
  TEE_TASessionHandle s = nullptr;
  ASSERT_EQ(open(&s, nullptr), TEE_SUCCESS);
  // The handle is treated as a number. Setting bit 32 turns a handle 5 into 0x100000005, which a
  // lookup by the low 32 bits would wrongly accept.
  auto const id = reinterpret_cast<std::uintptr_t>(s);
  TEE_TASessionHandle const never[] = {
      reinterpret_cast<TEE_TASessionHandle>(id + 1000),
      reinterpret_cast<TEE_TASessionHandle>(id | (std::uintptr_t{1} << 32)),  // same low 32 bits
      nullptr,
  };
  for (TEE_TASessionHandle h : never) {
    std::uint32_t origin = 0;
    TEE_Param p[4] = {};
    EXPECT_EQ(TEE_InvokeTACommand(h, 0, 1, 0, p, &origin), TEE_ERROR_BAD_PARAMETERS);
    EXPECT_EQ(origin, TEE_ORIGIN_TEE);
    EXPECT_EQ(TEE_InvokeTACommand(h, 0, 1, 0, p, nullptr), TEE_ERROR_BAD_PARAMETERS);
    TEE_CloseTASession(h);  // nothing happens
  }
  EXPECT_EQ(ta_.calls(zor::ZOR_CTRL_INVOKE_COMMAND), 0u);
  EXPECT_EQ(zor::session_list().count(), 1);
  TEE_CloseTASession(s);
  // The first close took the session off the list, so the second finds nothing and sends no
  // request, which the count of 1 below confirms.
  TEE_CloseTASession(s);  // closed already: nothing happens
  EXPECT_EQ(ta_.calls(zor::ZOR_CTRL_CLOSE_SESSION), 1u);
}

// A thread that serves this TA cannot answer a request while it waits for the answer itself, so
// the open is refused before the loader is asked. The refusal depends on both the thread and the
// UUID.
TEST_F(TaClient, SelfOpenFromTheServingThreadIsRefusedAtOnce) {
  g_on_control_thread = true;
  TEE_TASessionHandle s = nullptr;
  std::uint32_t origin = 0;
  EXPECT_EQ(TEE_OpenTASession(&zor_uuid, 0, 0, nullptr, &s, &origin), TEE_ERROR_ACCESS_DENIED);
  EXPECT_EQ(origin, TEE_ORIGIN_TEE);
  EXPECT_EQ(opens(), 0u);
  // Another target from the same thread is fine.
  ASSERT_EQ(open(&s, nullptr), TEE_SUCCESS);
  TEE_CloseTASession(s);
}

TEST_F(TaClient, CrashedTargetIsTargetDead) {
  TEE_TASessionHandle s = nullptr;
  ASSERT_EQ(open(&s, nullptr), TEE_SUCCESS);
  ta_.hook = [](std::uint8_t *, std::size_t) { return -2L; };
  std::uint32_t origin = 0;
  TEE_Param p[4] = {};
  EXPECT_EQ(TEE_InvokeTACommand(s, 0, 5, 0, p, &origin), TEE_ERROR_TARGET_DEAD);
  EXPECT_EQ(origin, TEE_ORIGIN_TEE);
  EXPECT_EQ(TEE_InvokeTACommand(s, 0, 5, 0, p, &origin), TEE_ERROR_TARGET_DEAD);
  // The one reference belongs to the open session. A dead target does not end that session; the
  // caller still has to close it, and that close gives the bridge back.
  EXPECT_EQ(zor::agent_list().head()->users(), 1u) << "no keep-alive reference on the client side";
  TEE_CloseTASession(s);
  EXPECT_EQ(closes().size(), 1u);
}

TEST_F(TaClient, BadArguments) {
  TEE_TASessionHandle s = nullptr;
  std::uint32_t origin = 0;
  EXPECT_EQ(TEE_OpenTASession(nullptr, 0, 0, nullptr, &s, &origin), TEE_ERROR_BAD_PARAMETERS);
  EXPECT_EQ(origin, TEE_ORIGIN_TEE);
  EXPECT_EQ(TEE_OpenTASession(&target_, 0, 0, nullptr, nullptr, nullptr), TEE_ERROR_BAD_PARAMETERS);
  EXPECT_EQ(opens(), 0u);
}

// Uses no fixture, as only the global record is read and neither the loader nor a target takes
// part.
TEST(CallerInfo, CopiesTheRecordOfTheInvoke) {
  EXPECT_EQ(TEE_GetCallerInfo(nullptr), TEE_ERROR_BAD_PARAMETERS);
  tee_secure_info.caller_kind = zor::kCallerTa;
  tee_secure_info.uuid = *zor::uuid_from_hex("00112233445566778899aabbccddeeff");
  zor::Tee_secure_info got{};
  EXPECT_EQ(TEE_GetCallerInfo(&got), TEE_SUCCESS);
  EXPECT_EQ(std::memcmp(&got, &tee_secure_info, sizeof got), 0);
  // The record is global to the process, so it is cleared for whatever test runs next.
  std::memset(&tee_secure_info, 0, sizeof tee_secure_info);
}

}  // namespace
}  // namespace zor_test
