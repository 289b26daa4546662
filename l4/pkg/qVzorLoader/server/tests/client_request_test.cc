// handle_client_request over a record in the test's own memory, with
// recording session operations in place of the loader's.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "client_request.h"

namespace ZorLoader {
namespace {

// What the fake session layer saw and what it answers.
struct Calls {
  // These counters add up until g_calls is assigned afresh, so a test that sends a second request
  // and expects zero calls has to reset them in between.
  int opens = 0, invokes = 0, closes = 0;
  std::uint32_t context = 0, session = 0, command = 0, types = 0;
  TEE_UUID uuid{};
  // There is no initializer here, but Calls{} still zeroes the array, because aggregate
  // initialization value-initializes members that have none.
  TEE_Param params[4];
  TEE_Result result = TEE_SUCCESS;
  std::uint32_t origin = TEE_ORIGIN_TRUSTED_APP;
  // Differs from the session 5 that msg() puts into a record by default, so a test can tell a
  // session written by the handler from one left over.
  std::uint32_t new_session = 0x77;
  // Applied to the parameters before returning (outputs of the "TA").
  void (*effect)(TEE_Param *) = nullptr;
};
Calls g_calls;

TEE_Result fake_open(std::uint32_t ctx, const TEE_UUID *uuid, std::uint32_t types, TEE_Param params[4],
                     std::uint32_t *session, std::uint32_t *origin) {
  ++g_calls.opens;
  g_calls.context = ctx;
  g_calls.uuid = *uuid;
  g_calls.types = types;
  std::memcpy(g_calls.params, params, sizeof g_calls.params);
  if (g_calls.effect) g_calls.effect(params);
  *origin = g_calls.origin;
  if (g_calls.result == TEE_SUCCESS) *session = g_calls.new_session;
  return g_calls.result;
}

TEE_Result fake_invoke(std::uint32_t session, std::uint32_t command, std::uint32_t types, TEE_Param params[4],
                       std::uint32_t *origin) {
  ++g_calls.invokes;
  g_calls.session = session;
  g_calls.command = command;
  g_calls.types = types;
  std::memcpy(g_calls.params, params, sizeof g_calls.params);
  if (g_calls.effect) g_calls.effect(params);
  *origin = g_calls.origin;
  return g_calls.result;
}

// Returns nothing, so the ret and ret_origin of a close are the handler's own values and not
// answers from this layer.
void fake_close(std::uint32_t session) {
  ++g_calls.closes;
  g_calls.session = session;
}

// The last member, 0x42, is the context that the handler has to hand to the open operation;
// OpenPassesUuidAndWritesSession looks for it in g_calls.context.
constexpr Session_ops kOps{&fake_open, &fake_invoke, &fake_close, 0x42};
// Just a number to the tests. The handler has to turn kPa + x into mem_.data() + x, so address kPa
// + 0x200 in a record must reach the TA as &mem_[0x200].
constexpr std::uint64_t kPa = 0x40000000;
constexpr std::uint32_t kPoolSize = 0x1000;
constexpr TEE_Result BAD = TEE_ERROR_BAD_PARAMETERS;

class ClientRequest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_calls = Calls{};
    std::memset(mem_.data(), 0xcc, mem_.size());
  }
  Shm_pool_view pool() const {
    return Shm_pool_view{kPa, kPoolSize, reinterpret_cast<std::uint64_t>(mem_.data())};
  }

