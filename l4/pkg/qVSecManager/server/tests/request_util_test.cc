// The verify server's request read out of the message registers, and the
// digest, text and arena utilities.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include <l4/sys/utcb.h>
#include <sec_ipc_conn.h>
#include <ta_image_format.h>
#include <l4/cxx/ipc_stream>

#include "server/verify_request.h"
#include "test_support.h"
#include "util/io_arena.h"
#include "util/sec_digest_util.h"
#include "util/sec_str_util.h"

namespace {

using namespace secmgr;

// A request in a thread's registers as the server receives it.
struct Message {
  // Zeroed, so the padding between strings and the registers after them read as 0.
  l4_utcb_t utcb{};
  // The opcode fills only four bytes, but the length of the first string is aligned to eight.
  std::size_t at = 8;  // after the opcode word

  explicit Message(std::uint32_t op = 0) { std::memcpy(utcb.mrs.mr, &op, 4); }
  // A string with the length it claims (n) and the bytes it carries.
  void string(const std::string &bytes, std::uint64_t claimed) {
    // Layout of a string: align to 8, a 64-bit length, then the bytes. For kOwner (23 bytes) the
    // length lies at 8 and the text at 16 to 38, leaving `at` at 39. The next length then goes to
    // 40, and kUuidText ends at 81.
    auto *b = reinterpret_cast<std::uint8_t *>(utcb.mrs.mr);
    at = (at + 7) & ~std::size_t(7);
    // The claimed length is written as given, so a test can announce more bytes than it stores.
    std::memcpy(b + at, &claimed, 8);
    std::memcpy(b + at + 8, bytes.data(), bytes.size());
    at += 8 + bytes.size();
  }
  void string(const std::string &s) { string(s, s.size()); }
  Verify_request read(long label = sec_ipc::kProtoVerify, long words = -1) {
    L4::Ipc::Iostream ios(&utcb);
    // Message sizes count whole 8-byte words, so a partly filled last word is included: 81 bytes
    // make 11 words. An explicit `words` cuts or extends the message whatever was written.
    const unsigned w = words >= 0 ? unsigned(words) : unsigned((at + 7) / 8);
    ios.set_received(l4_msgtag(label, w, 0, 0));
    return read_verify_request(ios);
  }
};

// Both texts carry their NUL and it counts in the length sent: 23 bytes for 22 characters here, 33
// for 32 below.
const std::string kOwner = std::string("org.example.tee.loader") + '\0';
const std::string kUuidText = std::string("0102030405060708090a0b0c0d0e0f8b") + '\0';

TEST(Verify_request, AQueryGivesTheNameAndTheUuid) {
  Message m;
  m.string(kOwner);
  m.string(kUuidText);
  const Verify_request rq = m.read();
  ASSERT_EQ(rq.refusal, 0);
  EXPECT_STREQ(rq.name, "org.example.tee.loader");
  EXPECT_EQ(rq.name_len, 22u);
  EXPECT_FALSE(rq.legacy);
  // The text is read left to right, most significant digit first, so "01020304" becomes the number
  // 0x01020304 whatever the byte order of the machine.
  const TEE_UUID want{0x01020304, 0x0506, 0x0708, {0x09, 0x0a, 0x0b, 0x0c, 0x0d, 0x0e, 0x0f, 0x8b}};
  EXPECT_TRUE(zor::uuid_equal(rq.uuid, want));
}

TEST(Verify_request, WrongProtocolsOpcodesAndMissingStringsAreRefused) {
  struct Case {
    const char *what;
    long label;
    std::uint32_t op;
    std::vector<std::pair<std::string, std::uint64_t>> strings;
    long words;  // -1: what the strings fill
    long refusal;
  };
  // The first two cases carry two good strings, so the label or the opcode alone causes the
  // refusal. The name claiming 505 bytes cannot fit even a message of 63 words, which is 504
  // bytes. The 40-character name is one over the limit that the next test shows to fit.
  const std::vector<Case> cases = {
      {"another protocol", 0x4002, 0, {{kOwner, 23}, {kUuidText, 33}}, -1, -39},
      {"opcode 1", sec_ipc::kProtoVerify, 1, {{kOwner, 23}, {kUuidText, 33}}, -1, -38},
      {"an empty message", sec_ipc::kProtoVerify, 0, {}, 0, -2},
      {"no UUID", sec_ipc::kProtoVerify, 0, {{kOwner, 23}}, -1, -2},
      {"a UUID longer than the message", sec_ipc::kProtoVerify, 0, {{kOwner, 23}, {kUuidText, 300}}, -1, -2},
      {"a name longer than one message", sec_ipc::kProtoVerify, 0, {{kOwner, 505}}, 63, -2},
      {"a name of 40 characters",
       sec_ipc::kProtoVerify,
       0,
       {{std::string(40, 'n') + '\0', 41}, {kUuidText, 33}},
       -1,
       -2},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Message m(c.op);
    for (const auto &[bytes, claimed] : c.strings)
      m.string(bytes, claimed);
    EXPECT_EQ(m.read(c.label, c.words).refusal, c.refusal);
  }
}

TEST(Verify_request, TheNameEndsAtItsFirstNulAndThirtyNineCharactersFit) {
  Message m;
  // The explicit length 33 keeps the embedded NUL and the text behind it, which a plain literal
  // would lose. The reader must cut at the first NUL and report 5, not the length sent.
  m.string(std::string("short\0garbage-that-is-not-a-name", 33));
  m.string(kUuidText);
  Verify_request rq = m.read();
  ASSERT_EQ(rq.refusal, 0);
  EXPECT_STREQ(rq.name, "short");
  EXPECT_EQ(rq.name_len, 5u);

  Message m39;
  m39.string(std::string(39, 'n'));  // no NUL at all
  m39.string(kUuidText);
  rq = m39.read();
  ASSERT_EQ(rq.refusal, 0);
  EXPECT_EQ(std::string(rq.name), std::string(39, 'n'));
}

TEST(Verify_request, ALegacyNameReadsNoUuid) {
  Message m;
  // This name marks a request of the older form, which has a single string. Asking for a second
  // one would refuse it, as in the "no UUID" case above.
  m.string(std::string("tee_legacy") + '\0');
  const Verify_request rq = m.read();  // no string 2 at all
  ASSERT_EQ(rq.refusal, 0);
  EXPECT_TRUE(rq.legacy);
  EXPECT_TRUE(zor::uuid_equal(rq.uuid, TEE_UUID{}));
  EXPECT_TRUE(secmgr_test::logged("lookup ta: name 'tee_legacy' (10)"));
}

TEST(Verify_request, OnlyThirtyTwoCharactersOfTheUuidAreParsedAndShortTextsLeaveZeros) {
  Message m;
  m.string(kOwner);
  // 44 characters arrive and the last 12 are ignored. Had they been parsed, the final byte would
  // not be 0x8b.
  m.string("0102030405060708090a0b0c0d0e0f8bffffffffffff");
  Verify_request rq = m.read();
  ASSERT_EQ(rq.refusal, 0);
  EXPECT_EQ(std::string(rq.uuid_text), "0102030405060708090a0b0c0d0e0f8b");
  EXPECT_EQ(rq.uuid.clockSeqAndNode[7], 0x8b);

  // Each field is parsed from its own stretch of the text. Five bytes fill timeLow and leave "05"
  // for timeMid, which gives 5 and not 0x0500; fields without text stay 0.
  const TEE_UUID part = parse_uuid_text("0102030405");
  EXPECT_EQ(part.timeLow, 0x01020304u);
  EXPECT_EQ(part.timeMid, 0x05u);
  EXPECT_EQ(part.timeHiAndVersion, 0u);
  EXPECT_TRUE(zor::uuid_equal(parse_uuid_text("zz"), TEE_UUID{}));
}

// ---- utilities ---------------------------------------------------------------

TEST(Digest, PiecesOfAtMost1024BytesAndTheListedAlgorithms) {
  // 2049 bytes make two full pieces and a third of one byte, so the result matches the one-shot
  // digest only if every boundary is handled.
  std::vector<std::uint8_t> data(2049, 0x61);
  std::uint8_t d[64];
  std::uint32_t len = sizeof d;
  ASSERT_EQ(qv_digest(kDigestSha256, data.data(), 2049, d, &len), 0);
  EXPECT_EQ(len, 32u);
  const auto want = tee_tools::sha256(data);
  EXPECT_EQ(std::memcmp(d, want.data(), 32), 0);
  // The length goes in as the room in `d` and comes back as the digest size. It must be set again
  // before each use, or 32 would stay from the SHA-256 call.
  len = sizeof d;
  ASSERT_EQ(qv_digest(kDigestMd5, "QVAGENT", 7, d, &len), 0);
  EXPECT_EQ(len, 16u);
  const auto md5 = tee_tools::md5("QVAGENT");
  EXPECT_EQ(std::memcmp(d, md5.data(), 16), 0);
  len = sizeof d;
  // An unknown algorithm has its own result, -3; empty or null input gives -1.
  EXPECT_EQ(qv_digest(7, data.data(), 5, d, &len), -3);
  EXPECT_EQ(qv_digest(kDigestSha256, data.data(), 0, d, &len), -1);
  EXPECT_EQ(qv_digest(kDigestSha256, nullptr, 5, d, &len), -1);
  for (std::uint32_t alg : {2u, 3u, 5u, 6u}) {
    len = sizeof d;
    EXPECT_EQ(qv_digest(alg, data.data(), 100, d, &len), 0) << alg;
  }
}

TEST(Text, HexConversions) {
  std::uint8_t out[8] = {};
  std::size_t n = 0;
  // An odd digit count is accepted here: the last digit becomes a high nibble, so "abc" gives AB
  // C0.
  ASSERT_EQ(hex_str_to_bytes("abc", out, &n), 0);
  EXPECT_EQ(n, 2u);
  EXPECT_EQ(out[0], 0xAB);
  EXPECT_EQ(out[1], 0xC0);
  EXPECT_EQ(hex_str_to_bytes("zz", out, &n), -1);
  EXPECT_TRUE(secmgr_test::logged("invalid char 'z'"));
  EXPECT_EQ(hex_str_to_bytes("", out, &n), -1);
  // Unlike `hex_str_to_bytes`, this one refuses an odd length, but it turns a bad pair into 0
  // instead of failing: "0fxz" returns 2 bytes, 0F 00.
  EXPECT_EQ(hex_to_bytes(out, "abc", 3), -1);
  EXPECT_EQ(hex_to_bytes(out, "0fxz", 4), 2);
  EXPECT_EQ(out[0], 0x0f);
  EXPECT_EQ(out[1], 0x00);
  // Eight digits and the NUL.
  char text[9];
  const std::uint8_t bytes[4] = {0xde, 0xad, 0x01, 0xf0};
  ASSERT_EQ(bytes_to_hex(text, bytes, 4), 0);
  EXPECT_STREQ(text, "DEAD01F0");
  EXPECT_EQ(bytes_to_hex(text, bytes, 0), -1);
  EXPECT_TRUE(strings_equal("ab", "ab"));
  EXPECT_FALSE(strings_equal("ab", "abc"));
  EXPECT_FALSE(strings_equal(nullptr, "ab"));
  EXPECT_TRUE(is_empty_str(""));
  EXPECT_TRUE(is_empty_str(nullptr));
}

TEST(Crc, TheIeeeCheckValue) {
  EXPECT_EQ(ta_image::crc32_ieee("123456789", 9), 0xCBF43926u);
}

TEST(Io_arena, BuffersComeFromTheArenaZeroedAndGoBack) {
  Io_arena &a = Io_arena::instance();
  const std::size_t before = a.units_in_use();
  {
    Io_buffer b1(256), b2(8192), b3(1);
    ASSERT_TRUE(b1 && b2 && b3);
    EXPECT_TRUE(a.contains(reinterpret_cast<std::uintptr_t>(b2.data()), 8192));
    for (std::size_t i = 0; i < 8192; ++i)
      ASSERT_EQ(b2.data()[i], 0);
    // Dirty the memory before it goes back, so that the zero found in the later buffer can come
    // from clearing and not from memory never used.
    std::memset(b2.data(), 0x77, 8192);
    // The arena hands out units of 256 bytes, rounded up: 256 bytes take 1, 8192 take 32 and a
    // single byte takes 1. Leaving the scope returns all 34.
    EXPECT_EQ(a.units_in_use(), before + 1 + 32 + 1);
  }
  EXPECT_EQ(a.units_in_use(), before);
  Io_buffer again(8192);
  EXPECT_EQ(again.data()[100], 0) << "handed out zeroed";
  int stack = 0;
  EXPECT_FALSE(a.contains(reinterpret_cast<std::uintptr_t>(&stack), 4));
  EXPECT_EQ(a.alloc(0), nullptr);
  EXPECT_EQ(a.alloc(Io_arena::kBytes + 1), nullptr);
}

}  // namespace
