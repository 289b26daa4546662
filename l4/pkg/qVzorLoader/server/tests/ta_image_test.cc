#include <ta_image.h>

#include <host_ldr/elf_image.h>

#include <elf.h>
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "ta_cfg_record.h"  // the image tools' view of the record

namespace {

using Bytes = std::vector<std::uint8_t>;

zor::Ta_config make_config(std::uint32_t id) {
  zor::Ta_config c{};
  c.type = zor::kTaConfigType;
  c.length = zor::kTaConfigSize;
  c.ta_id = id;
  c.uuid = {id, 0x1111, 0x2222, {1, 2, 3, 4, 5, 6, 7, 8}};
  return c;
}

Bytes bytes_of(const zor::Ta_config &c) {
  const auto *p = reinterpret_cast<const std::uint8_t *>(&c);
  return Bytes(p, p + sizeof c);
}

struct Segment {
  std::uint32_t type;
  Bytes data;
  bool zero_filesz = false;  // a header whose file size is 0 over real bytes
};

// A minimal executable: ELF header, program headers, then segment data.
Bytes make_elf(const std::vector<Segment> &segs, unsigned char cls = ELFCLASS64,
               std::uint16_t machine = host::kElfMachine) {
  Elf64_Ehdr eh{};
  std::memcpy(eh.e_ident, ELFMAG, SELFMAG);
  eh.e_ident[EI_CLASS] = cls;
  eh.e_ident[EI_DATA] = host::kElfData;
  eh.e_ident[EI_VERSION] = EV_CURRENT;
  eh.e_type = ET_EXEC;
  eh.e_machine = machine;
  eh.e_version = EV_CURRENT;
  eh.e_ehsize = sizeof eh;
  eh.e_phoff = sizeof eh;
  eh.e_phentsize = sizeof(Elf64_Phdr);
  eh.e_phnum = static_cast<std::uint16_t>(segs.size());
  std::vector<Elf64_Phdr> ph(segs.size());
  std::size_t off = sizeof eh + segs.size() * sizeof(Elf64_Phdr);
  Bytes data;
  for (std::size_t i = 0; i < segs.size(); ++i) {
    ph[i].p_type = segs[i].type;
    ph[i].p_offset = off + data.size();
    ph[i].p_filesz = segs[i].zero_filesz ? 0 : segs[i].data.size();
    ph[i].p_memsz = ph[i].p_filesz;
    data.insert(data.end(), segs[i].data.begin(), segs[i].data.end());
  }
  Bytes out(off + data.size());
  std::memcpy(out.data(), &eh, sizeof eh);
  if (!ph.empty()) std::memcpy(out.data() + sizeof eh, ph.data(), ph.size() * sizeof(Elf64_Phdr));
  if (!data.empty()) std::memcpy(out.data() + off, data.data(), data.size());
  return out;
}

Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes &b : parts)
    out.insert(out.end(), b.begin(), b.end());
  return out;
}

Bytes kip_element() {
  Bytes b(24, 0);
  b[0] = 4;
  b[8] = 24;
  b[19] = 0xb0;
  return b;
}

TEST(TaImage, LaterSegmentWins) {
  Bytes img = make_elf({{zor::kPtL4Aux, bytes_of(make_config(1))},
                        {PT_LOAD, Bytes(32, 0)},
                        {zor::kPtL4Aux, concat({kip_element(), bytes_of(make_config(2))})}});
  zor::Ta_image_result r = zor::check_and_read_ta_image(img);
  ASSERT_EQ(r.err, 0) << r.text;
  EXPECT_TRUE(r.config.found);
  EXPECT_FALSE(r.config.malformed);
  EXPECT_EQ(r.config.record.ta_id, 2u);
}

TEST(TaImage, SegmentWithoutRecordKeepsTheEarlierOne) {
  Bytes img = make_elf({{zor::kPtL4Aux, bytes_of(make_config(1))}, {zor::kPtL4Aux, kip_element()}});
  zor::Ta_image_result r = zor::check_and_read_ta_image(img);
  ASSERT_EQ(r.err, 0) << r.text;
  EXPECT_EQ(r.config.record.ta_id, 1u);
}

TEST(TaImage, HeaderWithFileSizeZeroIsSkipped) {
  Bytes img = make_elf({{zor::kPtL4Aux, bytes_of(make_config(1))},
                        {zor::kPtL4Aux, bytes_of(make_config(2)), /*zero_filesz=*/true}});
  zor::Ta_image_result r = zor::check_and_read_ta_image(img);
  ASSERT_EQ(r.err, 0) << r.text;
  EXPECT_EQ(r.config.record.ta_id, 1u);
}

