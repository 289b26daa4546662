// RPMB requests through the agent onto the eMMC device: key programming,
// write counter, authenticated writes and reads, persistence, faults.
#include "rpmb_host.h"

namespace ree_agent::test {
namespace {

// Gives the agent an RPMB image next to its root and keeps one device descriptor open. Rpmb_host
// sends frames through the client on that descriptor, while block() and agent_->rpmb() look at the
// device directly, so tests can compare what the device answered with what it stored.
class Rpmb : public Agent_test {
 protected:
  void SetUp() override {
    // Set before the base SetUp builds the agent; without an image path rpmb_open gives -ENODEV.
    options_.rpmb_image = tmp_.path() / "rpmb.img";
    Agent_test::SetUp();
    open_device();
  }
  void TearDown() override {
    // The device descriptor has to be closed before the base class looks for leaks.
    close_device();
    Agent_test::TearDown();
  }
  void open_device() {
    fd_ = c().rpmb_open();
    ASSERT_GE(fd_, 3);
    // Tied to the current client and descriptor. Both change with start(), so a new host is needed
    // after each one.
    host_ = std::make_unique<Rpmb_host>(c(), fd_);
  }
  void close_device() {
    if (fd_ >= 0) {
      EXPECT_EQ(c().rpmb_close(fd_), 0);
    }
    // Marks the device as closed, so a second call, such as TearDown's after a failed reopening,
    // does nothing.
    fd_ = -1;
  }
  // The descriptor belongs to the old agent and is closed there first. Key, counter and blocks
  // then have to come back from the image file.
  void restart() {
    close_device();
    start();
    open_device();
  }
  Rpmb_host &h() { return *host_; }
  std::string block(uint16_t address) {
    std::array<uint8_t, kBlockSize> b{};
    // Reads the stored block without a request, so it works before a key is programmed and does
    // not rely on the read path under test.
    EXPECT_EQ(agent_->rpmb()->peek_block(address, b), 0);
    return std::string(b.begin(), b.end());
  }
  static std::string pattern(char c) { return std::string(kBlockSize, c); }

  int32_t fd_ = -1;
  std::unique_ptr<Rpmb_host> host_;
  const Rpmb_key key_ = make_key(1);
};

TEST_F(Rpmb, DeviceInformation) {
  uint8_t req[8] = {};  // the header, padded to 4 bytes
  req[0] = kCmdDevInfo;
  uint8_t resp[20];
  // The non-zero fill makes it visible that the agent clears the byte behind the 19 bytes of
  // information.
  std::memset(resp, 0xee, sizeof resp);
  EXPECT_EQ(c().rpmb_command(fd_, req, sizeof req, resp, sizeof resp), 0);
  Rpmb_dev_info info;
  std::memcpy(&info, resp, sizeof info);
  // The default geometry, which applies because the fixture does not change
  // options_.rpmb_geometry.
  const Rpmb_geometry g;
  EXPECT_EQ(std::memcmp(info.cid, g.cid.data(), 16), 0);
  EXPECT_EQ(info.size_mult, g.size_mult);
  EXPECT_EQ(info.rel_wr_sec_count, g.rel_wr_sec_count);
  EXPECT_EQ(info.result, 0);
  EXPECT_EQ(resp[19], 0);  // the rest of the response is cleared
  // 18 bytes are one short of the information, and the request is refused rather than cut off.
  EXPECT_EQ(c().rpmb_command(fd_, req, sizeof req, resp, 18), -EINVAL);
}

TEST_F(Rpmb, KeyIsProgrammedOnlyOnce) {
  EXPECT_EQ(result_of(h().read_counter()), kResultKeyNotProgrammed);
  Rpmb_data_frame r = h().program_key(key_);
  EXPECT_EQ(type_of(r), kRespProgramKey);
  EXPECT_EQ(result_of(r), kResultOk);
  EXPECT_TRUE(agent_->rpmb()->key_programmed());

  // The second attempt gets a normal response of the right type; only its result field tells of
  // the failure.
  r = h().program_key(make_key(2));
  EXPECT_EQ(type_of(r), kRespProgramKey);
  EXPECT_EQ(result_of(r), kResultGeneralFailure);

  // The device still uses the first key.
  const Frames counter{h().read_counter()};
  EXPECT_EQ(result_of(counter[0]), kResultOk);
  EXPECT_TRUE(mac_ok(key_, counter));
  EXPECT_FALSE(mac_ok(make_key(2), counter));
}

TEST_F(Rpmb, CounterReadEchoesTheNonceUnderAValidMac) {
  h().program_key(key_);
  const Frames r{h().read_counter(0x99)};
  EXPECT_EQ(type_of(r[0]), kRespReadCounter);
  EXPECT_EQ(result_of(r[0]), kResultOk);
  // A new device starts at 0, and reading the counter does not advance it.
  EXPECT_EQ(counter_of(r[0]), 0u);
  EXPECT_TRUE(mac_ok(key_, r));
}

TEST_F(Rpmb, AuthenticatedWriteThenRead) {
  h().program_key(key_);
  // Address 5 with counter 0, the value the device holds. The response carries the counter after
  // the write, which is 1.
  const Frames w{h().write(Rpmb_host::write_frames(key_, 5, 0, {pattern('w')}))};
  EXPECT_EQ(type_of(w[0]), kRespWriteData);
  EXPECT_EQ(result_of(w[0]), kResultOk);
  EXPECT_EQ(counter_of(w[0]), 1u);
  EXPECT_EQ(get_be16(w[0].address), 5);
  EXPECT_TRUE(mac_ok(key_, w));
  EXPECT_EQ(block(5), pattern('w'));
  EXPECT_EQ(agent_->rpmb()->write_counter(), 1u);

  // Three blocks from address 4, so r[1] is the block written above and r[0] was never written and
  // reads as zeros. Each frame repeats the start address 4 and the count 3, not its own position.
  const Frames r = h().read(4, 3, 0x33);
  ASSERT_EQ(r.size(), 3u);
  for (const auto &f : r) {
    EXPECT_EQ(type_of(f), kRespReadData);
    EXPECT_EQ(result_of(f), kResultOk);
    EXPECT_EQ(get_be16(f.address), 4);
    EXPECT_EQ(get_be16(f.block_count), 3);
    Rpmb_data_frame want{};
    set_nonce(want, 0x33);
    EXPECT_EQ(std::memcmp(f.nonce, want.nonce, sizeof want.nonce), 0);
  }
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(r[1].data), kBlockSize), pattern('w'));
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(r[0].data), kBlockSize),
            std::string(kBlockSize, '\0'));
  EXPECT_TRUE(mac_ok(key_, r));  // one MAC over all three frames
  // The last frame on its own must fail, which shows that its MAC covers the frames before it too.
  EXPECT_FALSE(mac_ok(key_, Frames(r.begin() + 2, r.end())));
}

