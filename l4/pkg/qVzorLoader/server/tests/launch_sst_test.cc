// The storage registration client against a fake "sst_register", and the
// verify client's refusals.
#include <gtest/gtest.h>

#include <l4/re/c/util/cap_alloc.h>
#include <l4/re/env>
#include <l4/re/util/cap_alloc>

#include "launch_world.h"
#include "qv_secmanager_verify.h"
#include "qv_sst.h"

namespace {

using namespace launch_test;

const TEE_UUID kUuid = {0x01020304, 0x0506, 0x0708, {0x09, 0x0a, 0x0b, 0x0c, 0x0d, 0x0e, 0x0f, 0x80}};

// Each test gets a cleared fake, a fresh receive slot and the "test_tam" gate as the service
// capability to hand over.
class SstRegister : public ::testing::Test {
 protected:
  void SetUp() override {
    world().sst->reset();
    slot_ = L4Re::Util::cap_alloc.alloc<void>();
    service_ = L4Re::Env::env()->get_cap<void>("test_tam");
  }
  void TearDown() override { free_cap(slot_); }
  L4::Cap<void> slot_, service_;
};

// The opcode and UUID fill 24 bytes with padding, then kind and size take 8 bytes each: 40 bytes,
// or 5 words. The one item is the service capability.
TEST_F(SstRegister, RegisterRequestLayoutAndGate) {
  EXPECT_EQ(sst_register_client(kUuid, sst::Client_rpmb, 0x40000, service_, slot_), 0);
  auto calls = world().sst->calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].label, 69);
  EXPECT_EQ(calls[0].words, 5u);
  EXPECT_EQ(calls[0].items, 1u);
  EXPECT_TRUE(calls[0].service_received);
  EXPECT_EQ(calls[0].op, 0u);
  EXPECT_TRUE(zor::uuid_equal(calls[0].uuid, kUuid));
  EXPECT_EQ(calls[0].kind, 0u);
  EXPECT_EQ(calls[0].size, 0x40000u);
  // The per-client gate is in the slot now.
  l4_msgtag_t t = l4_task_cap_valid(L4_BASE_TASK_CAP, slot_.cap());
  // Label 1 means the slot holds a capability; an empty slot would give 0.
  EXPECT_EQ(t.label(), 1);
}

// Without the size the request is 32 bytes, so 4 words, and no capability travels with it.
TEST_F(SstRegister, UnregisterRequestLayout) {
  EXPECT_EQ(sst_unregister_client(kUuid, sst::Client_file), 0);
  auto calls = world().sst->calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].label, 69);
  EXPECT_EQ(calls[0].words, 4u);
  EXPECT_EQ(calls[0].items, 0u);
  EXPECT_EQ(calls[0].op, 1u);
  EXPECT_TRUE(zor::uuid_equal(calls[0].uuid, kUuid));
  EXPECT_EQ(calls[0].kind, 1u);
}

// `answer` is the reply label of the fake; `called` tells whether a request reached it at all.
struct Result_case {
  const char *what;
  long answer;
  bool send_gate, valid_slot, valid_service;
  int expect;
  bool called;
};

// The server's own code is not passed on: -17 comes back as -3. Invalid capabilities are refused
// before anything is sent. The rows share `slot_`, so the third row must fail although the first
// row already put a gate there.
TEST_F(SstRegister, RegisterResults) {
  const std::vector<Result_case> cases = {
      {"registered", 0, true, true, true, 0, true},
      {"refused by the server", -17, true, true, true, -3, true},
      {"reply without the gate", 0, false, true, true, -3, true},
      {"invalid receive slot", 0, true, false, true, -2, false},
      {"invalid service capability", 0, true, true, false, -3, false},
  };
  for (const auto &c : cases) {
    world().sst->reset();
    // Set after reset(), which puts back answer 0 and a reply with a gate.
    world().sst->answer = c.answer;
    world().sst->send_gate = c.send_gate;
    L4::Cap<void> slot = c.valid_slot ? slot_ : L4::Cap<void>::invalid();
    L4::Cap<void> service = c.valid_service ? service_ : L4::Cap<void>::invalid();
    EXPECT_EQ(sst_register_client(kUuid, sst::Client_file, 0, service, slot), c.expect) << c.what;
    EXPECT_EQ(world().sst->calls().size(), c.called ? 1u : 0u) << c.what;
  }
}

TEST_F(SstRegister, UnregisterRefusedIsMinusThree) {
  world().sst->answer = -22;
  EXPECT_EQ(sst_unregister_client(kUuid, 7), -3);
}

// After reset() the fake has no image, so the first query is recorded and then refused with
// -L4_ENOENT.
TEST(VerifyClient, RefusalsAndBadArguments) {
  world().vsd->reset();
  L4::Cap<L4Re::Dataspace> slot = L4Re::Util::cap_alloc.alloc<L4Re::Dataspace>();
  EXPECT_NE(open_verified_ta("org.example.tee.loader", "00", &slot), 0);
  EXPECT_EQ(world().vsd->calls().size(), 1u);
  EXPECT_NE(open_verified_ta(nullptr, "00", &slot), 0);
  EXPECT_NE(open_verified_ta("o", "00", nullptr), 0);
  L4::Cap<L4Re::Dataspace> bad = L4::Cap<L4Re::Dataspace>::invalid();
  EXPECT_NE(open_verified_ta("o", "00", &bad), 0);
  // Strings that do not fit one message are not sent.
  std::string long_owner(600, 'o');
  // The 63 message registers of a UTCB hold 504 bytes, so an owner of 600 cannot fit.
  EXPECT_NE(open_verified_ta(long_owner.c_str(), "00", &slot), 0);
  // Still the one query from the start: the null, invalid and oversized arguments were refused
  // without a message.
  EXPECT_EQ(world().vsd->calls().size(), 1u);
  free_cap(slot);
}

}  // namespace
