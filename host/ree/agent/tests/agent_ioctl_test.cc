// ioctls: only "/dev/tz_vfs" answers; the payload form follows the command.
#include "agent_fixture.h"
#include "ree_agent/ree_paths.h"

namespace ree_agent::test {
namespace {

namespace lf = ree_vfs::linux_flags;

// Sends ioctl requests on the open tz_vfs node and checks how the payload is read and written back
// for each form. SetUp() registers stub handlers by command number, then starts the agent, so
// options_ must be complete first; fd_ stays open for the whole test. The handlers see just the
// payload bytes, and their return value becomes the result. Commands 7 and 0x75 exchange 4 bytes,
// while 0x99 and 0x9a carry a length word at 0x1000 followed by the data.
class Ioctl : public Agent_test {
 protected:
  void SetUp() override {
    for (int i = 0; i < 16; ++i)
      options_.fp_ta_uuid[size_t(i)] = uint8_t(0xa0 + i);
    options_.node_ioctls[7] = [](std::span<uint8_t> p) {
      EXPECT_EQ(p.size(), 4u);
      const uint32_t v = 0x11223344;
      std::memcpy(p.data(), &v, 4);
      return int32_t(0);
    };
    options_.node_ioctls[0x75] = [](std::span<uint8_t> p) {
      uint32_t v;
      std::memcpy(&v, p.data(), 4);
      v *= 3;
      std::memcpy(p.data(), &v, 4);
      return int32_t(1);
    };
    options_.node_ioctls[0x99] = [this](std::span<uint8_t> p) {
      ++generic_calls_;
      std::reverse(p.begin(), p.end());
      return int32_t(p.size());
    };
    options_.node_ioctls[0x9a] = [](std::span<uint8_t>) { return int32_t(-EPERM); };
    Agent_test::SetUp();
    fd_ = c().open(kTzVfsNode, lf::kRdWr);
    ASSERT_GE(fd_, 3);
  }
  void TearDown() override {
    // Closed before the base TearDown(), which counts open descriptors.
    EXPECT_EQ(c().close(fd_), 0);
    Agent_test::TearDown();
  }
  int32_t fd_ = -1;
  int generic_calls_ = 0;
};

TEST_F(Ioctl, Command80AnswersTheFingerprintTaUuid) {
  std::memset(c().data(), 0, 16);
  EXPECT_EQ(c().ioctl(fd_, 80), 0);
  for (int i = 0; i < 16; ++i)
    EXPECT_EQ(c().data()[i], 0xa0 + i);
}

TEST_F(Ioctl, FixedFormsInAndOut) {
  EXPECT_EQ(c().ioctl(fd_, 7), 0);
  EXPECT_EQ(c().get32(0x1000), 0x11223344u);
  // The handler triples the word: 14 goes in, 42 comes back.
  c().put32(0x1000, 14);
  EXPECT_EQ(c().ioctl(fd_, 0x75), 1);
  EXPECT_EQ(c().get32(0x1000), 42u);
}

TEST_F(Ioctl, GenericFormCarriesLengthAndData) {
  // The length covers 5 of the 8 bytes placed, so "XYZ" must come back unchanged.
  c().put32(0x1000, 5);
  std::memcpy(c().data() + 4, "abcdeXYZ", 8);
  EXPECT_EQ(c().ioctl(fd_, 0x99), 5);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(c().data() + 4), 8), "edcbaXYZ");
}

TEST_F(Ioctl, FailedIoctlCopiesNothingBack) {
  c().put32(0x1000, 3);
  std::memcpy(c().data() + 4, "abc", 3);
  EXPECT_EQ(c().ioctl(fd_, 0x9a), -EPERM);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(c().data() + 4), 3), "abc");
}

TEST_F(Ioctl, GenericLengthBeyondTheBufferIsRefusedWithoutCallingTheHandler) {
  // The data starts at 0x1004, after the length word. The first length is one byte too long; the
  // others would wrap to a small number if 4 were added in 32 bits: 0xfffffffc + 4 is 0.
  for (uint32_t len : {uint32_t(c().size() - 0x1004 + 1), 0xffffffffu, 0xfffffffcu}) {
    c().put32(0x1000, len);
    EXPECT_EQ(c().ioctl(fd_, 0x99), -EFAULT) << len;
  }
  EXPECT_EQ(generic_calls_, 0);
  c().put32(0x1000, uint32_t(c().size() - 0x1004));  // exactly fits
  EXPECT_EQ(c().ioctl(fd_, 0x99), int32_t(c().size() - 0x1004));
  EXPECT_EQ(generic_calls_, 1);
}

TEST_F(Ioctl, UnknownCommandsAndOtherFilesGiveEnotty) {
  EXPECT_EQ(c().ioctl(fd_, 8), -ENOTTY);
  c().put32(0x1000, 0);
  EXPECT_EQ(c().ioctl(fd_, 0x1234), -ENOTTY);
  write_file(host("/data/vendor/pyx/f"), "x");
  const int32_t f = c().open("/data/vendor/pyx/f", 0);
  ASSERT_GE(f, 3);
  EXPECT_EQ(c().ioctl(f, 80), -ENOTTY);
  EXPECT_EQ(c().close(f), 0);
}

}  // namespace
}  // namespace ree_agent::test
