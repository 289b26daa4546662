/*
 * Checks that requests and replies survive encoding and decoding, and that both directions refuse
 * malformed content with a specific error. One valid open request serves as the base: the
 * round-trip test compares it field by field, while the refusal tests encode it and damage a copy,
 * or alter it before encoding. Damage is done by writing at raw byte offsets, so these tests also
 * pin the wire layout. A change that alters a packet's size needs its length field rewritten
 * before decoding, unless a wrong length is itself the point.
 */
#include "tee_socket/codec.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "tee_client_api.h"

namespace tee_socket {
namespace {

// Kept at namespace scope because parameters hold views of these bytes, not copies; a local vector
// inside open_request would be gone before the request is encoded.
const std::vector<uint8_t> kInput = {1, 2, 3, 4, 5};
const std::vector<uint8_t> kInout = {9, 8, 7};

// The parameter positions matter to the refusal cases, which address them by index: 0 is a value,
// 1 a memory input, 2 a memory output, 3 both ways. The login must be the group one, since a
// nonzero group with the public login is refused.
Request open_request() {
  Request r;
  r.op = Op::open_session;
  r.id = 0x1122334455667788;
  for (uint8_t i = 0; i < 16; ++i)
    r.uuid[i] = static_cast<uint8_t>(0xa0 + i);
  r.login = TEEC_LOGIN_GROUP;
  r.group = 1234;
  r.params[0] = Param_view{Param_kind::value_in, 7, 8, 0, {}};
  r.params[1] = Param_view{Param_kind::mem_in, 0, 0, kInput.size(), kInput};
  r.params[2] = Param_view{Param_kind::mem_out, 0, 0, 64, {}};
  r.params[3] = Param_view{Param_kind::mem_inout, 0, 0, kInout.size(), kInout};
  return r;
}

std::vector<uint8_t> encoded(const Request &r) {
  std::vector<uint8_t> out;
  EXPECT_EQ(encode_request(r, out), Wire_error::none);
  return out;
}

// T decides how many bytes are overwritten, so callers name it explicitly: a plain int literal
// would write four bytes over a two-byte field and spoil its neighbour.
template <class T>
void put(std::vector<uint8_t> &p, size_t offset, T v) {
  // A failed ASSERT returns from this function, which keeps the memcpy inside the vector; it also
  // requires the return type to be void.
  ASSERT_LE(offset + sizeof v, p.size());
  std::memcpy(p.data() + offset, &v, sizeof v);
}

// Without this, a resized packet would be refused with bad_length and never reach the check that
// the case is about.
void fix_length(std::vector<uint8_t> &p) {
  put<uint32_t>(p, offsetof(Header, length), static_cast<uint32_t>(p.size()));
}

constexpr size_t kOpenParams = sizeof(Header) + offsetof(Open_body, params);
// Gives a packet offset for a byte offset within parameter i: param_field(1, 16) is the size of
// the memory input, one whole Param past the start of the table.
size_t param_field(unsigned i, size_t field) {
  return kOpenParams + i * sizeof(Param) + field;
}

TEST(SocketCodec, OpenRequestRoundTripKeepsEveryField) {
  const Request r = open_request();
  const auto packet = encoded(r);
  // Only inputs add bytes after the body: 5 for kInput and 3 for kInout. The output's size of 64
  // travels as a number alone.
  ASSERT_EQ(packet.size(), sizeof(Header) + sizeof(Open_body) + kInput.size() + kInout.size());
  Request d;
  ASSERT_EQ(decode_request(packet, d), Wire_error::none);
  EXPECT_EQ(d.op, Op::open_session);
  EXPECT_EQ(d.id, r.id);
  EXPECT_EQ(d.uuid, r.uuid);
  EXPECT_EQ(d.login, TEEC_LOGIN_GROUP);
  EXPECT_EQ(d.group, 1234u);
  EXPECT_EQ(d.params[0].kind, Param_kind::value_in);
  EXPECT_EQ(d.params[0].a, 7u);
  EXPECT_EQ(d.params[0].b, 8u);
  EXPECT_EQ(std::vector<uint8_t>(d.params[1].data.begin(), d.params[1].data.end()), kInput);
  EXPECT_EQ(d.params[2].size, 64u);
  EXPECT_TRUE(d.params[2].data.empty());
  EXPECT_EQ(std::vector<uint8_t>(d.params[3].data.begin(), d.params[3].data.end()), kInout);
}

TEST(SocketCodec, InvokeAndCloseRoundTrip) {
  Request r;
  r.op = Op::invoke;
  r.id = 5;
  r.session = 77;
  r.func = 0xdead;
  r.params[0] = Param_view{Param_kind::value_out, 0, 0, 0, {}};
  Request d;
  // The packet is a temporary that dies with this statement, so the checks below read plain fields
  // of d and no parameter data.
  ASSERT_EQ(decode_request(encoded(r), d), Wire_error::none);
  EXPECT_EQ(d.op, Op::invoke);
  EXPECT_EQ(d.session, 77u);
  EXPECT_EQ(d.func, 0xdeadu);
  EXPECT_EQ(d.params[0].kind, Param_kind::value_out);

  Request c;
  c.op = Op::close_session;
  c.id = 6;
  c.session = 77;
  ASSERT_EQ(decode_request(encoded(c), d), Wire_error::none);
  EXPECT_EQ(d.op, Op::close_session);
  EXPECT_EQ(d.session, 77u);
}

TEST(SocketCodec, ReplyRoundTripCarriesOutputs) {
  const std::vector<uint8_t> out = {0xaa, 0xbb};
  Reply r;
  r.op = Op::invoke;
  r.id = 42;
  r.result = TEEC_ERROR_SHORT_BUFFER;
  r.origin = TEEC_ORIGIN_TRUSTED_APP;
  r.params[0] = Param_view{Param_kind::value_inout, 3, 4, 0, {}};
  r.params[1] = Param_view{Param_kind::mem_out, 0, 0, 2, out};
  r.params[2] = Param_view{Param_kind::mem_inout, 0, 0, 100, {}};  // too small: size only
  std::vector<uint8_t> packet;
  ASSERT_EQ(encode_reply(r, packet), Wire_error::none);
  Reply d;
  ASSERT_EQ(decode_reply(packet, d), Wire_error::none);
  EXPECT_EQ(d.id, 42u);
  EXPECT_EQ(d.op, Op::invoke);
  EXPECT_EQ(d.result, TEEC_ERROR_SHORT_BUFFER);
  EXPECT_EQ(d.origin, TEEC_ORIGIN_TRUSTED_APP);
  EXPECT_EQ(d.params[0].a, 3u);
  EXPECT_EQ(std::vector<uint8_t>(d.params[1].data.begin(), d.params[1].data.end()), out);
  EXPECT_EQ(d.params[2].size, 100u);
  EXPECT_TRUE(d.params[2].data.empty());
}

// One way to spoil a valid packet: apply edits it in place, expect is the decoder's answer, and
// name identifies the case when it fails.
struct Mutation {
  const char *name;
  std::function<void(std::vector<uint8_t> &)> apply;
  Wire_error expect;
};

TEST(SocketCodec, MalformedRequestsAreRefusedWithTheirReason) {
  // Offsets below 24 fall in the header: 4 is the version, 6 the op, 16 the length and 20 the
  // reserved word. Each case should break a single rule, because the decoder reports one reason.
  const std::vector<Mutation> cases = {
      {"shorter than a header", [](auto &p) { p.resize(10); }, Wire_error::short_packet},
      {"magic", [](auto &p) { put<uint32_t>(p, 0, 0x12345678); }, Wire_error::bad_magic},
      {"version", [](auto &p) { put<uint16_t>(p, 4, 2); }, Wire_error::bad_version},
      {"length field", [](auto &p) { put<uint32_t>(p, 16, static_cast<uint32_t>(p.size() + 1)); },
       Wire_error::bad_length},
      {"header reserved", [](auto &p) { put<uint32_t>(p, 20, 1); }, Wire_error::bad_reserved},
      {"unknown op", [](auto &p) { put<uint16_t>(p, 6, 9); }, Wire_error::bad_op},
      {"reply bit in a request", [](auto &p) { put<uint16_t>(p, 6, 1 | kReplyBit); }, Wire_error::bad_op},
      {"body cut",
       [](auto &p) {
         // Twenty body bytes hold the 16-byte UUID and the login, then stop before the group.
         p.resize(sizeof(Header) + 20);
         fix_length(p);
       },
       Wire_error::short_packet},
      {"unknown login", [](auto &p) { put<uint32_t>(p, sizeof(Header) + 16, 3); }, Wire_error::bad_login},
      {"group with the public login",
       [](auto &p) { put<uint32_t>(p, sizeof(Header) + 16, TEEC_LOGIN_PUBLIC); }, Wire_error::bad_login},
      {"kind beyond the last", [](auto &p) { put<uint32_t>(p, param_field(0, 0), 7); }, Wire_error::bad_kind},
      {"value with data", [](auto &p) { put<uint32_t>(p, param_field(0, 12), 1); }, Wire_error::bad_kind},
      {"memory with value fields", [](auto &p) { put<uint32_t>(p, param_field(1, 4), 1); },
       Wire_error::bad_kind},
      {"input data shorter than its size", [](auto &p) { put<uint64_t>(p, param_field(1, 16), 6); },
       Wire_error::bad_data},
      {"output carrying data", [](auto &p) { put<uint32_t>(p, param_field(2, 12), 1); },
       Wire_error::bad_data},
      {"trailing byte",
       [](auto &p) {
         // The parameters declare 5 + 3 = 8 data bytes; now 9 follow the body, and the corrected
         // length leaves that surplus as the only fault.
         p.push_back(0);
         fix_length(p);
       },
       Wire_error::bad_data},
      {"missing data byte",
       [](auto &p) {
         // Here 7 data bytes remain where 8 are declared.
         p.pop_back();
         fix_length(p);
       },
       Wire_error::bad_data},
      {"size beyond 32 bits", [](auto &p) { put<uint64_t>(p, param_field(2, 16), 1ull << 32); },
       Wire_error::too_big},
      {"outputs larger than a reply",
       [](auto &p) { put<uint64_t>(p, param_field(2, 16), kMaxReplyData + 1); }, Wire_error::too_big},
  };
  const auto good = encoded(open_request());
  for (const Mutation &m : cases) {
    auto p = good;
    m.apply(p);
    Request d;
    // The second decode runs only when the comparison fails, to print the error actually returned.
    EXPECT_EQ(decode_request(p, d), m.expect) << m.name << ": " << to_string(decode_request(p, d));
  }
}

TEST(SocketCodec, CloseWithExtraBytesOrReservedIsRefused) {
  Request c;
  c.op = Op::close_session;
  c.session = 1;
  auto p = encoded(c);
  // Copied before the change so that p stays valid for the reserved-word check below.
  auto extra = p;
  extra.push_back(0);
  fix_length(extra);
  Request d;
  EXPECT_EQ(decode_request(extra, d), Wire_error::bad_data);
  // The reserved word follows the four-byte session. The packet keeps its size, so the length
  // needs no update.
  put<uint32_t>(p, sizeof(Header) + 4, 1);
  EXPECT_EQ(decode_request(p, d), Wire_error::bad_reserved);
}

TEST(SocketCodec, EncoderRefusesWhatTheDecoderWould) {
  std::vector<uint8_t> out;
  Request r = open_request();
  r.login = TEEC_LOGIN_PUBLIC;  // group set
  EXPECT_EQ(encode_request(r, out), Wire_error::bad_login);

  // Rebuilt before each check, so that an earlier fault cannot be the one reported.
  r = open_request();
  r.params[2].size = kMaxReplyData + 1;
  EXPECT_EQ(encode_request(r, out), Wire_error::too_big);

  std::vector<uint8_t> big(kMaxRequestData + 1);
  r = open_request();
  // Size and data agree here, which leaves the total limit as the only rule broken.
  r.params[1] = Param_view{Param_kind::mem_in, 0, 0, big.size(), big};
  EXPECT_EQ(encode_request(r, out), Wire_error::too_big);

  r = open_request();
  r.params[1].size = 4;  // data of 5 bytes
  EXPECT_EQ(encode_request(r, out), Wire_error::bad_data);
}

TEST(SocketCodec, LargestRequestFitsOnePacket) {
  std::vector<uint8_t> big(kMaxRequestData);
  Request r = open_request();
  // Clears the base parameters, as the 3 bytes of kInout would otherwise push the total over the
  // limit.
  r.params = {};
  r.params[0] = Param_view{Param_kind::mem_in, 0, 0, big.size(), big};
  const auto p = encoded(r);
  EXPECT_EQ(p.size(), kMaxMessage);
  Request d;
  EXPECT_EQ(decode_request(p, d), Wire_error::none);
}

TEST(SocketCodec, MalformedRepliesAreRefused) {
  const std::vector<uint8_t> out = {1, 2, 3};
  Reply r;
  r.op = Op::invoke;
  r.id = 1;
  r.origin = TEEC_ORIGIN_TEE;
  r.params[0] = Param_view{Param_kind::mem_out, 0, 0, 3, out};
  std::vector<uint8_t> good;
  ASSERT_EQ(encode_reply(r, good), Wire_error::none);
  // Being constexpr, this can be used in the lambdas below without a capture.
  constexpr size_t kParams0 = sizeof(Header) + offsetof(Reply_body, params);
  const std::vector<Mutation> cases = {
      {"no reply bit", [](auto &p) { put<uint16_t>(p, 6, 2); }, Wire_error::bad_op},
      {"origin 0", [](auto &p) { put<uint32_t>(p, sizeof(Header) + 4, 0); }, Wire_error::bad_origin},
      {"origin 5", [](auto &p) { put<uint32_t>(p, sizeof(Header) + 4, 5); }, Wire_error::bad_origin},
      {"data beyond the reported size", [](auto &p) { put<uint64_t>(p, kParams0 + 16, 2); },
       Wire_error::bad_data},
      {"input carrying data back", [](auto &p) { put<uint32_t>(p, kParams0, 4); }, Wire_error::bad_data},
      {"body cut",
       [](auto &p) {
         // Eight bytes end the body just after the origin, which sits at offset 4, so the
         // parameters are missing.
         p.resize(sizeof(Header) + 8);
         fix_length(p);
       },
       Wire_error::short_packet},
  };
  for (const Mutation &m : cases) {
    auto p = good;
    m.apply(p);
    Reply d;
    EXPECT_EQ(decode_reply(p, d), m.expect) << m.name;
  }
}

}  // namespace
}  // namespace tee_socket
