/*
 * Tests how requests are encoded into shared memory and how replies are decoded. Optee_request
 * builds a record in blocks of the fixture's pool: a 32-byte header, then 32 bytes per parameter.
 * The test plays the secure side by copying the header or a parameter out, changing it and copying
 * it back, after which complete() judges the reply and updates the caller's parameters. Requests
 * must be gone by the time the fixture is destroyed, because its destructor checks that the pool
 * has no blocks in use.
 */
#include "ree_driver/optee_msg.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "ree_driver/optee_msg_wire.h"

namespace ree_driver {
namespace {

constexpr uint64_t kPhys = 0x50000000;

class NwOpteeMsgTest : public ::testing::Test {
 protected:
  // mem_ is declared before pool_ because the pool is built over its storage, and members are
  // initialized in declaration order and destroyed in reverse.
  NwOpteeMsgTest() : mem_(8192 / 8), pool_(Region{reinterpret_cast<std::byte *>(mem_.data()), 8192, kPhys}) {}
  // A test's local requests are destroyed before its fixture, so a block still counted here was
  // not given back by its owner.
  ~NwOpteeMsgTest() override { EXPECT_EQ(pool_.blocks_in_use(), 0u) << "pool blocks leaked"; }

  // The secure side's view of the record.
  optee::Msg_arg header(const Optee_request &r) {
    // Copied out by value: changes to the result reach the record only through set_header, and the
    // same holds for param and set_param.
    optee::Msg_arg h;
    std::memcpy(&h, r.record(), sizeof h);
    return h;
  }
  void set_header(const Optee_request &r, const optee::Msg_arg &h) { std::memcpy(r.record(), &h, sizeof h); }
  optee::Msg_param param(const Optee_request &r, unsigned i) {
    optee::Msg_param p;
    // Parameter 2, for example, lies at 32 + 32 * 2 = byte 96 of the record.
    std::memcpy(&p, r.record() + 32 + 32 * i, sizeof p);
    return p;
  }
  void set_param(const Optee_request &r, unsigned i, const optee::Msg_param &p) {
    std::memcpy(r.record() + 32 + 32 * i, &p, sizeof p);
  }
  // Turns an address from the record back into a test pointer; phys has to lie within the 8192
  // bytes from kPhys.
  std::byte *at(uint64_t phys) { return reinterpret_cast<std::byte *>(mem_.data()) + (phys - kPhys); }

  std::vector<uint64_t> mem_;
  Shm_pool pool_;
};

TEST(NwTeeUuid, FieldsBecomeBigEndianOctets) {
  const uint8_t node[8] = {0x09, 0x0a, 0x0b, 0x0c, 0x0d, 0x0e, 0x0f, 0x80};
  const Tee_uuid u = make_uuid(0x01020304, 0x0506, 0x0708, node);
  // The inputs are chosen so that octet i holds i + 1, which exposes any field stored in the wrong
  // byte order; 0x80 closes the row to catch sign trouble.
  for (unsigned i = 0; i < 15; ++i)
    EXPECT_EQ(u.octets[i], i + 1) << i;
  EXPECT_EQ(u.octets[15], 0x80);
}

TEST_F(NwOpteeMsgTest, OpenSessionCarriesUuidOctetsInMemoryOrderAndTheLogin) {
  const uint8_t node[8] = {0x09, 0x0a, 0x0b, 0x0c, 0x0d, 0x0e, 0x0f, 0x80};
  const Tee_uuid ta = make_uuid(0x01020304, 0x0506, 0x0708, node);
  Login login;
  login.method = 5;
  for (unsigned i = 0; i < 16; ++i)
    login.client.octets[i] = static_cast<uint8_t>(0xc0 + i);
  Tee_param p[1];
  p[0].type = Param_type::value_in;
  p[0].a = 7;
  auto r = Optee_request::open_session(pool_, ta, login, p);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->phys() % 8, 0u);
  // The caller's one parameter is preceded by two that carry the TA and the client identity: a
  // header plus three parameters is 4 * 32 = 128 bytes.
  EXPECT_EQ(r->size(), 32u * 4);