TEST_F(Rpmb, WriteWithAWrongMacIsRefused) {
  h().program_key(key_);
  // Address and counter are right, so the foreign key is the only reason for the refusal.
  Frames f = Rpmb_host::write_frames(make_key(9), 1, 0, {pattern('x')});
  const Frames r{h().write(f)};
  EXPECT_EQ(result_of(r[0]), kResultAuthFailure);
  EXPECT_EQ(counter_of(r[0]), 0u);
  EXPECT_TRUE(mac_ok(key_, r));  // the answer itself is authentic
  // A frame changed after signing.
  f = Rpmb_host::write_frames(key_, 1, 0, {pattern('x')});
  // One flipped data bit is enough, because the MAC covers the data.
  f[0].data[10] ^= 1;
  EXPECT_EQ(result_of(h().write(f)), kResultAuthFailure);
  // Both refused writes must leave the block blank and the counter at 0.
  EXPECT_EQ(block(1), std::string(kBlockSize, '\0'));
  EXPECT_EQ(agent_->rpmb()->write_counter(), 0u);
}

TEST_F(Rpmb, WriteWithAWrongCounterIsRefused) {
  h().program_key(key_);
  // Signed with the right key but with counter 5 where the device holds 0. The response reports
  // the device's own value.
  const Rpmb_data_frame r = h().write(Rpmb_host::write_frames(key_, 1, 5, {pattern('x')}));
  EXPECT_EQ(result_of(r), kResultCounterFailure);
  EXPECT_EQ(counter_of(r), 0u);
  EXPECT_EQ(block(1), std::string(kBlockSize, '\0'));
}

TEST_F(Rpmb, ReplayOfAnOldWriteFrameIsRefused) {
  h().program_key(key_);
  const Frames first = Rpmb_host::write_frames(key_, 2, 0, {pattern('a')});
  EXPECT_EQ(result_of(h().write(first)), kResultOk);
  EXPECT_EQ(result_of(h().write(Rpmb_host::write_frames(key_, 2, 1, {pattern('b')}))), kResultOk);
  // The frame is still correctly signed, but it carries counter 0 while the device is at 2 after
  // two writes. The counter alone stops it from bringing back the old data.
  const Rpmb_data_frame replay = h().write(first);
  EXPECT_EQ(result_of(replay), kResultCounterFailure);
  EXPECT_EQ(counter_of(replay), 2u);
  EXPECT_EQ(block(2), pattern('b'));
}

