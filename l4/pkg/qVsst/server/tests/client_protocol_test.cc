// The storage client protocol on a per-client object, over a UTCB of the
// test's own and fake back ends: length and kind checks, strings, client
// buffers, results in the label, and the derived key.
#include <client.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include <mbedtls/sha256.h>
#include <sst_protocol.h>
#include <l4/cxx/ipc_stream>
#include <l4/sys/meta>

#include "fake_backends.h"

namespace sst {
namespace {

// Both clients below carry this uuid. The derived key test hashes its 16 bytes as they lie in
// memory, so changing it changes the expected key too.
constexpr TEE_UUID kUuid{0x11223344, 0x5566, 0x7788, {1, 2, 3, 4, 5, 6, 7, 8}};

// One request in a UTCB of the test and the object's answer.
class Wire {
 public:
  // The members are initialised before this body runs, so os_ is already bound to u_ when the
  // registers are cleared.
  Wire() { std::memset(&u_, 0, sizeof u_); }
  L4::Ipc::Ostream &out() { return os_; }
  // Sends what was written; returns the reply label.
  long send(L4::Epiface &obj, long label = kProtoSstClient, int words = -1) {
    // The stream derives the word count from what was written. A non-negative `words` replaces
    // that count, so a test can announce a message shorter or longer than its real content.
    l4_msgtag_t t = os_.prepare_ipc(label);
    if (words >= 0) t = l4_msgtag(label, unsigned(words), 0, 0);
    // The object is called directly, without a kernel IPC. Request and reply share u_, so the
    // answer lands in the registers that held the request.
    reply_ = obj.dispatch(t, 0, &u_);
    // The stream is rewound so that the next opcode starts at register 0 again. The register
    // contents stay, and reply_bytes() depends on that after send() has returned.
    os_.reset();
    return reply_.label();
  }
  [[nodiscard]] unsigned reply_words() const { return reply_.words(); }
  [[nodiscard]] const std::uint8_t *reply_bytes() const {
    return reinterpret_cast<const std::uint8_t *>(u_.mrs.mr);
  }
  [[nodiscard]] std::uint32_t reply_u32() const {
    std::uint32_t v;
    std::memcpy(&v, reply_bytes(), 4);
    return v;
  }

 private:
  l4_utcb_t u_;
  L4::Ipc::Ostream os_{&u_};
  l4_msgtag_t reply_{};
};

// gtest builds a new fixture for each test, so the clients and the wire start fresh. The fakes'
// state is global and would carry over, which is why SetUp() resets it.
class Protocol : public ::testing::Test {
 protected:
  void SetUp() override { fake::reset(); }
  long request(sst_storage_client &c, std::uint32_t op) {
    w.out() << op;
    return w.send(c);
  }
  // op, then a string with its NUL (or `raw` bytes as they are).
  void put_string(const std::string &s, bool with_nul = true) {
    // put_bytes() writes an 8-byte length before the bytes. Behind a 4-byte opcode the length is
    // aligned to offset 8 and the string starts at 16. Reading size() + 1 bytes is valid because a
    // std::string keeps a NUL behind its last character.
    w.out().put_bytes(s.data(), s.size() + (with_nul ? 1 : 0));
  }

