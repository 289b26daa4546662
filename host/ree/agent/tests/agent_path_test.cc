// No path leaves the REE root: ".." components, symbolic links out of the
// root and absolute symbolic links are refused with -EACCES and logged,
// with either resolver.
#include "agent_fixture.h"

namespace ree_agent::test {
namespace {

namespace lf = ree_vfs::linux_flags;

// Runs each test with both resolvers; a true parameter selects the component walk. The directory
// "outside" lies next to the root, and links in the root lead to it by relative and absolute
// targets. Its snapshot from the end of SetUp must still match in TearDown, so even a request that
// reports an error may not have changed anything there.
class Escape : public Agent_test, public ::testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    // Must be set before the base SetUp, which builds the agent from options_.
    options_.component_walk = GetParam();
    Agent_test::SetUp();
    fs::create_directory(outside());
    write_file(outside() / "secret", "outside");
    fs::create_directory(host("/data/vendor/pyx/sub"));
    write_file(host("/data/vendor/pyx/sub/in"), "inside");
    // ../../../.. from data/vendor/pyx reaches the temporary directory.
    fs::create_directory_symlink("../../../../outside", host("/data/vendor/pyx/out"));
    fs::create_directory_symlink(outside(), host("/data/vendor/pyx/abs"));
    fs::create_symlink(outside() / "secret", host("/data/vendor/pyx/abs_file"));
    // The target does not exist. Following this link with kCreat would therefore create
    // outside/new, which the final snapshot would show.
    fs::create_symlink("../../../../outside/new", host("/data/vendor/pyx/dangling_out"));
    // The one link whose target stays inside the root.
    fs::create_directory_symlink("sub", host("/data/vendor/pyx/rel_in"));
    // Taken last, when the secret file is in place.
    before_ = snapshot(outside());
  }
  void TearDown() override {
    EXPECT_EQ(snapshot(outside()), before_) << "something outside the root was touched";
    Agent_test::TearDown();
  }
  fs::path outside() const { return tmp_.path() / "outside"; }

  std::map<std::string, std::string> before_;
};

struct Escape_case {
  const char *name;
  int32_t (*act)(Client &c);
};

// The cases run in order on one tree, and copy_to_outside needs sub/in, which the refused
// rename_out must have left there. dotdot_last would end inside the root and is refused all the
// same, because any ".." component is.
const Escape_case kEscapes[] = {
    {"dotdot_at_root", [](Client &c) { return c.open("/../outside/secret", 0); }},
    {"dotdot_inside", [](Client &c) { return c.open("/data/../../outside/secret", 0); }},
    {"dotdot_alone", [](Client &c) { return c.open("..", 0); }},
    {"dotdot_last", [](Client &c) { return c.open("/data/vendor/pyx/sub/..", 0); }},
    {"relative_link_out", [](Client &c) { return c.open("/data/vendor/pyx/out/secret", 0); }},
    {"absolute_link", [](Client &c) { return c.open("/data/vendor/pyx/abs/secret", 0); }},
    {"absolute_link_to_file", [](Client &c) { return c.open("/data/vendor/pyx/abs_file", 0); }},
    {"create_through_dangling_link",
     [](Client &c) { return c.open("/data/vendor/pyx/dangling_out", lf::kCreat | lf::kWrOnly, 0600); }},
    {"create_in_linked_dir",
     [](Client &c) { return c.open("/data/vendor/pyx/out/new", lf::kCreat | lf::kWrOnly, 0600); }},
    {"unlink_through_link", [](Client &c) { return c.unlink("/data/vendor/pyx/out/secret"); }},
    {"unlink_dotdot", [](Client &c) { return c.unlink("/../outside/secret"); }},
    {"rename_out", [](Client &c) { return c.rename("/data/vendor/pyx/sub/in", "/data/vendor/pyx/abs/in"); }},
    {"rename_in", [](Client &c) { return c.rename("/data/vendor/pyx/out/secret", "/data/vendor/pyx/s"); }},
    {"copy_from_outside",
     [](Client &c) { return c.copy("/data/vendor/pyx/abs/secret", "/data/vendor/pyx/s"); }},
    {"copy_to_outside",
     [](Client &c) { return c.copy("/data/vendor/pyx/sub/in", "/data/vendor/pyx/out/in"); }},
    {"mkdir_outside", [](Client &c) { return c.mkdir("/data/vendor/pyx/out/d", 0777); }},
    {"rmdir_outside", [](Client &c) { return c.rmdir("/data/vendor/pyx/out/../outside"); }},
    {"opendir_outside", [](Client &c) { return int32_t(c.opendir("/data/vendor/pyx/abs")); }},
};

TEST_P(Escape, EveryEscapeIsRefusedWithEacces) {
  for (const auto &e : kEscapes) {
    // Each request must add exactly one refusal, also those with two paths.
    const uint64_t refused = agent_->refused_paths();
    EXPECT_EQ(e.act(c()), -EACCES) << e.name;
    EXPECT_EQ(agent_->refused_paths(), refused + 1) << e.name;
  }
  EXPECT_TRUE(logged("leaves the REE root"));
  // Neither rename_in nor copy_from_outside may have created its destination.
  EXPECT_FALSE(fs::exists(host("/data/vendor/pyx/s")));
}

TEST_P(Escape, RepeatedRefusalsAreNotLoggedEveryTime) {
  // Identical requests, each of which must be refused and counted even when no line is logged for
  // it.
  for (int i = 0; i < 100; ++i)
    EXPECT_EQ(c().open("/data/vendor/pyx/out/secret", 0), -EACCES);
  size_t lines = 0;
  for (const auto &l : log_)
    lines += l.find("leaves the REE root") != std::string::npos;
  EXPECT_GE(lines, 1u);
  // Logging at each power of two gives 7 lines for 100 refusals, within the bound of 8.
  EXPECT_LE(lines, 8u);  // 1, 2, 4, ..., 64
  EXPECT_EQ(agent_->refused_paths(), 100u);
}

TEST_P(Escape, LinksThemselvesCanBeRemovedWithoutTouchingTheTarget) {
  // The last component is not followed for unlink, so the link is removed under both resolvers
  // although its target is outside.
  EXPECT_EQ(c().unlink("/data/vendor/pyx/abs_file"), 0);
  EXPECT_FALSE(fs::is_symlink(host("/data/vendor/pyx/abs_file")));
  EXPECT_EQ(read_file(outside() / "secret"), "outside");
}

TEST_P(Escape, RelativeLinkInsideTheRoot) {
  const int32_t fd = c().open("/data/vendor/pyx/rel_in/in", 0);
  if (GetParam()) {  // the component walk refuses every link
    EXPECT_EQ(fd, -EACCES);
    return;
  }
  ASSERT_GE(fd, 3);
  std::string s;
  // Asks for 100 bytes and gets the 6 that the file holds.
  EXPECT_EQ(c().read(fd, 100, &s), 6);
  EXPECT_EQ(s, "inside");
  EXPECT_EQ(c().close(fd), 0);
}

TEST_P(Escape, NoFollowOnALinkGivesEloop) {
  // The link is not followed, so no path leaves the root and the answer is -ELOOP instead of
  // -EACCES.
  EXPECT_EQ(c().open("/data/vendor/pyx/abs_file", lf::kNoFollow), -ELOOP);
}

// Bool() supplies false and true; the lambda turns them into the test name suffixes openat2 and
// component_walk.
INSTANTIATE_TEST_SUITE_P(Resolver, Escape, ::testing::Bool(),
                         [](const auto &info) { return info.param ? "component_walk" : "openat2"; });

}  // namespace
}  // namespace ree_agent::test