TEST_F(Rpmb, AddressesBeyondTheDeviceAreRefused) {
  h().program_key(key_);
  const uint16_t last = uint16_t(agent_->rpmb()->block_count() - 1);
  EXPECT_EQ(result_of(h().write(Rpmb_host::write_frames(key_, last, 0, {pattern('l')}))), kResultOk);
  EXPECT_EQ(block(last), pattern('l'));
  // The counter is 1 because the write to the last block succeeded; with a stale value the address
  // would not be what is tested.
  EXPECT_EQ(result_of(h().write(Rpmb_host::write_frames(key_, uint16_t(last + 1), 1, {pattern('x')}))),
            kResultAddressFailure);
  // The range starts on the last valid block and runs one beyond it.
  EXPECT_EQ(result_of(h().read(last, 2).back()), kResultAddressFailure);
  // Only the one successful write has been counted.
  EXPECT_EQ(agent_->rpmb()->write_counter(), 1u);
}

TEST_F(Rpmb, RequestsBeforeTheKeyAnswerKeyNotProgrammed) {
  EXPECT_EQ(result_of(h().write(Rpmb_host::write_frames(key_, 0, 0, {pattern('x')}))),
            kResultKeyNotProgrammed);
  EXPECT_EQ(result_of(h().read(0, 1).back()), kResultKeyNotProgrammed);
  EXPECT_EQ(block(0), std::string(kBlockSize, '\0'));
}

TEST_F(Rpmb, ReliableWriteTakesUpToTheReportedBlockCount) {
  close_device();
  // A separate image, so the device starts without the state of the one SetUp opened. The geometry
  // has to be set before start().
  options_.rpmb_image = tmp_.path() / "rpmb2.img";
  options_.rpmb_geometry.rel_wr_sec_count = 2;
  start();
  open_device();
  h().program_key(key_);
  // Two blocks from address 7 fill 7 and 8 in a single write.
  const Rpmb_data_frame two = h().write(Rpmb_host::write_frames(key_, 7, 0, {pattern('1'), pattern('2')}));
  EXPECT_EQ(result_of(two), kResultOk);
  EXPECT_EQ(counter_of(two), 1u);  // one write, one count
  EXPECT_EQ(block(7), pattern('1'));
  EXPECT_EQ(block(8), pattern('2'));
  // Three blocks exceed the limit of 2. The whole write is refused, so block 7 keeps its content
  // and the counter stays at 1 for the next attempt.
  EXPECT_EQ(
      result_of(h().write(Rpmb_host::write_frames(key_, 7, 1, {pattern('3'), pattern('4'), pattern('5')}))),
      kResultGeneralFailure);
  EXPECT_EQ(block(7), pattern('1'));
  // Frames that disagree on the address are refused as well.
  Frames mixed = Rpmb_host::write_frames(key_, 7, 1, {pattern('6'), pattern('7')});
  put_be16(mixed[0].address, 9);
  // Signing again after the change keeps the MAC valid, so the refusal is due to the differing
  // addresses 9 and 7.
  sign(key_, mixed);
  EXPECT_EQ(result_of(h().write(mixed)), kResultGeneralFailure);
}

TEST_F(Rpmb, StatePersistsAcrossANewAgent) {
  h().program_key(key_);
  EXPECT_EQ(result_of(h().write(Rpmb_host::write_frames(key_, 3, 0, {pattern('p')}))), kResultOk);
  restart();
  EXPECT_TRUE(agent_->rpmb()->key_programmed());
  const Frames counter{h().read_counter()};
  EXPECT_EQ(counter_of(counter[0]), 1u);
  EXPECT_TRUE(mac_ok(key_, counter));
  const Frames r = h().read(3, 1);
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(r[0].data), kBlockSize), pattern('p'));
  EXPECT_TRUE(mac_ok(key_, r));
  // The key can be set once in the life of the image, not once per agent.
  EXPECT_EQ(result_of(h().program_key(make_key(3))), kResultGeneralFailure);
}

TEST_F(Rpmb, InjectedFaults) {
  h().program_key(key_);
  Rpmb_device &dev = *agent_->rpmb();

  dev.inject(Rpmb_fault::no_answer);
  Frames out;
  // exchange() is used here because it hands back the request's own result, which is where the
  // missing answer shows. The write must not have happened either.
  EXPECT_EQ(h().exchange(Rpmb_host::write_frames(key_, 0, 0, {pattern('n')}), 1, out), -ETIMEDOUT);
  EXPECT_EQ(dev.write_counter(), 0u);
  EXPECT_EQ(block(0), std::string(kBlockSize, '\0'));

  dev.inject(Rpmb_fault::wrong_mac);
  EXPECT_FALSE(mac_ok(key_, Frames{h().read_counter()}));
  EXPECT_TRUE(mac_ok(key_, Frames{h().read_counter()}));  // one exchange only

  dev.inject(Rpmb_fault::counter_mismatch);
  // Counter 0 is still right, since the unanswered write did not count. The block is written and
  // the MAC is valid, so a host notices this fault only by comparing the counter with the expected
  // 1.
  const Frames w{h().write(Rpmb_host::write_frames(key_, 0, 0, {pattern('c')}))};
  EXPECT_EQ(result_of(w[0]), kResultOk);
  EXPECT_EQ(counter_of(w[0]), 2u);  // the device holds 1
  EXPECT_TRUE(mac_ok(key_, w));
  EXPECT_EQ(dev.write_counter(), 1u);
}

