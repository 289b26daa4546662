// Request and reply packets as the runtime builds and checks them.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "packet.h"

namespace host_runtime {
namespace {

using host_wire::Map_insn;
using host_wire::Sys_reply;
using host_wire::Sys_request;

// The one-word form of a receive window. A memory window takes two words instead, L4_ITEM_MAP and
// then a flexpage, which is why the counts in the tests below differ by kind.
constexpr l4_umword_t kCapWin(uint64_t slot) {
  return l4_cap_from_slot(slot) | L4_RCV_ITEM_SINGLE_CAP;
}

// `want` includes the end word when there is one: a single window followed by 0 counts as 2.
// `terminated` tells whether that zero word was found within the given words.
struct Br_case {
  const char *name;
  std::vector<l4_umword_t> br;
  unsigned want;
  bool terminated;
};

TEST(BufferWords, CountsWindowsUpToTheEndWord) {
  const uint64_t mem = l4_fpage(0x100000, 16, L4_FPAGE_RW).raw;
  std::vector<Br_case> cases = {
      {"empty", {0}, 1, true},
      {"one cap window", {kCapWin(20), 0}, 2, true},
      {"memory window", {L4_ITEM_MAP, mem, 0}, 3, true},
      {"cap then memory", {kCapWin(20), L4_ITEM_MAP, mem, 0}, 4, true},
      {"stale words after the end", {kCapWin(20), 0, kCapWin(21)}, 2, true},
  };
  // With no zero word at all, the count is the whole register array and the list is reported as
  // not terminated.
  std::vector<l4_umword_t> full(L4_UTCB_GENERIC_BUFFERS_SIZE, kCapWin(40));
  cases.push_back({"all registers cap windows", full, L4_UTCB_GENERIC_BUFFERS_SIZE, false});
  std::vector<l4_umword_t> cut(L4_UTCB_GENERIC_BUFFERS_SIZE, kCapWin(40));
  cut.back() = L4_ITEM_MAP;  // memory window without its flexpage
  // The lone L4_ITEM_MAP in the last register is not counted, because its flexpage would lie
  // beyond the array. The count stops at the last complete window, one short of the full size.
  cases.push_back({"memory window cut at the end", cut, L4_UTCB_GENERIC_BUFFERS_SIZE - 1, false});
  for (const Br_case &c : cases) {
    std::vector<l4_umword_t> br = c.br;
    // The call below gets the length of the given words, not of the padded array. A scan that ran
    // past that length would meet a nonzero word here and not a zero that happens to end the list.
    br.resize(L4_UTCB_GENERIC_BUFFERS_SIZE, 0xdeadbeef);  // garbage behind the given words
    bool term = false;
    EXPECT_EQ(buffer_words(br.data(), unsigned(c.br.size()), &term), c.want) << c.name;
    EXPECT_EQ(term, c.terminated) << c.name;
  }
}

// Each test encodes from `u` into `out` and then reads the packet back through head() and word().
// SetUp() gives every test the same registers, so a test changes only what it is about.
class EncodeRequest : public ::testing::Test {
 protected:
  void SetUp() override {
    memset(&u, 0, sizeof u);
    // Each register holds its own index, so a value found in the packet tells which register it
    // was copied from.
    for (unsigned i = 0; i < L4_UTCB_GENERIC_DATA_SIZE; ++i)
      u.mrs.mr[i] = 0x1000 + i;
    // One window and its end word: a request that receives carries two buffer registers unless a
    // test overwrites them.
    u.brs.br[0] = kCapWin(33);
    u.brs.br[1] = 0;
  }
  // Copied out and not cast, as `out` is a plain byte array with no alignment promised for the
  // header type.
  Sys_request head() const {
    Sys_request h;
    memcpy(&h, out, sizeof h);
    return h;
  }
  // Counts 8-byte words from the end of the header. Message words come first, then two words per
  // item, then the buffer registers; with 3 words and 1 item the first buffer register is word(5).
  l4_umword_t word(unsigned i) const {
    l4_umword_t w;
    memcpy(&w, out + sizeof(Sys_request) + 8 * i, 8);
    return w;
  }
  l4_utcb_t u;
  uint8_t out[kMaxRequestBytes];
};

TEST_F(EncodeRequest, CallCarriesWordsItemsAndReceiveWindows) {
  const l4_timeout_t to = l4_timeout(L4_IPC_TIMEOUT_0_16, l4_timeout_rel_us(5000));
  long n = encode_ipc_request(out, sizeof out, host_wire::ipc_send | host_wire::ipc_recv, to, 0x5000,
                              l4_msgtag(-15, 3, 1, 0), &u);
  // Seven words follow the header: 3 message words, 2 for the single item, and 2 buffer registers
  // (the window and its end word).
  ASSERT_EQ(n, long(sizeof(Sys_request) + 8 * (3 + 2 + 2)));
  Sys_request h = head();
  EXPECT_EQ(h.magic, host_wire::kMagic);
  EXPECT_EQ(h.op, uint32_t(host_wire::Sys_op::ipc));
  EXPECT_EQ(h.flags, uint32_t(host_wire::ipc_send | host_wire::ipc_recv));
  EXPECT_EQ(h.timeout, to.raw);
  EXPECT_EQ(h.dest, 0x5000u);
  // A negative label has to come back with its sign, so the tag must not widen it as an unsigned
  // field.
  EXPECT_EQ(h.tag.label(), -15);
  EXPECT_EQ(h.tag.words(), 3u);
  EXPECT_EQ(h.tag.items(), 1u);
  EXPECT_EQ(h.n_br, 2u);
  EXPECT_EQ(h.payload, 0u);
  // The item's two words follow the three plain words without a gap, so registers 0 to 4 appear in
  // order.
  for (unsigned i = 0; i < 5; ++i)
    EXPECT_EQ(word(i), 0x1000u + i) << i;
  EXPECT_EQ(word(5), kCapWin(33));
  EXPECT_EQ(word(6), 0u);
}

TEST_F(EncodeRequest, ReceiveOnlySendsNoWordsAndSendOnlyNoWindows) {
  // The tag asks for 9 words, but without ipc_send nothing is sent. The encoder has to clear the
  // word count in the header's tag too, or the receiver would expect words that are not in the
  // packet.
  long n = encode_ipc_request(out, sizeof out, host_wire::ipc_recv | host_wire::ipc_open_wait, L4_IPC_NEVER,
                              L4_INVALID_CAP, l4_msgtag(7, 9, 0, 0), &u);
  ASSERT_EQ(n, long(sizeof(Sys_request) + 8 * 2));
  EXPECT_EQ(head().tag.words(), 0u);
  EXPECT_EQ(head().n_br, 2u);

  // The opposite case: `u` still holds a window, but without ipc_recv it stays out of the packet
  // and n_br is 0. The two words counted here are message words.
  n = encode_ipc_request(out, sizeof out, host_wire::ipc_send, L4_IPC_NEVER, 0x6000, l4_msgtag(7, 2, 0, 0),
                         &u);
  ASSERT_EQ(n, long(sizeof(Sys_request) + 8 * 2));
  EXPECT_EQ(head().n_br, 0u);
}

TEST_F(EncodeRequest, RefusesMoreWordsThanTheUtcbHolds) {
  // An item takes two registers, so the rule is words + 2 * items <= 63. 61 + 2 * 1 = 63 passes
  // and 62 + 2 * 1 = 64 does not; 1 + 2 * 31 = 63 passes and 0 + 2 * 32 = 64 does not.
  const struct {
    unsigned words, items;
    bool ok;
  } cases[] = {{63, 0, true}, {64, 0, false}, {61, 1, true},     {62, 1, false},
               {1, 31, true}, {0, 32, false}, {0, 0xffff, false}};
  for (const auto &c : cases) {
    long n = encode_ipc_request(out, sizeof out, host_wire::ipc_send, L4_IPC_NEVER, 0x6000,
                                l4_msgtag(1, c.words, c.items, 0), &u);
    if (c.ok)
      EXPECT_GT(n, 0) << c.words << "+" << c.items;
    else
      EXPECT_EQ(n, -L4_EMSGTOOLONG) << c.words << "+" << c.items;
  }
}

TEST_F(EncodeRequest, EndsUnterminatedWindowsOnlyWhenThereIsRoom) {
  for (unsigned i = 0; i < L4_UTCB_GENERIC_BUFFERS_SIZE; ++i)
    u.brs.br[i] = kCapWin(40 + i);
  long n = encode_ipc_request(out, sizeof out, host_wire::ipc_recv, L4_IPC_NEVER, 0x6000,
                              l4_msgtag(0, 0, 0, 0), &u);
  ASSERT_GT(n, 0);
  // All registers hold complete windows, so there is no place left for an end word and the list
  // goes out at full length without one.
  EXPECT_EQ(head().n_br, unsigned(L4_UTCB_GENERIC_BUFFERS_SIZE));

  u.brs.br[L4_UTCB_GENERIC_BUFFERS_SIZE - 1] = L4_ITEM_MAP;  // a cut memory window
  n = encode_ipc_request(out, sizeof out, host_wire::ipc_recv, L4_IPC_NEVER, 0x6000, l4_msgtag(0, 0, 0, 0),
                         &u);
  ASSERT_GT(n, 0);
  // The cut window is dropped and its register becomes the end word. That leaves SIZE - 1 windows
  // plus one zero, so the count is the same as before although the last word differs.
  EXPECT_EQ(head().n_br, unsigned(L4_UTCB_GENERIC_BUFFERS_SIZE));
  EXPECT_EQ(word(L4_UTCB_GENERIC_BUFFERS_SIZE - 1), 0u);
}

TEST_F(EncodeRequest, RefusesABufferTooSmall) {
  // The two words need 16 bytes behind the header and the buffer has room for 8. The encoder must
  // report this and not send a shortened message.
  EXPECT_EQ(encode_ipc_request(out, sizeof(Sys_request) + 8, host_wire::ipc_send, L4_IPC_NEVER, 0x6000,
                               l4_msgtag(1, 2, 0, 0), &u),
            -L4_EMSGTOOLONG);
}

// Builds reply packets field by field.
struct Reply_builder {
  // Nothing here is derived from the vectors below. A test sets tag, n_maps and payload itself, so
  // it can make the header disagree with the body. Left alone, the header describes an empty body.
  Sys_reply h{host_wire::kMagic, 0, 0, l4_msgtag(0, 0, 0, 0), 0, 0};
  std::vector<uint64_t> words;
  std::vector<Map_insn> maps;
  std::string payload;
  // The body order is part of the format: words, then map instructions, then payload, with no
  // padding added between them.
  std::vector<uint8_t> bytes() const {
    std::vector<uint8_t> b(sizeof h);
    memcpy(b.data(), &h, sizeof h);
    auto put = [&](const void *p, size_t n) {
      b.insert(b.end(), (const uint8_t *)p, (const uint8_t *)p + n);
    };
    put(words.data(), 8 * words.size());
    put(maps.data(), sizeof(Map_insn) * maps.size());
    put(payload.data(), payload.size());
    return b;
  }
};

TEST(DecodeReply, SplitsWordsMapsAndPayload) {
  Reply_builder rb;
  // 2 plain words and 1 item of two words make the 4 entries of `words`; the decoder reports them
  // together as n_words.
  rb.h.tag = l4_msgtag(5, 2, 1, 0);
  rb.h.label = 0x1234;
  rb.words = {1, 2, 3, 4};
  rb.maps = {Map_insn{0x10000, 0x2000, 0x1000, PROT_READ, 0}};
  rb.payload = "abc";
  rb.h.n_maps = 1;
  rb.h.payload = 3;
  std::vector<uint8_t> b = rb.bytes();
  Reply_view r;
  ASSERT_EQ(decode_reply(b.data(), b.size(), &r), 0);
  EXPECT_EQ(r.n_words, 4u);
  EXPECT_EQ(r.head.label, 0x1234u);
  uint64_t w3;
  // `words` points at bytes, so the fourth word starts at 3 * 8 = 24.
  memcpy(&w3, r.words + 24, 8);
  EXPECT_EQ(w3, 4u);
  EXPECT_EQ(reply_map(r, 0).ram_offset, 0x2000u);
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(r.payload), r.payload_len), "abc");
}

