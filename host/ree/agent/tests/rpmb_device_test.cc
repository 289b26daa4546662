// The eMMC RPMB device on its own: image handling and JEDEC corner cases.
#include "rpmb_host.h"
#include "rpmb_image.h"

namespace ree_agent::test {
namespace {

class Device : public ::testing::Test {
 protected:
  // Built from tmp_ on each call, so a second Rpmb_device constructed in the same test opens the
  // file the first one left behind.
  fs::path image() const { return tmp_.path() / "rpmb.img"; }
  Temp_dir tmp_;
  const Rpmb_key key_ = make_key(5);

  // Stands for one exchange: the request, an optional result read, then a single response frame.
  // The response starts zeroed, so a read that fails leaves type and result at 0 besides failing
  // the expectation.
  static Rpmb_data_frame transfer(Rpmb_device &d, const Frames &in, bool result_read = false) {
    EXPECT_EQ(d.write_frames(in), 0);
    if (result_read) {
      const Rpmb_data_frame rr = make_frame(kReqResultRead);
      EXPECT_EQ(d.write_frames({&rr, 1}), 0);
    }
    Rpmb_data_frame out{};
    EXPECT_EQ(d.read_frames({&out, 1}), 0);
    return out;
  }
  // The key travels in the key_mac field and the outcome is fetched with a result read. A failed
  // ASSERT here returns from this helper but not from the calling test.
  void program(Rpmb_device &d) {
    Frames f{make_frame(kReqProgramKey)};
    std::memcpy(f[0].key_mac, key_.data(), key_.size());
    ASSERT_EQ(result_of(transfer(d, f, true)), kResultOk);
  }
};

TEST_F(Device, NewImageHasTheGeometry) {
  Rpmb_device d(image(), {.size_mult = 2, .rel_wr_sec_count = 4});
  ASSERT_EQ(d.status(), 0);
  // size_mult 2 gives 1024 blocks, so one unit of size_mult stands for 512 blocks. The file holds
  // all of them from the start, behind the kRpmbImageBlocks bytes that precede the block area.
  EXPECT_EQ(d.block_count(), 1024u);
  EXPECT_EQ(fs::file_size(image()), kRpmbImageBlocks + 1024 * kBlockSize);
  Rpmb_dev_info info{};
  ASSERT_EQ(d.dev_info(info), 0);
  EXPECT_EQ(info.size_mult, 2);
  EXPECT_EQ(info.rel_wr_sec_count, 4);
  EXPECT_FALSE(d.key_programmed());
  EXPECT_EQ(d.write_counter(), 0u);
}

TEST_F(Device, BadGeometryIsRefused) {
  // Each entry puts one field just outside its range and leaves the other at its default, so the
  // refusal can be put down to that field.
  const Rpmb_geometry kBad[] = {
      {.size_mult = 0}, {.size_mult = 129}, {.rel_wr_sec_count = 0}, {.rel_wr_sec_count = 33}};
  for (const auto &g : kBad) {
    // Without this, a file left by an earlier round could decide the result instead of the
    // geometry.
    fs::remove(image());
    Rpmb_device d(image(), g);
    EXPECT_EQ(d.status(), -EINVAL) << int(g.size_mult) << " " << int(g.rel_wr_sec_count);
  }
}

TEST_F(Device, DamagedImagesAreRefused) {
  { Rpmb_device d(image()); }
  std::string good = read_file(image());
  // Each case damages one thing in an otherwise good image. The key flag case overwrites bytes 20
  // to 23 and passes the length 4 explicitly, because a plain string literal would end at its
  // first zero byte.
  struct {
    const char *name;
    std::string content;
  } const kCases[] = {
      {"short_header", good.substr(0, 100)},
      {"bad_magic", "X" + good.substr(1)},
      {"missing_blocks", good.substr(0, good.size() - 1)},
      {"bad_key_flag", good.substr(0, 20) + std::string("\x05\0\0\0", 4) + good.substr(24)},
  };
  for (const auto &k : kCases) {
    write_file(image(), k.content);
    Rpmb_device d(image());
    EXPECT_EQ(d.status(), -EINVAL) << k.name;
    // A refused device must still answer calls with its error, so the object stays usable after a
    // failed construction.
    Rpmb_dev_info info;
    EXPECT_EQ(d.dev_info(info), -EINVAL) << k.name;
  }
}

TEST_F(Device, OneDevicePerImage) {
  Rpmb_device a(image());
  ASSERT_EQ(a.status(), 0);
  // The first device is still alive here and holds the image. Tests that reopen an image therefore
  // close the earlier device in an inner scope first.
  Rpmb_device b(image());
  EXPECT_EQ(b.status(), -EBUSY);
}

TEST_F(Device, ReadsWithoutARequestAnswerGeneralFailure) {
  Rpmb_device d(image());
  Rpmb_data_frame out{};
  ASSERT_EQ(d.read_frames({&out, 1}), 0);
  EXPECT_EQ(result_of(out), kResultGeneralFailure);
  // A result read with no operation before it.
  EXPECT_EQ(result_of(transfer(d, {make_frame(kReqResultRead)})), kResultGeneralFailure);
  // Key programming is answered only after a result read.
  program(d);
  // No result read follows this request, so the read finds no response to hand out and gets
  // general failure with type 0.
  Frames f{make_frame(kReqProgramKey)};
  ASSERT_EQ(d.write_frames(f), 0);
  ASSERT_EQ(d.read_frames({&out, 1}), 0);
  EXPECT_EQ(result_of(out), kResultGeneralFailure);
  EXPECT_EQ(type_of(out), 0);
}

TEST_F(Device, MalformedTransfersAreAnsweredWithGeneralFailure) {
  Rpmb_device d(image());
  program(d);
  const Frames kBad[] = {
      {make_frame(kReqReadCounter), make_frame(kReqReadCounter)},
      {make_frame(kReqWriteData), make_frame(kReqReadData)},
      {make_frame(0x0042)},
      {make_frame(kReqProgramKey), make_frame(kReqProgramKey)},
  };
  for (const auto &f : kBad) {
    const uint16_t type = type_of(f[0]);
    const bool needs_result_read = (type == kReqProgramKey || type == kReqWriteData) && f.size() == 1;
    // The mask keeps the low six bits of the result, so a status flag above them does not disturb
    // the comparison.
    EXPECT_EQ(result_of(transfer(d, f, needs_result_read)) & 0x3f, kResultGeneralFailure) << type;
  }
  Rpmb_data_frame two[2];
  // The counter request is valid and has one response frame; asking for two is an error of the
  // call itself, not a result inside a frame. The same holds for writing an empty list.
  ASSERT_EQ(d.write_frames(Frames{make_frame(kReqReadCounter)}), 0);
  EXPECT_EQ(d.read_frames(two), -EINVAL);
  EXPECT_EQ(d.write_frames({}), -EINVAL);
}

TEST_F(Device, ExpiredCounterRefusesWrites) {
  {
    Rpmb_device d(image());
    program(d);
  }
  // Set the stored counter just below its end.
  std::string img = read_file(image());
  // One step below the maximum leaves room for exactly one more write: 0xFFFFFFFE becomes
  // 0xFFFFFFFF. The image is patched after the first device is gone and before the second one
  // loads it.
  const uint32_t almost = UINT32_MAX - 1;
  std::memcpy(img.data() + offsetof(Rpmb_image_header, write_counter), &almost, 4);
  write_file(image(), img);

  Rpmb_device d(image());
  ASSERT_EQ(d.status(), 0);
  // The write that uses up the counter still succeeds; its result carries the expired flag
  // together with OK.
  const Rpmb_data_frame last = transfer(d, Rpmb_host::write_frames(key_, 0, almost, {"a"}), true);
  EXPECT_EQ(result_of(last), kResultOk | kResultCounterExpired);
  EXPECT_EQ(counter_of(last), UINT32_MAX);
  // Signed with the right key and the counter's current value, so neither a bad MAC nor a stale
  // counter can explain the refusal.
  const Rpmb_data_frame refused = transfer(d, Rpmb_host::write_frames(key_, 0, UINT32_MAX, {"b"}), true);
  EXPECT_EQ(result_of(refused), kResultWriteFailure | kResultCounterExpired);
  // Looks at the stored block directly to show that the refused write left the earlier "a" in
  // place.
  std::array<uint8_t, kBlockSize> b{};
  ASSERT_EQ(d.peek_block(0, b), 0);
  EXPECT_EQ(b[0], 'a');
}

TEST_F(Device, DeviceInformationCanBeOverridden) {
  Rpmb_device d(image());
  Rpmb_dev_info fake{};
  // The constructor refuses 129 as a geometry, but an override is reported as given, which lets a
  // test present values no real image could have.
  fake.size_mult = 129;
  fake.result = 1;
  d.override_dev_info(fake);
  Rpmb_dev_info info{};
  ASSERT_EQ(d.dev_info(info), 0);
  EXPECT_EQ(info.size_mult, 129);
  EXPECT_EQ(info.result, 1);
  d.override_dev_info(std::nullopt);
  ASSERT_EQ(d.dev_info(info), 0);
  EXPECT_EQ(info.size_mult, Rpmb_geometry{}.size_mult);
  d.inject(Rpmb_fault::no_answer);
  EXPECT_EQ(d.dev_info(info), -ETIMEDOUT);
}

TEST_F(Device, ReadsOfAFailingBlockTimeOutAsOftenAsAsked) {
  Rpmb_device d(image());
  program(d);
  // The request names just the start address; the number of blocks follows from how many frames
  // are read back. The frames are dropped, as the return code is what counts here.
  auto read = [&](uint16_t address, size_t n) {
    Rpmb_data_frame req = make_frame(kReqReadData);
    put_be16(req.address, address);
    EXPECT_EQ(d.write_frames({&req, 1}), 0);
    std::vector<Rpmb_data_frame> out(n);
    return d.read_frames(out);
  };
  // Two failures are armed. Block 9 uses none, the run 8 to 11 uses the first, the read of block
  // 10 the second, and the next read succeeds.
  d.fail_reads_of(10, 2);
  EXPECT_EQ(read(9, 1), 0) << "another block";
  EXPECT_EQ(read(8, 4), -ETIMEDOUT) << "a run that holds the block";
  EXPECT_EQ(read(10, 1), -ETIMEDOUT);
  EXPECT_EQ(read(10, 1), 0) << "twice only";
  d.fail_reads_of(10, 5);
  // A new count replaces the old one rather than adding to it, so 0 clears the five failures still
  // armed.
  d.fail_reads_of(10, 0);
  EXPECT_EQ(read(10, 1), 0) << "taken back";
}

}  // namespace
}  // namespace ree_agent::test
