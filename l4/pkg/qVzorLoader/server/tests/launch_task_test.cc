// The task record: the parent protocol, the exit wait, the storage
// registration and its withdrawal, the clean-up done once.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include <l4/re/c/util/cap_alloc.h>
#include <l4/sys/ipc.h>
#include <l4/re/util/cap_alloc>

#include "app_task.h"
#include "global.h"
#include "launch_world.h"
#include "qv_sst.h"

namespace {

using namespace launch_test;
using ZorLoader::App_task;

// Ten seconds each for send and receive, so a gate that nobody serves fails the test instead of
// hanging it.
constexpr l4_timeout_t kWatchdog = l4_timeout(l4_timeout_rel_us(10'000'000), l4_timeout_rel_us(10'000'000));
const TEE_UUID kUuid = {0xa1a2a3a4, 0xb1b2, 0xc1c2, {1, 2, 3, 4, 5, 6, 7, 8}};

// Returns the reply label, or the IPC error when the call itself fails. The zeroed buffer
// registers offer no receive window, as no capability is expected back.
long parent_call(L4::Cap<void> gate, long label, unsigned words, std::uint64_t op, std::uint64_t sig,
                 std::uint64_t value) {
  l4_utcb_t *u = l4_utcb();
  u->mrs.mr[0] = op;
  u->mrs.mr[1] = sig;
  u->mrs.mr[2] = value;
  u->brs.bdr = 0;
  u->brs.br[0] = 0;
  return l4_error_u(l4_ipc_call(gate.cap(), u, l4_msgtag(label, words, 0, 0), kWatchdog), u);
}

// The exit report: a send, answered by nobody.
void report_exit(L4::Cap<void> gate, unsigned words, std::uint64_t value) {
  l4_utcb_t *u = l4_utcb();
  // Opcode 0 with signal 0 is the exit. All three registers are written, but only `words` of them
  // are sent: with 1 the receiver gets the opcode alone.
  u->mrs.mr[0] = 0;
  u->mrs.mr[1] = 0;
  u->mrs.mr[2] = value;
  l4_msgtag_t t = l4_ipc_send(gate.cap(), u, l4_msgtag(L4RE_PROTO_PARENT, words, 0, 0), kWatchdog);
  // A failing ASSERT leaves only this helper; the calling test goes on.
  ASSERT_FALSE(t.has_error());
}

// Slot use and the dropped-gate count are compared with their values at SetUp, because both are
// shared with the other tests of the process.
class TaskRecord : public ::testing::Test {
 protected:
  void SetUp() override {
    world().sst->reset();
    slots_ = l4re_util_cap_used();
    dropped_ = ta_manager_gates_dropped.load();
  }
  void TearDown() override {
    // Must come before the slot count, since the record gives its slots back with its last
    // reference. A test that drops the record itself sets `t_` to null to prevent a second drop
    // here.
    if (t_) t_->drop_ref();
    EXPECT_EQ(l4re_util_cap_used(), slots_) << "capability slots leaked";
    EXPECT_EQ(App_task::storage_held(kUuid), 0u);
  }
  // The fixture holds one reference through `t_`, so an earlier record has to be dropped before
  // the next make(). The record is neither prepared nor started, and nothing is registered yet.
  App_task *make(std::uint32_t ta_type = 0, std::uint32_t rpmb = 0) {
    t_ = new App_task(Global::exception_server.registry());
    t_->add_ref();
    t_->config().uuid = kUuid;
    t_->config().ta_type = ta_type;
    t_->config().rpmb_size = rpmb;
    std::strcpy(t_->config().log_tag, "rec_test");
    return t_;
  }
  // Keeps the order of arrival, which the registration test relies on.
  std::vector<Sst_call> calls_of(std::uint32_t op) {
    std::vector<Sst_call> out;
    for (const auto &c : world().sst->calls())
      if (c.op == op) out.push_back(c);
    return out;
  }