TEST(DecodeReply, ErrorRepliesCarryNoWordsWhateverTheTagSays) {
  Reply_builder rb;
  rb.h.error = L4_IPC_RETIMEOUT;
  // The tag claims 5 words while the body is empty. With `error` set the claim is ignored and the
  // packet is accepted; without it, this would be the "words missing" case further down.
  rb.h.tag = l4_msgtag(0, 5, 0, L4_MSGTAG_ERROR);
  std::vector<uint8_t> b = rb.bytes();
  Reply_view r;
  ASSERT_EQ(decode_reply(b.data(), b.size(), &r), 0);
  EXPECT_EQ(r.n_words, 0u);
}

TEST(DecodeReply, RefusesPacketsWhoseLengthsDisagree) {
  // `change` edits the header and parts before they become bytes, `cut` edits the finished bytes.
  // Either may be null, which leaves that stage alone.
  struct Case {
    const char *name;
    std::function<void(Reply_builder &)> change;
    std::function<void(std::vector<uint8_t> &)> cut;
  };
  const std::vector<Case> cases = {
      {"bad magic", [](Reply_builder &rb) { rb.h.magic ^= 1; }, nullptr},
      {"words missing", [](Reply_builder &rb) { rb.h.tag = l4_msgtag(0, 3, 0, 0); }, nullptr},
      {"too many words",
       [](Reply_builder &rb) {
         rb.h.tag = l4_msgtag(0, 64, 0, 0);
         // Tag and body agree on 64 words, so the lengths alone give no reason to refuse. Only the
         // limit of 63 registers does.
         rb.words.assign(64, 0);
       },
       nullptr},
      {"items beyond the UTCB",
       [](Reply_builder &rb) {
         rb.h.tag = l4_msgtag(0, 1, 0x8000, 0);
         // Again the body matches the tag, with 1 + 2 * 32768 = 65537 words. Held in 16 bits that
         // sum would be 1, so the limit has to be checked on the full value.
         rb.words.assign(1 + 2 * 0x8000, 0);
       },
       nullptr},
      {"huge map count", [](Reply_builder &rb) { rb.h.n_maps = 0xffffffff; }, nullptr},
      {"huge payload", [](Reply_builder &rb) { rb.h.payload = 0xffffffff; }, nullptr},
      {"trailing byte", nullptr, [](std::vector<uint8_t> &b) { b.push_back(0); }},
      {"header cut", nullptr, [](std::vector<uint8_t> &b) { b.resize(sizeof(Sys_reply) - 1); }},
      {"map cut",
       [](Reply_builder &rb) {
         rb.h.n_maps = 1;
         // The map is complete at first; the cut then takes its last byte, leaving the body one
         // byte shorter than n_maps = 1 requires.
         rb.maps = {Map_insn{}};
       },
       [](std::vector<uint8_t> &b) { b.pop_back(); }},
  };
  for (const Case &c : cases) {
    Reply_builder rb;
    if (c.change) c.change(rb);
    std::vector<uint8_t> b = rb.bytes();
    if (c.cut) c.cut(b);
    Reply_view r;
    EXPECT_EQ(decode_reply(b.data(), b.size(), &r), -L4_EINVAL) << c.name;
  }
}