TEST_F(Rpmb, DescriptorRules) {
  write_file(host("/data/vendor/pyx/f"), "x");
  const int32_t file = c().open("/data/vendor/pyx/f", 0);
  ASSERT_GE(file, 3);
  // The smallest valid sizes: a 6-byte header and 19 bytes for the device information.
  uint8_t req[6] = {kCmdDevInfo, 0, 0, 0, 0, 0}, resp[19];
  // An open descriptor of the wrong kind gives -ENOTTY here but -EBADF in rpmb_close. After the
  // refused close the file must still be open, as the plain close below succeeds.
  EXPECT_EQ(c().rpmb_command(file, req, sizeof req, resp, sizeof resp), -ENOTTY);
  EXPECT_EQ(c().rpmb_close(file), -EBADF);
  EXPECT_EQ(c().read(fd_, 1), -EINVAL);
  EXPECT_EQ(c().close(file), 0);
  // A second descriptor while fd_ stays open; closing it must not disturb the first, which
  // TearDown closes.
  const int32_t second = c().rpmb_open();
  EXPECT_GE(second, 3);
  EXPECT_EQ(c().close(second), 0);  // a plain close also ends it
  EXPECT_EQ(c().rpmb_command(second, req, sizeof req, resp, sizeof resp), -EBADF);
  EXPECT_EQ(c().rpmb_close(second), -EBADF);
}

TEST_F(Rpmb, MalformedRequestsTouchNothing) {
  h().program_key(key_);
  Frames f = Rpmb_host::write_frames(key_, 0, 0, {pattern('m')});
  // A 6-byte header and one 512-byte frame make 518 bytes, the smallest data frame request.
  std::vector<uint8_t> req(6 + 512);
  std::memcpy(req.data() + 6, f.data(), 512);
  uint8_t resp[512];
  // The space from the data area to the end of the buffer, 0x4000 bytes, so room + 1 is the first
  // length that does not fit.
  const uint32_t room = uint32_t(c().size() - 0x1000);
  struct {
    const char *name;
    uint32_t req_len, resp_len;
    int32_t expect;
  } const kCases[] = {
      {"request_beyond_buffer", room + 1, 512, -EFAULT},
      {"request_huge", 0xffffffff, 512, -EFAULT},
      {"response_beyond_buffer", 518, room + 1, -EFAULT},
      {"request_shorter_than_header", 5, 512, -EINVAL},
      {"no_frame", 6 + 511, 512, -EINVAL},
      {"response_shorter_than_a_frame", 518, 511, -EINVAL},
  };
  for (const auto &k : kCases) {
    // The words are written by hand because rpmb_command() would copy req_len bytes itself, which
    // is impossible with a length like 0xffffffff.
    c().put32(8, uint32_t(fd_));
    c().put32(12, k.req_len);
    c().put32(16, k.resp_len);
    std::memcpy(c().data(), req.data(), req.size());
    c().put32(0, uint32_t(ree_vfs::Opcode::rpmb_command));
    EXPECT_EQ(agent_->handle_request(c().buf(), c().size()), k.expect) << k.name;
  }
  // A read of three frames with room for two.
  Frames rd{make_frame(kReqReadData)};
  Frames out;
  EXPECT_EQ(h().exchange(rd, 2, out, 3), -EINVAL);
  // Another device number.
  Rpmb_request_header hdr{kCmdDataFrames, 1, 0};
  std::memcpy(req.data(), &hdr, sizeof hdr);
  EXPECT_EQ(c().rpmb_command(fd_, req.data(), uint32_t(req.size()), resp, sizeof resp), -ENODEV);
  // Holds for all requests above together: none of them may have reached the signed write of
  // pattern 'm'.
  EXPECT_EQ(agent_->rpmb()->write_counter(), 0u);
  EXPECT_EQ(block(0), std::string(kBlockSize, '\0'));
}

// Builds its own agent with rpmb_image left unset. The client is declared after the agent it
// refers to, so it is destroyed first.
TEST(Rpmb_absent, NoImageMeansNoDevice) {
  Temp_dir tmp;
  Agent_options opt;
  opt.log = [](std::string_view) {};
  Agent agent(tmp.path() / "root", opt);
  ASSERT_EQ(agent.status(), 0);
  Client c(agent);
  EXPECT_EQ(c.rpmb_open(), -ENODEV);
  EXPECT_EQ(agent.rpmb(), nullptr);
}

}  // namespace
}  // namespace ree_agent::test