  // The two clients differ in their kind alone. Their capabilities are invalid, which is enough
  // here because the fakes record client addresses and never touch the memory behind them.
  sst_storage_client file{kUuid, Client_file, L4::Cap<void>::invalid(), L4::Cap<void>::invalid()};
  sst_storage_client rpmb{kUuid, Client_rpmb, L4::Cap<void>::invalid(), L4::Cap<void>::invalid()};
  Wire w;
};

TEST_F(Protocol, other_labels_are_refused_and_the_meta_protocol_names_the_interface) {
  // The opcode is one the object knows, so the refusal can come from the label alone.
  w.out() << std::uint32_t(kOpVfsError);
  EXPECT_EQ(w.send(file, 69), -L4_EBADPROTO);
  // The reply to an interface query has 8 bytes in front of the NUL-terminated name, and the
  // protocol number comes back in the label. Index 0 is the one valid index, so index 1 gives a
  // range error.
  w.out() << std::uint32_t(L4_META_OP_INTERFACE) << std::uint64_t(0);
  EXPECT_EQ(w.send(file, L4_PROTO_META), kProtoSstClient);
  std::uint64_t len;
  std::memcpy(&len, w.reply_bytes(), 8);
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(w.reply_bytes() + 8)), "sst_client");
  w.out() << std::uint32_t(L4_META_OP_INTERFACE) << std::uint64_t(1);
  EXPECT_EQ(w.send(file, L4_PROTO_META), -L4_ERANGE);
  w.out() << std::uint32_t(L4_META_OP_SUPPORTS) << std::int64_t(kProtoSstClient);
  EXPECT_EQ(w.send(file, L4_PROTO_META), 1);
  EXPECT_EQ(fake::calls, 0);
}

TEST_F(Protocol, unknown_opcodes_and_empty_requests) {
  // 27 is the first number behind the derived key's opcode 26, and 0xFFFFFFFF would be -1 if the
  // opcode were compared as a signed value.
  EXPECT_EQ(request(file, 27), -L4_ENOSYS);
  EXPECT_EQ(request(file, 0xFFFFFFFF), -L4_ENOSYS);
  // With zero words there is not even an opcode. The registers still hold older data, so the word
  // count has to be looked at before the first read.
  EXPECT_EQ(w.send(file, kProtoSstClient, 0), -L4_EMSGTOOSHORT);
  EXPECT_EQ(fake::calls, 0);
}

// Write shows how the counts come about: opcode and descriptor share word 0, the address is word 1
// and the length word 2. It needs three words, and the table announces two. Readdir needs four,
// because its 32-bit count is padded so that the buffer address starts at byte 24.
TEST_F(Protocol, requests_shorter_than_their_fields_get_1001) {
  struct Case {
    std::uint32_t op;
    int words;  // one word less than the opcode needs
  } const cases[] = {{kOpVfsWrite, 2},   {kOpVfsRead, 2},     {kOpVfsLseek, 2},       {kOpVfsFtruncate, 1},
                     {kOpVfsReaddir, 3}, {kOpVfsClosedir, 1}, {kOpRpmbReadBlocks, 2}, {kOpRpmbWriteBlocks, 2},
                     {kOpVfsOpen, 1},    {kOpVfsUnlink, 1}};
  for (const Case &c : cases) {
    w.out() << c.op;
    // Each opcode goes to the kind of client that serves it; otherwise the kind check could answer
    // in place of the length check.
    EXPECT_EQ(w.send(c.op >= kOpRpmbConfigKey ? rpmb : file, kProtoSstClient, c.words), -L4_EMSGTOOSHORT)
        << "op " << c.op;
  }
  EXPECT_EQ(fake::calls, 0);
}

TEST_F(Protocol, each_operation_answers_only_its_kind_of_client) {
  // File operations on an RPMB client: -1; RPMB operations on a file
  // client: -1 for 19, 0xFFFF0001 for 20 to 25; 26 is for file clients.
  long const not_rpmb = static_cast<std::int32_t>(kTeeErrorNotRpmbClient);
  // Every request is complete for its opcode, so a length or string check cannot be what refuses
  // it. The numbers behind the strings serve open and mkdir, and the four words of the other
  // branch are enough even for readdir.
  for (std::uint32_t op = 0; op <= kOpDerivedKey; ++op) {
    SCOPED_TRACE(op);
    bool const file_op = op <= kOpVfsError || op == kOpDerivedKey;
    w.out() << op;
    if (op == kOpVfsOpen || (op >= kOpVfsRename && op <= kOpVfsOpendir)) {
      put_string("n");
      if (op == kOpVfsRename) put_string("m");
      w.out() << std::uint32_t(0) << std::uint32_t(0);
    } else {
      w.out() << std::uint32_t(3) << std::uint64_t(0x10000) << std::uint64_t(16) << std::uint64_t(0x20000);
    }
    sst_storage_client &wrong = file_op ? rpmb : file;
    // The expected label is the 32-bit code read as signed: 0xFFFF0001 becomes -65535.
    long const want = file_op || op == kOpRpmbConfigKey ? kErrFailed : not_rpmb;
    EXPECT_EQ(w.send(wrong), want);
  }
  EXPECT_EQ(fake::calls, 0) << "a wrong kind has no other effect";
}

