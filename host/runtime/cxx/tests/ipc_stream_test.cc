// Message streams: layout at natural alignment, reads past the message,
// variable data, items, receive windows and reply tags.
#include <l4/cxx/ipc_stream>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

using L4::Ipc::Iostream;
using L4::Ipc::Istream;
using L4::Ipc::Ostream;
using L4::Ipc::Snd_fpage;

class Stream : public ::testing::Test {
 protected:
  // The nonzero fill exposes bytes that a stream should have zeroed but left alone.
  Stream() { std::memset(&u_, 0xa5, sizeof(u_)); }
  unsigned char *bytes() { return reinterpret_cast<unsigned char *>(u_.mrs.mr); }
  template <typename T>
  void put_at(unsigned off, T v) {
    // memcpy writes any type at any offset without alignment or aliasing trouble.
    std::memcpy(bytes() + off, &v, sizeof(v));
  }
  l4_utcb_t u_;
};

TEST_F(Stream, ReadsValuesAtNaturalAlignment) {
  // u8 at 0, u32 at 4, u16 at 8, u64 at 16, u8 at 24, u32 at 28.
  put_at<uint8_t>(0, 0x11);
  put_at<uint32_t>(4, 0x22222222);
  put_at<uint16_t>(8, 0x3333);
  put_at<uint64_t>(16, 0x4444444444444444);
  put_at<uint8_t>(24, 0x55);
  put_at<uint32_t>(28, 0x66666666);
  Istream is(&u_);
  is.set_received(l4_msgtag(0, 4, 0, 0));
  uint8_t a, e;
  uint32_t b, f;
  uint16_t c;
  uint64_t d;
  is >> a >> b >> c >> d >> e >> f;
  EXPECT_EQ(a, 0x11);
  EXPECT_EQ(b, 0x22222222u);
  EXPECT_EQ(c, 0x3333);
  EXPECT_EQ(d, 0x4444444444444444u);
  EXPECT_EQ(e, 0x55);
  EXPECT_EQ(f, 0x66666666u);
  // The last u32 occupies 28 to 31, so reading stops exactly at the end of the 4 words, which does
  // not count as past the end.
  EXPECT_EQ(is.rpos(), 32u);
  EXPECT_FALSE(is.read_past_end());
  EXPECT_EQ(is.bytes_received(), 32u);
}

TEST_F(Stream, MissingWordsReadAsZero) {
  // A 24-byte invoke (opcode, context, command) read as if it carried the
  // caller record too, which starts at the 8-byte boundary after the command.
  struct alignas(8) Caller {
    uint32_t kind;
    unsigned char uuid[16];
  };
  put_at<uint32_t>(0, 4);
  put_at<uint64_t>(8, 0x1234);
  put_at<uint32_t>(16, 7);
  Istream is(&u_);
  is.set_received(l4_msgtag(0, 3, 0, 0));
  uint32_t op, cmd;
  uint64_t ctx;
  Caller caller;
  EXPECT_TRUE(is.get(op));
  EXPECT_TRUE(is.get(ctx));
  EXPECT_TRUE(is.get(cmd));
  EXPECT_FALSE(is.read_past_end());
  EXPECT_FALSE(is.get(caller));
  EXPECT_EQ(op, 4u);
  EXPECT_EQ(ctx, 0x1234u);
  EXPECT_EQ(cmd, 7u);
  EXPECT_EQ(caller.kind, 0u);
  for (unsigned char x : caller.uuid)
    EXPECT_EQ(x, 0);
  EXPECT_TRUE(is.read_past_end());
  uint64_t more = 1;
  is >> more;
  EXPECT_EQ(more, 0u);
}