  // Writes a record at pool offset `off`.
  void put(std::uint32_t off, const Optee_msg_arg &h, std::vector<Optee_msg_param> ps = {}) {
    // Copied bytewise because mem_ is a plain byte buffer. There is no range check, so the caller
    // must choose an offset where the header and ps fit into the pool.
    std::memcpy(&mem_[off], &h, sizeof h);
    // The loop follows ps.size() and not the count in the header, so a record can claim far more
    // parameters than are written, as the oversized ones in the first test do.
    for (std::size_t i = 0; i < ps.size(); ++i)
      std::memcpy(&mem_[off + sizeof h + i * sizeof(Optee_msg_param)], &ps[i], sizeof ps[i]);
  }
  Optee_msg_arg header(std::uint32_t off) const {
    Optee_msg_arg h;
    std::memcpy(&h, &mem_[off], sizeof h);
    return h;
  }
  // The index counts from the record's first parameter, meta parameters included. For an open, the
  // TA's parameter 0 is therefore param(off, 2).
  Optee_msg_param param(std::uint32_t off, unsigned i) const {
    Optee_msg_param p;
    std::memcpy(&p, &mem_[off + sizeof(Optee_msg_arg) + i * sizeof p], sizeof p);
    return p;
  }
  // Runs the request and checks that not one byte of the pool changed.
  void expect_untouched(std::uint64_t pa, const Shm_pool_view &v) {
    std::vector<unsigned char> const before = mem_;
    handle_client_request(pa, v, kOps);
    EXPECT_TRUE(before == mem_) << "record changed for pa 0x" << std::hex << pa;
    // Holds only if no operation was counted earlier in the test, since the three counters are not
    // cleared here.
    EXPECT_EQ(g_calls.opens + g_calls.invokes + g_calls.closes, 0);
  }

  static Optee_msg_arg msg(std::uint32_t cmd, std::uint32_t n, std::uint32_t session = 5,
                           std::uint32_t func = 9) {
    return Optee_msg_arg{cmd, func, session, 0x11, 0x22, 0x33, 0x44, n};
  }
  // The two meta parameters of an open, UUID octets 01..0f 80.
  static std::vector<Optee_msg_param> meta(std::uint64_t login = 0) {
    return {{0x101, 0x0807060504030201ULL, 0x800f0e0d0c0b0a09ULL, 0}, {0x101, 0, 0, login}};
  }

  std::vector<unsigned char> mem_ = std::vector<unsigned char>(kPoolSize);
};

TEST_F(ClientRequest, RefusedRecordsLeaveThePoolUnchanged) {
  // This record is well formed, so the last check with an empty pool view can be refused only
  // because of the view.
  put(0, msg(kMsgCmdInvokeCommand, 1), {{1, 1, 2, 3}});
  put(0x800, msg(kMsgCmdInvokeCommand, 0x7fffffff));  // 32 x (n + 1) beyond 32 bits
  put(0x900, msg(kMsgCmdInvokeCommand, 0xffffffff));  // n + 1 wraps in 32 bits
  // 0x7f parameters and the header take 32 x 0x80 = 0x1000 bytes, so from offset 0xa00 the record
  // would end at 0x1a00 in a pool of 0x1000.
  put(0xa00, msg(kMsgCmdInvokeCommand, 0x7f));        // record ends beyond the pool
  put(0xb00, msg(7, 0));                              // unknown cmd
  put(0xb40, msg(3, 0));                              // cancel: not served
  expect_untouched(kPa + 4, pool());                  // 4- but not 8-aligned
  expect_untouched(kPa - 8, pool());                  // before the pool
  // The offset 0xfe8 is 8-aligned, so alignment is no ground for refusal here; the 32-byte header
  // would end 8 bytes past the pool.
  expect_untouched(kPa + kPoolSize - 24, pool());     // header crosses the end
  expect_untouched(kPa + kPoolSize, pool());
  expect_untouched(kPa + 0x800, pool());
  expect_untouched(kPa + 0x900, pool());
  expect_untouched(kPa + 0xa00, pool());
  expect_untouched(kPa + 0xb00, pool());
  expect_untouched(kPa + 0xb40, pool());
  expect_untouched(0, pool());
  expect_untouched(kPa, Shm_pool_view{});  // no pool registered
}

