/*
 * Drives the TEEC client functions through a started driver to a simulated secure side. Each test
 * opens a session on the fixture's context, invokes commands with values, temporary buffers or
 * shared memory, and checks the result code, its origin and the data that came back. The harness
 * also lets tests see what reached the other side, such as the UUID and login of a session.
 * Sessions and shared memory must be released within the test, because TearDown looks for
 * leftovers.
 */
#include "tee_client_api.h"

#include <gtest/gtest.h>

#include <unistd.h>
#include <cstring>

#include "driver_fixture.h"
#include "ree_driver/teec_backend.h"

namespace ree_driver::testing {
namespace {

const TEEC_UUID kTa = {0x01020304, 0x0506, 0x0708, {0x09, 0x0a, 0x0b, 0x0c, 0x0d, 0x0e, 0x0f, 0x80}};

class NwClientApiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The driver has to run before a context is made; a context on an idle driver is refused with
    // TEEC_ERROR_BAD_STATE.
    ASSERT_EQ(h_.driver->start(), Status::ok);
    teec_register_driver("", h_.driver);
    // A second name for the same driver lets tests create another context that shares this one's
    // pool and secure side.
    teec_register_driver("second", h_.driver);
    ASSERT_EQ(TEEC_InitializeContext(nullptr, &ctx_), TEEC_SUCCESS);
  }
  void TearDown() override {
    // The context goes first, while its driver is still registered; the leak checks come last,
    // when nothing should be held any more.
    TEEC_FinalizeContext(&ctx_);
    teec_unregister_driver("");
    teec_unregister_driver("second");
    EXPECT_EQ(h_.driver->pool().blocks_in_use(), 0u) << "pool blocks leaked";
    EXPECT_TRUE(h_.secure->sessions().empty()) << "sessions left open";
  }

  TEEC_Session open_public() {
    TEEC_Session s{};
    uint32_t origin = 0;
    // Uses EXPECT because gtest's ASSERT macros return without a value, which a function returning
    // a session does not allow.
    EXPECT_EQ(TEEC_OpenSession(&ctx_, &s, &kTa, TEEC_LOGIN_PUBLIC, nullptr, nullptr, &origin), TEEC_SUCCESS);
    return s;
  }

  Harness h_;
  TEEC_Context ctx_{};
};

TEST_F(NwClientApiTest, ContextsFindTheirDriverByName) {
  TEEC_Context c{};
  EXPECT_EQ(TEEC_InitializeContext("second", &c), TEEC_SUCCESS);
  TEEC_FinalizeContext(&c);
  EXPECT_EQ(c.imp, nullptr);
  // An unknown name and a missing context pointer give different errors, so callers can tell a bad
  // name from a bad call.
  EXPECT_EQ(TEEC_InitializeContext("nowhere", &c), TEEC_ERROR_ITEM_NOT_FOUND);
  EXPECT_EQ(TEEC_InitializeContext(nullptr, nullptr), TEEC_ERROR_BAD_PARAMETERS);
}

TEST_F(NwClientApiTest, OpenSessionSendsUuidLoginAndIdentity) {
  TEEC_Session s{};
  uint32_t origin = 0;
  const uint32_t group = 1234;
  ASSERT_EQ(TEEC_OpenSession(&ctx_, &s, &kTa, TEEC_LOGIN_GROUP, &group, nullptr, &origin), TEEC_SUCCESS);
  auto sessions = h_.secure->sessions();
  ASSERT_EQ(sessions.size(), 1u);
  const Fake_session &fs = sessions.begin()->second;
  EXPECT_TRUE(std::equal(fs.ta.begin(), fs.ta.end(), kTaUuidOctets));
  EXPECT_EQ(fs.login, TEEC_LOGIN_GROUP);
  // The group is stored big-endian in the first four octets: 1234 is 0x04d2, so octet 2 is 0x04
  // and octet 3 is 0xd2.
  EXPECT_EQ(fs.client[2], 1234 >> 8);
  EXPECT_EQ(fs.client[3], 1234 & 0xff);
  TEEC_CloseSession(&s);
  EXPECT_EQ(s.imp, nullptr);

  ASSERT_EQ(TEEC_OpenSession(&ctx_, &s, &kTa, TEEC_LOGIN_USER, nullptr, nullptr, &origin), TEEC_SUCCESS);
  // Copied by value so that it does not depend on the lifetime of what sessions() returns.
  const Fake_session user = h_.secure->sessions().begin()->second;
  EXPECT_EQ(user.login, TEEC_LOGIN_USER);
  // Only the lowest byte of the user id is compared, so the test works for any user.
  EXPECT_EQ(user.client[3], static_cast<uint8_t>(getuid()));
  TEEC_CloseSession(&s);
}