TEST_F(Protocol, strings_are_checked_before_the_file_layer_sees_them) {
  // Empty, without NUL, longer than the message.
  w.out() << std::uint32_t(kOpVfsUnlink) << std::uint64_t(0);
  EXPECT_EQ(w.send(file), kErrFailed);
  w.out() << std::uint32_t(kOpVfsUnlink);
  put_string("abc", false);
  EXPECT_EQ(w.send(file), kErrFailed);
  // The string starts at 16, and 16 + 489 = 505 is one byte more than the 504 bytes of 63 words.
  w.out() << std::uint32_t(kOpVfsUnlink) << std::uint64_t(489);
  EXPECT_EQ(w.send(file, kProtoSstClient, 63), -L4_EMSGTOOSHORT);
  // A length cut to 32 bits would be 0 here and be answered like the empty string above, with
  // kErrFailed. The expected code differs, so the test shows that all 64 bits are compared.
  w.out() << std::uint32_t(kOpVfsUnlink) << std::uint64_t(0x100000000ull);
  EXPECT_EQ(w.send(file, kProtoSstClient, 63), -L4_EMSGTOOSHORT);
  EXPECT_EQ(fake::calls, 0);

  // 488 bytes (487 characters and the NUL) fill the message: accepted.
  std::string const longest(487, 'x');
  w.out() << std::uint32_t(kOpVfsUnlink);
  put_string(longest);
  fake::result = 0;
  EXPECT_EQ(w.send(file), 0);
  EXPECT_EQ(fake::last.op, kOpVfsUnlink);
  EXPECT_EQ(fake::last.s1, longest);
  // The length handed to the layer counts the NUL, while s1 does not contain it.
  EXPECT_EQ(fake::last.s1_len, 488u);

  // A NUL before the end: the layer gets the bytes, names end at the NUL.
  w.out() << std::uint32_t(kOpVfsExist);
  w.out().put_bytes("a\0b", 4);
  fake::result = 1;
  EXPECT_EQ(w.send(file), 1);
  EXPECT_EQ(fake::last.s1, "a");
}

TEST_F(Protocol, open_and_mkdir_need_their_numbers_behind_the_string) {
  std::string const name(479, 'o');  // 480 bytes: 16 + 480 + 4 + 4 = 504
  w.out() << std::uint32_t(kOpVfsOpen);
  put_string(name);
  w.out() << std::uint32_t(0x42) << std::uint32_t(0x1B0);
  fake::result = 7;
  EXPECT_EQ(w.send(file), 7);
  EXPECT_EQ(fake::last.s1, name);
  EXPECT_EQ(fake::last.u, 0x42u);
  EXPECT_EQ(fake::last.v, 0x1B0u);

  // The successful open above was counted, so the counter has to go back to 0 before the check
  // that the refused requests reach no back end.
  fake::reset();
  w.out() << std::uint32_t(kOpVfsOpen);
  // 484 characters and the NUL end at 16 + 485 = 501. The next 4-byte boundary is 504, which is
  // already the end of the 63 words.
  put_string(std::string(484, 'o'));  // the mode no longer fits
  w.out() << std::uint32_t(0x42);
  EXPECT_EQ(w.send(file), -L4_EMSGTOOSHORT);
  w.out() << std::uint32_t(kOpVfsMkdir);
  put_string(std::string(484, 'd'));  // 485 bytes: the mode would start at 504
  EXPECT_EQ(w.send(file), -L4_EMSGTOOSHORT);
  EXPECT_EQ(fake::calls, 0);
  w.out() << std::uint32_t(kOpVfsMkdir);
  // 483 characters and the NUL end at 16 + 484 = 500, so the mode takes bytes 500 to 503, the last
  // four of the message.
  put_string(std::string(483, 'd'));  // the longest name that leaves room for the mode
  w.out() << std::uint32_t(0x1C0);
  EXPECT_EQ(w.send(file), 0);
  EXPECT_EQ(fake::last.u, 0x1C0u);
}