  App_task *t_ = nullptr;
  unsigned slots_ = 0;
  int dropped_ = 0;
};

// Signal 5 is answered with 0 and ignored, opcode 1 is unknown, and a foreign protocol label is
// refused. None of them may move the record out of App_created or cost it its capabilities.
TEST_F(TaskRecord, SignalOtherThanExitIsAnsweredAndChangesNothing) {
  App_task *t = make();
  ASSERT_TRUE(t->parent_gate().is_valid());
  EXPECT_EQ(parent_call(t->parent_gate(), L4RE_PROTO_PARENT, 3, 0, 5, 7), 0);
  EXPECT_EQ(parent_call(t->parent_gate(), L4RE_PROTO_PARENT, 3, 1, 0, 0), -L4_ENOSYS);
  EXPECT_EQ(parent_call(t->parent_gate(), L4RE_PROTO_NAMESPACE, 3, 0, 0, 0), -L4_EBADPROTO);
  EXPECT_EQ(t->state(), ZorLoader::App_created);
  EXPECT_TRUE(t->task_cap().is_valid());
  EXPECT_TRUE(t->parent_gate().is_valid());
}

TEST_F(TaskRecord, OpcodeOnlyMessageIsAnExit) {
  App_task *t = make();
  ASSERT_TRUE(t->mark_started());
  EXPECT_FALSE(t->mark_started());
  report_exit(t->parent_gate(), 1, 0);
  // The send can return before the exception server has handled the report, so the state is read
  // only after this wait.
  EXPECT_EQ(t->wait_exit(), 0);
  EXPECT_EQ(t->state(), ZorLoader::App_exited);
  EXPECT_EQ(t->exit_value(), 0u);
  EXPECT_FALSE(t->task_cap().is_valid());
  EXPECT_FALSE(t->tee_server_gate().is_valid());
  EXPECT_FALSE(t->parent_gate().is_valid());
  EXPECT_EQ(ta_manager_gates_dropped.load(), dropped_ + 1);
  // A later wait returns at once; a started record never goes back.
  EXPECT_EQ(t->wait_exit(), 0);
  EXPECT_FALSE(t->mark_started());
}

// The exit is accepted even though the record was never marked started.
TEST_F(TaskRecord, ExitValueIsRecorded) {
  App_task *t = make();
  report_exit(t->parent_gate(), 3, 0x4c3401);
  EXPECT_EQ(t->wait_exit(), 0);
  EXPECT_EQ(t->exit_value(), 0x4c3401u);
}

// 16 is the result for no exit seen. Giving up leaves the state alone, so the caller may wait
// again.
TEST_F(TaskRecord, WaitExitGivesUpAfterAboutOneSecond) {
  App_task *t = make();
  EXPECT_EQ(t->wait_exit(), 16);
  EXPECT_EQ(t->state(), ZorLoader::App_created);
}

// The flags decide what the clean-up withdraws, while `held` counts the registrations in force.
// The two can differ, as in the row with a failed file registration: flag set, 0 held.
struct Reg_case {
  const char *what;
  std::uint32_t ta_type, rpmb;
  long answer;  // of the storage server to every request
  std::vector<std::uint64_t> registered_kinds, unregistered_kinds;
  bool file_flag, rpmb_flag;
  unsigned held;
};

TEST_F(TaskRecord, StorageRegistrationFollowsTypeAndRpmbSize) {
  const std::vector<Reg_case> cases = {
      {"file client only", 0, 0, 0, {1}, {1}, true, false, 1},
      {"rpmb first, then file", 0, 4096, 0, {0, 1}, {0, 1}, true, true, 2},
      {"ta_type 2 registers as an app", 2, 0, 0, {1}, {1}, true, false, 1},
      {"driver: never", 1, 4096, 0, {}, {}, false, false, 0},
      {"failed file registration keeps the file flag", 0, 0, -17, {1}, {1}, true, false, 0},
      {"both failing clear both flags", 0, 4096, -17, {0, 1}, {}, false, false, 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    world().sst->reset();
    world().sst->answer = c.answer;
    App_task *t = make(c.ta_type, c.rpmb);
    ASSERT_NO_THROW(t->prepare_task());
    EXPECT_TRUE(t->region_map().is_valid());
    EXPECT_EQ(t->file_registered(), c.file_flag);
    EXPECT_EQ(t->rpmb_registered(), c.rpmb_flag);
    EXPECT_EQ(App_task::storage_held(kUuid), c.held);
    auto regs = calls_of(sst::kOpRegister);
    ASSERT_EQ(regs.size(), c.registered_kinds.size());
    for (std::size_t i = 0; i < regs.size(); ++i) {
      EXPECT_EQ(regs[i].kind, c.registered_kinds[i]);
      EXPECT_EQ(regs[i].size, regs[i].kind == 0 ? c.rpmb : 0u);
      EXPECT_TRUE(zor::uuid_equal(regs[i].uuid, kUuid));
    }
    // The clean-up withdraws what the flags say, once.
    t->cleanup();
    t->cleanup();
    auto unregs = calls_of(sst::kOpUnregister);
    ASSERT_EQ(unregs.size(), c.unregistered_kinds.size());
    for (std::size_t i = 0; i < unregs.size(); ++i)
      EXPECT_EQ(unregs[i].kind, c.unregistered_kinds[i]);
    EXPECT_EQ(App_task::storage_held(kUuid), 0u);
    t_->drop_ref();
    t_ = nullptr;
    EXPECT_EQ(l4re_util_cap_used(), slots_);
  }
}

// Dropping the last reference does the work of cleanup(): one withdrawal for the file client and
// one for rpmb.
TEST_F(TaskRecord, DeletingARegisteredRecordWithdrawsItsStorage) {
  App_task *t = make(0, 4096);
  t->prepare_task();
  EXPECT_EQ(App_task::storage_held(kUuid), 2u);
  t_->drop_ref();
  t_ = nullptr;
  EXPECT_EQ(calls_of(sst::kOpUnregister).size(), 2u);
  EXPECT_TRUE(App_task::wait_storage_released(kUuid, 10));
}

TEST_F(TaskRecord, DeletingAnUnstartedRecordMakesNoStorageCall) {
  make();
  t_->drop_ref();
  t_ = nullptr;
  EXPECT_TRUE(world().sst->calls().empty());
}

TEST_F(TaskRecord, ExitReportAfterCleanupFindsNothingToRelease) {
  App_task *t = make();
  t->prepare_task();
  t->cleanup();
  EXPECT_FALSE(t->parent_gate().is_valid());
  // The gate is gone: the report cannot even be sent.
  EXPECT_EQ(t->wait_exit(), 16);
  EXPECT_EQ(calls_of(sst::kOpUnregister).size(), 1u);
}

}  // namespace