// Opens that the client library must turn down by itself, with the expected result and origin.
struct Refusal_case {
  const char *name;
  uint32_t method;
  // Whether connection data is passed along; a group login needs it.
  bool with_group;
  uint32_t result;
  uint32_t origin;
};

TEST_F(NwClientApiTest, OpenSessionRefusalsAndTheirOrigins) {
  const Refusal_case cases[] = {
      {"group login without a group", TEEC_LOGIN_GROUP, false, TEEC_ERROR_BAD_PARAMETERS, TEEC_ORIGIN_API},
      {"undefined login 3", 3, false, TEEC_ERROR_BAD_PARAMETERS, TEEC_ORIGIN_API},
      {"undefined login 7", 7, false, TEEC_ERROR_BAD_PARAMETERS, TEEC_ORIGIN_API},
  };
  for (const auto &c : cases) {
    TEEC_Session s{};
    uint32_t origin = 0;
    const uint32_t group = 5;
    EXPECT_EQ(TEEC_OpenSession(&ctx_, &s, &kTa, c.method, c.with_group ? &group : nullptr, nullptr, &origin),
              c.result)
        << c.name;
    EXPECT_EQ(origin, c.origin) << c.name;
    EXPECT_EQ(s.imp, nullptr) << c.name;
  }
  TEEC_UUID other = kTa;
  // The call is well formed but names no known TA, so the refusal comes from the secure side and
  // the origin is TEE instead of API.
  other.timeLow = 0xdeadbeef;
  TEEC_Session s{};
  uint32_t origin = 0;
  EXPECT_EQ(TEEC_OpenSession(&ctx_, &s, &other, TEEC_LOGIN_PUBLIC, nullptr, nullptr, &origin),
            TEEC_ERROR_ITEM_NOT_FOUND);
  EXPECT_EQ(origin, TEEC_ORIGIN_TEE);
  EXPECT_EQ(s.imp, nullptr);
}

TEST_F(NwClientApiTest, InvokeWithValuesAndTemporaryReferences) {
  TEEC_Session s = open_public();
  TEEC_Operation op{};
  op.paramTypes = TEEC_PARAM_TYPES(TEEC_VALUE_INPUT, TEEC_VALUE_OUTPUT, TEEC_NONE, TEEC_NONE);
  // 30 + 12 comes back as 42 in the output value of the second parameter.
  op.params[0].value = {30, 12};
  uint32_t origin = 0;
  ASSERT_EQ(TEEC_InvokeCommand(&s, kTaAdd, &op, &origin), TEEC_SUCCESS);
  EXPECT_EQ(origin, TEEC_ORIGIN_TRUSTED_APP);
  EXPECT_EQ(op.params[1].value.a, 42u);
  EXPECT_EQ(op.started, 1u);

  char word[] = "drawer";
  TEEC_Operation rev{};
  rev.paramTypes = TEEC_PARAM_TYPES(TEEC_MEMREF_TEMP_INOUT, TEEC_NONE, TEEC_NONE, TEEC_NONE);
  // Length 6 leaves out the terminating zero; reversing it too would make the result an empty
  // string.
  rev.params[0].tmpref = {word, 6};
  ASSERT_EQ(TEEC_InvokeCommand(&s, kTaReverse, &rev, &origin), TEEC_SUCCESS);
  EXPECT_STREQ(word, "reward");

  char out[4] = {};
  TEEC_Operation fill{};
  fill.paramTypes = TEEC_PARAM_TYPES(TEEC_MEMREF_TEMP_OUTPUT, TEEC_VALUE_INPUT, TEEC_NONE, TEEC_NONE);
  fill.params[0].tmpref = {out, sizeof out};
  // Asks for 9 bytes of 'q' in a 4-byte buffer. The call fails, but the size field is set to the 9
  // bytes needed.
  fill.params[1].value = {'q', 9};
  EXPECT_EQ(TEEC_InvokeCommand(&s, kTaFill, &fill, &origin), TEEC_ERROR_SHORT_BUFFER);
  EXPECT_EQ(fill.params[0].tmpref.size, 9u);
  // The failed call replaced the size with 9, so the buffer's real size must be restored before
  // the retry.
  fill.params[0].tmpref.size = sizeof out;
  fill.params[1].value = {'q', 3};
  ASSERT_EQ(TEEC_InvokeCommand(&s, kTaFill, &fill, &origin), TEEC_SUCCESS);
  EXPECT_EQ(fill.params[0].tmpref.size, 3u);
  EXPECT_EQ(std::memcmp(out, "qqq", 3), 0);

  TEEC_Operation bad{};
  // 4 is not a defined parameter type, so the call fails in the client library with origin API.
  bad.paramTypes = TEEC_PARAM_TYPES(4, TEEC_NONE, TEEC_NONE, TEEC_NONE);
  EXPECT_EQ(TEEC_InvokeCommand(&s, kTaAdd, &bad, &origin), TEEC_ERROR_BAD_PARAMETERS);
  EXPECT_EQ(origin, TEEC_ORIGIN_API);

  // A null operation is allowed and means no parameters; the failure tested here is the refused
  // command, reported with origin COMMS.
  EXPECT_EQ(TEEC_InvokeCommand(&s, kTaRefuse, nullptr, &origin), TEEC_ERROR_COMMUNICATION);
  EXPECT_EQ(origin, TEEC_ORIGIN_COMMS);
  TEEC_CloseSession(&s);
}