TEST(MapInsn, AcceptsOnlyAlignedRangesInsideRam) {
  constexpr uint64_t ram = 1 << 20;
  const struct {
    const char *name;
    // The fields are address, RAM offset, size, protection and an unmap flag. Offset ram - 0x1000
    // with size 0x1000 ends exactly at the end of RAM and passes. In "offset wraps",
    // 0xfffffffffffff000 + 0x2000 overflows to 0x1000, which would look like a valid end if only
    // the sum were compared. An unmap passes with an offset that is neither aligned nor inside
    // RAM.
    Map_insn m;
    bool ok;
  } cases[] = {
      {"page", {0x10000, 0, 0x1000, PROT_READ | PROT_WRITE, 0}, true},
      {"last page of RAM", {0x10000, ram - 0x1000, 0x1000, PROT_READ, 0}, true},
      {"past RAM", {0x10000, ram - 0x1000, 0x2000, PROT_READ, 0}, false},
      {"offset past RAM", {0x10000, ram + 0x1000, 0x1000, PROT_READ, 0}, false},
      {"offset wraps", {0x10000, ~0ULL & ~0xfffULL, 0x2000, PROT_READ, 0}, false},
      {"size zero", {0x10000, 0, 0, PROT_READ, 0}, false},
      {"vaddr unaligned", {0x10008, 0, 0x1000, PROT_READ, 0}, false},
      {"size unaligned", {0x10000, 0, 0x1001, PROT_READ, 0}, false},
      {"offset unaligned", {0x10000, 8, 0x1000, PROT_READ, 0}, false},
      {"vaddr wraps", {~0ULL & ~0xfffULL, 0, 0x2000, PROT_READ, 0}, false},
      {"kernel half", {1ULL << 47, 0, 0x1000, PROT_READ, 0}, false},
      {"odd protection", {0x10000, 0, 0x1000, 0x10, 0}, false},
      {"unmap ignores RAM", {0x10000, ~0ULL, 0x1000, 0, 1}, true},
  };
  for (const auto &c : cases)
    EXPECT_EQ(map_insn_valid(c.m, ram), c.ok) << c.name;
}

}  // namespace
}  // namespace host_runtime
