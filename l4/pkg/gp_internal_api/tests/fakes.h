// What the library takes from the TA runtime and the storage client
// library, as the unit tests set it; the scripted utee calls stand for the
// platform (utee_scripted.h).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include <tee_internal_api.h>
#include <utee_scripted.h>

namespace gp_test {

// The unique identifier that gp::query_unique_id answers, or its failure.
struct Device_id {
  std::vector<std::uint8_t> id;
  int result = 0;
};
Device_id &device_id();
// The TA's own UUID as the runtime exports it.
void set_own_uuid(const TEE_UUID &u);

// Resets the script and the fakes before each test.
class Gp_test : public ::testing::Test {
 protected:
  void SetUp() override {
    utee_scripted::reset();
    device_id() = Device_id{};
  }
};

// EXPECT that `stmt` ends the TA with `code`.
#define EXPECT_PANIC(stmt, want)                                                     \
  do {                                                                               \
    bool panicked_ = false;                                                          \
    try {                                                                            \
      stmt;                                                                          \
    } catch (const utee_scripted::Panic &p_) {                                       \
      panicked_ = true;                                                              \
      EXPECT_EQ(p_.code, std::uint32_t(want)) << std::hex << "panic code of " #stmt; \
    }                                                                                \
    EXPECT_TRUE(panicked_) << #stmt " did not panic";                                \
  } while (0)

#define EXPECT_NO_PANIC(stmt)                                            \
  do {                                                                   \
    try {                                                                \
      stmt;                                                              \
    } catch (const utee_scripted::Panic &p_) {                           \
      ADD_FAILURE() << #stmt " panicked with 0x" << std::hex << p_.code; \
    }                                                                    \
  } while (0)

}  // namespace gp_test
