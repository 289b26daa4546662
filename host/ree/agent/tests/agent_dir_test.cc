// Directory opcodes: handles, the 280-byte record layout and record counts.
#include <set>

#include "agent_fixture.h"

namespace ree_agent::test {
namespace {

using ree_vfs::Dir_record;

// Lists a small host directory through the client and compares the returned records, counts and
// errors with what the host holds. SetUp() makes a tree of two files and one folder, so a full
// listing has five entries with "." and "..". A test calls opendir(), then readdir() in batches
// that continue where the last one stopped, and closedir(); a handle left open fails the fixture's
// TearDown(). record() reads from the shared buffer, so it must run before the next request
// overwrites it.
class Dir_ops : public Agent_test {
 protected:
  void SetUp() override {
    Agent_test::SetUp();
    fs::create_directory(host("/data/vendor/pyx/t"));
    write_file(host("/data/vendor/pyx/t/a"), "1");
    write_file(host("/data/vendor/pyx/t/bb"), "22");
    fs::create_directory(host("/data/vendor/pyx/t/c"));
  }
  Dir_record record(int i) {
    Dir_record r;
    std::memcpy(&r, c().data() + i * sizeof r, sizeof r);
    return r;
  }
};

TEST_F(Dir_ops, RecordsHaveTheDirentLayout) {
  const int64_t h = c().opendir("/data/vendor/pyx/t");
  ASSERT_GT(h, 0);
  EXPECT_EQ(c().readdir(uint64_t(h), 10), 5);
  std::map<std::string, Dir_record> got;
  for (int i = 0; i < 5; ++i) {
    const Dir_record r = record(i);
    EXPECT_EQ(r.d_reclen, 280);
    const auto *raw = reinterpret_cast<const uint8_t *>(c().data() + i * 280);
    const size_t len = ::strnlen(r.d_name, sizeof r.d_name);
    ASSERT_LT(len, sizeof r.d_name);
    // The name starts at byte 19 of a record (8 + 8 + 2 + 1 bytes before it), so this covers its
    // terminator and all the padding. The buffer starts filled with 0xcc, so bytes the agent
    // failed to clear would show.
    for (size_t b = 19 + len; b < 280; ++b)
      EXPECT_EQ(raw[b], 0) << "byte " << b << " of record " << i;
    got[r.d_name] = r;
  }
  EXPECT_EQ(got.size(), 5u);
  for (const char *n : {".", "..", "a", "bb", "c"})
    EXPECT_TRUE(got.count(n)) << n;
  EXPECT_EQ(got["a"].d_type, DT_REG);
  EXPECT_EQ(got["c"].d_type, DT_DIR);
  struct stat st {};
  ASSERT_EQ(::stat(host("/data/vendor/pyx/t/bb").c_str(), &st), 0);
  EXPECT_EQ(got["bb"].d_ino, st.st_ino);
  EXPECT_EQ(c().readdir(uint64_t(h), 10), 0);  // at the end
  EXPECT_EQ(c().closedir(uint64_t(h)), 0);
}

TEST_F(Dir_ops, CountsLimitEachBatch) {
  const int64_t h = c().opendir("/data/vendor/pyx/t");
  ASSERT_GT(h, 0);
  std::set<std::string> names;
  const uint8_t marker = c().data()[0];
  EXPECT_EQ(c().readdir(uint64_t(h), 0), 0);
  EXPECT_EQ(c().data()[0], marker);  // nothing written
  // Five entries in batches of two give 2, 2 and 1, then 0 at the end.
  for (int32_t expect : {2, 2, 1, 0}) {
    EXPECT_EQ(c().readdir(uint64_t(h), 2), expect);
    for (int i = 0; i < expect; ++i)
      names.insert(record(i).d_name);
  }
  EXPECT_EQ(names.size(), 5u);
  EXPECT_EQ(c().closedir(uint64_t(h)), 0);
}

TEST_F(Dir_ops, CountBeyondTheDataAreaIsCappedToWhatFits) {
  // The data area is 940 bytes: three records take 840 and the remaining 100 cannot hold a fourth,
  // so the five entries arrive as 3 and 2.
  client_ = std::make_unique<Client>(*agent_, 0x1000 + 3 * 280 + 100);
  const int64_t h = c().opendir("/data/vendor/pyx/t");
  ASSERT_GT(h, 0);
  EXPECT_EQ(c().readdir(uint64_t(h), 1000), 3);
  EXPECT_EQ(c().readdir(uint64_t(h), 1000), 2);
  EXPECT_EQ(c().closedir(uint64_t(h)), 0);
}

TEST_F(Dir_ops, HandleErrors) {
  EXPECT_EQ(c().opendir("/data/vendor/pyx/t/a"), -ENOTDIR);
  EXPECT_EQ(c().opendir("/data/vendor/pyx/none"), -ENOENT);
  EXPECT_EQ(c().readdir(12345, 1), -EBADF);
  EXPECT_EQ(c().closedir(12345), -EBADF);
  const int64_t h = c().opendir("/data/vendor/pyx/t");
  ASSERT_GT(h, 0);
  EXPECT_EQ(c().closedir(uint64_t(h)), 0);
  EXPECT_EQ(c().closedir(uint64_t(h)), -EBADF);
  EXPECT_EQ(c().readdir(uint64_t(h), 1), -EBADF);
}

TEST_F(Dir_ops, HandlesAreDistinctAndLimited) {
  // The limit reaches the agent through start(), which builds a new one from options_.
  options_.max_dirs = 2;
  start();
  fs::create_directory(host("/data/vendor/pyx/t"));
  const int64_t a = c().opendir("/data/vendor/pyx/t");
  const int64_t b = c().opendir("/");
  EXPECT_GT(a, 0);
  EXPECT_GT(b, 0);
  EXPECT_NE(a, b);
  // Both slots are taken; closing one lets the next opendir() succeed.
  EXPECT_EQ(c().opendir(kPyx), -EMFILE);
  EXPECT_EQ(c().closedir(uint64_t(a)), 0);
  const int64_t d = c().opendir(kPyx);
  EXPECT_GT(d, 0);
  EXPECT_NE(d, a);  // a closed handle is not handed out again
  EXPECT_EQ(c().closedir(uint64_t(b)), 0);
  EXPECT_EQ(c().closedir(uint64_t(d)), 0);
}

TEST_F(Dir_ops, RootListsTheStandardFolders) {
  const int64_t h = c().opendir("/");
  ASSERT_GT(h, 0);
  const int32_t n = c().readdir(uint64_t(h), 20);
  std::set<std::string> names;
  for (int i = 0; i < n; ++i)
    names.insert(record(i).d_name);
  for (const char *want : {"data", "mnt", "sys", "dev"})
    EXPECT_TRUE(names.count(want)) << want;
  EXPECT_EQ(c().closedir(uint64_t(h)), 0);
}

}  // namespace
}  // namespace ree_agent::test
