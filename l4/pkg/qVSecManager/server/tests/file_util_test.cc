// The REE-file utilities of the security manager over libqVgate with the
// normal world's agent answering in the machine's RAM: what they open on
// the normal world's side, they close again.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include <vanu_vfs.h>

#include "fake_gateway.h"
#include "ram_world.h"
#include "util/sec_file_util.h"

namespace {

qvgate_test::Ram_world *g = nullptr;

class Ram_env : public ::testing::Environment {
 public:
  void SetUp() override {
    std::string why;
    g = qvgate_test::boot_ram_world(&why).release();
    ASSERT_NE(g, nullptr) << why;
  }
  void TearDown() override {
    delete g;
    g = nullptr;
  }
};
[[maybe_unused]] ::testing::Environment *const g_env = ::testing::AddGlobalTestEnvironment(new Ram_env);

TEST(FileUtil, CreatingADirectoryThatIsThereLeavesNoHandleOpen) {
  ASSERT_NE(g, nullptr);
  ASSERT_EQ(vanu_vfs_ready(), 1);
  const std::size_t dirs = g->agent->open_dirs();
  EXPECT_EQ(secmgr::create_vfs_dir("/data/vendor/pyx/secmgr_dir"), 0) << "made";
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(secmgr::create_vfs_dir("/data/vendor/pyx/secmgr_dir"), 0) << "there already";
  EXPECT_EQ(g->agent->open_dirs(), dirs);
  EXPECT_EQ(secmgr::create_vfs_dir(""), 1);
}

}  // namespace