TEST_F(NwClientApiTest, AllocatedSharedMemoryIsPassedInPlace) {
  TEEC_Session s = open_public();
  TEEC_SharedMemory shm{};
  shm.size = 64;
  shm.flags = TEEC_MEM_INPUT | TEEC_MEM_OUTPUT;
  ASSERT_EQ(TEEC_AllocateSharedMemory(&ctx_, &shm), TEEC_SUCCESS);
  ASSERT_NE(shm.buffer, nullptr);
  const auto pool = h_.driver->pool().region();
  // The block's distance from the pool's base, added to the pool's physical base, is the address
  // the TA should see.
  const uint64_t phys = pool.phys + static_cast<uint64_t>(static_cast<std::byte *>(shm.buffer) - pool.base);
  std::memcpy(shm.buffer, "0123456789", 10);

  TEEC_Operation op{};
  op.paramTypes = TEEC_PARAM_TYPES(TEEC_MEMREF_PARTIAL_INOUT, TEEC_VALUE_OUTPUT, TEEC_NONE, TEEC_NONE);
  // Size 4 comes before offset 2, so the reference covers "2345".
  op.params[0].memref = {&shm, 4, 2};
  uint32_t origin = 0;
  ASSERT_EQ(TEEC_InvokeCommand(&s, kTaPhys, &op, &origin), TEEC_SUCCESS);
  EXPECT_EQ(op.params[1].value.a, static_cast<uint32_t>(phys + 2));  // no copy: the block itself

  ASSERT_EQ(TEEC_InvokeCommand(&s, kTaReverse, &op, &origin), TEEC_SUCCESS);
  // "2345" was reversed in place to "5432", and the bytes around it are unchanged.
  EXPECT_EQ(std::memcmp(shm.buffer, "0154326789", 10), 0);

  TEEC_Operation whole{};
  whole.paramTypes = TEEC_PARAM_TYPES(TEEC_MEMREF_WHOLE, TEEC_NONE, TEEC_NONE, TEEC_NONE);
  whole.params[0].memref.parent = &shm;
  ASSERT_EQ(TEEC_InvokeCommand(&s, kTaReverse, &whole, &origin), TEEC_SUCCESS);
  // The whole block of 64 bytes is reversed, which moves the first character to the last byte. The
  // size field, zero before the call, is then set to 64.
  EXPECT_EQ(static_cast<char *>(shm.buffer)[63], '0');
  EXPECT_EQ(whole.params[0].memref.size, 64u);

  // 2 + 63 = 65 reaches one byte past the block, although the size alone would fit.
  op.params[0].memref = {&shm, 63, 2};  // beyond the block
  EXPECT_EQ(TEEC_InvokeCommand(&s, kTaReverse, &op, &origin), TEEC_ERROR_BAD_PARAMETERS);

  TEEC_ReleaseSharedMemory(&shm);
  EXPECT_EQ(shm.buffer, nullptr);
  TEEC_CloseSession(&s);
}

