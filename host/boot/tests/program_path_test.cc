// Finding a task's program below the boot directory.
#include <host_boot/program_path.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace host::boot {
namespace {

class Program_path : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/host_boot_dir_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    make("prog", 0755);
    make("plain", 0644);
    ASSERT_EQ(mkdir((dir_ + "/sub").c_str(), 0755), 0);
    make("sub/inner", 0755);
  }
  void TearDown() override {
    for (const char *f : {"prog", "plain", "sub/inner"})
      unlink((dir_ + "/" + f).c_str());
    rmdir((dir_ + "/sub").c_str());
    rmdir(dir_.c_str());
  }
  void make(const std::string &name, mode_t mode) {
    int fd = open((dir_ + "/" + name).c_str(), O_CREAT | O_WRONLY, mode);
    ASSERT_GE(fd, 0);
    close(fd);
    ASSERT_EQ(chmod((dir_ + "/" + name).c_str(), mode), 0);
  }
  std::string dir_;
};

TEST_F(Program_path, lookups) {
  struct Case {
    std::string boot_dir, program;
    bool found;
    std::string path;  // expected path looked at
    const char *why;   // part of the reason when not found
  };
  // The path looked at is returned on failure too, except where there is no boot directory to
  // build it from. An absolute program ignores the boot directory, and a trailing slash on that
  // directory is not doubled.
  const Case cases[] = {
      {dir_, "prog", true, dir_ + "/prog", ""},
      {dir_ + "/", "prog", true, dir_ + "/prog", ""},
      {dir_, "sub/inner", true, dir_ + "/sub/inner", ""},
      {"/elsewhere", dir_ + "/prog", true, dir_ + "/prog", ""},
      {dir_, "absent", false, dir_ + "/absent", "No such file"},
      {dir_, "plain", false, dir_ + "/plain", "not executable"},
      {dir_, "sub", false, dir_ + "/sub", "not a regular file"},
      {"", "prog", false, "", "without a boot directory"},
  };
  for (const Case &c : cases) {
    Program_lookup r = resolve_program(c.boot_dir, c.program);
    EXPECT_EQ(r.found, c.found) << c.program;
    EXPECT_EQ(r.path, c.path) << c.program;
    if (!c.found) {
      EXPECT_NE(r.why.find(c.why), std::string::npos) << c.program << ": " << r.why;
    }
  }
}

}  // namespace
}  // namespace host::boot