TEST_F(Stream, PartlyReceivedValueKeepsItsReceivedBytes) {
  struct Rec {
    uint32_t kind;
    unsigned char uuid[16];
  } rec;
  // With alignment 4 the record has no padding and takes 20 bytes. One word delivers the first 8,
  // kind and uuid[0] to uuid[3]; the other 12 must come out as zero.
  static_assert(alignof(Rec) == 4);
  put_at<uint32_t>(0, 1);
  put_at<uint32_t>(4, 0x01020304);  // first four UUID bytes in word 0
  Istream is(&u_);
  is.set_received(l4_msgtag(0, 1, 0, 0));
  EXPECT_FALSE(is.get(rec));
  EXPECT_EQ(rec.kind, 1u);
  // The low byte of 0x01020304 comes first in memory on a little-endian machine.
  EXPECT_EQ(rec.uuid[0], 0x04);
  EXPECT_EQ(rec.uuid[4], 0);
  EXPECT_EQ(rec.uuid[15], 0);
}

TEST_F(Stream, EmptyMessageReadsZeroAndErrorTagCarriesNothing) {
  Istream is(&u_);
  is.set_received(l4_msgtag(0, 0, 0, 0));
  uint32_t op = 99;
  is >> op;
  EXPECT_EQ(op, 0u);
  EXPECT_EQ(is.bytes_received(), 0u);
  // The tag claims 5 words and 1 item, but the error flag overrides both counts.
  is.set_received(l4_msgtag(0, 5, 1, L4_MSGTAG_ERROR));
  EXPECT_EQ(is.bytes_received(), 0u);
  EXPECT_EQ(is.items_received(), 0u);
}

TEST_F(Stream, TagBeyondRegistersIsClamped) {
  Istream is(&u_);
  // 200 words are cut to the 63 registers, which leaves no room for items.
  is.set_received(l4_msgtag(0, 200, 40, 0));
  EXPECT_EQ(is.words_received(), 63u);
  EXPECT_EQ(is.items_received(), 0u);
  // 60 words leave 3 registers. An item needs two, so one of the five claimed items counts.
  is.set_received(l4_msgtag(0, 60, 5, 0));
  EXPECT_EQ(is.items_received(), 1u);
}

// The received size and the claimed length are set independently, so a case can claim more bytes
// than arrived.
struct Var_case {
  char const *name;
  unsigned words;      // received
  uint64_t len_field;  // at offset 8 (after a u32 opcode)
  bool fits;
};

class VarData : public Stream, public ::testing::WithParamInterface<Var_case> {};

// The length word sits at 8 and the bytes at 16, so a length fits when 16 + length is at most
// words * 8. For "exact" that is 16 + 8 = 24, and one byte more fails.
TEST_P(VarData, LengthMustFitTheMessage) {
  Var_case const &c = GetParam();
  put_at<uint32_t>(0, 1);
  put_at<uint64_t>(8, c.len_field);
  std::memcpy(bytes() + 16, "hello", 6);
  Istream is(&u_);
  is.set_received(l4_msgtag(0, c.words, 0, 0));
  uint32_t op;
  is >> op;
  // Both outputs start with odd values, so the checks show that get_bytes sets them on failure
  // too.
  void const *p = reinterpret_cast<void const *>(1);
  unsigned long len = 12345;
  EXPECT_EQ(is.get_bytes(p, len), c.fits);
  if (c.fits) {
    EXPECT_EQ(p, bytes() + 16);
    EXPECT_EQ(len, c.len_field);
    EXPECT_EQ(is.rpos(), 16 + c.len_field);
  } else {
    EXPECT_EQ(p, nullptr);
    // A length that does not fit is still reported as claimed, though the pointer is null. It
    // reads as 0 when the length word itself was not received.
    EXPECT_EQ(len, c.words >= 2 ? c.len_field : 0u);
    EXPECT_TRUE(is.read_past_end());
    uint32_t after = 1;
    is >> after;  // reading goes on at the end: zero
    EXPECT_EQ(after, 0u);
  }
}

// 63 words are 504 bytes; less the 16 before the data, 488 is the largest length that fits. The
// "huge" case would wrap if offset and length were simply added, and could then pass as small.
INSTANTIATE_TEST_SUITE_P(
    Cases, VarData,
    ::testing::Values(Var_case{"exact", 3, 8, true}, Var_case{"short_string", 3, 6, true},
                      Var_case{"empty", 2, 0, true}, Var_case{"one_byte_over", 3, 9, false},
                      Var_case{"max_488", 63, 488, true}, Var_case{"489", 63, 489, false},
                      Var_case{"huge", 63, ~0ULL, false}, Var_case{"length_word_missing", 1, 8, false}),
    [](auto const &info) { return std::string(info.param.name); });

