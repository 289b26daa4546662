// REE files from a secure task through libqVgate, the gateway's
// "qvgate_vfs", the rings and the normal world's agent, all real.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "system_fixture.h"

namespace host::system_test {
namespace {

namespace fs = std::filesystem;

class Ree_file_test : public System_fixture {
 protected:
  void SetUp() override {
    System_fixture::SetUp();
    ASSERT_NO_FATAL_FAILURE(boot_default());
    ASSERT_TRUE(nw->wait_running(60s)) << to_string(nw->state()) << "\n" << diagnostics();
  }

  // A task with the capabilities a TA gets for files, running
  // ree_file_task on `dir`; its exit value (or -1000 - how it ended).
  int64_t run_file_task(const std::string &dir) {
    Task_spec s;
    s.program = REE_FILE_TASK;
    s.args = {dir};
    s.tag = "ree_file_task";
    s.caps = {{"qvgate_vfs", startup->gate("qvgate_vfs"), L4_CAP_FPAGE_RW},
              {"qvmap_map_ns", startup->gate("qvmap_map_ns"), L4_CAP_FPAGE_RW}};
    task_ = machine.create_task(s);
    if (!task_.valid() || !machine.start(task_)) return -2000;
    auto e = machine.wait_exit(task_, 60s);
    if (!e) {
      machine.kill(task_);
      return -3000;
    }
    if (e->how != Task_exit::How::exited && e->how != Task_exit::How::exit_call) return -1000 - int(e->how);
    return e->value;
  }

  std::string task_log() {
    std::string s;
    if (task_.valid())
      for (const auto &l : machine.log_lines(task_))
        s += l + "\n";
    return s;
  }

  static std::string content(const fs::path &p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  Task_ref task_;
};

TEST_F(Ree_file_test, task_creates_writes_reads_renames_and_unlinks_through_the_gateway) {
  const uint64_t requests_before = nw->stats().file_requests;
  ASSERT_EQ(run_file_task("/data/vendor/pyx"), 0) << task_log() << diagnostics();

  const fs::path dir = nw->agent().root() / "data/vendor/pyx";
  EXPECT_EQ(content(dir / "final"), "written through the gateway");
  EXPECT_FALSE(fs::exists(dir / "draft"));
  EXPECT_FALSE(fs::exists(dir / "scratch"));
  // Every call went to the agent: at least the dozen file requests made.
  EXPECT_GE(nw->stats().file_requests - requests_before, 12u);
  EXPECT_EQ(nw->agent().refused_paths(), 0u);
}

TEST_F(Ree_file_test, task_cannot_leave_the_ree_root) {
  // The task's first step that touches the path (the create) fails; nothing
  // appears outside the root.
  const fs::path outside = fs::path(machine.work_dir()) / "outside";
  EXPECT_EQ(run_file_task("/../outside"), 2) << task_log();
  EXPECT_FALSE(fs::exists(outside / "draft"));
  EXPECT_GE(nw->agent().refused_paths(), 1u);
}

}  // namespace
}  // namespace host::system_test