  const auto h = header(*r);
  EXPECT_EQ(h.cmd, optee::kCmdOpenSession);
  EXPECT_EQ(h.num_params, 3u);
  // The reply fields start out as sentinels so that complete() can tell whether the secure side
  // wrote them.
  EXPECT_EQ(h.ret, kSentinel);
  EXPECT_EQ(h.ret_origin, kSentinel);
  EXPECT_EQ(h.session, kSentinel);
  const auto p0 = param(*r, 0);
  const auto p1 = param(*r, 1);
  EXPECT_EQ(p0.attr, 0x101u);
  EXPECT_EQ(p1.attr, 0x101u);
  const std::byte *raw = r->record() + 32;
  // The octets start 8 bytes into the parameter, after attr, and fill a and b; the login method
  // follows in the low half of c.
  for (unsigned i = 0; i < 16; ++i)
    EXPECT_EQ(uint8_t(raw[8 + i]), ta.octets[i]) << "TA octet " << i;
  EXPECT_EQ(p0.a, 0x0807060504030201ull);  // octet 0 is the lowest byte of a
  EXPECT_EQ(static_cast<uint32_t>(p1.c), 5u);
  for (unsigned i = 0; i < 16; ++i)
    EXPECT_EQ(uint8_t(raw[32 + 8 + i]), 0xc0 + i) << "client octet " << i;
  EXPECT_EQ(param(*r, 2).attr, optee::kAttrValueInput);
  EXPECT_EQ(param(*r, 2).a, 7u);
}

TEST_F(NwOpteeMsgTest, InvokeEncodesEveryParameterType) {
  char in[5] = "abcd";
  char out[16];
  // The output buffer is filled with 'x' so that copying its old contents into shared memory would
  // be noticed below.
  std::memset(out, 'x', sizeof out);
  char both[3] = {'1', '2', '3'};
  Tee_param p[4];
  p[0] = {Param_type::value_inout, 11, 22};
  p[1].type = Param_type::mem_in;
  p[1].buffer = in;
  p[1].size = 4;
  p[2].type = Param_type::mem_out;
  p[2].buffer = out;
  p[2].size = sizeof out;
  p[3].type = Param_type::mem_inout;
  p[3].buffer = both;
  p[3].size = 3;
  auto r = Optee_request::invoke(pool_, 42, 9, p);
  ASSERT_TRUE(r.ok());
  const auto h = header(*r);
  EXPECT_EQ(h.cmd, optee::kCmdInvoke);
  EXPECT_EQ(h.func, 9u);
  EXPECT_EQ(h.session, 42u);
  EXPECT_EQ(h.num_params, 4u);
  EXPECT_EQ(param(*r, 0).attr, 3u);
  EXPECT_EQ(param(*r, 0).a, 11u);
  EXPECT_EQ(param(*r, 0).b, 22u);
  // Indexed like p; entry 0 is the value parameter already checked above, so the loop starts at 1.
  const uint64_t attrs[] = {3, 9, 10, 11};
  for (unsigned i = 1; i < 4; ++i) {
    const auto m = param(*r, i);
    EXPECT_EQ(m.attr, attrs[i]);
    // The record must name pool memory, not the caller's buffer, since only the pool's range has
    // addresses the secure side is given.
    EXPECT_TRUE(pool_.contains(m.a, m.b));
    EXPECT_EQ(m.a % 8, 0u);
    EXPECT_EQ(m.b, p[i].size);
  }
  EXPECT_EQ(std::memcmp(at(param(*r, 1).a), "abcd", 4), 0);
  for (unsigned i = 0; i < sizeof out; ++i)
    EXPECT_EQ(at(param(*r, 2).a)[i], std::byte{0}) << "output not zeroed";
  EXPECT_EQ(std::memcmp(at(param(*r, 3).a), "123", 3), 0);
}

TEST_F(NwOpteeMsgTest, CompleteCopiesOutputsBack) {
  char out[8] = {};
  char both[4] = {'a', 'b', 'c', 'd'};
  char small[2] = {'s', 's'};
  Tee_param p[4];
  p[0].type = Param_type::value_out;
  p[1].type = Param_type::mem_out;
  p[1].buffer = out;
  p[1].size = sizeof out;
  p[2].type = Param_type::mem_inout;
  p[2].buffer = both;
  p[2].size = sizeof both;
  p[3].type = Param_type::mem_out;
  p[3].buffer = small;
  p[3].size = sizeof small;
  auto r = Optee_request::invoke(pool_, 1, 2, p);
  ASSERT_TRUE(r.ok());

  // What the secure side writes back.
  auto h = header(*r);
  h.ret = 0xFFFF0010;
  h.ret_origin = optee::kOriginTrustedApp;
  set_header(*r, h);
  auto m0 = param(*r, 0);
  m0.a = 0xFFFFFFFF00000005ull;  // only the low 32 bits count
  m0.b = 6;
  set_param(*r, 0, m0);
  auto m1 = param(*r, 1);
  std::memcpy(at(m1.a), "hello", 5);
  m1.b = 5;
  set_param(*r, 1, m1);
  auto m2 = param(*r, 2);
  std::memcpy(at(m2.a), "wxyz", 4);
  // Four bytes change in shared memory but only two are reported, so both becomes "wxcd" and its
  // last two bytes stay the caller's.
  m2.b = 2;
  set_param(*r, 2, m2);
  auto m3 = param(*r, 3);
  // These two bytes would turn small into "to" if they were copied despite the oversized length.
  std::memcpy(at(m3.a), "too", 2);
  m3.b = 100;  // needs more than offered: nothing copied, size reported
  set_param(*r, 3, m3);

  auto o = r->complete(p);
  ASSERT_TRUE(o.ok());
  EXPECT_EQ(o->ret, 0xFFFF0010u);
  EXPECT_EQ(o->origin, optee::kOriginTrustedApp);
  EXPECT_EQ(o->session, 1u);
  EXPECT_EQ(p[0].a, 5u);
  EXPECT_EQ(p[0].b, 6u);
  EXPECT_EQ(p[1].size, 5u);
  EXPECT_EQ(std::memcmp(out, "hello", 5), 0);
  EXPECT_EQ(p[2].size, 2u);
  EXPECT_EQ(std::memcmp(both, "wxcd", 4), 0);
  EXPECT_EQ(p[3].size, 100u);
  EXPECT_EQ(std::memcmp(small, "ss", 2), 0);
}

// One reply as the secure side might leave it, and the status complete() must give it.
struct Answer_case {
  const char *name;
  bool open;
  // For an invoke the session is not written to the record; the request's own 3 stays there.
  uint32_t ret, origin, session;
  Status status;
};

TEST_F(NwOpteeMsgTest, SentinelsTellRefusedAndInconsistentRecords) {
  // An untouched ret and origin together mean refused, while only one of them written is a bad
  // reply. Origin 0 passes just for a successful open, and a successful open also needs a session.
  // The last row shows why ret alone cannot decide: a TA may return the sentinel's value as its
  // own code.
  const Answer_case cases[] = {
      {"invoke untouched", false, kSentinel, kSentinel, 3, Status::refused},
      {"open untouched", true, kSentinel, kSentinel, kSentinel, Status::refused},
      {"ret without origin", false, 0, kSentinel, 3, Status::bad_reply},
      {"origin 0", false, 0, 0, 3, Status::bad_reply},
      {"origin 5", false, 0, 5, 3, Status::bad_reply},
      {"open ok without session", true, 0, optee::kOriginTrustedApp, kSentinel, Status::bad_reply},
      {"open failed, session 0", true, 0xFFFF0006, optee::kOriginTee, 0, Status::ok},
      {"open ok", true, 0, optee::kOriginTrustedApp, 17, Status::ok},
      {"open of a driver, origin 0", true, 0, 0, 18, Status::ok},
      {"failed open with origin 0", true, 0xFFFF0006, 0, 0, Status::bad_reply},
      {"invoke, TA code all ones", false, kSentinel, optee::kOriginTrustedApp, 3, Status::ok},
  };
  for (const auto &c : cases) {
    auto r = c.open ? Optee_request::open_session(pool_, {}, {}, {}) : Optee_request::invoke(pool_, 3, 1, {});
    ASSERT_TRUE(r.ok());
    auto h = header(*r);
    h.ret = c.ret;
    h.ret_origin = c.origin;
    if (c.open) h.session = c.session;
    set_header(*r, h);
    auto o = r->complete({});
    EXPECT_EQ(o.status(), c.status) << c.name;
    if (o) {
      EXPECT_EQ(o->ret, c.ret) << c.name;
      // A failed open reports session 0, a successful one the session from the record, and an
      // invoke the session it was made with.
      EXPECT_EQ(o->session, c.open ? (c.ret == 0 ? c.session : 0u) : 3u) << c.name;
    }
  }
}

TEST_F(NwOpteeMsgTest, RefusedRecordLeavesCallerParametersAlone) {
  char out[4] = {'k', 'e', 'e', 'p'};
  Tee_param p[2];
  p[0] = {Param_type::value_inout, 1, 2};
  p[1].type = Param_type::mem_out;
  p[1].buffer = out;
  p[1].size = 4;
  auto r = Optee_request::invoke(pool_, 1, 1, p);
  ASSERT_TRUE(r.ok());
  auto m = param(*r, 0);
  // Changes a parameter but leaves ret and origin at their sentinels, so the reply counts as
  // refused and 99 must not reach p[0].a.
  m.a = 99;
  set_param(*r, 0, m);
  EXPECT_EQ(r->complete(p).status(), Status::refused);
  EXPECT_EQ(p[0].a, 1u);
  EXPECT_EQ(p[1].size, 4u);
  EXPECT_EQ(std::memcmp(out, "keep", 4), 0);
}

TEST_F(NwOpteeMsgTest, RefusesWhatTheRecordCannotCarry) {
  char buf[4];
  Tee_param five[5];
  // A record takes at most four caller parameters.
  EXPECT_EQ(Optee_request::invoke(pool_, 1, 1, five).status(), Status::bad_argument);
  Tee_param p[1];
  p[0].type = Param_type::mem_in;
  p[0].buffer = nullptr;
  p[0].size = 4;
  EXPECT_EQ(Optee_request::invoke(pool_, 1, 1, p).status(), Status::bad_argument);
  p[0].buffer = buf;
  // buf holds 4 bytes, so this size must be turned down before anything is copied from it.
  p[0].size = size_t{1} << 32;
  EXPECT_EQ(Optee_request::invoke(pool_, 1, 1, p).status(), Status::bad_argument);
  // A buffer bigger than what the pool has left: nothing stays allocated.
  std::vector<char> big(8192);
  p[0].buffer = big.data();
  // The buffer alone would take the whole pool, and the record needs room as well. Whatever was
  // allocated before the failure must be released.
  p[0].size = big.size();
  EXPECT_EQ(Optee_request::invoke(pool_, 1, 1, p).status(), Status::out_of_memory);
  EXPECT_EQ(pool_.blocks_in_use(), 0u);
}

TEST_F(NwOpteeMsgTest, ZeroSizedBufferStillGetsAnAddressInThePool) {
  Tee_param p[1];
  // The size stays at its default of zero, yet the record still has to carry a nonzero address
  // inside the pool.
  p[0].type = Param_type::mem_out;
  auto r = Optee_request::invoke(pool_, 1, 1, p);
  ASSERT_TRUE(r.ok());
  const auto m = param(*r, 0);
  EXPECT_NE(m.a, 0u);
  EXPECT_TRUE(pool_.contains(m.a, 0));
  EXPECT_EQ(m.b, 0u);
}

TEST_F(NwOpteeMsgTest, PoolBlocksArePassedInPlace) {
  auto block = pool_.alloc(64);
  ASSERT_TRUE(block.ok());
  // Shared ownership lets the request hold the block too, so it cannot be freed while a record
  // refers to it.
  auto shm = std::make_shared<const Pool_block>(std::move(block.value()));
  Tee_param p[1];
  p[0].type = Param_type::mem_inout;
  p[0].shm = shm;
  p[0].shm_offset = 16;
  p[0].size = 32;
  {
    auto r = Optee_request::invoke(pool_, 1, 1, p);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(param(*r, 0).a, shm->phys() + 16);
    EXPECT_EQ(param(*r, 0).b, 32u);
    EXPECT_EQ(shm.use_count(), 3);  // p, shm, and the request
  }
  // 16 + 49 = 65, one byte more than the block's 64, so the offset has to be counted in the check.
  p[0].size = 49;  // beyond the block
  EXPECT_EQ(Optee_request::invoke(pool_, 1, 1, p).status(), Status::bad_argument);
  p[0] = {};
  shm.reset();
}

}  // namespace
}  // namespace ree_driver