TEST_F(ClientRequest, RecordEndingAtThePoolsLastByteIsAccepted) {
  // 32 bytes of header and 32 of parameter from offset 0xfc0 end exactly at 0x1000, the largest
  // end that is still inside.
  std::uint32_t const off = kPoolSize - 64;  // header and one parameter
  put(off, msg(kMsgCmdInvokeCommand, 1), {{2, 0, 0, 0}});
  handle_client_request(kPa + off, pool(), kOps);
  EXPECT_EQ(g_calls.invokes, 1);
  EXPECT_EQ(header(off).ret, TEE_SUCCESS);

  // The same with two parameters reaches one slot beyond the end.
  g_calls = Calls{};
  // 0xfa8 + 96 = 0x1008, 8 bytes too far. The header alone still fits, so the refusal has to come
  // from the parameter count.
  std::uint32_t const off2 = kPoolSize - 88;  // 8-aligned; 96 bytes needed
  put(off2, msg(kMsgCmdInvokeCommand, 2));
  expect_untouched(kPa + off2, pool());
}

TEST_F(ClientRequest, InvokeTranslatesAndWritesBack) {
  g_calls.result = 0x1234;
  g_calls.origin = TEE_ORIGIN_TRUSTED_APP;
  g_calls.effect = [](TEE_Param *p) {
    // Both values have the top bit of 32 set. If they were sign-extended on the way into the
    // 64-bit fields, the upper halves would read as ones.
    p[1].value = {0xfffffffe, 0x80000000};
    std::memcpy(p[2].memref.buffer, "out", 3);
    p[2].memref.size = 3;
  };
  // Type 10 in the record becomes 6 for the TA, while 1 and 2 keep their numbers. The input
  // 0x1'0000'0001 is cut to 1 for the TA, and the output starts as all ones so that both halves
  // must be overwritten.
  put(0, msg(kMsgCmdInvokeCommand, 3, 0x99, 0x1001),
      {{1, 0x1'0000'0001, 2, 3}, {2, ~0ULL, ~0ULL, 0x5a}, {10, kPa + 0x200, 0x10, 0}});
  handle_client_request(kPa, pool(), kOps);
  ASSERT_EQ(g_calls.invokes, 1);
  EXPECT_EQ(g_calls.session, 0x99u);
  EXPECT_EQ(g_calls.command, 0x1001u);
  EXPECT_EQ(g_calls.types, TEE_PARAM_TYPES(1, 2, 6, 0));
  EXPECT_EQ(g_calls.params[0].value.a, 1u);
  EXPECT_EQ(g_calls.params[2].memref.buffer, &mem_[0x200]);
  Optee_msg_arg const h = header(0);
  EXPECT_EQ(h.ret, 0x1234u);
  EXPECT_EQ(h.ret_origin, TEE_ORIGIN_TRUSTED_APP);
  EXPECT_EQ(h.session, 0x99u);  // unchanged by an invoke
  EXPECT_EQ(h.cancel_id, 0x11u);
  EXPECT_EQ(param(0, 0).a, 0x1'0000'0001ULL);  // inputs stay
  EXPECT_EQ(param(0, 1).a, 0xfffffffeULL);     // upper halves zero
  EXPECT_EQ(param(0, 1).b, 0x80000000ULL);
  EXPECT_EQ(param(0, 1).c, 0x5aULL);
  EXPECT_EQ(param(0, 2).b, 3ULL);
  EXPECT_EQ(std::memcmp(&mem_[0x200], "out", 3), 0);
}

TEST_F(ClientRequest, ShortBufferWritesTheSizeNeeded) {
  g_calls.result = TEE_ERROR_SHORT_BUFFER;
  g_calls.origin = TEE_ORIGIN_TEE;
  // The reported size 0x40 exceeds the 8 bytes offered. It still has to reach the record, since
  // the client learns from it how large a buffer to bring.
  g_calls.effect = [](TEE_Param *p) { p[0].memref.size = 0x40; };  // what the marshalling reports
  put(0, msg(kMsgCmdInvokeCommand, 1), {{11, kPa + 0x300, 0x8, 0}});
  handle_client_request(kPa, pool(), kOps);
  EXPECT_EQ(header(0).ret, TEE_ERROR_SHORT_BUFFER);
  EXPECT_EQ(header(0).ret_origin, TEE_ORIGIN_TEE);
  EXPECT_EQ(param(0, 0).b, 0x40ULL);
  EXPECT_EQ(mem_[0x300], 0xcc);  // data untouched
}

