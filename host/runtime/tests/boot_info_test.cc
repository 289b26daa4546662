// The boot information of the hello reply.
#include <gtest/gtest.h>
#include <cstring>
#include <string>
#include <vector>

#include "boot_info.h"
#include "fake_kernel.h"

namespace host_runtime {
namespace {

l4re_env_cap_entry_t entry(l4_cap_idx_t cap, const char *name) {
  l4re_env_cap_entry_t e{cap, 0, {}};
  memcpy(e.name, name, strnlen(name, 16));
  return e;
}

class BootInfo : public ::testing::Test {
 protected:
  BootInfo() {
    boot.args = {"prog", "one", ""};
    boot.env = {"A=1", "LONGER_NAME=value"};
    boot.caps = {entry(0x10000, "rom"), entry(0x11000, "sixteen_chars_xx")};
  }
  fake_kernel::Boot boot;
};

TEST_F(BootInfo, CopiesArgumentsEnvironmentAndCapabilities) {
  std::vector<uint8_t> p = fake_kernel::boot_payload(boot);
  Boot_info b;
  ASSERT_EQ(parse_boot_info(p.data(), p.size(), &b), 0);
  p.assign(p.size(), 0xee);  // the copy does not depend on the packet
  ASSERT_EQ(b.head.argc, 3u);
  EXPECT_STREQ(b.argv[0], "prog");
  EXPECT_STREQ(b.argv[1], "one");
  EXPECT_STREQ(b.argv[2], "");
  EXPECT_EQ(b.argv[3], nullptr);
  EXPECT_STREQ(b.envp[0], "A=1");
  EXPECT_STREQ(b.envp[1], "LONGER_NAME=value");
  EXPECT_EQ(b.envp[2], nullptr);
  ASSERT_EQ(b.head.n_caps, 3u);
  EXPECT_EQ(b.caps[1].cap, 0x11000u);
  EXPECT_EQ(memcmp(b.caps[1].name, "sixteen_chars_xx", 16), 0);
  EXPECT_TRUE(is_end_entry(b.caps[2]));
  EXPECT_EQ(b.head.std_caps[8], 32u);
  free_boot_info(&b);
}

TEST_F(BootInfo, AcceptsNoStringsAndNoCapabilities) {
  boot.args.clear();
  boot.env.clear();
  boot.caps.clear();
  std::vector<uint8_t> p = fake_kernel::boot_payload(boot);
  Boot_info b;
  ASSERT_EQ(parse_boot_info(p.data(), p.size(), &b), 0);
  EXPECT_EQ(b.argv[0], nullptr);
  EXPECT_EQ(b.envp[0], nullptr);
  EXPECT_TRUE(is_end_entry(b.caps[0]));
  free_boot_info(&b);
}

TEST_F(BootInfo, RefusesEveryTruncation) {
  std::vector<uint8_t> p = fake_kernel::boot_payload(boot);
  for (size_t len = 0; len < p.size(); ++len) {
    // A fresh copy of exactly len bytes, so that reading past it is caught.
    std::vector<uint8_t> cut(p.begin(), p.begin() + long(len));
    Boot_info b;
    EXPECT_EQ(parse_boot_info(cut.data(), cut.size(), &b), -L4_EINVAL) << len;
  }
}

TEST_F(BootInfo, RefusesBrokenFields) {
  using host_wire::Boot_header;
  struct Case {
    const char *name;
    std::function<void(std::vector<uint8_t> &)> spoil;
  };
  auto header = [](std::vector<uint8_t> &p, auto fn) {
    Boot_header h;
    memcpy(&h, p.data(), sizeof h);
    fn(h);
    memcpy(p.data(), &h, sizeof h);
  };
  const std::vector<Case> cases = {
      {"magic", [&](auto &p) { header(p, [](Boot_header &h) { h.magic = 0; }); }},
      {"no capability records", [&](auto &p) { header(p, [](Boot_header &h) { h.n_caps = 0; }); }},
      {"more capabilities than sent", [&](auto &p) { header(p, [](Boot_header &h) { h.n_caps += 1; }); }},
      {"more strings than sent", [&](auto &p) { header(p, [](Boot_header &h) { h.envc += 40; }); }},
      {"absurd string count", [&](auto &p) { header(p, [](Boot_header &h) { h.argc = 0xffffffff; }); }},
      {"last entry is not the end", [&](auto &p) { p[p.size() - 32 + 8] = 0; }},  // its flags
      {"trailing bytes", [&](auto &p) { p.insert(p.end(), 32, 0); }},
  };
  for (const Case &c : cases) {
    std::vector<uint8_t> p = fake_kernel::boot_payload(boot);
    c.spoil(p);
    Boot_info b;
    EXPECT_EQ(parse_boot_info(p.data(), p.size(), &b), -L4_EINVAL) << c.name;
  }
}

TEST_F(BootInfo, RefusesAStringRunningIntoTheCapabilities) {
  boot.env.clear();
  boot.args = {"abc"};
  std::vector<uint8_t> p = fake_kernel::boot_payload(boot);
  // Replace the NUL of "abc" and its padding: the string now has no end
  // before the capability records, whose bytes are not strings.
  const size_t at = sizeof(host_wire::Boot_header);
  for (size_t i = at + 3; i < at + 8; ++i)
    p[i] = 'x';
  Boot_info b;
  int rc = parse_boot_info(p.data(), p.size(), &b);
  // Either the string ends inside the records (then the records are
  // misaligned and refused) or it does not end at all.
  EXPECT_EQ(rc, -L4_EINVAL);
}

}  // namespace
}  // namespace host_runtime
