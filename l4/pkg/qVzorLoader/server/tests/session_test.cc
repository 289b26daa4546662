// The session layer's paths that need no TA: contexts and unknown ids.
#include <gtest/gtest.h>

#include "global.h"
#include "session.h"

namespace ZorMgmt {
namespace {

// Checks the session layer's bookkeeping by id: new contexts are listed under distinct nonzero
// ids, while unknown session ids are refused or ignored.
TEST(Contexts, DistinctIdsFoundInTheList) {
  Context *a = Context::create();
  Context *b = Context::create();
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_NE(a->id(), 0u);
  EXPECT_NE(a->id(), b->id());
  EXPECT_EQ(Global::context_list.find(a->id()), a);
  EXPECT_EQ(Global::context_list.find(b->id()), b);
  EXPECT_EQ(Global::context_list.find(0), nullptr);
}

TEST(Sessions, UnknownIds) {
  TEE_Param params[4] = {};
  std::uint32_t origin = 0;
  EXPECT_EQ(InvokeCommand(0x12345, 1, 0, params, &origin), TEE_ERROR_BAD_PARAMETERS);
  EXPECT_EQ(origin, TEE_ORIGIN_TEE);
  // Id 0 is refused as well, here with no place to store an origin.
  EXPECT_EQ(InvokeCommand(0, 1, 0, params, nullptr), TEE_ERROR_BAD_PARAMETERS);
  // Compared with an earlier count, so sessions already listed do not matter.
  std::int64_t const before = Global::session_list.count();
  TEE_CloseSession(0x12345);  // nothing happens
  TEE_CloseSession(0);
  EXPECT_EQ(Global::session_list.count(), before);
}

}  // namespace
}  // namespace ZorMgmt