TEST_F(Protocol, rename_reads_the_second_string_at_the_next_8_byte_boundary) {
  w.out() << std::uint32_t(kOpVfsRename);
  put_string("old");  // 4 bytes at 16..19; the second length at 24
  put_string("newer");
  fake::result = 0;
  EXPECT_EQ(w.send(file), 0);
  EXPECT_EQ(fake::last.s1, "old");
  EXPECT_EQ(fake::last.s2, "newer");
  // This message ends at byte 20 and is sent as three words, so the second length at 24 lies
  // outside. The registers are not cleared between sends and may still hold the earlier request,
  // so the word count must decide.
  w.out() << std::uint32_t(kOpVfsRename);
  put_string("old");
  EXPECT_EQ(w.send(file), -L4_EMSGTOOSHORT) << "the second string is missing";
}

// One row is one request with a client buffer. `reaches_layer` tells whether the fake must have
// seen the call, which the label alone would not prove for a row that expects 0.
struct Buffer_case {
  // This becomes the suffix of the gtest name, so it has to be unique and consist of letters,
  // digits and underscores.
  const char *what;
  std::uint32_t op;
  std::uint64_t addr, len;
  long want;  // the reply label
  bool reaches_layer;
};

class Protocol_buffers : public Protocol, public ::testing::WithParamInterface<Buffer_case> {};

TEST_P(Protocol_buffers, lengths_are_checked_before_anything_is_mapped) {
  const Buffer_case &c = GetParam();
  // The RPMB opcodes start at kOpRpmbConfigKey. The derived key's opcode lies above them but
  // belongs to file clients, so it does not fit into this table.
  bool const is_rpmb = c.op >= kOpRpmbConfigKey;
  w.out() << c.op << std::uint32_t(5) << c.addr << c.len;
  // 77 is neither 0 nor an error code, so a label of 77 must have come from the fake.
  fake::result = 77;
  EXPECT_EQ(w.send(is_rpmb ? rpmb : file), c.want);
  EXPECT_EQ(fake::calls, c.reaches_layer ? 1 : 0);
  if (c.reaches_layer) {
    EXPECT_EQ(fake::last.a, c.addr);
    EXPECT_EQ(fake::last.b, c.len);
  }
}

// RPMB codes are unsigned 32-bit values with the top bit set. Going through int32_t gives the
// negative number that the label carries.
long const kOverflow = static_cast<std::int32_t>(kTeeErrorOverflow);
// A range may end exactly at 2^64: 0xFFFFFFFFFFFFF000 + 0x1000 is accepted, one byte more is not.
// In `write_wraps_into_own_page` the end wraps to 0x10700, in the page of the start at 0x10800, so
// comparing page numbers would miss it. File lengths stop at 0x7FFFFFFF, RPMB lengths at
// 0xFFFFFFFF. Zero bytes succeed without a call, even at address 0.
const Buffer_case kBuffers[] = {
    {"write", kOpVfsWrite, 0x10000, 100, 77, true},
    {"write_zero", kOpVfsWrite, 0x10800, 0, 0, false},
    {"write_zero_at_page", kOpVfsWrite, 0x10000, 0, 0, false},
    {"write_wraps", kOpVfsWrite, 0xFFFFFFFFFFFFF800ull, 0x900, kErrFailed, false},
    {"write_wraps_into_own_page", kOpVfsWrite, 0x10800, ~std::uint64_t{0} - 0xFF, kErrFailed, false},
    {"write_2g", kOpVfsWrite, 0x10000, 0x80000000ull, kErrFailed, false},
    {"write_largest", kOpVfsWrite, 0x10000, 0x7FFFFFFF, 77, true},
    {"read_ends_at_top", kOpVfsRead, 0xFFFFFFFFFFFFF000ull, 0x1000, 77, true},
    {"read_wraps", kOpVfsRead, 0xFFFFFFFFFFFFF000ull, 0x1001, kErrFailed, false},
    {"read_zero", kOpVfsRead, 0, 0, 0, false},
    {"rpmb_read", kOpRpmbReadBlocks, 0x20000, 256, 77, true},
    {"rpmb_4g", kOpRpmbReadBlocks, 0x20000, 0x100000000ull, kOverflow, false},
    {"rpmb_write_largest", kOpRpmbWriteBlocks, 0x20000, 0xFFFFFFFFull, 77, true},
    {"rpmb_write_wraps", kOpRpmbWriteBlocks, ~std::uint64_t{0}, 2, kOverflow, false},
    {"rpmb_write_zero", kOpRpmbWriteBlocks, 0x20000, 0, 0, false},
};
INSTANTIATE_TEST_SUITE_P(All, Protocol_buffers, ::testing::ValuesIn(kBuffers),
                         [](const auto &i) { return std::string(i.param.what); });

