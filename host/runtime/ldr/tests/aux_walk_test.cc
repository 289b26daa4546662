/*
 * Checks the aux reader against the record built into the test image and against a table of
 * hand-made element sequences. Small builders make elements as byte vectors, and with_aux() puts
 * them into a copy of the image as PT_L4_AUX segments. Each table case runs twice: through parse()
 * and read_aux() on the patched image, and through walk_aux() on the bare bytes, with the same
 * expected result. The last two tests patch one header to show which segments the reader must pass
 * over.
 */
#include <host_ldr/elf_image.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <optional>
#include <string>

#include "test_image.h"

namespace {

using host::ldr::Aux_info;
using host::ldr::kPtL4Aux;
using host::ldr::kTaConfigSize;
using ldr_test::Bytes;
using ldr_test::ta_image;

// Copies the value out in host byte order, so `off` need not be aligned for T. The caller keeps
// `off + sizeof(T)` within the record.
template <class T>
T field(const std::array<std::uint8_t, kTaConfigSize> &rec, std::size_t off) {
  T v;
  std::memcpy(&v, rec.data() + off, sizeof v);
  return v;
}

// The image is built with: UUID 0a1b2c3d-4e5f-6789-abcd-ef0123456789,
// TYPE 1, FLAGS 1, IPC_BUF_SIZE 0x2000, RPMB_SIZE 8192, LOG_TAG "ldr_test",
// ID 42 (tests/CMakeLists.txt).
TEST(AuxRead, FindsTheConfigurationRecordOfTheImage) {
  auto r = host::ldr::parse(ta_image());
  ASSERT_TRUE(r) << r.error.text;
  Aux_info aux = host::ldr::read_aux(r.image);
  EXPECT_FALSE(aux.malformed);
  EXPECT_FALSE(aux.stack_size || aux.stack_addr || aux.kip_addr);
  ASSERT_TRUE(aux.ta_config);
  const auto &rec = *aux.ta_config;
  EXPECT_EQ(field<std::uint64_t>(rec, 0), 0xe0u);
  EXPECT_EQ(field<std::uint64_t>(rec, 8), 80u);
  EXPECT_EQ(field<std::uint32_t>(rec, 16), 0u);
  EXPECT_EQ(field<std::uint32_t>(rec, 20), 1u);   // ta_type
  EXPECT_EQ(field<std::uint64_t>(rec, 24), 0u);   // reserved
  EXPECT_EQ(field<std::uint32_t>(rec, 32), 42u);  // ta_id
  EXPECT_EQ(field<std::uint32_t>(rec, 36), 0x0a1b2c3du);
  EXPECT_EQ(field<std::uint16_t>(rec, 40), 0x4e5fu);
  EXPECT_EQ(field<std::uint16_t>(rec, 42), 0x6789u);
  // The last eight UUID bytes are stored in the order they are written, unlike the three integer
  // fields before them, so they are compared as bytes.
  const std::uint8_t node[8] = {0xab, 0xcd, 0xef, 0x01, 0x23, 0x45, 0x67, 0x89};
  EXPECT_EQ(std::memcmp(rec.data() + 44, node, 8), 0);
  EXPECT_EQ(field<std::uint32_t>(rec, 52), 1u);       // ta_flags
  EXPECT_EQ(field<std::uint32_t>(rec, 56), 0x2000u);  // ipc_buf_size
  EXPECT_EQ(field<std::uint32_t>(rec, 60), 8192u);    // rpmb_size
  char tag[16];
  std::memcpy(tag, rec.data() + 64, sizeof tag);
  // The tag has 8 characters and the field 16, so the rest must be zero; comparing all 16 checks
  // the padding too.
  EXPECT_EQ(std::string(tag, 16), std::string("ldr_test") + std::string(8, '\0'));
}

// --- Element builders -----------------------------------------------------

void put64(Bytes &b, std::size_t off, std::uint64_t v) {
  std::memcpy(b.data() + off, &v, sizeof v);
}

// An element head of `type` claiming `length` bytes, `size` bytes in all.
Bytes elem(std::uint64_t type, std::uint64_t length, std::size_t size) {
  // Starts with at least 16 bytes so that both head words fit, then cuts to `size`. The claimed
  // length and the real size are independent, which lets a case lie about its length. The filler
  // is nonzero, so bytes read by mistake do not pass for zeros.
  Bytes b(std::max<std::size_t>(size, 16), 0x5a);
  put64(b, 0, type);
  put64(b, 8, length);
  b.resize(size);
  return b;
}
Bytes elem(std::uint64_t type, std::uint64_t length) {
  return elem(type, length, length);
}

// A configuration element told apart by `mark`, in its ta_id field.
Bytes cfg(std::uint8_t mark, std::size_t length = kTaConfigSize) {
  // `length` must be above 32, because the mark is written at offset 32. It may be below the
  // record size, as in cfg(7, 48).
  Bytes b = elem(0xe0, length);
  std::fill(b.begin() + 16, b.end(), 0);
  b[32] = mark;
  return b;
}
// The record the reader gives for cfg(mark, length): its first 80 bytes.
std::array<std::uint8_t, kTaConfigSize> cfg_rec(std::uint8_t mark, std::size_t length = kTaConfigSize) {
  // `length` must be at least 80 here. It still matters beyond the copy, since the head inside the
  // record holds it: cfg_rec(7, 96) carries 96, not 80.
  Bytes b = cfg(mark, length);
  std::array<std::uint8_t, kTaConfigSize> r;
  std::copy_n(b.begin(), r.size(), r.begin());
  return r;
}

Bytes word(std::uint64_t type, std::uint64_t value) {
  // A 16-byte head and an 8-byte value make 24.
  Bytes b = elem(type, 24);
  put64(b, 16, value);
  return b;
}

Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes &p : parts)
    out.insert(out.end(), p.begin(), p.end());
  return out;
}