TEST_F(Stream, ValueBehindStringStartsAtItsOwnBoundary) {
  Ostream os(&u_);
  os << uint32_t(10);
  os << L4::Ipc::buf_cp_out("ab", 3);  // length at 8, bytes 16..18
  // The string ends at 19, so the u32 goes to 20 and the u64 to 24, for a total of 32 bytes.
  os << uint32_t(0x77) << uint64_t(0x88);
  EXPECT_EQ(os.bytes_written(), 32u);

  Istream is(&u_);
  // The writer's tag is fed straight to the reader on the same registers, so both sides must agree
  // on the layout.
  is.set_received(os.prepare_ipc(0));
  uint32_t op, x;
  uint64_t y;
  char buf[8];
  // n is the buffer's capacity on the way in and the number of bytes copied on the way out.
  unsigned long n = sizeof(buf);
  is >> op >> L4::Ipc::buf_cp_in(buf, n) >> x >> y;
  EXPECT_EQ(n, 3u);
  EXPECT_STREQ(buf, "ab");
  EXPECT_EQ(x, 0x77u);  // at 20
  EXPECT_EQ(y, 0x88u);  // at 24
  EXPECT_FALSE(is.bad());
}

TEST_F(Stream, CopyInCutsToCapacityAndMarksBad) {
  Ostream os(&u_);
  os << L4::Ipc::buf_cp_out("0123456789", 11);
  Istream is(&u_);
  is.set_received(os.prepare_ipc(0));
  char buf[4] = {};
  unsigned long n = sizeof(buf);
  is >> L4::Ipc::buf_cp_in(buf, n);
  // 11 bytes were sent but 4 fit. The cut copy gets no terminating zero, so bad() is what tells
  // the caller that data was lost.
  EXPECT_EQ(n, 4u);
  EXPECT_EQ(std::memcmp(buf, "0123", 4), 0);
  EXPECT_TRUE(is.bad());
}

TEST_F(Stream, BufInPointsIntoRegistersOrIsAbsent) {
  Ostream os(&u_);
  os << uint32_t(1) << L4::Ipc::buf_cp_out("name", 5);
  Istream is(&u_);
  is.set_received(os.prepare_ipc(0));
  uint32_t op;
  char const *s = nullptr;
  unsigned long n = 0;
  is >> op >> L4::Ipc::buf_in(s, n);
  // Nothing is copied: s points into the message registers, so it is valid until they are
  // overwritten. The opcode is at 0, the length at 8 and the text at 16.
  EXPECT_EQ(s, reinterpret_cast<char const *>(bytes() + 16));
  EXPECT_EQ(n, 5u);
  is >> L4::Ipc::buf_in(s, n);  // a second string is not there
  EXPECT_EQ(s, nullptr);
  EXPECT_EQ(n, 0u);
}

TEST_F(Stream, WritePadsWithZerosAndFillsLastWord) {
  Ostream os(&u_);
  os << uint8_t(1) << uint64_t(2) << uint16_t(3);
  l4_msgtag_t t = os.prepare_ipc(5);
  EXPECT_EQ(t.label(), 5);
  EXPECT_EQ(t.words(), 3u);
  EXPECT_EQ(t.items(), 0u);
  EXPECT_EQ(u_.mrs.mr[0], 1u);  // padding 1..7 zeroed
  EXPECT_EQ(u_.mrs.mr[1], 2u);
  EXPECT_EQ(u_.mrs.mr[2], 3u);  // tail of the last word zeroed
}