TEST_F(ClientRequest, InvokeRefusals) {
  struct Case {
    std::uint32_t n;
    std::vector<Optee_msg_param> ps;
  };
  // These records lie wholly inside the pool, so unlike those in the first test they get an
  // answer. In the last case the memref starts 4 bytes before the pool's end and is 8 long.
  std::vector<Case> const cases = {
      {5, {{1, 0, 0, 0}, {1, 0, 0, 0}, {1, 0, 0, 0}, {1, 0, 0, 0}, {1, 0, 0, 0}}},  // more than four
      {1, {{0x101, 0, 0, 0}}},                                                      // meta
      {2, {{1, 0, 0, 0}, {6, kPa, 8, 0}}},                                          // registered memory
      {1, {{9, kPa + kPoolSize - 4, 8, 0}}},                                        // memref crosses the end
  };
  for (auto const &c : cases) {
    SetUp();
    put(0, msg(kMsgCmdInvokeCommand, c.n), c.ps);
    handle_client_request(kPa, pool(), kOps);
    EXPECT_EQ(g_calls.invokes, 0);
    EXPECT_EQ(header(0).ret, BAD) << "n " << c.n;
    EXPECT_EQ(header(0).ret_origin, TEE_ORIGIN_TEE);
    // A refused invoke keeps the record's session, here the default of msg(), whereas a refused
    // open writes zero.
    EXPECT_EQ(header(0).session, 5u);
  }
}

TEST_F(ClientRequest, InvokeWithoutParameters) {
  put(0, msg(kMsgCmdInvokeCommand, 0));
  handle_client_request(kPa, pool(), kOps);
  ASSERT_EQ(g_calls.invokes, 1);
  EXPECT_EQ(g_calls.types, 0u);
}

TEST_F(ClientRequest, OpenPassesUuidAndWritesSession) {
  auto ps = meta(4);
  // Third in the record but first for the TA: the two meta parameters are stripped, so its type 3
  // shows up in slot 0 of types.
  ps.push_back({3, 10, 20, 0});
  put(0, msg(kMsgCmdOpenSession, 3), ps);
  g_calls.effect = [](TEE_Param *p) { p[0].value = {11, 21}; };
  handle_client_request(kPa, pool(), kOps);
  ASSERT_EQ(g_calls.opens, 1);
  EXPECT_EQ(g_calls.context, 0x42u);
  // The octets 01 02 03 04 are read most significant first, which gives 0x01020304; the last
  // octet, 0x80, ends up in clockSeqAndNode[7].
  EXPECT_EQ(g_calls.uuid.timeLow, 0x01020304u);
  EXPECT_EQ(g_calls.uuid.timeMid, 0x0506u);
  EXPECT_EQ(g_calls.uuid.timeHiAndVersion, 0x0708u);
  EXPECT_EQ(g_calls.uuid.clockSeqAndNode[7], 0x80);
  EXPECT_EQ(g_calls.types, TEE_PARAM_TYPES(3, 0, 0, 0));
  EXPECT_EQ(g_calls.params[0].value.b, 20u);
  Optee_msg_arg const h = header(0);
  EXPECT_EQ(h.session, 0x77u);
  EXPECT_EQ(h.ret, TEE_SUCCESS);
  EXPECT_EQ(h.ret_origin, TEE_ORIGIN_TRUSTED_APP);
  EXPECT_EQ(param(0, 2).a, 11ULL);  // written into the record's third parameter
  EXPECT_EQ(param(0, 0).a, 0x0807060504030201ULL);
}

TEST_F(ClientRequest, OpenWithOnlyMetaParameters) {
  put(0, msg(kMsgCmdOpenSession, 2), meta());
  handle_client_request(kPa, pool(), kOps);
  ASSERT_EQ(g_calls.opens, 1);
  EXPECT_EQ(g_calls.types, 0u);
}

TEST_F(ClientRequest, FailedOpenWritesSessionZero) {
  g_calls.result = TEE_ERROR_ITEM_NOT_FOUND;
  g_calls.origin = TEE_ORIGIN_TEE;
  put(0, msg(kMsgCmdOpenSession, 2), meta());
  handle_client_request(kPa, pool(), kOps);
  EXPECT_EQ(header(0).session, 0u);
  EXPECT_EQ(header(0).ret, TEE_ERROR_ITEM_NOT_FOUND);
  EXPECT_EQ(header(0).ret_origin, TEE_ORIGIN_TEE);
}