TEST_F(NwClientApiTest, RegisteredMemoryIsCopiedAndDirectionsAreChecked) {
  TEEC_Session s = open_public();
  char data[8] = {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h'};
  TEEC_SharedMemory shm{};
  shm.buffer = data;
  shm.size = sizeof data;
  shm.flags = TEEC_MEM_INPUT | TEEC_MEM_OUTPUT;
  ASSERT_EQ(TEEC_RegisterSharedMemory(&ctx_, &shm), TEEC_SUCCESS);
  TEEC_Operation op{};
  op.paramTypes = TEEC_PARAM_TYPES(TEEC_MEMREF_PARTIAL_INOUT, TEEC_NONE, TEEC_NONE, TEEC_NONE);
  op.params[0].memref = {&shm, 3, 1};
  uint32_t origin = 0;
  ASSERT_EQ(TEEC_InvokeCommand(&s, kTaReverse, &op, &origin), TEEC_SUCCESS);
  // Three bytes from offset 1, "bcd", come back as "dcb", so the result was copied to the right
  // place in the caller's buffer.
  EXPECT_EQ(std::memcmp(data, "adcbefgh", 8), 0);

  TEEC_SharedMemory in_only{};
  in_only.buffer = data;
  in_only.size = sizeof data;
  in_only.flags = TEEC_MEM_INPUT;
  ASSERT_EQ(TEEC_RegisterSharedMemory(&ctx_, &in_only), TEEC_SUCCESS);
  op.params[0].memref = {&in_only, 3, 1};  // in-out over input-only memory
  EXPECT_EQ(TEEC_InvokeCommand(&s, kTaReverse, &op, &origin), TEEC_ERROR_BAD_PARAMETERS);

  TEEC_SharedMemory bad_flags{};
  bad_flags.buffer = data;
  bad_flags.size = 1;
  // A bit outside input and output fails the registration, so this block is not released below.
  bad_flags.flags = 0x4;
  EXPECT_EQ(TEEC_RegisterSharedMemory(&ctx_, &bad_flags), TEEC_ERROR_BAD_PARAMETERS);

  TEEC_ReleaseSharedMemory(&in_only);
  TEEC_ReleaseSharedMemory(&shm);
  TEEC_CloseSession(&s);
}

TEST_F(NwClientApiTest, SharedMemoryOfAnotherContextIsRefused) {
  TEEC_Session s = open_public();
  // This context uses the same driver as ctx_, so the refusal below depends on the context that
  // owns the memory and not on the driver.
  TEEC_Context other{};
  ASSERT_EQ(TEEC_InitializeContext("second", &other), TEEC_SUCCESS);
  TEEC_SharedMemory shm{};
  shm.size = 16;
  shm.flags = TEEC_MEM_OUTPUT;
  ASSERT_EQ(TEEC_AllocateSharedMemory(&other, &shm), TEEC_SUCCESS);
  TEEC_Operation op{};
  op.paramTypes = TEEC_PARAM_TYPES(TEEC_MEMREF_WHOLE, TEEC_NONE, TEEC_NONE, TEEC_NONE);
  op.params[0].memref.parent = &shm;
  uint32_t origin = 0;
  EXPECT_EQ(TEEC_InvokeCommand(&s, kTaReverse, &op, &origin), TEEC_ERROR_BAD_PARAMETERS);
  // The memory is released before the context it was allocated from is finalized.
  TEEC_ReleaseSharedMemory(&shm);
  TEEC_FinalizeContext(&other);
  TEEC_CloseSession(&s);
}

// Stands outside the fixture because SetUp would start the driver. The name is registered but the
// driver does not run, which must give BAD_STATE and not ITEM_NOT_FOUND.
TEST(NwClientApiNoDriver, ContextNeedsARunningDriver) {
  Harness h;
  teec_register_driver("idle", h.driver);
  TEEC_Context c{};
  EXPECT_EQ(TEEC_InitializeContext("idle", &c), TEEC_ERROR_BAD_STATE);
  teec_unregister_driver("idle");
}

}  // namespace
}  // namespace ree_driver::testing