TEST(TaImage, OtherSegmentTypesAreNotWalked) {
  Bytes img = make_elf({{PT_NOTE, bytes_of(make_config(1))}, {PT_LOAD, bytes_of(make_config(2))}});
  zor::Ta_image_result r = zor::check_and_read_ta_image(img);
  ASSERT_EQ(r.err, 0) << r.text;
  EXPECT_FALSE(r.config.found);
  zor::Ta_config zero{};
  EXPECT_EQ(std::memcmp(&r.config.record, &zero, sizeof zero), 0);
}

TEST(TaImage, MalformedElementIsReportedAndEarlierRecordKept) {
  Bytes bad = kip_element();
  bad[8] = 8;  // length below the head size
  Bytes img = make_elf({{zor::kPtL4Aux, bytes_of(make_config(1))}, {zor::kPtL4Aux, bad}});
  zor::Ta_image_result r = zor::check_and_read_ta_image(img);
  ASSERT_EQ(r.err, 0) << r.text;
  EXPECT_TRUE(r.config.malformed);
  EXPECT_EQ(r.config.record.ta_id, 1u);
}

TEST(TaImage, RefusedImagesGiveTheirTexts) {
  struct {
    const char *name;
    Bytes image;
    const char *text;
  } cases[] = {
      {"not ELF", Bytes(200, 'x'), "not an ELF binary"},
      {"other machine", make_elf({}, ELFCLASS64, EM_ARM), "not an ELF binary"},
      {"32-bit", make_elf({}, ELFCLASS32), "not an 64 bit ELF binary"},
  };
  for (const auto &c : cases) {
    zor::Ta_image_result r = zor::check_and_read_ta_image(c.image);
    EXPECT_EQ(r.err, -22) << c.name;
    EXPECT_STREQ(r.text, c.text) << c.name;
    EXPECT_FALSE(r.config.found) << c.name;
  }
}

TEST(TaImage, SegmentBeyondTheImageIsRefused) {
  Bytes img = make_elf({{zor::kPtL4Aux, bytes_of(make_config(1))}});
  img.pop_back();
  zor::Ta_image_result r = zor::check_and_read_ta_image(img);
  EXPECT_EQ(r.err, -22);
  EXPECT_FALSE(r.config.found);
}

// Both views of the record agree, field by field, on an image the tools built.
TEST(TaImage, ToolBuiltImageReadsAsWritten) {
  static_assert(sizeof(tee_tools::Ta_config_record) == sizeof(zor::Ta_config));
  static_assert(offsetof(tee_tools::Ta_config_record, uuid) == offsetof(zor::Ta_config, uuid));
  static_assert(offsetof(tee_tools::Ta_config_record, log_tag) == offsetof(zor::Ta_config, log_tag));
  static_assert(offsetof(tee_tools::Ta_config_record, ta_id) == offsetof(zor::Ta_config, ta_id));
  static_assert(offsetof(tee_tools::Ta_config_record, rpmb_size) == offsetof(zor::Ta_config, rpmb_size));

  std::ifstream f(ZOR_TEST_IMAGE, std::ios::binary);
  ASSERT_TRUE(f) << ZOR_TEST_IMAGE;
  Bytes img{std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
  zor::Ta_image_result r = zor::check_and_read_ta_image(img);
  ASSERT_EQ(r.err, 0) << r.text;
  ASSERT_TRUE(r.config.found);
  EXPECT_FALSE(r.config.malformed);
  const zor::Ta_config &c = r.config.record;

  tee_tools::Ta_config_record tools;
  std::memcpy(&tools, &c, sizeof tools);
  EXPECT_EQ(c.type, tools.type);
  EXPECT_EQ(c.length, 80u);
  EXPECT_EQ(c.ta_type, 1u);
  EXPECT_EQ(tools.ta_type, 1u);
  EXPECT_EQ(c.ta_id, 7u);
  EXPECT_EQ(tools.ta_id, 7u);
  EXPECT_EQ(c.ta_flags, 1u);
  EXPECT_EQ(c.ipc_buf_size, 5000u);
  EXPECT_EQ(tools.ipc_buf_size, 5000u);
  EXPECT_EQ(c.rpmb_size, 0x2000u);
  EXPECT_EQ(tools.rpmb_size, 0x2000u);
  EXPECT_EQ(zor::log_tag(c), "fifteen_chars_x");
  EXPECT_STREQ(tools.log_tag, "fifteen_chars_x");
  EXPECT_STREQ(zor::uuid_dashed_upper(c.uuid).data(), "0A1B2C3D-4E5F-6789-ABCD-EF0123456789");
  EXPECT_STREQ(zor::uuid_hex(c.uuid).data(), "0a1b2c3d4e5f6789abcdef0123456789");
  EXPECT_EQ(tools.uuid.time_low, 0x0a1b2c3du);
  EXPECT_EQ(tools.uuid.clock_seq_and_node[7], 0x89);
}

}  // namespace
