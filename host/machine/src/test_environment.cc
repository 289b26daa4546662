#include <host_machine/test_environment.h>

#include <filesystem>
#include <system_error>
#include <utility>

namespace host {

Test_machine_environment::Test_machine_environment(std::string tag, Hooks hooks)
    : tag_(std::move(tag)), hooks_(std::move(hooks)) {}

void Test_machine_environment::SetUp() {
  std::string why;
  world_ = adopt_test_process(tag_, hooks_.fill, &why);
  ASSERT_TRUE(world_) << why;
  if (hooks_.up) hooks_.up();
}

void Test_machine_environment::TearDown() {
  if (hooks_.down) hooks_.down();
  if (hooks_.keep_until_exit) {
    // Its servers run until the program ends; only the work directory,
    // which nothing uses after the last test, goes now.
    std::error_code ec;
    std::filesystem::remove_all(world_->m.work_dir(), ec);
    (void)world_.release();
  } else
    world_.reset();
}

Test_machine_environment *add_test_machine_environment(std::string tag,
                                                       Test_machine_environment::Hooks hooks) {
  auto *env = new Test_machine_environment(std::move(tag), std::move(hooks));
  ::testing::AddGlobalTestEnvironment(env);
  return env;
}

}  // namespace host