TEST_F(Protocol, readdir_buffers_are_count_records_and_may_not_wrap) {
  w.out() << std::uint32_t(kOpVfsReaddir) << std::uint64_t(9) << std::uint32_t(2) << std::uint64_t(0x30000);
  fake::result = 2;
  EXPECT_EQ(w.send(file), 2);
  EXPECT_EQ(fake::last.a, 9u);
  EXPECT_EQ(fake::last.u, 2u);
  EXPECT_EQ(fake::last.b, 0x30000u);
  fake::reset();
  // The address lies 1000 bytes below the last one, so 0xFFFFFFFF records run past the top for any
  // record size.
  w.out() << std::uint32_t(kOpVfsReaddir) << std::uint64_t(9) << std::uint32_t(0xFFFFFFFF)
          << std::uint64_t(~std::uint64_t{0} - 1000);
  EXPECT_EQ(w.send(file), kErrFailed);
  EXPECT_EQ(fake::calls, 0);
}

// A message tag keeps its label above 16 bits of counts and flags, which leaves 48 signed bits. In
// 0x1000000000001 the upper set bit is bit 48; it is shifted out and 1 remains.
TEST_F(Protocol, results_travel_in_the_label_with_48_bits) {
  struct Case {
    std::uint32_t op;
    std::int64_t result;
    long want;
  } const cases[] = {
      {kOpVfsOpendir, 0x123456789ALL, 0x123456789AL},      // beyond 32 bits: kept
      {kOpVfsOpendir, 0x7FFFFFFFFFFFLL, 0x7FFFFFFFFFFFL},  // the largest
      {kOpVfsOpendir, 0x1000000000001LL, 1},               // beyond 48 bits: lost
      {kOpVfsOpendir, -5, -5},                             // the REE's negative result
      {kOpVfsTell, 0x100000000LL, 0x100000000L},
      {kOpVfsClose, 0xFFFFFFFFLL, -1},  // 32-bit results are sign-extended
  };
  for (const Case &c : cases) {
    w.out() << c.op;
    // Opendir takes a name, the two other operations in the table take a descriptor.
    if (c.op == kOpVfsOpendir)
      put_string("d");
    else
      w.out() << std::uint32_t(4);
    fake::result = c.result;
    EXPECT_EQ(w.send(file), c.want) << c.op << " " << c.result;
  }
}

TEST_F(Protocol, small_rpmb_answers_carry_one_word) {
  // The label holds the status and the single word holds the value. The three values differ from
  // each other and from the opcodes, so a register left over from a request or an earlier reply
  // would be noticed.
  fake::word = 256;
  EXPECT_EQ(request(rpmb, kOpRpmbBlockSize), 0);
  EXPECT_EQ(w.reply_words(), 1u);
  EXPECT_EQ(w.reply_u32(), 256u);
  fake::word = 1;
  EXPECT_EQ(request(rpmb, kOpRpmbKeyStatus), 0);
  EXPECT_EQ(w.reply_u32(), 1u);
  fake::word = 4;
  EXPECT_EQ(request(rpmb, kOpRpmbBlockCount), 0);
  EXPECT_EQ(w.reply_u32(), 4u);
}

