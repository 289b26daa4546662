// send_msg_2_reeagent and the REE time clients against fakes of
// "qvgate_msg" and "qvgate_reetime".
#include <gtest/gtest.h>

#include <vanu_msg.h>
#include <vanu_reetime.h>

#include "fake_gateway.h"

namespace {

using qvgate_test::g_gateway;

// The gateway is shared by all tests, so each one resets the configured answers and notes how many
// records exist already.
class Msg : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(g_gateway, nullptr);
    msg().answer_label = 0;
    msg().answer_word = true;
    before_ = msg().records().size();
  }
  static qvgate_test::Fake_msg &msg() { return g_gateway->msg; }
  // Records pile up over the whole run; this returns the ones added since before_ was set.
  std::vector<qvgate_test::Msg_record> sent() {
    auto r = msg().records();
    return {r.begin() + long(before_), r.end()};
  }
  size_t before_ = 0;
};

// The value 0xffffffff must arrive as 0x00000000ffffffff: it is widened to 64 bits without sign
// extension.
TEST_F(Msg, TypesMapToTheirCodes) {
  struct Case {
    int type;
    uint32_t value;
    uint64_t code;
  } cases[] = {{1, 0, 0x41}, {1, 7, 0x41}, {2, 3, 0x42}, {3, 1, 0x45}, {3, 0xffffffff, 0x45}};
  for (auto const &c : cases) {
    // Moved forward for each case, so that sent() holds exactly one record.
    before_ = msg().records().size();
    EXPECT_EQ(send_msg_2_reeagent(c.type, c.value), 0x1234) << "type " << c.type;
    auto s = sent();
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(s[0].words, 2u);
    EXPECT_EQ(s[0].code, c.code);
    EXPECT_EQ(s[0].value, c.value);
  }
}

TEST_F(Msg, AnswerWithoutWordsIsZeroAndRefusalsFail) {
  msg().answer_word = false;
  EXPECT_EQ(send_msg_2_reeagent(1, 0), 0);
  msg().answer_word = true;
  msg().answer_label = -L4_ENOSYS;
  EXPECT_EQ(send_msg_2_reeagent(1, 0), -1);
  msg().answer_label = 1;
  EXPECT_EQ(send_msg_2_reeagent(1, 0), -1) << "any label but 0 is a failure";
  // All three calls reached the fake, so the failures come from the reply label and not from a
  // refusal in the client.
  EXPECT_EQ(sent().size(), 3u);
}

TEST_F(Msg, UnknownTypesSendNothing) {
  for (int type : {0, 4, -1, 69})
    EXPECT_EQ(send_msg_2_reeagent(type, 1), -1) << type;
  EXPECT_TRUE(sent().empty());
}

// Only reply_words is reset; the call counter runs on, so tests compare it with a value taken
// before.
class Ree_time : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(g_gateway, nullptr);
    t().reply_words = 2;
  }
  static qvgate_test::Fake_reetime &t() { return g_gateway->reetime; }
};

TEST_F(Ree_time, SystemTimeAndUptimeAskTheirOpcodes) {
  uint64_t s = 0, us = 0;
  EXPECT_EQ(reetime_system_time(&s, &us), 0);
  EXPECT_EQ(t().last_op.load(), 1u);
  EXPECT_EQ(s, 1700000000u);
  EXPECT_EQ(us, 654321u);
  EXPECT_EQ(reetime_uptime(&s, &us), 0);
  EXPECT_EQ(t().last_op.load(), 0u);
  EXPECT_EQ(s, 12u);
  EXPECT_EQ(us, 345u);
}

TEST_F(Ree_time, NullPointersAskNothing) {
  uint64_t v = 0;
  const unsigned calls = t().calls;
  EXPECT_EQ(reetime_uptime(nullptr, &v), -1);
  EXPECT_EQ(reetime_uptime(&v, nullptr), -1);
  EXPECT_EQ(reetime_system_time(nullptr, nullptr), -1);
  EXPECT_EQ(t().calls.load(), calls);
}

// With one word the seconds do arrive, yet s keeps 99: the client stores both values or neither.
TEST_F(Ree_time, ShortAnswerFailsAndStoresNothing) {
  for (unsigned words : {0u, 1u}) {
    t().reply_words = words;
    uint64_t s = 99, us = 98;
    EXPECT_EQ(reetime_uptime(&s, &us), -3) << words << " words";
    EXPECT_EQ(s, 99u);
    EXPECT_EQ(us, 98u);
  }
}

}  // namespace