TEST_F(Stream, ReplyTagCountsWordsAndItems) {
  // The tag describes the received message; the reply is written from offset 0 regardless of it.
  Iostream ios(&u_, l4_msgtag(0, 1, 0, 0));
  ios << uint32_t(0) << uint64_t(0x1000) << uint32_t(0x40);
  ios << Snd_fpage::obj(L4::Cap<void>(l4_cap_from_slot(42)), L4_CAP_FPAGE_RS);
  // The data ends at 20 and rounds up to 3 words, so the item takes registers 3 and 4: first the
  // control word, then the flexpage.
  l4_msgtag_t t = ios.reply_tag(0);
  EXPECT_EQ(t.words(), 3u);
  EXPECT_EQ(t.items(), 1u);
  EXPECT_EQ(u_.mrs.mr[3], L4_ITEM_MAP);
  EXPECT_EQ(u_.mrs.mr[4], l4_cap_from_slot(42) | L4_FPAGE_OBJ | L4_CAP_FPAGE_RS);
}

TEST_F(Stream, ObjectItemsCarryControlWordAndRights) {
  struct Case {
    Snd_fpage f;
    l4_umword_t ctl, fp;
  } cases[] = {
      // Gates handed out with object rights: 0xe8 and 0x37.
      {Snd_fpage::obj(L4::Cap<void>(0x5000), L4_CAP_FPAGE_RWS, L4_FPAGE_C_OBJ_RIGHTS), 0xe8, 0x5037},
      // A semaphore: control word 8.
      {Snd_fpage::obj(L4::Cap<void>(0x6000), L4_CAP_FPAGE_RWS), 0x8, 0x6037},
      // Read and special only.
      {Snd_fpage::obj(L4::Cap<void>(0x7000), L4_CAP_FPAGE_RS), 0x8, 0x7036},
      {Snd_fpage::obj(L4::Cap<void>(0x7000), L4_CAP_FPAGE_RWS, 0, Snd_fpage::Grant), 0xa, 0x7037},
      {Snd_fpage::mem(0x12345000, 12, L4_FPAGE_RW, 0x3000, Snd_fpage::Map, L4_FPAGE_NONSECURE), 0x3048,
       0x12345000 | (12 << 6) | 0x10 | 0x6},
  };
  // In these cases Grant raises the control word from 0x8 to 0xa, and the memory item carries its
  // 0x3000 there too. The second word combines the address with type and rights; for memory it
  // also holds the order, 12, shifted left by 6.
  for (Case const &c : cases) {
    EXPECT_EQ(c.f.ctl(), c.ctl);
    EXPECT_EQ(c.f.fpage().raw, c.fp);
  }
}

TEST_F(Stream, ReadsReceivedItemsInOrder) {
  // Two words of data, then two received items: one landed, one not.
  u_.mrs.mr[2] = L4_ITEM_MAP | 1;
  // Items follow the data directly at two words each, so a is read from registers 2 and 3, and b
  // from 4 and 5.
  u_.mrs.mr[3] = l4_obj_fpage(0x9000, 0, L4_CAP_FPAGE_RW).raw;
  u_.mrs.mr[4] = L4_ITEM_MAP;
  u_.mrs.mr[5] = 0;
  Istream is(&u_);
  is.set_received(l4_msgtag(0, 2, 2, 0));
  Snd_fpage a, b, c;
  is >> a >> b >> c;
  EXPECT_TRUE(a.cap_received());
  EXPECT_EQ(l4_fpage_page(a.fpage()), 0x9000u);
  EXPECT_EQ(a.rights(), unsigned(L4_CAP_FPAGE_RW));
  EXPECT_FALSE(b.cap_received());
  // The tag has just two items; the third read yields an empty item and sets read_past_end().
  EXPECT_FALSE(c.cap_received());
  EXPECT_TRUE(is.read_past_end());
  // item() looks an item up by index, whatever has been read before, and gives an empty one for an
  // index out of range.
  EXPECT_TRUE(is.item(0).cap_received());
  EXPECT_FALSE(is.item(7).cap_received());
}

