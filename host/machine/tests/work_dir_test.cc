// The machine's work directory: one it made goes with it, one it was given
// stays.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <host_machine/machine.h>

namespace host::test {
namespace {

// Checks who removes a machine's work directory, by letting a Machine go out of scope and looking
// at the disk afterwards. quiet() passes the path on, and an empty one makes the machine create
// its own.
Machine_config quiet(std::string work_dir) {
  Machine_config c;
  c.echo_log = false;
  c.work_dir = std::move(work_dir);
  return c;
}

TEST(MachineWorkDir, ADirectoryTheMachineMadeGoesWithIt) {
  std::string dir;
  {
    Machine m(quiet(""));
    dir = m.work_dir();
    ASSERT_TRUE(std::filesystem::is_directory(dir));
    // A file inside makes sure that a directory with contents is removed too.
    std::ofstream(std::filesystem::path(dir) / "rpmb.img") << "blocks";
  }
  EXPECT_FALSE(std::filesystem::exists(dir)) << dir << " was left behind";
}

TEST(MachineWorkDir, ADirectoryItWasGivenStays) {
  // The process id keeps parallel runs apart.
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("machine_given_" + std::to_string(::getpid()));
  {
    Machine m(quiet(dir.string()));
    EXPECT_EQ(m.work_dir(), dir.string());
  }
  EXPECT_TRUE(std::filesystem::is_directory(dir));
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace host::test