// The test image with its aux data replaced: segment k of `segments` is
// appended to the file (at `misalign` bytes past an 8-byte boundary) and
// named by the k-th of the image's PT_L4_AUX header and some spare headers
// in table order.
Bytes with_aux(const std::vector<Bytes> &segments, std::size_t misalign = 0) {
  Bytes b = ta_image();
  std::vector<int> slots;
  for (int i = 0; i < ldr_test::ehdr(b).e_phnum; ++i) {
    std::uint32_t t = ldr_test::phdr(b, i).p_type;
    // These spare headers can be retyped without touching the PT_LOAD segments, so the image still
    // parses and keeps its program.
    if (t == kPtL4Aux || t == PT_GNU_STACK || t == PT_GNU_EH_FRAME || t == PT_GNU_RELRO || t == PT_NOTE)
      slots.push_back(i);
  }
  EXPECT_GE(slots.size(), segments.size()) << "not enough spare program headers";
  for (std::size_t k = segments.size(); k < slots.size(); ++k) {
    Elf64_Phdr p = ldr_test::phdr(b, slots[k]);
    if (p.p_type == kPtL4Aux) p.p_type = PT_NULL;  // only the given segments remain
    ldr_test::set_phdr(b, slots[k], p);
  }
  for (std::size_t k = 0; k < segments.size() && k < slots.size(); ++k) {
    // Rounds up to 8, then adds the offset: a file of 1001 bytes grows to 1008, and with
    // `misalign` 3 to 1011. Data is only appended, so the offsets in the other headers stay right.
    b.resize((b.size() + 7) / 8 * 8 + misalign, 0);
    Elf64_Phdr p = ldr_test::phdr(b, slots[k]);
    p.p_type = kPtL4Aux;
    // Must be taken before the insert below, while the file size is still the segment's start.
    p.p_offset = b.size();
    p.p_filesz = p.p_memsz = segments[k].size();
    ldr_test::set_phdr(b, slots[k], p);
    b.insert(b.end(), segments[k].begin(), segments[k].end());
  }
  return b;
}

// `want` is the whole expected result, with `malformed` and the values kept from before the fault.
// `misalign` affects only the run through the patched image.
struct Walk_case {
  const char *name;
  std::vector<Bytes> segments;
  Aux_info want;
  std::size_t misalign = 0;
};

Aux_info with_cfg(std::uint8_t mark, bool malformed = false, std::size_t length = kTaConfigSize) {
  Aux_info a;
  a.ta_config = cfg_rec(mark, length);
  a.malformed = malformed;
  return a;
}
Aux_info malformed_only() {
  Aux_info a;
  a.malformed = true;
  return a;
}

