// The built images: they run, and the record that the running program sees
// through `_ta_cfg` is the one ta_cfg_dump reads from the file.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "run_program.h"

namespace {

using tools_test::run_program;

// Both tests compare against the same `dump` text, which ties the record in memory to the one in
// the file.
struct Image_case {
  const char *name;
  const char *path;
  const char *dump;  // what both the image and ta_cfg_dump print
};

// The driver case sits at the limits: its tag has 15 characters, which with the NUL fills the
// 16-byte field, and 4294967295 is the largest 32-bit value, so a signed conversion would show up
// as -1.
const Image_case kImages[] = {
    {"trusted_application_with_defaults", TEST_TA_IMAGE,
     "uuid: 00112233-4455-6677-8899-AABBCCDDEEFF\n"
     "log_tag: tools_test\n"
     "ta_type: 0\n"
     "ta_id: 0\n"
     "ta_flags: 0\n"
     "ipc_buf_size: 4096\n"
     "rpmb_size: 0\n"},
    {"driver_with_limits", TEST_DRV_IMAGE,
     "uuid: FFEEDDCC-BBAA-9988-7766-554433221100\n"
     "log_tag: fifteen_chars_x\n"
     "ta_type: 1\n"
     "ta_id: 7\n"
     "ta_flags: 4294967295\n"
     "ipc_buf_size: 4294967295\n"
     "rpmb_size: 0\n"},
};

class TaImage : public testing::TestWithParam<Image_case> {};

// Exit code 0 means that the image's own checks of its segment and of `_ta_cfg` passed; on failure
// its stderr names the check.
TEST_P(TaImage, RunsAndSeesItsRecordThroughTaCfg) {
  auto r = run_program({GetParam().path});
  ASSERT_FALSE(r.timed_out);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, GetParam().dump);
}

TEST_P(TaImage, DumpReadsTheSameRecordFromTheFile) {
  auto r = run_program({TA_CFG_DUMP, GetParam().path});
  ASSERT_FALSE(r.timed_out);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, GetParam().dump);
  // An empty stderr also rules out the warning about a malformed element, which leaves the exit
  // status at 0.
  EXPECT_EQ(r.err, "");
}

INSTANTIATE_TEST_SUITE_P(Images, TaImage, testing::ValuesIn(kImages),
                         [](const auto &info) { return std::string(info.param.name); });

// Gives each test a fresh directory and deletes it afterwards, so tests can alter or remove images
// without touching the built ones.
class ToolsInTempDir : public testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the X characters, so this must be a writable array.
    char tmpl[] = "/tmp/tee_tools_test.XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override {
    // With an error_code, a failed cleanup does not throw out of the teardown.
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  std::string file(const char *name, const std::string &content) {
    std::string p = (dir_ / name).string();
    // The temporary stream closes at the end of the statement, so the content is in the file
    // before the path is returned.
    std::ofstream(p, std::ios::binary) << content;
    return p;
  }
  std::string copy(const char *from, const char *name) {
    std::string p = (dir_ / name).string();
    // copy_file carries the permission bits over, which lets a copied image be executed.
    std::filesystem::copy_file(from, p);
    return p;
  }
  std::filesystem::path dir_;
};

// Tells the two failure statuses apart: 1 for a valid ELF program without a record, 2 for a file
// that is no ELF or cannot be opened.
TEST_F(ToolsInTempDir, DumpRefusesFilesWithoutRecord) {
  struct Case {
    std::string path;
    int exit_code;
    std::string err;
  } cases[] = {
      {TA_L4AUX_PATCH, 1, "no configuration record"},  // an ordinary program
      {file("notes.txt", "just text\n"), 2, "not an ELF binary"},
      {(dir_ / "missing").string(), 2, "open: No such file or directory"},
  };
  for (const Case &c : cases) {
    auto r = run_program({TA_CFG_DUMP, c.path});
    EXPECT_EQ(r.exit_code, c.exit_code) << c.path;
    EXPECT_NE(r.err.find(c.err), std::string::npos) << c.path << ": " << r.err;
    EXPECT_EQ(r.out, "") << c.path;
  }
}

TEST_F(ToolsInTempDir, PatchLeavesAPatchedImageAlone) {
  std::string img = copy(TEST_TA_IMAGE, "ta");
  // Rewriting identical bytes would not show in a comparison of contents, so the modification time
  // serves as evidence that no write happened.
  auto before = std::filesystem::last_write_time(img);
  auto r = run_program({TA_L4AUX_PATCH, "--remove-on-error", img});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(std::filesystem::last_write_time(img), before) << "a patched image was written again";
  EXPECT_EQ(run_program({img}).exit_code, 0);
}

TEST_F(ToolsInTempDir, PatchFailureRemovesTheImageWhenAsked) {
  // An ordinary program has no ".l4aux" section.
  std::string keep = copy(TA_CFG_DUMP, "keep");
  // Without the option the same failure must leave the file in place; the second half repeats it
  // with the option on a new copy.
  auto r = run_program({TA_L4AUX_PATCH, keep});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("no section .l4aux"), std::string::npos) << r.err;
  EXPECT_TRUE(std::filesystem::exists(keep));

  std::string gone = copy(TA_CFG_DUMP, "gone");
  r = run_program({TA_L4AUX_PATCH, "--remove-on-error", gone});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_FALSE(std::filesystem::exists(gone));

  // A missing image argument gives 2, distinct from the 1 of a failed patch.
  EXPECT_EQ(run_program({TA_L4AUX_PATCH}).exit_code, 2);  // usage
}

}  // namespace
