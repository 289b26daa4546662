// Malformed requests: lengths beyond the buffer and broken payloads give
// errors and touch nothing.
#include <random>

#include "agent_fixture.h"

namespace ree_agent::test {
namespace {

namespace lf = ree_vfs::linux_flags;

// Keeps one descriptor open on a ten-byte file at position 0 while broken requests reach the same
// agent through smaller buffers. A request that was wrongly carried out would show up as a change
// in the root's snapshot or in that descriptor's position.
class Malformed : public Agent_test {
 protected:
  void SetUp() override {
    // The base class creates the agent, its root and the client, all of which the next lines use.
    Agent_test::SetUp();
    write_file(host("/data/vendor/pyx/f"), "0123456789");
    fd_ = c().open("/data/vendor/pyx/f", lf::kRdWr);
    ASSERT_GE(fd_, 3);
  }
  void TearDown() override {
    // The descriptor must be closed before the base class checks that no file is open.
    EXPECT_EQ(c().close(fd_), 0);
    Agent_test::TearDown();
  }
  int32_t fd_ = -1;
};

// One broken request and its expected error. act is a plain function pointer, so the lambdas in
// the table capture nothing and get the client and descriptor as arguments. The size varies by
// case: open_path_too_long needs 0x2000 data bytes so that its 5000 characters fit and only the
// name's length is at fault.
struct Malformed_case {
  const char *name;
  size_t size;  // of the REE buffer
  int32_t (*act)(Client &c, int32_t fd);
  int32_t expect;
};

// Leaves 0x100 data bytes, so 0x101 is the smallest count that does not fit.
constexpr size_t kSmall = 0x1000 + 0x100;

const Malformed_case kCases[] = {
    {"header_area_short", 0x800, [](Client &c, int32_t) { return c.ring(ree_vfs::Opcode::open, 0x1010); },
     -EINVAL},
    {"unknown_opcode", kSmall, [](Client &c, int32_t) { return c.ring(ree_vfs::Opcode(0x99), 0x1000); },
     -ENOSYS},
    {"open_total_beyond_buffer", kSmall,
     [](Client &c, int32_t) {
       // kCreat makes a mistake visible: if the request were accepted, the file "new" would appear
       // in the snapshot.
       c.put32(8, lf::kCreat | lf::kRdWr);
       c.put_strings({"/data/vendor/pyx/new"});
       // The string itself is complete and inside the buffer; the total claims 0x1101 bytes, one
       // more than there are.
       return c.ring(ree_vfs::Opcode::open, uint32_t(kSmall + 1));
     },
     -EFAULT},
    {"open_total_huge", kSmall,
     [](Client &c, int32_t) {
       c.put32(8, lf::kCreat | lf::kRdWr);
       c.put_strings({"/data/vendor/pyx/new"});
       // The largest 32-bit total, which would wrap around in any 32-bit sum.
       return c.ring(ree_vfs::Opcode::open, 0xffffffff);
     },
     -EFAULT},
    {"open_path_without_nul", kSmall,
     [](Client &c, int32_t) {
       c.put32(8, lf::kCreat | lf::kRdWr);
       // Exactly the 20 characters of the path without the NUL. The total ends at the last
       // character, so the agent may not look further for a terminator.
       std::memcpy(c.data(), "/data/vendor/pyx/new", 20);
       return c.ring(ree_vfs::Opcode::open, 0x1000 + 20);
     },
     -EINVAL},
    {"open_no_payload", kSmall, [](Client &c, int32_t) { return c.ring(ree_vfs::Opcode::open, 0x1000); },
     -EINVAL},
    {"open_total_below_header", kSmall, [](Client &c, int32_t) { return c.ring(ree_vfs::Opcode::open, 5); },
     -EINVAL},
    {"open_bytes_after_the_nul", kSmall,
     [](Client &c, int32_t) {
       c.put32(8, lf::kCreat | lf::kRdWr);
       // The path with its NUL ends at 0x1015 and "x" with its NUL at 0x1017, so the total runs
       // two bytes past the one string that open takes.
       const uint32_t end = c.put_strings({"/data/vendor/pyx/new", "x"});
       return c.ring(ree_vfs::Opcode::open, end);
     },
     -EINVAL},
    {"open_path_too_long", 0x1000 + 0x2000,
     [](Client &c, int32_t) { return c.open(std::string(5000, 'p'), lf::kCreat | lf::kRdWr, 0600); },
     -ENAMETOOLONG},
    {"read_beyond_buffer", kSmall, [](Client &c, int32_t fd) { return c.read(fd, 0x101); }, -EFAULT},
    {"read_huge", kSmall, [](Client &c, int32_t fd) { return c.read(fd, 0xffffffff); }, -EFAULT},
    {"write_total_disagrees", kSmall,
     [](Client &c, int32_t fd) {
       c.put32(8, uint32_t(fd));
       // The count says 4 while a total of 0x1005 carries 5 bytes; neither may be believed over
       // the other.
       c.put32(12, 4);
       std::memcpy(c.data(), "XXXXX", 5);
       return c.ring(ree_vfs::Opcode::write, 0x1005);
     },
     -EINVAL},
    {"write_beyond_buffer", kSmall,
     [](Client &c, int32_t fd) {
       c.put32(8, uint32_t(fd));
       // Count and total agree here, 0x1000 + 0x101 = 0x1101, so the error comes from the buffer
       // end at 0x1100 alone.
       c.put32(12, 0x101);
       return c.ring(ree_vfs::Opcode::write, 0x1101);
     },
     -EFAULT},
    {"write_huge", kSmall,
     [](Client &c, int32_t fd) {
       c.put32(8, uint32_t(fd));
       // 0x1000 + 0xfffff000 is 0x100000000, which becomes 0 in 32 bits. Neither value equals the
       // total 0xffffffff, so the answer is -EINVAL for the disagreement and not -EFAULT.
       c.put32(12, 0xfffff000);
       return c.ring(ree_vfs::Opcode::write, 0xffffffff);
     },
     -EINVAL},
    {"rename_one_string", kSmall,
     [](Client &c, int32_t) {
       return c.ring(ree_vfs::Opcode::rename, c.put_strings({"/data/vendor/pyx/f"}));
     },
     -EINVAL},
    {"copy_three_strings", kSmall,
     [](Client &c, int32_t) {
       return c.ring(ree_vfs::Opcode::copy, c.put_strings({"/data/vendor/pyx/f", "/data/vendor/pyx/g", "x"}));
     },
     -EINVAL},
    {"unlink_beyond_buffer", kSmall,
     [](Client &c, int32_t) {
       // The path names the fixture's real file, so acting on it in spite of the bad total would
       // delete f.
       c.put_strings({"/data/vendor/pyx/f"});
       return c.ring(ree_vfs::Opcode::unlink, uint32_t(kSmall + 10));
     },
     -EFAULT},
    {"getprop_without_name", kSmall,
     [](Client &c, int32_t) { return c.ring(ree_vfs::Opcode::getprop, 0x1000); }, -EINVAL},
};

TEST_F(Malformed, RefusedWithAnErrorAndNothingTouched) {
  for (const auto &k : kCases) {
    // Taken anew for each case, so a change is blamed on the case that made it.
    const auto before = snapshot(root());
    // A new buffer keeps leftovers of one case out of the next. It talks to the fixture's agent,
    // which is why fd_ is valid in it.
    Client small(*agent_, k.size);
    EXPECT_EQ(k.act(small, fd_), k.expect) << k.name;
    EXPECT_EQ(snapshot(root()), before) << k.name;
    // Seeking by 0 from the current position reports the position without moving it. Nothing has
    // read through fd_, so it must still be 0.
    EXPECT_EQ(c().lseek(fd_, 0, ree_vfs::kSeekCur), 0) << k.name << ": the file position moved";
  }
  EXPECT_TRUE(logged("refused malformed request"));
}

TEST_F(Malformed, BufferTooSmallForAResultIsNotWritten) {
  uint8_t tiny[3] = {0x11, 0x22, 0x33};
  // Three bytes cannot hold the 32-bit result. The agent is called directly because ring() would
  // write its words past the array.
  EXPECT_EQ(agent_->handle_request(tiny, sizeof tiny), -EINVAL);
  EXPECT_EQ(tiny[0], 0x11);
  EXPECT_EQ(tiny[2], 0x33);
  EXPECT_EQ(agent_->handle_request(nullptr, 0x2000), -EINVAL);
}

// Random requests: whatever arrives, the agent answers with a result, never
// touches anything outside its root and leaves no descriptor behind.
size_t open_host_fds() {
  size_t n = 0;
  // The iterator's own descriptor is counted too. It is there in every call, so two counts can
  // still be compared.
  for ([[maybe_unused]] const auto &e : fs::directory_iterator("/proc/self/fd"))
    ++n;
  return n;
}

using Fuzz = Agent_test;

TEST_F(Fuzz, RandomRequestsStayInside) {
  // The baseline is taken with no agent alive, so that anything a destroyed agent leaves open
  // shows up in the last comparison.
  client_.reset();
  agent_.reset();
  const size_t fds_before = open_host_fds();
  start();
  const fs::path outside = tmp_.path() / "outside";
  fs::create_directory(outside);
  write_file(outside / "secret", "s");
  // Four steps up from data/vendor/pyx pass the root and reach the temporary directory, so the
  // path out/secret below leads to the file outside.
  fs::create_directory_symlink("../../../../outside", host("/data/vendor/pyx/out"));
  const auto outside_before = snapshot(outside);

  static const char *kPaths[] = {"/data/vendor/pyx/f",
                                 "/data/vendor/pyx/g",
                                 "/data/vendor/pyx/d",
                                 "/data/vendor/pyx/out/secret",
                                 "/../outside/secret",
                                 "/dev/tz_vfs",
                                 "/",
                                 "",
                                 "/data/vendor/pyx/d/e"};
  static const uint32_t kOps[] = {0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17,  0x18,  0x19,  0x1a, 0x21,
                                  0x22, 0x23, 0x24, 0x25, 0x31, 0x32, 0x300, 0x306, 0x310, 0x7};
  // The fixed seed gives the same requests in each run, so a reported iteration number can be
  // reproduced.
  std::mt19937 rng(12345);
  auto pick = [&](uint32_t n) { return uint32_t(rng() % n); };
  for (int i = 0; i < 4000; ++i) {
    // One buffer in eight is shorter than 0x1200 bytes, possibly empty or without a data area; the
    // others have 0x1000 to 0x2fff bytes.
    const size_t size = pick(8) == 0 ? pick(0x1200) : 0x1000 + pick(0x2000);
    std::vector<uint8_t> buf(size);
    for (auto &b : buf)
      b = uint8_t(rng());
    // 64 data bytes are enough for the longest path in the table, so the first copy needs no check
    // of its own. Smaller buffers stay pure noise.
    if (size >= 0x1000 + 64) {
      static const uint32_t kFlags[] = {0, 1, 2, 0x42, 0x41, 0x242, 0x4000, 0x1041};
      uint32_t words[6] = {
          kOps[pick(std::size(kOps))], 0, pick(2) ? pick(8) : kFlags[pick(8)], pick(300), pick(5), 0};
      const char *p1 = kPaths[pick(std::size(kPaths))], *p2 = kPaths[pick(std::size(kPaths))];
      size_t off = 0x1000;
      std::memcpy(&buf[off], p1, std::strlen(p1) + 1);
      off += std::strlen(p1) + 1;
      if (pick(2) && off + std::strlen(p2) + 1 <= size) {
        std::memcpy(&buf[off], p2, std::strlen(p2) + 1);
        off += std::strlen(p2) + 1;
      }
      // Three totals in four match the strings, so that many requests get past the length check;
      // the rest are random.
      words[1] = pick(4) ? uint32_t(off) : uint32_t(rng());
      // Ties the count to the total, as Client::write does; a random count would hardly ever agree
      // with it.
      if (words[0] == 0x13) words[3] = words[1] - 0x1000;
      if (pick(3) == 0) words[2] = rng();
      std::memcpy(buf.data(), words, std::min(sizeof words, size));
    }
    const int32_t r = agent_->handle_request(buf.data(), buf.size());
    // Linux error numbers end at 4095, so a lower result would not be an error code.
    ASSERT_GE(r, -4095) << "iteration " << i;
    ASSERT_LE(agent_->open_files(), options_.max_files);
  }
  EXPECT_EQ(snapshot(outside), outside_before);
  // Descriptors the random requests left open must be released by the agent's destructor. With
  // agent_ null, TearDown skips its own leak check.
  client_.reset();
  agent_.reset();
  EXPECT_EQ(open_host_fds(), fds_before);
}

}  // namespace
}  // namespace ree_agent::test
