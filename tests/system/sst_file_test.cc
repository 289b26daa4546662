// Encrypted REE files in the whole system: TAs keep files through
// libqVsst and the real storage server; the normal world's REE root holds
// them encrypted, another TA can neither use nor see them, tampered or
// moved files are refused, and everything survives a restart.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "sst_file_fixture.h"

namespace host::system_test {
namespace {

namespace fs = std::filesystem;
using namespace sst_file_ta;

using Sst_file_system = Sst_system;

TEST_F(Sst_file_system, ATaKeepsEncryptedFilesThatSurviveARestart) {
  auto ta = session(kSstFileTa);
  const Bytes text = pattern(10000, 1);
  int32_t fd = ta->open("notes.txt");
  ASSERT_GE(fd, 0) << sst_log();
  EXPECT_EQ(ta->write(fd, text), int32_t(text.size()));
  EXPECT_EQ(ta->result(F_SIZE, uint32_t(fd)), int32_t(text.size()));
  EXPECT_EQ(ta->result(F_TELL, uint32_t(fd)), int32_t(text.size()));
  EXPECT_EQ(ta->result(F_EOF, uint32_t(fd)), 1);

  // Seek and read parts back.
  EXPECT_EQ(ta->seek(fd, 1234), 1234);
  EXPECT_EQ(ta->read(fd, 100), Bytes(text.begin() + 1234, text.begin() + 1334));
  EXPECT_EQ(ta->seek(fd, -10, 2), int32_t(text.size()) - 10);
  EXPECT_EQ(ta->read(fd, 100), Bytes(text.end() - 10, text.end()));
  // Truncate: shrink, then grow with zeros.
  EXPECT_EQ(ta->result(F_TRUNCATE, uint32_t(fd), 6000), 0);
  EXPECT_EQ(ta->result(F_SIZE, uint32_t(fd)), 6000);
  EXPECT_EQ(ta->result(F_TRUNCATE, uint32_t(fd), 7000), 0);
  EXPECT_EQ(ta->seek(fd, 5990), 5990);
  Bytes want(text.begin() + 5990, text.begin() + 6000);
  want.resize(1010, 0);
  EXPECT_EQ(ta->read(fd, 2000), want);
  EXPECT_EQ(ta->close_file(fd), 0);

  // On the REE side: the 48-byte header, then data that shows no plaintext.
  const Bytes disk = slurp(file("notes.txt"));
  ASSERT_EQ(disk.size(), 48u + 7000);
  EXPECT_FALSE(leaks(disk, Bytes(text.begin(), text.begin() + 6000)));

  // Rename, list, and a second file.
  EXPECT_EQ(ta->rename("notes.txt", "kept.txt"), 0);
  EXPECT_FALSE(fs::exists(file("notes.txt")));
  EXPECT_EQ(ta->result(F_MKDIR, 0x1F8, 0, bytes_of("sub")), 0);
  fd = ta->open("sub/second.bin");
  ASSERT_GE(fd, 0);
  EXPECT_EQ(ta->write(fd, pattern(300, 2)), 300);
  EXPECT_EQ(ta->close_file(fd), 0);
  EXPECT_EQ(ta->list(""), (std::vector<std::string>{"kept.txt"}));
  EXPECT_EQ(ta->list("sub"), (std::vector<std::string>{"second.bin"}));

  Bytes expect_kept(text.begin(), text.begin() + 6000);
  expect_kept.resize(7000, 0);
  ta.reset();
  ASSERT_NO_FATAL_FAILURE(boot());  // a new machine, the same REE root and provisioning
  ta = session(kSstFileTa);
  EXPECT_EQ(ta->contents("kept.txt"), expect_kept);
  EXPECT_EQ(ta->contents("sub/second.bin"), pattern(300, 2));
  EXPECT_EQ(ta->unlink("sub/second.bin"), 0);
  EXPECT_EQ(ta->result(F_RMDIR, 0, 0, bytes_of("sub")), 0);
  EXPECT_EQ(ta->result(F_EXIST, 0, 0, bytes_of("kept.txt")), 1);
  EXPECT_EQ(ta->unlink("kept.txt"), 0);
  EXPECT_EQ(ta->result(F_EXIST, 0, 0, bytes_of("kept.txt")), 0);
  EXPECT_TRUE(ta->list("").empty());
}

TEST_F(Sst_file_system, AnotherTaCanNeitherUseNorSeeTheFiles) {
  auto owner = session(kSstFileTa);
  auto other = session(kSstFileTa2);
  int32_t fd = owner->open("private.dat");
  ASSERT_GE(fd, 0) << sst_log();
  ASSERT_EQ(owner->write(fd, pattern(500, 3)), 500);
  ASSERT_EQ(owner->close_file(fd), 0);
  fd = other->open("theirs.dat");
  ASSERT_GE(fd, 0);
  ASSERT_EQ(other->close_file(fd), 0);
  const Bytes before = slurp(file("private.dat"));

  EXPECT_LT(other->open("private.dat", 0x02), 0) << "read";
  EXPECT_LT(other->open("private.dat", 0x242), 0) << "truncate";
  EXPECT_LT(other->unlink("private.dat"), 0) << "delete";
  EXPECT_LT(other->rename("private.dat", "stolen.dat"), 0) << "rename";
  EXPECT_LT(other->rename("theirs.dat", "private.dat"), 0) << "replace";
  EXPECT_EQ(other->list(""), (std::vector<std::string>{"theirs.dat"}));
  EXPECT_EQ(owner->list(""), (std::vector<std::string>{"private.dat"}));
  EXPECT_EQ(slurp(file("private.dat")), before);
  EXPECT_FALSE(fs::exists(file("stolen.dat")));
  EXPECT_EQ(owner->contents("private.dat"), pattern(500, 3));
}

TEST_F(Sst_file_system, AChangedHeaderOrAMovedFileIsRefused) {
  auto ta = session(kSstFileTa);
  for (const char *n : {"tampered", "moved"}) {
    const int32_t fd = ta->open(n);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ta->write(fd, pattern(64, 4)), 64);
    ASSERT_EQ(ta->close_file(fd), 0);
  }
  {
    std::fstream f(file("tampered"), std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(5);
    f.put('\x55');
  }
  fs::rename(file("moved"), file("elsewhere"));
  EXPECT_LT(ta->open("tampered", 0x02), 0);
  EXPECT_LT(ta->open("elsewhere", 0x02), 0);
  EXPECT_LT(ta->unlink("elsewhere"), 0);
  EXPECT_TRUE(ta->list("").empty()) << "neither is the TA's file any more";
  EXPECT_TRUE(fs::exists(file("tampered")));
  EXPECT_TRUE(fs::exists(file("elsewhere")));
}

TEST_F(Sst_file_system, NamesOutsideTheFolderAndTheImageAreasAreRefused) {
  auto ta = session(kSstFileTa);
  const std::vector<std::string> names = {"../escape", "a/../../b", "ta/0102/x.ta", "vendor/tee",
                                          std::string(239, 'x')};
  for (const std::string &n : names)
    EXPECT_LT(ta->open(n), 0) << n;
  EXPECT_FALSE(fs::exists(ree_path("/data/vendor/escape")));
  EXPECT_FALSE(fs::exists(ree_path("/data/b")));
  // The TA image folder holds the installed images, and nothing of the refused name.
  EXPECT_FALSE(fs::exists(file("ta/0102")));
}

// The agent fails in the middle of a large write: the write fails, what
// the file held before is still there after a restart.
TEST_F(Sst_file_system, AnAgentFailureInTheMiddleOfAWriteKeepsWhatWasWrittenBefore) {
  auto ta = session(kSstFileTa);
  const Bytes first = pattern(100000, 5);
  int32_t fd = ta->open("journal");
  ASSERT_GE(fd, 0);
  ASSERT_EQ(ta->write(fd, first), int32_t(first.size()));

  // The fifth REE write of an append of 1 MiB (32 KiB a request) fails.
  fail_nth_write(5);
  EXPECT_EQ(ta->write(fd, pattern(1 << 20, 6)), -1);
  fail_nth_write(0);
  EXPECT_EQ(fs::file_size(file("journal")), 48u + first.size() + 4 * 32 * 1024)
      << "the write stopped in its middle";
  EXPECT_EQ(ta->close_file(fd), 0);

  ta.reset();
  ASSERT_NO_FATAL_FAILURE(boot());
  ta = session(kSstFileTa);
  const Bytes back = ta->contents("journal");
  ASSERT_EQ(back.size(), first.size() + 4 * 32 * 1024);
  EXPECT_EQ(Bytes(back.begin(), back.begin() + first.size()), first);
  const Bytes later = pattern(1 << 20, 6);
  EXPECT_EQ(Bytes(back.begin() + first.size(), back.end()),
            Bytes(later.begin(), later.begin() + 4 * 32 * 1024));
}

}  // namespace
}  // namespace host::system_test
