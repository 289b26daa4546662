// The REE file client over real IPC to a fake "qvgate_vfs" whose agent is
// the normal world's (or a scripted hostile one): files, directories,
// properties, ioctls, RPMB, chunking, the semaphore, error numbers and the
// refusals of requests that cannot be right.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <l4/re/c/util/cap_alloc.h>
#include <vanu_vfs.h>

#include "fake_gateway.h"
#include "ree_agent/rpmb_wire.h"
#include "ree_agent/vfs_wire.h"
#include "vfs_interface.h"
#include "vfs_request.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using qvgate::Vfs_interface;
using qvgate_test::g_gateway;

constexpr int32_t kCreateRw = 0x42;  // O_CREAT | O_RDWR of the normal world
constexpr char kDir[] = "/data/vendor/pyx";

std::string ree(std::string const &name) {
  return std::string(kDir) + "/" + name;
}

// Byte i is (i * 31 + seed) modulo 256: seed 1 starts 1, 32, 63. As 31 is odd, the values repeat
// only after 256 bytes, and two small seeds differ at every position.
std::vector<uint8_t> pattern(size_t n, unsigned seed) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i)
    v[i] = uint8_t(i * 31 + seed);
  return v;
}

// Gives each test a temporary directory, an agent serving it, a fresh fake buffer and a fresh
// client. The fake belongs to g_gateway, which outlives the test and must be set before it starts.
// It holds only a raw pointer to the agent, so that pointer is cleared before the agent is
// destroyed or replaced.
class Vfs : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(g_gateway, nullptr);
    // mkdtemp writes the chosen name over the X characters, so this has to be a writable array.
    char tmpl[] = "/tmp/qvgate_vfs_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    // 0x3000 bytes are 0x1000 for the request words and 8192 for data.
    use_buffer(0x3000);
    make_agent({});
  }
  void TearDown() override {
    // The client has to be gone before the slot count is compared below, since a live one may
    // still hold its semaphore's slot.
    vfs_.reset();
    fake().agent = nullptr;
    agent_.reset();
    EXPECT_EQ(l4re_util_cap_used(), caps_) << "capability slots leaked";
    // With an error code remove_all does not throw, so a failed clean-up cannot fail the test.
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

  // A fresh fake buffer of `size` bytes and a fresh client.
  void use_buffer(uint32_t size) {
    // The old client is destroyed before the fake drops the buffer it worked on, and before the
    // slots are counted.
    vfs_.reset();
    fake().reset(size);
    // The baseline for the leak checks, taken while no client exists. Whatever the new client
    // takes has to be back when the count is compared again.
    caps_ = l4re_util_cap_used();
    vfs_ = std::make_unique<Vfs_interface>(&qvgate_test::map_fake_buffer);
  }
  // Replaces the agent but keeps root_, so files made earlier stay visible. Tests that need an
  // RPMB image or ioctl handlers call this with their own options; the log is silenced whatever
  // they pass.
  void make_agent(ree_agent::Agent_options opt) {
    fake().agent = nullptr;
    agent_.reset();
    opt.log = [](std::string_view) {};
    agent_ = std::make_unique<ree_agent::Agent>(root_, std::move(opt));
    ASSERT_EQ(agent_->status(), 0);
    fake().agent = agent_.get();
  }
  static qvgate_test::Fake_vfs &fake() { return g_gateway->vfs; }
  size_t exchanges() { return fake().exchanges().size(); }
  std::string host_file(std::string const &ree_path) {
    // The leading slash is dropped because joining an absolute path to root_ would discard root_.
    // A file that cannot be opened reads as an empty string.
    std::ifstream in(root_ / ree_path.substr(1), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  // The host directory that plays the normal world's "/".
  fs::path root_;
  std::unique_ptr<ree_agent::Agent> agent_;
  std::unique_ptr<Vfs_interface> vfs_;
  unsigned caps_ = 0;
};

TEST_F(Vfs, FileRoundTripThroughTheAgent) {
  Vfs_interface &v = *vfs_;
  const int fd = v.vfs_open(ree("a.bin").c_str(), kCreateRw, 0600);
  ASSERT_GE(fd, 0) << "errno " << v.vfs_errno();
  auto data = pattern(10000, 1);
  // More than the 8192 data bytes of the default buffer, so one call has to be split: 8192 and
  // then 1808 bytes.
  ASSERT_EQ(v.vfs_write(fd, data.data(), data.size()), 10000);
  EXPECT_EQ(v.vfs_lseek(fd, 0, 0), 0);
  std::vector<uint8_t> back(10000);
  ASSERT_EQ(v.vfs_read(fd, back.data(), back.size()), 10000);
  EXPECT_EQ(back, data);
  EXPECT_EQ(v.vfs_tell(fd), 10000);
  // Neither the start nor the end of the file, so a size query that left the position at either
  // would be noticed by the tell below.
  EXPECT_EQ(v.vfs_lseek(fd, 100, 0), 100);
  EXPECT_EQ(v.vfs_size(fd), 10000);
  EXPECT_EQ(v.vfs_tell(fd), 100) << "size keeps the position";
  EXPECT_EQ(v.vfs_ftruncate(fd, 300), 0);
  EXPECT_EQ(v.vfs_size(fd), 300);
  EXPECT_EQ(v.vfs_close(fd), 0);
  // Looks at the host's file directly, so a write and a read that were wrong in the same way could
  // not hide each other.
  EXPECT_EQ(host_file(ree("a.bin")), std::string(data.begin(), data.begin() + 300));

  EXPECT_EQ(v.vfs_rename(ree("a.bin").c_str(), ree("b.bin").c_str()), 0);
  EXPECT_EQ(v.vfs_copy(ree("b.bin").c_str(), ree("c.bin").c_str()), 0);
  EXPECT_EQ(host_file(ree("c.bin")), std::string(data.begin(), data.begin() + 300));
  EXPECT_EQ(v.vfs_unlink(ree("b.bin").c_str()), 0);
  EXPECT_FALSE(fs::exists(root_ / "data/vendor/pyx/b.bin"));
  // Flag 2 is O_RDWR without O_CREAT, so the renamed-away and unlinked name gives ENOENT (2) and
  // is not created anew.
  EXPECT_EQ(v.vfs_open(ree("b.bin").c_str(), 2, 0), -1);
  EXPECT_EQ(v.vfs_errno(), 2);
  EXPECT_EQ(agent_->open_files(), 0u);
}

TEST_F(Vfs, ChunksFollowTheDataCapacity) {
  use_buffer(0x2000);  // data capacity 4096
  Vfs_interface &v = *vfs_;
  const int fd = v.vfs_open(ree("chunks").c_str(), kCreateRw, 0600);
  ASSERT_GE(fd, 0);
  fake().clear_log();
  auto data = pattern(10000, 2);
  ASSERT_EQ(v.vfs_write(fd, data.data(), data.size()), 10000);
  auto ex = fake().exchanges();
  ASSERT_EQ(ex.size(), 3u);
  // 10000 bytes split as 2 x 4096 and a rest of 1808. The total of an exchange also counts the
  // 0x1000 bytes before the data area, so the last one is 0x1000 + 1808.
  const uint32_t sizes[] = {4096, 4096, 1808};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(ex[i].opcode, 0x13u);
    EXPECT_EQ(ex[i].arg0, uint32_t(fd));
    EXPECT_EQ(ex[i].arg1, sizes[i]);
    EXPECT_EQ(ex[i].total, 0x1000 + sizes[i]);
  }

  // A short first chunk ends the read.
  ASSERT_EQ(v.vfs_ftruncate(fd, 5000), 0);
  // From 1000 to the end at 5000 there are 4000 bytes, fewer than the 4096 asked for in the first
  // chunk. The client takes that as the end of the file and sends no second request.
  ASSERT_EQ(v.vfs_lseek(fd, 1000, 0), 1000);
  fake().clear_log();
  std::vector<uint8_t> back(10000);
  EXPECT_EQ(v.vfs_read(fd, back.data(), back.size()), 4000);
  ex = fake().exchanges();
  ASSERT_EQ(ex.size(), 1u);
  EXPECT_EQ(ex[0].opcode, 0x12u);
  EXPECT_EQ(ex[0].arg1, 4096u);
  EXPECT_TRUE(std::equal(back.begin(), back.begin() + 4000, data.begin() + 1000));

  // Nothing to move: no exchange, and the semaphore is free again.
  fake().clear_log();
  EXPECT_EQ(v.vfs_write(fd, data.data(), 0), 0);
  EXPECT_EQ(v.vfs_read(fd, back.data(), 0), 0);
  EXPECT_EQ(exchanges(), 0u);
  EXPECT_EQ(v.vfs_close(fd), 0);
}

TEST_F(Vfs, DirectoriesAndTheReaddirClamp) {
  use_buffer(0x2000);  // room for 14 records
  Vfs_interface &v = *vfs_;
  ASSERT_EQ(v.vfs_mkdir(ree("d").c_str(), 0700), 0);
  // Twenty names against 14 records per call, so the listing needs at least two calls and the
  // agent has to keep its place between them.
  for (int i = 0; i < 20; ++i) {
    int fd = v.vfs_open(ree("d/f" + std::to_string(i)).c_str(), kCreateRw, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(v.vfs_close(fd), 0);
  }
  const int64_t h = v.vfs_opendir(ree("d").c_str());
  ASSERT_GE(h, 0);
  std::set<std::string> names;
  for (int round = 0; round < 3; ++round) {
    // Exactly as many records as the REE buffer holds: asking for more
    // must not write beyond them.
    auto recs = std::make_unique<ree_vfs::Dir_record[]>(14);
    fake().clear_log();
    const int n = v.vfs_readdir(h, 1000, recs.get());
    ASSERT_GE(n, 0);
    ASSERT_LE(n, 14);
    // The clamp is made in the request itself: the caller's 1000 goes out as 14.
    EXPECT_EQ(fake().exchanges().at(0).arg2, 14u);
    for (int i = 0; i < n; ++i)
      names.insert(recs[i].d_name);
    if (n == 0) break;
  }
  for (int i = 0; i < 20; ++i)
    EXPECT_TRUE(names.count("f" + std::to_string(i))) << "f" << i;
  EXPECT_EQ(v.vfs_closedir(h), 0);
  // The twenty files are still there, so the agent answers ENOTEMPTY (39).
  EXPECT_EQ(v.vfs_rmdir(ree("d").c_str()), -1);
  EXPECT_EQ(v.vfs_errno(), 39) << "not empty";
  EXPECT_EQ(v.vfs_opendir(ree("missing").c_str()), -1);
  EXPECT_EQ(v.vfs_errno(), 2);
  EXPECT_EQ(agent_->open_dirs(), 0u);
}

TEST_F(Vfs, Properties) {
  Vfs_interface &v = *vfs_;
  ASSERT_EQ(v.vfs_setprop("rpmb.flag", "ok"), 0);
  char value[92];
  std::memset(value, 'x', sizeof value);
  // The return value is the length alone and no NUL is added, so a caller must use it to delimit
  // the text.
  ASSERT_EQ(v.vfs_getprop("rpmb.flag", value), 2);
  EXPECT_EQ(std::string(value, 2), "ok");
  EXPECT_EQ(value[2], 'x') << "nothing beyond the value's length";
  EXPECT_EQ(v.vfs_getprop("no.such", value), -1);
  EXPECT_EQ(v.vfs_errno(), 2);
  EXPECT_EQ(agent_->property("rpmb.flag"), "ok");
}

TEST_F(Vfs, GetpropLengthsTheAgentMayAndMayNotGive) {
  Vfs_interface &v = *vfs_;
  // `result` is the agent's answer word, `expect` the return value, `err` the error number on
  // failure. 92 is the longest length accepted; 93 and 1000 become EIO (5). Zero fails with error
  // number 0, replacing the 5 of the case before it, and a negative answer is an error number
  // itself: -61 gives 61.
  struct Case {
    int32_t result;
    int expect;
    int err;
  } cases[] = {{92, 92, 0}, {93, -1, 5}, {1000, -1, 5}, {0, -1, 0}, {-61, -1, 61}, {3, 3, 0}};
  for (auto const &c : cases) {
    // Stands in for the agent: the result goes into the first word, the value into the data area
    // at 0x1000. The 200 bytes there exceed the caller's 92, so copying too much would have
    // something to copy.
    fake().hostile = [&c](uint8_t *buf, size_t) {
      std::memcpy(buf, &c.result, 4);
      std::memset(buf + 0x1000, 'v', 200);
      buf[0x1000 + 1] = 0;  // "v" then NUL: the rest of the length reads as NULs
    };
    char value[92];
    std::memset(value, 'x', sizeof value);
    EXPECT_EQ(v.vfs_getprop("p", value), c.expect) << "result " << c.result;
    if (c.expect > 0) {
      EXPECT_EQ(value[0], 'v');
      for (int i = 1; i < c.expect; ++i)
        ASSERT_EQ(value[i], 0) << "byte " << i;
    } else {
      EXPECT_EQ(v.vfs_errno(), c.err) << "result " << c.result;
      // A refused length leaves the caller's buffer untouched.
      EXPECT_EQ(value[0], 'x');
    }
  }
}

// The command number decides how the argument is read: 0x50 fills 16 bytes, 0x75 and 7 exchange
// one 32-bit word in place, and 0x99 and 0x1234 take a record of length and pointer.
TEST_F(Vfs, IoctlsByTheirForms) {
  ree_agent::Agent_options opt;
  for (uint8_t i = 0; i < 16; ++i)
    opt.fp_ta_uuid[i] = uint8_t(0xa0 + i);
  opt.node_ioctls[0x75] = [](std::span<uint8_t> p) {
    uint32_t x;
    std::memcpy(&x, p.data(), 4);
    x += 1;
    std::memcpy(p.data(), &x, 4);
    return 0;
  };
  // Ignores its input, so the 77 seen later can only have come back from the agent.
  opt.node_ioctls[7] = [](std::span<uint8_t> p) {
    uint32_t x = 77;
    std::memcpy(p.data(), &x, 4);
    return 0;
  };
  // Returns the length it was given, which shows that a positive handler result reaches the caller
  // unchanged and that exactly five bytes arrived.
  opt.node_ioctls[0x99] = [](std::span<uint8_t> p) {
    std::reverse(p.begin(), p.end());
    return int32_t(p.size());
  };
  make_agent(std::move(opt));
  Vfs_interface &v = *vfs_;
  const int fd = v.vfs_open("/dev/tz_vfs", 2, 0);
  ASSERT_GE(fd, 0);

  uint8_t uuid[16] = {};
  EXPECT_EQ(v.vfs_ioctl(fd, 0x50, uuid), 0);
  for (int i = 0; i < 16; ++i)
    EXPECT_EQ(uuid[i], 0xa0 + i);
  // This form announces a fixed total of 0x1200 bytes, although just 16 come back to the caller.
  EXPECT_EQ(fake().exchanges().back().total, 0x1200u);

  uint32_t x = 41;
  EXPECT_EQ(v.vfs_ioctl(fd, 0x75, &x), 0);
  EXPECT_EQ(x, 42u);
  EXPECT_EQ(v.vfs_ioctl(fd, 7, &x), 0);
  EXPECT_EQ(x, 77u);

  uint8_t bytes[5] = {1, 2, 3, 4, 5};
  vanu_vfs_ioctl_buf rec{5, bytes};
  EXPECT_EQ(v.vfs_ioctl(fd, 0x99, &rec), 5);
  EXPECT_EQ(bytes[0], 5);
  EXPECT_EQ(bytes[4], 1);

  EXPECT_EQ(v.vfs_ioctl(fd, 0x1234, &rec), -1);
  EXPECT_EQ(v.vfs_errno(), 25) << "unknown command: not a typewriter";
  EXPECT_EQ(v.vfs_ferror(fd), 25);

  // Data beyond the REE buffer is refused here, without an exchange.
  std::vector<uint8_t> big(v.data_capacity() - 3);
  vanu_vfs_ioctl_buf too_big{uint32_t(big.size()), big.data()};
  const size_t before = exchanges();
  EXPECT_EQ(v.vfs_ioctl(fd, 0x99, &too_big), -1);
  EXPECT_EQ(v.vfs_errno(), 7);
  EXPECT_EQ(exchanges(), before);
  EXPECT_EQ(v.vfs_ioctl(fd, 0x99, nullptr), -1);
  EXPECT_EQ(v.vfs_close(fd), 0);
}

TEST_F(Vfs, RpmbDeviceInformationThroughTheAgent) {
  ree_agent::Agent_options opt;
  // The image is an option of the agent's constructor, so the agent made by SetUp has to be
  // replaced.
  opt.rpmb_image = root_ / "rpmb.img";
  make_agent(std::move(opt));
  Vfs_interface &v = *vfs_;
  const int fd = v.rpmb_open();
  ASSERT_GE(fd, 0) << "errno " << v.vfs_errno();
  ree_rpmb::Rpmb_request_header hdr{ree_rpmb::kCmdDevInfo, 0, 0};
  ree_rpmb::Rpmb_dev_info info{};
  // A value other than zero beforehand, so the zero checked below is known to be the agent's
  // answer.
  info.result = 0xff;
  EXPECT_EQ(v.rpmb_command(fd, &hdr, sizeof hdr, &info, sizeof info), 0);
  EXPECT_EQ(info.result, 0);
  EXPECT_GT(info.size_mult, 0);
  EXPECT_EQ(v.rpmb_close(fd), 0);
  EXPECT_LT(v.rpmb_close(fd), 0) << "closed already";
  EXPECT_EQ(v.vfs_errno(), 9);

  // A response larger than the buffer holds is refused here.
  const size_t before = exchanges();
  std::vector<uint8_t> resp(v.data_capacity() + 1);
  // The RPMB command returns the negative error number, here -E2BIG, where the file calls above
  // return -1 and leave the number to vfs_errno.
  EXPECT_EQ(v.rpmb_command(fd, &hdr, sizeof hdr, resp.data(), uint32_t(resp.size())), -7);
  EXPECT_EQ(v.vfs_errno(), 7);
  EXPECT_EQ(exchanges(), before);
}

TEST_F(Vfs, RpmbWithoutDeviceGivesTheAgentsError) {
  Vfs_interface &v = *vfs_;
  // The agent from SetUp has no RPMB image and answers ENODEV (19), which rpmb_open passes on as a
  // negative result.
  EXPECT_EQ(v.rpmb_open(), -19);
  EXPECT_EQ(v.vfs_errno(), 19);
}

TEST_F(Vfs, NotReadyUntilTheBufferIsAnnounced) {
  fake().ready = false;
  Vfs_interface &v = *vfs_;
  EXPECT_FALSE(v.vfs_ready());
  EXPECT_EQ(v.vfs_open(ree("x").c_str(), kCreateRw, 0600), -1);
  EXPECT_EQ(v.vfs_unlink(ree("x").c_str()), -1);
  EXPECT_EQ(exchanges(), 0u);
  // The same client is used on: an attempt made too early is not remembered, and the next call
  // tries the set-up again.
  fake().ready = true;
  EXPECT_TRUE(v.vfs_ready());
  const int fd = v.vfs_open(ree("x").c_str(), kCreateRw, 0600);
  EXPECT_GE(fd, 0);
  EXPECT_EQ(v.vfs_close(fd), 0);
}

TEST_F(Vfs, BuffersWithoutDataAreaAreRefused) {
  // Even 0x1000 bytes are too few: they hold the request words and leave nothing for data.
  for (uint32_t size : {0u, 0x100u, 0x1000u}) {
    use_buffer(size);
    const unsigned maps = qvgate_test::g_map_calls;
    EXPECT_EQ(vfs_->initialize(0), -3) << size;
    EXPECT_EQ(qvgate_test::g_map_calls, maps) << "nothing mapped";
    EXPECT_EQ(l4re_util_cap_used(), caps_) << "semaphore slot kept";
  }
  // The smallest buffer accepted, with a single data byte. A path needs its NUL as well, so "/"
  // takes two bytes and is refused with ENAMETOOLONG (36).
  use_buffer(0x1001);
  EXPECT_EQ(vfs_->initialize(0), 0);
  EXPECT_EQ(vfs_->data_capacity(), 1u);
  EXPECT_EQ(vfs_->vfs_open("/", 0, 0), -1);  // even "/" and its NUL do not fit
  EXPECT_EQ(vfs_->vfs_errno(), 36);
}

TEST_F(Vfs, AnswerWithoutSemaphoreIsRefused) {
  fake().no_semaphore = true;
  // The refusal must return the slot it reserved for the semaphore, and must leave the client able
  // to initialize later.
  EXPECT_EQ(vfs_->initialize(1), -3);
  EXPECT_EQ(l4re_util_cap_used(), caps_);
  fake().no_semaphore = false;
  EXPECT_EQ(vfs_->initialize(1), 0);
}

TEST_F(Vfs, FailedSemaphoreDownLeavesTheBufferAlone) {
  Vfs_interface &v = *vfs_;
  // Initialized while the semaphore still works, so the failures below come from taking it and not
  // from the set-up.
  ASSERT_EQ(v.initialize(1), 0);
  fake().revoke_semaphore();
  // Any request word written without the semaphore would break this fill, which the loop at the
  // end checks byte by byte.
  std::memset(fake().buffer(), 0x5a, fake().size());
  uint8_t data[16] = {};
  // The two opening calls report a failed down as -1, since their result is a descriptor; the
  // other calls here give -2.
  EXPECT_EQ(v.vfs_open(ree("y").c_str(), kCreateRw, 0600), -1);
  EXPECT_EQ(v.vfs_write(3, data, sizeof data), -2);
  EXPECT_EQ(v.vfs_read(3, data, sizeof data), -2);
  EXPECT_EQ(v.vfs_mkdir(ree("z").c_str(), 0700), -2);
  EXPECT_EQ(v.rpmb_open(), -1);
  EXPECT_EQ(exchanges(), 0u);
  for (uint32_t i = 0; i < fake().size(); ++i)
    ASSERT_EQ(fake().buffer()[i], 0x5a) << "byte " << i;
}

TEST_F(Vfs, OversizedRequestsAreRefusedBeforeTheSemaphore) {
  use_buffer(0x2000);
  Vfs_interface &v = *vfs_;
  ASSERT_EQ(v.initialize(1), 0);
  const std::string fits = "/" + std::string(4094, 'n');  // with its NUL: 4096
  const std::string too_long = fits + "n";
  // Each half fits alone, but rename and setprop send two strings with their NULs: 2 x 2049 = 4098
  // bytes against a capacity of 4096.
  const std::string half(2048, 'h');

  // Hold the semaphore: a request that took it would block.
  ASSERT_EQ(l4_error(fake().semaphore()->down(L4_IPC_NEVER)), 0);
  // Runs on a thread of its own so that a call that blocks shows up as a timeout. `bad` counts the
  // calls that gave a wrong result or error number; the expected sum is 0.
  auto refused = std::async(std::launch::async, [&] {
    int bad = 0;
    uint8_t resp[8];
    bad += v.vfs_open(too_long.c_str(), kCreateRw, 0600) != -1 || v.vfs_errno() != 36;
    bad += v.vfs_unlink(too_long.c_str()) != -1 || v.vfs_errno() != 36;
    bad += v.vfs_rename(half.c_str(), half.c_str()) != -1 || v.vfs_errno() != 36;  // 2 x 2049 bytes
    bad += v.vfs_setprop(half.c_str(), half.c_str()) != -1 || v.vfs_errno() != 36;
    bad += v.vfs_getprop(too_long.c_str(), reinterpret_cast<char *>(resp)) != -1 || v.vfs_errno() != 36;
    bad += v.vfs_opendir(too_long.c_str()) != -1 || v.vfs_errno() != 36;
    bad += v.rpmb_command(0, resp, 4097, resp, 0) != -7 || v.vfs_errno() != 7;
    return bad;
  });
  // The semaphore is released right after this wait and before the assertion. The destructor of a
  // future from std::async waits for its thread, so returning with the semaphore held would hang
  // on a blocked call.
  const bool done = refused.wait_for(10s) == std::future_status::ready;
  (void)fake().semaphore()->up();
  ASSERT_TRUE(done) << "a refused request waited for the semaphore";
  EXPECT_EQ(refused.get(), 0);
  EXPECT_EQ(exchanges(), 0u);

  // The longest path that fits reaches the agent.
  EXPECT_EQ(v.vfs_unlink(fits.c_str()), -1);
  EXPECT_EQ(exchanges(), 1u);
  EXPECT_EQ(fake().exchanges()[0].total, 0x1000u + 4096u);
}

TEST_F(Vfs, CountsBeyondWhatWasAskedAreAgentErrors) {
  Vfs_interface &v = *vfs_;
  // Answers every request with a count one above the chunk asked for.
  fake().hostile = [](uint8_t *buf, size_t) {
    uint32_t words[5];
    std::memcpy(words, buf, sizeof words);
    // Readdir (0x24) carries its count in arg2, the fifth word; read and write carry theirs in
    // arg1, the fourth. A request for 64 bytes is answered with 65.
    const int32_t r = int32_t((words[0] == 0x24 ? words[4] : words[3]) + 1);
    std::memcpy(buf, &r, 4);
  };
  std::vector<uint8_t> b(64, 0);
  EXPECT_EQ(v.vfs_read(5, b.data(), 64), -1);
  EXPECT_EQ(v.vfs_errno(), 5);
  EXPECT_EQ(v.vfs_ferror(5), 5);
  EXPECT_EQ(v.vfs_write(6, b.data(), 64), -1);
  EXPECT_EQ(v.vfs_ferror(6), 5);
  auto recs = std::make_unique<ree_vfs::Dir_record[]>(2);
  // Readdir returns the negative error number, while read and write return -1 for the same fault.
  EXPECT_EQ(v.vfs_readdir(1, 2, recs.get()), -5);
  EXPECT_EQ(v.vfs_errno(), 5);
}

// Whatever the agent writes, the library stays inside the caller's buffers
// (sized exactly here, so that AddressSanitizer sees any overrun) and
// reports no more than was asked for.
TEST_F(Vfs, RandomAnswersStayInsideTheCallersBuffers) {
  use_buffer(0x2000);
  Vfs_interface &v = *vfs_;
  // A fixed start value makes every run see the same answers. It must not be zero, because these
  // shifts and XORs would then yield zero for ever.
  uint64_t seed = 0x9e3779b97f4a7c15ull;
  auto next = [&seed] {
    seed ^= seed << 13;
    seed ^= seed >> 7;
    seed ^= seed << 17;
    return seed;
  };
  fake().hostile = [&next](uint8_t *buf, size_t size) {
    for (size_t i = 0; i < size; i += 8) {
      uint64_t r = next();
      std::memcpy(buf + i, &r, std::min<size_t>(8, size - i));
    }
    // Mostly small results, sometimes anything.
    const uint64_t r = next();
    // When the low two bits are not both zero the result lies between -50 and 149. That covers
    // errors, counts that fit the requests below and counts just beyond them; otherwise the upper
    // 32 bits are used as they are.
    int32_t result = (r & 3) ? int32_t(r % 200) - 50 : int32_t(r >> 32);
    std::memcpy(buf, &result, 4);
  };
  for (int i = 0; i < 400; ++i) {
    auto data = std::make_unique<uint8_t[]>(100);
    // Only the upper bound is checked, as a random answer may equally well be an error.
    EXPECT_LE(v.vfs_read(3, data.get(), 100), 100);
    EXPECT_LE(v.vfs_write(3, data.get(), 100), 100);
    auto recs = std::make_unique<ree_vfs::Dir_record[]>(3);
    EXPECT_LE(v.vfs_readdir(7, 3, recs.get()), 3);
    auto value = std::make_unique<char[]>(92);
    EXPECT_LE(v.vfs_getprop("p", value.get()), 92);
    auto uuid = std::make_unique<uint8_t[]>(16);
    (void)v.vfs_ioctl(3, 0x50, uuid.get());
    auto small = std::make_unique<uint8_t[]>(4);
    (void)v.vfs_ioctl(3, 7, small.get());
    auto blob = std::make_unique<uint8_t[]>(10);
    vanu_vfs_ioctl_buf rec{10, blob.get()};
    (void)v.vfs_ioctl(3, 0x99, &rec);
    auto resp = std::make_unique<uint8_t[]>(19);
    (void)v.rpmb_command(3, blob.get(), 6, resp.get(), 19);
    (void)v.vfs_opendir("/d");
    (void)v.vfs_size(3);
  }
  // Ten calls a round make at least one exchange each, so 400 rounds give 4000. The further seeks
  // of vfs_size, sent when its first one succeeds, take the number above that.
  EXPECT_GT(exchanges(), 4000u);
}

TEST_F(Vfs, ErrorNumbersPerDescriptor) {
  Vfs_interface &v = *vfs_;
  uint8_t b[8];
  EXPECT_EQ(v.vfs_read(77, b, sizeof b), -1);
  EXPECT_EQ(v.vfs_errno(), 9);  // the agent's answer for an unknown descriptor
  EXPECT_EQ(v.vfs_ferror(77), 9);
  EXPECT_EQ(v.vfs_ferror(78), 0) << "a descriptor without errors";
  // Fails on another descriptor, giving 78 an error of its own; closing 77 below must not clear
  // it.
  EXPECT_EQ(v.vfs_lseek(78, 0, 0), -1);
  EXPECT_EQ(v.vfs_ferror(78), 9);
  // close forgets the descriptor's error, whatever its result.
  EXPECT_EQ(v.vfs_close(77), -1);
  EXPECT_EQ(v.vfs_ferror(77), 0);
  // Operations without a descriptor touch only errno.
  EXPECT_EQ(v.vfs_unlink(ree("nothing").c_str()), -1);
  EXPECT_EQ(v.vfs_errno(), 2);
  EXPECT_EQ(v.vfs_ferror(78), 9);
}

TEST_F(Vfs, FailedRingsRecordNothing) {
  Vfs_interface &v = *vfs_;
  EXPECT_EQ(v.vfs_unlink(ree("nothing").c_str()), -1);
  // Leaves a known error number behind, so the check at the end can tell that the failed rings did
  // not overwrite it.
  ASSERT_EQ(v.vfs_errno(), 2);
  // Now the gateway call itself fails and there is no answer from the agent to take an error
  // number from. Most calls report this as -2; vfs_open, rpmb_open and rpmb_close give -1.
  fake().ring_answer = -L4_ENOSYS;
  uint8_t b[8];
  EXPECT_EQ(v.vfs_open(ree("x").c_str(), kCreateRw, 0600), -1);
  EXPECT_EQ(v.vfs_close(3), -2);
  EXPECT_EQ(v.vfs_read(3, b, sizeof b), -2);
  EXPECT_EQ(v.vfs_write(3, b, sizeof b), -2);
  EXPECT_EQ(v.vfs_unlink(ree("x").c_str()), -2);
  EXPECT_EQ(v.vfs_opendir(ree("x").c_str()), -2);
  EXPECT_EQ(v.rpmb_open(), -1);
  EXPECT_EQ(v.rpmb_close(3), -1);
  EXPECT_EQ(v.vfs_errno(), 2);
  EXPECT_EQ(v.vfs_ferror(3), 0);
  fake().ring_answer = 0;
}

// The size is found with three seeks: one for the current position, one to the end, one back. Each
// in turn is made to fail.
TEST_F(Vfs, SizeFailsWhenAnyOfItsSeeksFails) {
  Vfs_interface &v = *vfs_;
  for (int failing = 0; failing < 3; ++failing) {
    // Shared between the test, which reads the count afterwards, and the lambda, which stays in
    // the fake beyond this scope.
    auto n = std::make_shared<int>(0);
    fake().hostile = [n, failing](uint8_t *buf, size_t) {
      // The counter is raised before the right-hand side is evaluated, so a first answer that
      // succeeds is 101 and the next 102.
      const int32_t r = (*n)++ == failing ? -22 : 100 + *n;
      std::memcpy(buf, &r, 4);
    };
    EXPECT_EQ(v.vfs_size(4), -1) << "seek " << failing << " fails";
    EXPECT_EQ(*n, failing + 1) << "no seek after the failing one";
  }
  fake().hostile = [n = std::make_shared<int>(0)](uint8_t *buf, size_t) {
    // The second seek reports the end at 5000, the others position 7. The last request must then
    // ask for offset 7 counted from the start, which is arg2 = 0.
    const int32_t r = (*n)++ == 1 ? 5000 : 7;
    std::memcpy(buf, &r, 4);
  };
  EXPECT_EQ(v.vfs_size(4), 5000);
  auto ex = fake().exchanges();
  ASSERT_GE(ex.size(), 3u);
  EXPECT_EQ(ex[ex.size() - 1].arg1, 7u) << "restores the position it found";
  EXPECT_EQ(ex[ex.size() - 1].arg2, 0u);
}

TEST_F(Vfs, PronodeNeedsNoExchange) {
  char buf[64];
  std::memset(buf, 'x', sizeof buf);
  // The 46 counts the characters without the NUL, which lands in buf[46]; buf[47] is the first
  // byte that must stay as it was.
  EXPECT_EQ(Vfs_interface::vfs_pronode(buf), 46);
  EXPECT_STREQ(buf, "/dev/block/platform/bootdevice/by-name/proinfo");
  EXPECT_EQ(buf[47], 'x');
  EXPECT_EQ(Vfs_interface::vfs_pronode(nullptr), -1);
  EXPECT_EQ(exchanges(), 0u);
}

// Each call is refused with -1 before anything is sent, even where only one of its two pointers is
// null.
TEST_F(Vfs, NullPointersAreRefused) {
  Vfs_interface &v = *vfs_;
  char c[92];
  EXPECT_EQ(v.vfs_open(nullptr, 0, 0), -1);
  EXPECT_EQ(v.vfs_read(3, nullptr, 4), -1);
  EXPECT_EQ(v.vfs_write(3, nullptr, 4), -1);
  EXPECT_EQ(v.vfs_rename(nullptr, "/a"), -1);
  EXPECT_EQ(v.vfs_copy("/a", nullptr), -1);
  EXPECT_EQ(v.vfs_getprop(nullptr, c), -1);
  EXPECT_EQ(v.vfs_getprop("a", nullptr), -1);
  EXPECT_EQ(v.vfs_setprop("a", nullptr), -1);
  EXPECT_EQ(v.vfs_readdir(1, 1, nullptr), -1);
  EXPECT_EQ(v.rpmb_command(0, nullptr, 6, c, 0), -1);
  EXPECT_EQ(exchanges(), 0u);
}

TEST_F(Vfs, ThreadsOfOneTaskSerialiseOnTheSemaphore) {
  Vfs_interface &v = *vfs_;
  constexpr int kThreads = 4;
  std::vector<std::future<bool>> done;
  for (int t = 0; t < kThreads; ++t)
    done.push_back(std::async(std::launch::async, [&v, t] {
      const std::string name = ree("t" + std::to_string(t));
      const int fd = v.vfs_open(name.c_str(), kCreateRw, 0600);
      if (fd < 0) return false;
      // 30000 bytes take four chunks each way with the default 8192-byte data area, so the threads
      // can interleave between chunks. A seed per thread makes data from another thread's file
      // show up in the comparison.
      auto data = pattern(30000, unsigned(t));
      bool ok = v.vfs_write(fd, data.data(), data.size()) == 30000 && v.vfs_lseek(fd, 0, 0) == 0;
      std::vector<uint8_t> back(30000);
      ok = ok && v.vfs_read(fd, back.data(), back.size()) == 30000 && back == data;
      // Close stands first so that it runs even when an earlier step has failed.
      return v.vfs_close(fd) == 0 && ok;
    }));
  for (auto &d : done) {
    ASSERT_EQ(d.wait_for(60s), std::future_status::ready);
    EXPECT_TRUE(d.get());
  }
}

// The request layout is the one the agent reads, byte for byte.
TEST(Vfs_wire, MatchesTheAgentsView) {
  using W = ree_vfs::Request_words;
  // Both sides define these offsets separately, so a change to just one of them stops the build
  // here.
  static_assert(qvgate::kOffTotal == offsetof(W, total_length));
  static_assert(qvgate::kOffArg0 == offsetof(W, arg0) && qvgate::kOffArg1 == offsetof(W, arg1) &&
                qvgate::kOffArg2 == offsetof(W, arg2));
  static_assert(qvgate::kOffDirHandle == ree_vfs::kOffDirHandle && qvgate::kOffData == ree_vfs::kDataArea);
  static_assert(qvgate::kOffIoctlLength == ree_vfs::kIoctlGenericLength &&
                qvgate::kOffIoctlData == ree_vfs::kIoctlGenericData);
  static_assert(qvgate::kDirRecord == sizeof(ree_vfs::Dir_record) &&
                qvgate::kDirRecord == VANU_VFS_DIR_RECORD_SIZE);
  static_assert(qvgate::kPropValueMax == ree_vfs::kPropValueMax);
  using O = ree_vfs::Opcode;
  // The pairs are listed by hand: a new opcode is compared only once it has a row here.
  struct Pair {
    uint32_t ours;
    O agent;
  } pairs[] = {{qvgate::kOpen, O::open},
               {qvgate::kRead, O::read},
               {qvgate::kWrite, O::write},
               {qvgate::kIoctl, O::ioctl},
               {qvgate::kClose, O::close},
               {qvgate::kFtruncate, O::ftruncate},
               {qvgate::kUnlink, O::unlink},
               {qvgate::kLseek, O::lseek},
               {qvgate::kRename, O::rename},
               {qvgate::kCopy, O::copy},
               {qvgate::kMkdir, O::mkdir},
               {qvgate::kRmdir, O::rmdir},
               {qvgate::kOpendir, O::opendir},
               {qvgate::kReaddir, O::readdir},
               {qvgate::kClosedir, O::closedir},
               {qvgate::kSetprop, O::setprop},
               {qvgate::kGetprop, O::getprop},
               {qvgate::kRpmbOpen, O::rpmb_open},
               {qvgate::kRpmbClose, O::rpmb_close},
               {qvgate::kRpmbCommand, O::rpmb_command}};
  for (auto const &p : pairs)
    EXPECT_EQ(p.ours, uint32_t(p.agent));
  EXPECT_EQ(uint32_t(qvgate::kIoctlFpUuid), ree_vfs::kIoctlFpTaUuid);
  EXPECT_EQ(uint32_t(qvgate::kIoctlInOut), ree_vfs::kIoctlInOut);
}

TEST(Vfs_exports, InstanceWithoutMappingServerIsNotReady) {
  // The task's own instance maps through libqVmap, whose server this
  // process does not have.
  const unsigned caps = l4re_util_cap_used();
  // The set-up fails at the mapping, after which the exported calls report not ready (0) and -1,
  // and no capability slot may stay taken.
  EXPECT_EQ(vanu_vfs_ready(), 0);
  EXPECT_EQ(vanu_vfs_open("/data/vendor/pyx/e", 0x42, 0600), -1);
  EXPECT_EQ(l4re_util_cap_used(), caps);
  // Exactly the 46 characters and their NUL.
  char buf[47];
  EXPECT_EQ(vanu_vfs_pronode(buf), 46);
}

}  // namespace