TEST_F(Stream, ReceiveWindowsGoIntoBufferRegisters) {
  Istream is(&u_);
  is >> L4::Ipc::Small_buf(L4::Cap<void>(0x11000)) >> L4::Ipc::Rcv_fpage::mem(0x40000000, 16, L4_FPAGE_RW);
  EXPECT_EQ(u_.brs.bdr, 0u);
  // A capability window takes one register, a memory window two. The 0 word after them ends the
  // list.
  EXPECT_EQ(u_.brs.br[0], 0x11000u | L4_RCV_ITEM_SINGLE_CAP);
  EXPECT_EQ(u_.brs.br[1], L4_ITEM_MAP);
  EXPECT_EQ(u_.brs.br[2], l4_fpage(0x40000000, 16, L4_FPAGE_RW).raw);
  EXPECT_EQ(u_.brs.br[3], 0u);
  EXPECT_FALSE(is.bad());
  // The registers hold 57 windows and the end word.
  is.clear_rcv_windows();
  for (unsigned i = 0; i < L4_UTCB_GENERIC_BUFFERS_SIZE - 1; ++i)
    EXPECT_TRUE(is.add_rcv_window(L4::Ipc::Rcv_fpage::obj(L4::Cap<void>(l4_cap_from_slot(i + 1)))));
  // The last register is reserved for the end word, so one more window is refused and the stream
  // turns bad.
  EXPECT_FALSE(is.add_rcv_window(L4::Ipc::Rcv_fpage::obj(L4::Cap<void>(0x1000))));
  EXPECT_TRUE(is.bad());
  EXPECT_EQ(u_.brs.br[L4_UTCB_GENERIC_BUFFERS_SIZE - 1], 0u);
}

TEST_F(Stream, WritingNeverLeavesTheRegisters) {
  Iostream ios(&u_);
  for (unsigned i = 0; i < 63; ++i)
    EXPECT_TRUE(ios.put(uint64_t(i)));
  EXPECT_FALSE(ios.put(uint8_t(1)));
  EXPECT_TRUE(ios.Ostream::bad());
  EXPECT_EQ(ios.reply_tag(0).label(), -L4_EMSGTOOLONG);
  EXPECT_EQ(ios.reply_tag(0).words(), 0u);

  ios.reset();
  std::string big(497, 'x');  // 8 + 497 > 504
  ios << L4::Ipc::buf_cp_out(big.data(), big.size());
  EXPECT_TRUE(ios.Ostream::bad());
  ios.reset();
  ios << L4::Ipc::buf_cp_out(big.data(), 496);
  EXPECT_FALSE(ios.Ostream::bad());
  EXPECT_EQ(ios.reply_tag(0).words(), 63u);
  EXPECT_FALSE(ios.put_item(Snd_fpage::obj(L4::Cap<void>(0x1000))));
}

TEST_F(Stream, DataBehindAnItemMakesTheReplyBad) {
  Iostream ios(&u_);
  // A tag counts data words first and items after them, so it cannot describe the u32 written
  // behind the item.
  ios << uint32_t(1) << Snd_fpage::obj(L4::Cap<void>(0x1000)) << uint32_t(2);
  EXPECT_TRUE(ios.bad());
  EXPECT_EQ(ios.reply_tag(0).label(), -L4_EMSGTOOLONG);
}

TEST_F(Stream, NoReplyPassesThrough) {
  Iostream ios(&u_);
  ios << uint64_t(1);
  // The label is kept for the server loop to see, and the value already written is left out of the
  // tag.
  l4_msgtag_t t = ios.reply_tag(-L4_ENOREPLY);
  EXPECT_EQ(t.label(), -L4_ENOREPLY);
  EXPECT_EQ(t.words(), 0u);
}

TEST_F(Stream, ItemsOnlyReplyHasNoWords) {
  Iostream ios(&u_);
  ios << Snd_fpage::obj(L4::Cap<void>(0x1000)) << Snd_fpage::obj(L4::Cap<void>(0x2000));
  // A negative label passed in does not discard the items; both still count, in registers 0 to 3.
  l4_msgtag_t t = ios.reply_tag(-12);
  EXPECT_EQ(t.label(), -12);
  EXPECT_EQ(t.words(), 0u);
  EXPECT_EQ(t.items(), 2u);
}

}  // namespace
