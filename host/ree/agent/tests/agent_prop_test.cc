// REE properties: set, get, limits, persistence.
#include "agent_fixture.h"
#include "ree_agent/ree_paths.h"

namespace ree_agent::test {
namespace {

using Props = Agent_test;

TEST_F(Props, SetThenGetReturnsTheLengthAndTheTerminatedValue) {
  EXPECT_EQ(c().setprop("rpmb.flag", "ok"), 0);
  std::memset(c().data(), 'z', 16);
  std::string v;
  EXPECT_EQ(c().getprop("rpmb.flag", &v), 2);
  EXPECT_EQ(v, "ok");
  // The name in the request had put an 'm' at index 2, so the NUL found there was written by the
  // agent.
  EXPECT_EQ(c().data()[2], 0);
  // A longer value replaces the shorter one, and the returned length follows it from 2 to 7.
  EXPECT_EQ(c().setprop("rpmb.flag", "failure"), 0);
  EXPECT_EQ(c().getprop("rpmb.flag", &v), 7);
  EXPECT_EQ(v, "failure");
  EXPECT_EQ(agent_->property("rpmb.flag"), "failure");
}

TEST_F(Props, MissingAndRemovedPropertiesGiveEnoent) {
  EXPECT_EQ(c().getprop("rpmb"), -ENOENT);
  EXPECT_EQ(c().setprop("rpmb", "VIRTUAL"), 0);
  EXPECT_EQ(c().setprop("rpmb", ""), 0);  // an empty value removes it
  EXPECT_EQ(c().getprop("rpmb"), -ENOENT);
  EXPECT_EQ(agent_->property("rpmb"), std::nullopt);
}

TEST_F(Props, NamesAndValuesAreChecked) {
  struct {
    std::string name, value;
    int32_t expect;
  } const kCases[] = {
      {"a.b-c_d@e:f", "v", 0},
      {"", "v", -EINVAL},
      {"bad name", "v", -EINVAL},
      {"bad=name", "v", -EINVAL},
      {"nl\nname", "v", -EINVAL},
      {std::string(255, 'n'), "v", 0},
      {std::string(256, 'n'), "v", -EINVAL},
      {"ok.value", std::string(91, 'v'), 0},  // fits a 92-byte buffer with its NUL
      {"long.value", std::string(92, 'v'), -EINVAL},
      {"nl.value", "a\nb", -EINVAL},
  };
  // Names may have 1 to 255 characters and values up to 91. The character checks matter because
  // the file stores one name=value pair per line: an '=' in a name or a newline would change how
  // it reads back.
  for (const auto &k : kCases)
    EXPECT_EQ(c().setprop(k.name, k.value), k.expect) << k.name << "=" << k.value;
  // A refused value leaves no entry behind.
  EXPECT_EQ(c().getprop("long.value"), -ENOENT);
  EXPECT_EQ(c().getprop("ok.value"), 91);
  // getprop checks the name as well, so a bad one gives -EINVAL and not -ENOENT.
  EXPECT_EQ(c().getprop("bad name"), -EINVAL);
}

TEST_F(Props, PropertiesPersistAcrossAgents) {
  EXPECT_EQ(c().setprop("rpmb.flag", "no"), 0);
  EXPECT_EQ(c().setprop("other", "1"), 0);
  // Replaces the agent on the same root, so the values below can only come from the property file.
  start();
  std::string v;
  EXPECT_EQ(c().getprop("rpmb.flag", &v), 2);
  EXPECT_EQ(v, "no");
  EXPECT_EQ(c().getprop("other", &v), 1);
  const std::string file = read_file(host(std::string(kPropertyFolder) + "/" + kPropertyFile));
  EXPECT_NE(file.find("rpmb.flag=no\n"), std::string::npos);
}

TEST_F(Props, MalformedLinesInTheFileAreSkipped) {
  write_file(host(std::string(kPropertyFolder) + "/" + kPropertyFile),
             "good=1\nno equals sign\nbad name=2\n=3\nalso.good=yes\n");
  // The new agent reads the file just written. The second, third and fourth lines lack a '=', have
  // a space in the name and have no name, which makes the 3 in the log; good lines around them
  // still count.
  start();
  EXPECT_EQ(agent_->property("good"), "1");
  EXPECT_EQ(agent_->property("also.good"), "yes");
  EXPECT_TRUE(logged("skipped 3 malformed lines"));
}

TEST_F(Props, SetpropNeedsBothStrings) {
  // A missing second string is an error, unlike an empty one, which would remove the property.
  EXPECT_EQ(c().ring(ree_vfs::Opcode::setprop, c().put_strings({"only.name"})), -EINVAL);
  EXPECT_EQ(agent_->property("only.name"), std::nullopt);
}

}  // namespace
}  // namespace ree_agent::test
