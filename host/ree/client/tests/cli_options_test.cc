/*
 * Checks how command-line words become Cli_options and how results and output parameters become
 * text. The functions under test are called directly, without a connection, so no server is
 * needed. Accepted input is compared field by field and printed text as a whole string, while for
 * refused input the error must mention the option or limit at fault.
 */
#include "cli_options.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace tee_cli {
namespace {

const std::string kUuid = "8aaaf200-2450-11e4-abe2-0002a5d5c51b";

// Takes the vector by value so that tests can pass a braced list; `error` may be left out when the
// message does not matter.
std::optional<Cli_options> parse(std::vector<std::string> args, std::string *error = nullptr) {
  return parse_args(args, error);
}

// The first three groups become integers with the leftmost digits highest, and the last two fill
// clockSeqAndNode byte by byte. The refused strings lack the dashes, lack one digit, end in a
// non-hex digit, or have a colon for a dash.
TEST(CliOptions, UuidParsesInRfcOrder) {
  auto u = parse_uuid(kUuid);
  ASSERT_TRUE(u);
  EXPECT_EQ(u->timeLow, 0x8aaaf200u);
  EXPECT_EQ(u->timeMid, 0x2450);
  EXPECT_EQ(u->timeHiAndVersion, 0x11e4);
  const uint8_t node[8] = {0xab, 0xe2, 0x00, 0x02, 0xa5, 0xd5, 0xc5, 0x1b};
  EXPECT_EQ(std::memcmp(u->clockSeqAndNode, node, 8), 0);
  for (const char *bad : {"8aaaf200245011e4abe20002a5d5c51b", "8aaaf200-2450-11e4-abe2-0002a5d5c51",
                          "8aaaf200-2450-11e4-abe2-0002a5d5c51g", "8aaaf200:2450-11e4-abe2-0002a5d5c51b"})
    EXPECT_FALSE(parse_uuid(bad)) << bad;
}

// Numbers may be decimal or 0x-prefixed hex. An inout buffer is given by its bytes, six hex digits
// making three, an output buffer by its size, and --value-out takes no argument.
TEST(CliOptions, ParametersKeepTheirOrderAndContent) {
  auto o = parse({"--uuid", kUuid, "--cmd", "0x10", "--value-in", "1,0x20", "--buf-inout", "00ff10",
                  "--buf-out", "32", "--value-out"});
  ASSERT_TRUE(o);
  EXPECT_EQ(o->command, 0x10u);
  ASSERT_EQ(o->params.size(), 4u);
  EXPECT_EQ(o->params[0].type, TEEC_VALUE_INPUT);
  EXPECT_EQ(o->params[0].a, 1u);
  EXPECT_EQ(o->params[0].b, 0x20u);
  EXPECT_EQ(o->params[1].type, TEEC_MEMREF_TEMP_INOUT);
  EXPECT_EQ(o->params[1].bytes, (std::vector<uint8_t>{0x00, 0xff, 0x10}));
  EXPECT_EQ(o->params[2].type, TEEC_MEMREF_TEMP_OUTPUT);
  EXPECT_EQ(o->params[2].size, 32u);
  EXPECT_EQ(o->params[3].type, TEEC_VALUE_OUTPUT);
}

TEST(CliOptions, LoginMethodsAndGroups) {
  struct Row {
    std::string arg;
    uint32_t method;
    uint32_t group;
  };
  for (const Row &r : {Row{"public", TEEC_LOGIN_PUBLIC, 0}, Row{"user", TEEC_LOGIN_USER, 0},
                       Row{"group:100", TEEC_LOGIN_GROUP, 100}, Row{"application", TEEC_LOGIN_APPLICATION, 0},
                       Row{"user-application", TEEC_LOGIN_USER_APPLICATION, 0},
                       Row{"group-application:0x10", TEEC_LOGIN_GROUP_APPLICATION, 16}}) {
    auto o = parse({"--uuid", kUuid, "--login", r.arg});
    ASSERT_TRUE(o) << r.arg;
    EXPECT_EQ(o->login, r.method) << r.arg;
    EXPECT_EQ(o->group, r.group) << r.arg;
  }
  // A group method without its id, an id on a method that takes none, an unknown name, and an id
  // that is not a number.
  for (const char *bad : {"group", "user:5", "root", "group:x"})
    EXPECT_FALSE(parse({"--uuid", kUuid, "--login", bad})) << bad;
}

TEST(CliOptions, BadCommandLinesSayWhatIsWrong) {
  struct Row {
    std::vector<std::string> args;
    std::string mentions;
  };
  // The limits behind some rows: "abc" has an odd number of hex digits, 4294967296 is 2^32 and one
  // too large for a command, and a fifth --none exceeds the four parameters. The first and last
  // rows differ in that --uuid is absent in one and lacks its value in the other.
  const std::vector<Row> rows = {
      {{"--cmd", "1"}, "--uuid"},
      {{"--uuid", kUuid, "--value-in", "1"}, "--value-in"},
      {{"--uuid", kUuid, "--cmd", "1", "--buf-in", "abc"}, "--buf-in"},
      {{"--uuid", kUuid, "--cmd", "1", "--buf-out", "2000000"}, "--buf-out"},
      {{"--uuid", kUuid, "--cmd", "4294967296"}, "--cmd"},
      {{"--uuid", kUuid, "--value-out"}, "--cmd"},
      {{"--uuid", kUuid, "--cmd", "1", "--none", "--none", "--none", "--none", "--none"}, "four"},
      {{"--uuid", kUuid, "--frobnicate"}, "--frobnicate"},
      {{"--uuid"}, "--uuid"},
  };
  for (const Row &r : rows) {
    std::string error;
    EXPECT_FALSE(parse(r.args, &error)) << r.mentions;
    EXPECT_NE(error.find(r.mentions), std::string::npos) << error;
  }
}

TEST(CliOptions, OutputsAreReadable) {
  EXPECT_EQ(describe_result(TEEC_SUCCESS, TEEC_ORIGIN_TRUSTED_APP),
            "result 0x00000000 (TEEC_SUCCESS), origin 4 (trusted application)");
  EXPECT_EQ(describe_result(TEEC_ERROR_COMMUNICATION, TEEC_ORIGIN_COMMS),
            "result 0xffff000e (TEEC_ERROR_COMMUNICATION), origin 2 (communication)");
  EXPECT_EQ(describe_result(0x12345678, 9), "result 0x12345678 (unknown), origin 9 (unknown)");

  Cli_param v;
  v.type = TEEC_VALUE_OUTPUT;
  TEEC_Parameter out{};
  out.value.a = 7;
  out.value.b = 0xc;
  EXPECT_EQ(describe_output(1, v, out), "param 1: value a=0x7 (7) b=0xc (12)");

  Cli_param b;
  b.type = TEEC_MEMREF_TEMP_OUTPUT;
  b.size = 8;
  // 0x01 has no printable form and shows as a dot in the text column.
  uint8_t bytes[] = {'h', 'i', 0x01};
  out.tmpref.buffer = bytes;
  out.tmpref.size = 3;
  EXPECT_EQ(describe_output(0, b, out), "param 0: buffer 3 bytes: 686901 |hi.|");
  // 20 exceeds the 8 bytes offered, so the size is a demand and not a length. `bytes` holds just
  // three, so the text must be made without reading the buffer that far.
  out.tmpref.size = 20;
  EXPECT_EQ(describe_output(0, b, out), "param 0: buffer too small: 20 bytes needed, 8 offered");

  Cli_param in;
  in.type = TEEC_VALUE_INPUT;
  EXPECT_EQ(describe_output(2, in, out), "");
}

}  // namespace
}  // namespace tee_cli