const std::vector<Walk_case> &walk_cases() {
  static const std::vector<Walk_case> cases = [] {
    std::vector<Walk_case> c;
    c.push_back({"one_record", {cfg(7)}, with_cfg(7)});
    c.push_back({"record_longer_than_80_is_taken", {cfg(7, 96)}, with_cfg(7, false, 96)});
    c.push_back({"end_element_before_record", {cat({elem(0, 16), cfg(7)})}, Aux_info{}});
    // The end element has length 0, which is fine because the walk tests the type before the
    // length. cfg(8) after it must not be read.
    c.push_back({"end_element_after_record", {cat({cfg(7), elem(0, 0, 16), cfg(8)})}, with_cfg(7)});
    c.push_back({"length_below_head", {cat({elem(0x77, 8, 16), cfg(7)})}, malformed_only()});
    c.push_back({"length_zero_does_not_loop", {cat({elem(0x77, 0, 16), cfg(7)})}, malformed_only()});
    c.push_back({"length_past_segment", {cat({elem(0x77, 200, 32), cfg(7)})}, malformed_only()});
    {
      // Claims 88 bytes with 80 present. A full record's worth of bytes is there, but the length
      // check refuses the element before its type is looked at.
      Bytes cut = cfg(7, 88);
      cut.resize(80);
      c.push_back({"record_length_past_segment", {cut}, malformed_only()});
    }
    // The short record ends the walk, so the good cfg(8) behind it is not taken.
    c.push_back({"record_shorter_than_80", {cat({cfg(7, 48), cfg(8)})}, malformed_only()});
    // Eight zero bytes are too few for a head, so they count as malformed and not as an end
    // element. The record before them is kept.
    c.push_back({"record_then_stray_bytes", {cat({cfg(7), Bytes(8, 0)})}, with_cfg(7, true)});
    c.push_back({"later_record_in_segment_wins", {cat({cfg(7), cfg(8)})}, with_cfg(8)});
    c.push_back({"later_segment_wins", {cfg(7), cfg(8)}, with_cfg(8)});
    c.push_back({"malformed_segment_keeps_earlier_record", {cfg(7), elem(0x77, 8, 16)}, with_cfg(7, true)});
    // read_aux() skips the empty segment by its file size, while walk_aux() simply never enters
    // its loop.
    c.push_back({"empty_segment_skipped", {cfg(7), Bytes{}}, with_cfg(7)});
    c.push_back({"misaligned_segment",
                 {cat({word(4, 0xb0000000), cfg(7)})},
                 [] {
                   Aux_info a = with_cfg(7);
                   a.kip_addr = 0xb0000000;
                   return a;
                 }(),
                 3});
    {
      Aux_info a = with_cfg(9);
      a.stack_size = 0x10000;
      a.stack_addr = 0xa0000000;
      a.kip_addr = 0xb0000000;
      c.push_back(
          {"word_elements_and_unknown_types",
           {cat({word(2, 0x10000), elem(0x77, 40), word(3, 0xa0000000)}), cat({word(4, 0xb0000000), cfg(9)})},
           a});
    }
    {
      Aux_info a;
      a.kip_addr = 0xb0000000;
      a.malformed = true;
      // The element of type 2 is only a head with no room for a value. The KIP address before it
      // stays, and cfg(7) after it is not reached.
      c.push_back({"short_word_element_stops", {cat({word(4, 0xb0000000), elem(2, 16), cfg(7)})}, a});
    }
    {
      Aux_info a;
      a.kip_addr = 2;
      c.push_back({"later_word_wins", {cat({word(4, 1), word(4, 2)})}, a});
    }
    return c;
  }();
  return cases;
}

class AuxWalk : public testing::TestWithParam<Walk_case> {};

// The fields are compared one by one first so that a failure names the one that differs. The
// ASSERT guards the dereferences below it, and the last line compares the records in full.
void expect_info(const Aux_info &got, const Aux_info &want) {
  EXPECT_EQ(got.malformed, want.malformed);
  EXPECT_EQ(got.stack_size, want.stack_size);
  EXPECT_EQ(got.stack_addr, want.stack_addr);
  EXPECT_EQ(got.kip_addr, want.kip_addr);
  ASSERT_EQ(got.ta_config.has_value(), want.ta_config.has_value());
  if (want.ta_config) {
    EXPECT_EQ((*got.ta_config)[32], (*want.ta_config)[32]) << "another record was taken";
  }
  EXPECT_EQ(got, want);
}

TEST_P(AuxWalk, ReadsWhatTheSegmentsHold) {
  const Walk_case &c = GetParam();
  Bytes b = with_aux(c.segments, c.misalign);
  auto r = host::ldr::parse(b);
  ASSERT_TRUE(r) << r.error.text;
  expect_info(host::ldr::read_aux(r.image), c.want);
}

// The walk over the segments' bytes on their own gives the same answers.
TEST_P(AuxWalk, SegmentWalksAgree) {
  const Walk_case &c = GetParam();
  // One result is carried through all segments, as read_aux() does, so that later segments
  // override earlier ones here too.
  Aux_info got;
  for (const Bytes &seg : c.segments)
    host::ldr::walk_aux(seg, got);
  expect_info(got, c.want);
}

INSTANTIATE_TEST_SUITE_P(Table, AuxWalk, testing::ValuesIn(walk_cases()),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(AuxRead, SkipsAuxHeaderWithZeroFileSize) {
  // The header names bytes that hold a record, but its file size is 0.
  Bytes b = with_aux({cfg(7)});
  int i = ldr_test::find_phdr(b, kPtL4Aux);
  Elf64_Phdr p = ldr_test::phdr(b, i);
  // Only the file size is cleared; the offset still points at a good record, so a reader that
  // ignored the size would find it.
  p.p_filesz = 0;
  ldr_test::set_phdr(b, i, p);
  auto r = host::ldr::parse(b);
  ASSERT_TRUE(r);
  EXPECT_EQ(host::ldr::read_aux(r.image), Aux_info{});
}

TEST(AuxRead, IgnoresRecordsOutsidePtL4AuxSegments) {
  // A record-shaped element in a PT_NOTE-typed header is not aux data.
  Bytes b = with_aux({cfg(7)});
  int i = ldr_test::find_phdr(b, kPtL4Aux);
  Elf64_Phdr p = ldr_test::phdr(b, i);
  // The bytes and their range stay the same, so the header type alone decides.
  p.p_type = PT_NOTE;
  ldr_test::set_phdr(b, i, p);
  auto r = host::ldr::parse(b);
  ASSERT_TRUE(r);
  EXPECT_EQ(host::ldr::read_aux(r.image), Aux_info{});
}

}  // namespace
