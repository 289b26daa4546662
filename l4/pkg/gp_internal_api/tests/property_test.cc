// The property function: two names under the TEE implementation set.
#include <cstring>

#include "fakes.h"

namespace gp_test {
namespace {

using Property_test = Gp_test;

// All sixteen bytes differ, so a swapped or misplaced field would fail the byte compare.
constexpr TEE_UUID kOwn{0x11223344, 0x5566, 0x7788, {1, 2, 3, 4, 5, 6, 7, 8}};

TEST_F(Property_test, app_id_is_the_tas_own_uuid_under_the_implementation_set_only) {
  // The fixture does not reset this UUID, so a test that depends on it has to set it first.
  set_own_uuid(kOwn);
  TEE_UUID u{};
  ASSERT_EQ(TEE_GetPropertyAsUUID(TEE_PROPSET_TEE_IMPLEMENTATION, "gpd.ta.appID", &u), TEE_SUCCESS);
  EXPECT_EQ(std::memcmp(&u, &kOwn, 16), 0);
  // The name is known but the set is wrong, which gives bad format and not item not found.
  EXPECT_EQ(TEE_GetPropertyAsUUID(TEE_PROPSET_CURRENT_TA, "gpd.ta.appID", &u), TEE_ERROR_BAD_FORMAT);
  EXPECT_EQ(TEE_GetPropertyAsUUID(TEE_PROPSET_CURRENT_CLIENT, "gpd.ta.appID", &u), TEE_ERROR_BAD_FORMAT);
}

TEST_F(Property_test, unknown_names_are_not_found_and_a_null_value_panics) {
  TEE_UUID u{};
  // The name differs only in the case of its last letter, and the next one only by a trailing dot,
  // so neither a case-blind nor a prefix match would pass.
  EXPECT_EQ(TEE_GetPropertyAsUUID(TEE_PROPSET_TEE_IMPLEMENTATION, "gpd.ta.appid", &u),
            TEE_ERROR_ITEM_NOT_FOUND);
  EXPECT_EQ(TEE_GetPropertyAsUUID(TEE_PROPSET_TEE_IMPLEMENTATION, "gpd.ta.appID.", &u),
            TEE_ERROR_ITEM_NOT_FOUND);
  EXPECT_EQ(TEE_GetPropertyAsUUID(TEE_PROPSET_TEE_IMPLEMENTATION, nullptr, &u), TEE_ERROR_ITEM_NOT_FOUND);
  // The panic code here is 0, unlike the bad-parameters code used for misuse of objects.
  EXPECT_PANIC((void)TEE_GetPropertyAsUUID(TEE_PROPSET_TEE_IMPLEMENTATION, "gpd.ta.appID", nullptr), 0);
}

TEST_F(Property_test, device_id_takes_the_first_16_bytes_of_the_identifier) {
  device_id().id.resize(32);
  // Bytes 0 to 15 are 0xA0 to 0xAF; the second half, from 0xB0 on, must not appear in the value.
  for (int i = 0; i < 32; ++i)
    device_id().id[i] = uint8_t(0xA0 + i);
  TEE_UUID u{};
  ASSERT_EQ(TEE_GetPropertyAsUUID(TEE_PROPSET_TEE_IMPLEMENTATION, "gpd.tee.deviceID", &u), TEE_SUCCESS);
  const auto *b = reinterpret_cast<const uint8_t *>(&u);
  for (int i = 0; i < 16; ++i)
    EXPECT_EQ(b[i], 0xA0 + i);
}

TEST_F(Property_test, a_short_device_id_leaves_the_rest_of_the_value_as_it_was) {
  device_id().id = {1, 2, 3, 4};
  TEE_UUID u;
  // A fill that is neither zero nor part of the identifier shows that bytes 4 to 15 were left
  // untouched.
  std::memset(&u, 0xEE, sizeof u);
  ASSERT_EQ(TEE_GetPropertyAsUUID(TEE_PROPSET_TEE_IMPLEMENTATION, "gpd.tee.deviceID", &u), TEE_SUCCESS);
  const auto *b = reinterpret_cast<const uint8_t *>(&u);
  EXPECT_EQ(b[0], 1);
  EXPECT_EQ(b[3], 4);
  for (int i = 4; i < 16; ++i)
    EXPECT_EQ(b[i], 0xEE);
}

TEST_F(Property_test, a_failed_identity_query_is_a_bad_format) {
  // A negative result makes the fake return before it writes the buffer or the length.
  device_id().result = -3;
  TEE_UUID u{};
  EXPECT_EQ(TEE_GetPropertyAsUUID(TEE_PROPSET_TEE_IMPLEMENTATION, "gpd.tee.deviceID", &u),
            TEE_ERROR_BAD_FORMAT);
}

}  // namespace
}  // namespace gp_test
