// REE file opcodes against a temporary root, with Linux results.
#include <sys/resource.h>

#include "agent_fixture.h"
#include "ree_agent/ree_paths.h"

namespace ree_agent::test {
namespace {

namespace lf = ree_vfs::linux_flags;

// Sends file requests through the client and checks both the returned number, a result or a
// negative errno, and the files this leaves below the temporary root. Operations on paths run from
// the table kPathCases: Path_op prepares the host files, sends the one request and then inspects
// the host side. Behaviour that needs several calls on one descriptor, such as offsets, appending
// and limits, has its own File_ops tests. Both use the fixture's agent, whose TearDown() fails if
// a descriptor stays open. kFd marks rows that expect success with some descriptor, not an exact
// number.
constexpr int32_t kFd = 1000;  // expect a descriptor (>= 3)

// The mask can be read only by setting it, so this sets 0 and restores the old value at once; the
// expected modes then hold under whatever mask the tests run with.
mode_t current_umask() {
  const mode_t m = ::umask(0);
  ::umask(m);
  return m;
}

// Here name must be relative: joining an absolute path would drop the root and leave the test
// tree.
fs::path pyx(const fs::path &root, std::string_view name = "") {
  return root / "data/vendor/pyx" / name;
}

// One row is one request: setup prepares the host files, act sends the request, and check looks at
// the host side afterwards. These are plain function pointers, so the lambdas in the table cannot
// capture and get the root or client as an argument.
struct Path_case {
  const char *name;
  void (*setup)(const fs::path &root);
  int32_t (*act)(Client &c);
  int32_t expect;
  // May be null when the result alone decides the case; setup and act may not.
  void (*check)(const fs::path &root);
};

void file_a(const fs::path &r) {
  write_file(pyx(r, "a"), "alpha");
}
void dir_d(const fs::path &r) {
  fs::create_directory(pyx(r, "d"));
}
void full_dir_d(const fs::path &r) {
  dir_d(r);
  write_file(pyx(r, "d/x"), "x");
}
void nothing(const fs::path &) {}

const Path_case kPathCases[] = {
    {"open_existing_read_only", file_a, [](Client &c) { return c.open("/data/vendor/pyx/a", 0); }, kFd,
     nullptr},
    {"open_missing", nothing, [](Client &c) { return c.open("/data/vendor/pyx/a", 0); }, -ENOENT, nullptr},
    {"open_create_in_missing_dir", nothing,
     [](Client &c) { return c.open("/data/vendor/pyx/no/a", lf::kCreat | lf::kRdWr, 0600); }, -ENOENT,
     [](const fs::path &r) { EXPECT_FALSE(fs::exists(pyx(r, "no"))); }},
    {"open_create_exclusive_existing", file_a,
     [](Client &c) { return c.open("/data/vendor/pyx/a", lf::kCreat | lf::kExcl | lf::kRdWr, 0600); },
     -EEXIST, nullptr},
    {"open_directory_for_writing", dir_d, [](Client &c) { return c.open("/data/vendor/pyx/d", lf::kRdWr); },
     -EISDIR, nullptr},
    {"open_through_a_file", file_a, [](Client &c) { return c.open("/data/vendor/pyx/a/b", 0); }, -ENOTDIR,
     nullptr},
    {"open_o_directory_on_a_file", file_a,
     [](Client &c) { return c.open("/data/vendor/pyx/a", lf::kDirectory); }, -ENOTDIR, nullptr},
    {"open_trailing_slash_on_a_file", file_a, [](Client &c) { return c.open("/data/vendor/pyx/a/", 0); },
     -ENOTDIR, nullptr},
    {"open_access_mode_3", file_a, [](Client &c) { return c.open("/data/vendor/pyx/a", 3); }, -EINVAL,
     nullptr},
    {"open_unknown_flag", file_a, [](Client &c) { return c.open("/data/vendor/pyx/a", 0x1000000); }, -EINVAL,
     nullptr},
    {"open_o_path_refused", file_a, [](Client &c) { return c.open("/data/vendor/pyx/a", lf::kPath); },
     -EINVAL, nullptr},
    {"open_empty_path", nothing, [](Client &c) { return c.open("", 0); }, -ENOENT, nullptr},
    {"open_long_component", nothing,
     [](Client &c) {
       return c.open("/data/vendor/pyx/" + std::string(256, 'n'), lf::kCreat | lf::kRdWr, 0600);
     },
     -ENAMETOOLONG, nullptr},
    {"open_create_with_mode", nothing,
     [](Client &c) { return c.open("/data/vendor/pyx/n", lf::kCreat | lf::kWrOnly | lf::kDSync, 0640); }, kFd,
     [](const fs::path &r) {
       EXPECT_EQ(fs::status(pyx(r, "n")).permissions(), fs::perms(0640 & ~current_umask()));
     }},
    {"open_truncates", file_a,
     [](Client &c) { return c.open("/data/vendor/pyx/a", lf::kWrOnly | lf::kTrunc); }, kFd,
     [](const fs::path &r) { EXPECT_EQ(fs::file_size(pyx(r, "a")), 0u); }},
    {"open_relative_path_is_below_root", file_a, [](Client &c) { return c.open("data/vendor/pyx/a", 0); },
     kFd, nullptr},
    {"unlink_file", file_a, [](Client &c) { return c.unlink("/data/vendor/pyx/a"); }, 0,
     [](const fs::path &r) { EXPECT_FALSE(fs::exists(pyx(r, "a"))); }},
    {"unlink_missing", nothing, [](Client &c) { return c.unlink("/data/vendor/pyx/a"); }, -ENOENT, nullptr},
    {"unlink_directory", dir_d, [](Client &c) { return c.unlink("/data/vendor/pyx/d"); }, -EISDIR, nullptr},
    {"unlink_root", nothing, [](Client &c) { return c.unlink("/"); }, -EISDIR, nullptr},
    {"rename_file", file_a, [](Client &c) { return c.rename("/data/vendor/pyx/a", "/data/vendor/pyx/b"); }, 0,
     [](const fs::path &r) {
       EXPECT_FALSE(fs::exists(pyx(r, "a")));
       EXPECT_EQ(read_file(pyx(r, "b")), "alpha");
     }},
    {"rename_missing", nothing,
     [](Client &c) { return c.rename("/data/vendor/pyx/a", "/data/vendor/pyx/b"); }, -ENOENT, nullptr},
    {"rename_into_missing_dir", file_a,
     [](Client &c) { return c.rename("/data/vendor/pyx/a", "/data/vendor/pyx/no/b"); }, -ENOENT,
     [](const fs::path &r) { EXPECT_TRUE(fs::exists(pyx(r, "a"))); }},
    {"rename_dir_over_non_empty_dir",
     [](const fs::path &r) {
       full_dir_d(r);
       fs::create_directory(pyx(r, "e"));
     },
     [](Client &c) { return c.rename("/data/vendor/pyx/e", "/data/vendor/pyx/d"); }, -ENOTEMPTY, nullptr},
    {"rename_file_over_dir",
     [](const fs::path &r) {
       file_a(r);
       dir_d(r);
     },
     [](Client &c) { return c.rename("/data/vendor/pyx/a", "/data/vendor/pyx/d"); }, -EISDIR, nullptr},
    {"rename_root", nothing, [](Client &c) { return c.rename("/", "/data/x"); }, -EBUSY, nullptr},
    {"copy_file",
     [](const fs::path &r) {
       file_a(r);
       fs::permissions(pyx(r, "a"), fs::perms(0604));
     },
     [](Client &c) { return c.copy("/data/vendor/pyx/a", "/data/vendor/pyx/b"); }, 0,
     [](const fs::path &r) {
       EXPECT_EQ(read_file(pyx(r, "a")), "alpha");
       EXPECT_EQ(read_file(pyx(r, "b")), "alpha");
       EXPECT_EQ(fs::status(pyx(r, "b")).permissions(), fs::perms(0604 & ~current_umask()));
     }},
    {"copy_over_longer_file",
     [](const fs::path &r) {
       file_a(r);
       write_file(pyx(r, "b"), std::string(100000, 'b'));
     },
     [](Client &c) { return c.copy("/data/vendor/pyx/a", "/data/vendor/pyx/b"); }, 0,
     [](const fs::path &r) { EXPECT_EQ(read_file(pyx(r, "b")), "alpha"); }},
    {"copy_large_file", [](const fs::path &r) { write_file(pyx(r, "a"), std::string(300000, 'q') + "end"); },
     [](Client &c) { return c.copy("/data/vendor/pyx/a", "/data/vendor/pyx/b"); }, 0,
     [](const fs::path &r) { EXPECT_EQ(read_file(pyx(r, "b")), read_file(pyx(r, "a"))); }},
    {"copy_onto_itself", file_a,
     [](Client &c) { return c.copy("/data/vendor/pyx/a", "/data/vendor/pyx/./a"); }, -EINVAL,
     [](const fs::path &r) { EXPECT_EQ(read_file(pyx(r, "a")), "alpha"); }},
    {"copy_directory", dir_d, [](Client &c) { return c.copy("/data/vendor/pyx/d", "/data/vendor/pyx/b"); },
     -EISDIR, [](const fs::path &r) { EXPECT_FALSE(fs::exists(pyx(r, "b"))); }},
    {"copy_missing", nothing, [](Client &c) { return c.copy("/data/vendor/pyx/a", "/data/vendor/pyx/b"); },
     -ENOENT, [](const fs::path &r) { EXPECT_FALSE(fs::exists(pyx(r, "b"))); }},
    {"mkdir", nothing, [](Client &c) { return c.mkdir("/data/vendor/pyx/m", 0750); }, 0,
     [](const fs::path &r) {
       EXPECT_TRUE(fs::is_directory(pyx(r, "m")));
       EXPECT_EQ(fs::status(pyx(r, "m")).permissions(), fs::perms(0750 & ~current_umask()));
     }},
    {"mkdir_drops_set_id_bits", nothing, [](Client &c) { return c.mkdir("/data/vendor/pyx/m", 06755); }, 0,
     [](const fs::path &r) {
       EXPECT_EQ(fs::status(pyx(r, "m")).permissions(), fs::perms(0755 & ~current_umask()));
     }},
    {"open_create_drops_set_id_bits", nothing,
     [](Client &c) { return c.open("/data/vendor/pyx/n", lf::kCreat | lf::kWrOnly, 06755); }, kFd,
     [](const fs::path &r) {
       EXPECT_EQ(fs::status(pyx(r, "n")).permissions(), fs::perms(0755 & ~current_umask()));
     }},
    {"mkdir_existing", dir_d, [](Client &c) { return c.mkdir("/data/vendor/pyx/d", 0777); }, -EEXIST,
     nullptr},
    {"mkdir_missing_parent", nothing, [](Client &c) { return c.mkdir("/data/vendor/pyx/a/b", 0777); },
     -ENOENT, nullptr},
    {"mkdir_root", nothing, [](Client &c) { return c.mkdir("/", 0777); }, -EEXIST, nullptr},
    {"rmdir_empty", dir_d, [](Client &c) { return c.rmdir("/data/vendor/pyx/d"); }, 0,
     [](const fs::path &r) { EXPECT_FALSE(fs::exists(pyx(r, "d"))); }},
    {"rmdir_non_empty", full_dir_d, [](Client &c) { return c.rmdir("/data/vendor/pyx/d"); }, -ENOTEMPTY,
     nullptr},
    {"rmdir_file", file_a, [](Client &c) { return c.rmdir("/data/vendor/pyx/a"); }, -ENOTDIR, nullptr},
    {"rmdir_missing", nothing, [](Client &c) { return c.rmdir("/data/vendor/pyx/d"); }, -ENOENT, nullptr},
    {"rmdir_root", nothing, [](Client &c) { return c.rmdir("/"); }, -EBUSY, nullptr},
};

class Path_op : public Agent_test, public ::testing::WithParamInterface<Path_case> {};

TEST_P(Path_op, GivesTheLinuxResult) {
  const Path_case &pc = GetParam();
  pc.setup(root());
  const int32_t r = pc.act(c());
  if (pc.expect == kFd) {
    EXPECT_GE(r, 3);
    if (r >= 0) {
      EXPECT_EQ(c().close(r), 0);
    }
  } else {
    EXPECT_EQ(r, pc.expect);
  }
  if (pc.check) pc.check(root());
}

// Takes the row's name as suffix, so a failure reads as
// Table/Path_op.GivesTheLinuxResult/open_missing instead of a bare index.
INSTANTIATE_TEST_SUITE_P(Table, Path_op, ::testing::ValuesIn(kPathCases),
                         [](const auto &info) { return std::string(info.param.name); });

using File_ops = Agent_test;

TEST_F(File_ops, StandardFoldersAndNodesExistFromTheStart) {
  for (const char *f : kStandardFolders)
    EXPECT_TRUE(fs::is_directory(host(f))) << f;
  EXPECT_TRUE(fs::is_regular_file(host(kTzVfsNode)));
  EXPECT_TRUE(fs::is_regular_file(host(kNotifyNode)));
}

TEST_F(File_ops, WriteThenReadBackInChunks) {
  const int32_t fd = c().open("/data/vendor/pyx/f", lf::kCreat | lf::kRdWr, 0600);
  ASSERT_GE(fd, 3);
  std::string data;
  for (int i = 0; i < 10000; ++i)
    data += char('a' + i % 26);
  // 10000 bytes go out as 4096, 4096 and 1808, and the reads below must split the same way.
  for (size_t off = 0; off < data.size(); off += 4096)
    EXPECT_EQ(c().write(fd, std::string_view(data).substr(off, 4096)),
              int32_t(std::min<size_t>(4096, data.size() - off)));
  // Reads and writes share one position, which is at 10000 here; without the seek the first read
  // would return 0.
  EXPECT_EQ(c().lseek(fd, 0, ree_vfs::kSeekSet), 0);
  std::string back, chunk;
  EXPECT_EQ(c().read(fd, 4096, &chunk), 4096);
  back += chunk;
  EXPECT_EQ(c().read(fd, 4096, &chunk), 4096);
  back += chunk;
  EXPECT_EQ(c().read(fd, 4096, &chunk), 1808);  // short at the end
  back += chunk;
  EXPECT_EQ(back, data);
  EXPECT_EQ(c().read(fd, 4096), 0);
  EXPECT_EQ(c().read(fd, 0), 0);
  EXPECT_EQ(c().close(fd), 0);
  EXPECT_EQ(read_file(host("/data/vendor/pyx/f")), data);
}

TEST_F(File_ops, AppendWritesAtTheEnd) {
  write_file(host("/data/vendor/pyx/f"), "head");
  const int32_t fd = c().open("/data/vendor/pyx/f", lf::kWrOnly | lf::kAppend);
  ASSERT_GE(fd, 3);
  // Append mode moves to the end before each write, so this seek must not make "tail" overwrite
  // "head".
  EXPECT_EQ(c().lseek(fd, 0, ree_vfs::kSeekSet), 0);
  EXPECT_EQ(c().write(fd, "tail"), 4);
  EXPECT_EQ(c().close(fd), 0);
  EXPECT_EQ(read_file(host("/data/vendor/pyx/f")), "headtail");
}

TEST_F(File_ops, LseekWhenceValues) {
  write_file(host("/data/vendor/pyx/f"), std::string(100, 'x'));
  const int32_t fd = c().open("/data/vendor/pyx/f", lf::kRdOnly);
  ASSERT_GE(fd, 3);
  struct {
    int32_t offset, whence, expect;
  } const kCases[] = {
      {10, ree_vfs::kSeekSet, 10},
      {5, ree_vfs::kSeekCur, 15},
      {-20, ree_vfs::kSeekEnd, 80},
      {0, ree_vfs::kSeekData, 0},
      {0, ree_vfs::kSeekHole, 100},
      {-1, ree_vfs::kSeekSet, -EINVAL},
      {0, 5, -EINVAL},
      {0, -1, -EINVAL},
      {200, ree_vfs::kSeekData, -ENXIO},
  };
  for (const auto &k : kCases)
    EXPECT_EQ(c().lseek(fd, k.offset, k.whence), k.expect) << k.offset << " " << k.whence;
  EXPECT_EQ(c().close(fd), 0);
}

TEST_F(File_ops, LseekBeyond32BitsIsRefusedAndKeepsThePosition) {
  const fs::path f = host("/data/vendor/pyx/big");
  write_file(f, "");
  // The size, 2147483658, is above INT32_MAX (2147483647), so the end position does not fit the
  // 32-bit result. Being sparse, the file takes almost no disk space.
  fs::resize_file(f, (uint64_t(1) << 31) + 10);  // sparse
  const int32_t fd = c().open("/data/vendor/pyx/big", lf::kRdOnly);
  ASSERT_GE(fd, 3);
  EXPECT_EQ(c().lseek(fd, 7, ree_vfs::kSeekSet), 7);
  EXPECT_EQ(c().lseek(fd, 0, ree_vfs::kSeekEnd), -EOVERFLOW);
  // Still 7: the refused seek must not leave the descriptor at the end.
  EXPECT_EQ(c().lseek(fd, 0, ree_vfs::kSeekCur), 7);
  EXPECT_EQ(c().close(fd), 0);
}

TEST_F(File_ops, FtruncateGrowsAndShrinksWritableFilesOnly) {
  write_file(host("/data/vendor/pyx/f"), "0123456789");
  const int32_t fd = c().open("/data/vendor/pyx/f", lf::kRdWr);
  const int32_t ro = c().open("/data/vendor/pyx/f", lf::kRdOnly);
  ASSERT_GE(fd, 3);
  ASSERT_GE(ro, 3);
  EXPECT_EQ(c().ftruncate(fd, 4), 0);
  EXPECT_EQ(read_file(host("/data/vendor/pyx/f")), "0123");
  EXPECT_EQ(c().ftruncate(fd, 6), 0);
  // The length is given because the bytes added by growing are zeros, where a plain literal would
  // stop.
  EXPECT_EQ(read_file(host("/data/vendor/pyx/f")), std::string("0123\0\0", 6));
  EXPECT_EQ(c().ftruncate(ro, 1), -EINVAL);
  EXPECT_EQ(fs::file_size(host("/data/vendor/pyx/f")), 6u);
  EXPECT_EQ(c().close(fd), 0);
  EXPECT_EQ(c().close(ro), 0);
}

TEST_F(File_ops, UnknownDescriptorsGiveEbadf) {
  // Descriptors 0 and 2 are normally open in the host process and 3 is the first the agent hands
  // out, but the client has opened nothing yet, so none of them may reach a host file.
  for (int32_t fd : {-1, 0, 2, 3, 77, INT32_MAX}) {
    EXPECT_EQ(c().read(fd, 1), -EBADF) << fd;
    EXPECT_EQ(c().write(fd, "x"), -EBADF) << fd;
    EXPECT_EQ(c().lseek(fd, 0, 0), -EBADF) << fd;
    EXPECT_EQ(c().ftruncate(fd, 0), -EBADF) << fd;
    EXPECT_EQ(c().ioctl(fd, 7), -EBADF) << fd;
    EXPECT_EQ(c().close(fd), -EBADF) << fd;
  }
  const int32_t fd = c().open("/data/vendor/pyx/f", lf::kCreat | lf::kRdWr, 0600);
  ASSERT_GE(fd, 3);
  EXPECT_EQ(c().close(fd), 0);
  EXPECT_EQ(c().close(fd), -EBADF);
  EXPECT_EQ(c().read(fd, 1), -EBADF);
}

TEST_F(File_ops, DescriptorsStartAtThreeAndTheLowestFreeIsReused) {
  write_file(host("/data/vendor/pyx/f"), "x");
  const int32_t a = c().open("/data/vendor/pyx/f", 0);
  const int32_t b = c().open("/data/vendor/pyx/f", 0);
  const int32_t d = c().open("/data/vendor/pyx/f", 0);
  EXPECT_EQ(a, 3);
  EXPECT_EQ(b, 4);
  EXPECT_EQ(d, 5);
  EXPECT_EQ(c().close(b), 0);
  // Number 4 was freed while 3 and 5 stay open, so it comes back before 6.
  EXPECT_EQ(c().open("/data/vendor/pyx/f", 0), 4);
  for (int32_t fd : {a, 4, d})
    EXPECT_EQ(c().close(fd), 0);
}

TEST_F(File_ops, TooManyOpenFilesGivesEmfile) {
  options_.max_files = 2;
  start();
  write_file(host("/data/vendor/pyx/f"), "x");
  const int32_t a = c().open("/data/vendor/pyx/f", 0);
  const int32_t b = c().open("/data/vendor/pyx/f", 0);
  EXPECT_EQ(c().open("/data/vendor/pyx/g", lf::kCreat | lf::kRdWr, 0600), -EMFILE);
  // A refused open must leave no trace on the host, although it asked for the file to be created.
  EXPECT_FALSE(fs::exists(host("/data/vendor/pyx/g")));
  EXPECT_EQ(c().close(a), 0);
  EXPECT_EQ(c().close(b), 0);
}

// Iterating opens the directory itself, which adds one to each count; it cancels out when two
// counts are compared.
size_t open_host_fds() {
  size_t n = 0;
  for ([[maybe_unused]] const auto &e : fs::directory_iterator("/proc/self/fd"))
    ++n;
  return n;
}

TEST_F(File_ops, DestructionClosesEveryDescriptor) {
  // The agent from SetUp() goes first, so that the baseline holds none of its descriptors.
  // TearDown() skips its leak checks when agent_ is null, which lets this test leave files and a
  // directory open on purpose.
  client_.reset();
  agent_.reset();
  const size_t before = open_host_fds();
  start();
  write_file(host("/data/vendor/pyx/f"), "x");
  for (int i = 0; i < 5; ++i)
    EXPECT_GE(c().open("/data/vendor/pyx/f", 0), 3);
  EXPECT_GE(c().opendir(kPyx), 1);
  EXPECT_GT(open_host_fds(), before);
  client_.reset();
  agent_.reset();
  EXPECT_EQ(open_host_fds(), before);
}

TEST_F(File_ops, NotificationNodeRecordsWhatDriversWrite) {
  std::vector<std::string> seen;
  options_.on_notify = [&](std::string_view t) { seen.emplace_back(t); };
  start();
  for (std::string_view id : {"1a2b", "7"}) {
    const int32_t fd = c().open(kNotifyNode, lf::kRdWr);
    ASSERT_GE(fd, 3);
    EXPECT_EQ(c().write(fd, id), int32_t(id.size()));
    EXPECT_EQ(c().close(fd), 0);
  }
  EXPECT_EQ(agent_->notifications(), (std::vector<std::string>{"1a2b", "7"}));
  EXPECT_EQ(seen, (std::vector<std::string>{"1a2b", "7"}));
  // The node gets one line for each write: the newline is added by the agent and not counted in
  // the write result above.
  EXPECT_EQ(read_file(host(kNotifyNode)), "1a2b\n7\n");
}

TEST_F(File_ops, TzVfsNodeHasNoData) {
  // The node opens normally but serves ioctl requests; read and write are refused with EINVAL
  // rather than EBADF.
  const int32_t fd = c().open(kTzVfsNode, lf::kRdWr);
  ASSERT_GE(fd, 3);
  EXPECT_EQ(c().read(fd, 4), -EINVAL);
  EXPECT_EQ(c().write(fd, "x"), -EINVAL);
  EXPECT_EQ(c().close(fd), 0);
}

}  // namespace
}  // namespace ree_agent::test