TEST_F(Protocol, clear_data_checks_the_kind_and_clears_the_region) {
  EXPECT_EQ(request(rpmb, kOpRpmbClearData), 0);
  EXPECT_EQ(fake::calls, 1);
  EXPECT_EQ(fake::last.op, 23);
  // The code is positive in the fake's 64-bit result. Read as a signed 32-bit value it is 14 -
  // 65536 = -65522.
  fake::result = 0xFFFF000E;
  EXPECT_EQ(request(rpmb, kOpRpmbClearData), long(std::int32_t(0xFFFF000E)))
      << "a failed clear is no success";
}

TEST_F(Protocol, rpmb_failures_arrive_as_negative_32_bit_values) {
  fake::result = 0xFFFF0007;
  w.out() << std::uint32_t(kOpRpmbReadBlocks) << std::uint32_t(2) << std::uint64_t(0x1000)
          << std::uint64_t(10);
  EXPECT_EQ(w.send(rpmb), long(std::int32_t(0xFFFF0007)));
  EXPECT_EQ(fake::last.u, 2u);
}

TEST_F(Protocol, an_exception_in_a_layer_is_logged_and_answered_minus_one) {
  fake::throw_next = true;
  w.out() << std::uint32_t(kOpVfsSize) << std::uint32_t(3);
  // Capturing has to start before the request, since the message is written while send() runs. The
  // fake throws once and clears its flag.
  testing::internal::CaptureStderr();
  EXPECT_EQ(w.send(file), kErrFailed);
  std::string const err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("op_sst_vfs_size]<err>exception happened"), std::string::npos) << err;
}

TEST_F(Protocol, the_derived_key_is_recomputed_from_the_client_key) {
  // The key bytes run from 1 to 94 in steps of 3. They are all different, so a swapped or
  // shortened key would change the hash.
  for (unsigned i = 0; i < 32; ++i)
    file.client_storage_key[i] = std::uint8_t(3 * i + 1);
  EXPECT_EQ(request(file, kOpDerivedKey), 0);
  // A 2-byte length and 32 key bytes are 34 bytes, which round up to five words.
  ASSERT_EQ(w.reply_words(), 5u);
  std::uint16_t n;
  std::memcpy(&n, w.reply_bytes(), 2);
  EXPECT_EQ(n, 32);

  // The expected key is computed here step by step: t = SHA-256(client key, "SSTSUBK"), then k =
  // SHA-256(t, the bytes 0 0 0 1, "SSTKEY", uuid).
  std::uint8_t t[32], k[32];
  mbedtls_sha256_context s;
  mbedtls_sha256_init(&s);
  mbedtls_sha256_starts_ret(&s, 0);
  mbedtls_sha256_update_ret(&s, file.client_storage_key, 32);
  mbedtls_sha256_update_ret(&s, reinterpret_cast<const unsigned char *>("SSTSUBK"), 7);
  mbedtls_sha256_finish_ret(&s, t);
  mbedtls_sha256_starts_ret(&s, 0);
  mbedtls_sha256_update_ret(&s, t, 32);
  // The length is given explicitly because the literal starts with NUL bytes: 4 counter bytes and
  // 6 letters make 10, without the closing NUL.
  mbedtls_sha256_update_ret(&s, reinterpret_cast<const unsigned char *>("\0\0\0\1SSTKEY"), 10);
  mbedtls_sha256_update_ret(&s, reinterpret_cast<const unsigned char *>(&kUuid), 16);
  mbedtls_sha256_finish_ret(&s, k);
  mbedtls_sha256_free(&s);
  EXPECT_EQ(0, std::memcmp(w.reply_bytes() + 2, k, 32));
}

}  // namespace
}  // namespace sst