TEST_F(ClientRequest, OpenRefusals) {
  struct Case {
    const char *what;
    std::uint32_t n;
    std::vector<Optee_msg_param> ps;
  };
  // Takes the list by value and returns the changed copy: index 0 or 1 replaces a meta parameter,
  // index 2 appends the first ordinary one.
  auto with = [](std::vector<Optee_msg_param> ps, std::size_t i, Optee_msg_param p) {
    if (i < ps.size())
      ps[i] = p;
    else
      ps.push_back(p);
    return ps;
  };
  // Seven parameters in all. The limit of four applies after the two meta parameters are taken
  // off, so five ordinary ones are one too many.
  std::vector<Optee_msg_param> five = meta();
  for (int i = 0; i < 5; ++i)
    five.push_back({1, 0, 0, 0});
  // 0x001 lacks a bit of 0x101 and 0x301 has one more, so the meta type must match exactly. The
  // login 0x1'0000'0003 is refused like 3, as its upper half does not count.
  std::vector<Case> const cases = {
      {"no parameters", 0, {}},
      {"one parameter", 1, {meta()[0]}},
      {"meta 0 not 0x101", 2, with(meta(), 0, {0x001, 0, 0, 0})},
      {"meta 1 not 0x101", 2, with(meta(), 1, {0x301, 0, 0, 0})},
      {"login 3", 2, meta(3)},
      {"login 7", 2, meta(7)},
      {"login 3 in the low 32 bits", 2, meta(0x1'0000'0003ULL)},
      {"five ordinary parameters", 7, five},
      {"bad ordinary parameter", 3, with(meta(), 2, {0x101, 0, 0, 0})},
  };
  for (auto const &c : cases) {
    SetUp();
    put(0, msg(kMsgCmdOpenSession, c.n), c.ps);
    handle_client_request(kPa, pool(), kOps);
    EXPECT_EQ(g_calls.opens, 0) << c.what;
    EXPECT_EQ(header(0).session, 0u) << c.what;
    EXPECT_EQ(header(0).ret, BAD) << c.what;
    EXPECT_EQ(header(0).ret_origin, TEE_ORIGIN_TEE) << c.what;
  }
}

TEST_F(ClientRequest, AcceptedLogins) {
  // The gaps at 3 and 7 are the refused logins of OpenRefusals. The last value has its upper half
  // set and is accepted as login 4.
  for (std::uint64_t login : {0ULL, 1ULL, 2ULL, 4ULL, 5ULL, 6ULL, 0xffffffff'00000004ULL}) {
    SetUp();
    put(0, msg(kMsgCmdOpenSession, 2), meta(login));
    handle_client_request(kPa, pool(), kOps);
    EXPECT_EQ(g_calls.opens, 1) << "login " << login;
  }
}

TEST_F(ClientRequest, Close) {
  put(0, msg(kMsgCmdCloseSession, 0, 0x1234));
  handle_client_request(kPa, pool(), kOps);
  EXPECT_EQ(g_calls.closes, 1);
  EXPECT_EQ(g_calls.session, 0x1234u);
  EXPECT_EQ(header(0).ret, TEE_SUCCESS);
  EXPECT_EQ(header(0).ret_origin, TEE_ORIGIN_TEE);

  SetUp();
  // One parameter is enough to refuse a close, even one of type 0, and the close operation must
  // then not be reached.
  put(0, msg(kMsgCmdCloseSession, 1, 0x1234), {{0, 0, 0, 0}});
  handle_client_request(kPa, pool(), kOps);
  EXPECT_EQ(g_calls.closes, 0);  // the session stays open
  EXPECT_EQ(header(0).ret, BAD);
  EXPECT_EQ(header(0).ret_origin, TEE_ORIGIN_TEE);
}

}  // namespace
}  // namespace ZorLoader
