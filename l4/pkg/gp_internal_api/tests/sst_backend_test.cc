// The TA's object store over the storage library's file functions (a fake
// library in memory with the storage server's rules): the TA's directory,
// writes through a temporary file, and which result each failure gives.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "fake_sst.h"
#include "sst_backend.h"

namespace {

using utee::Store_result;

const std::string kDir = "gp/0102030405060708090a0b0c0d0e0fa0";  // of zor_uuid in fake_sst.cc

std::vector<std::uint8_t> bytes(const std::string &s) {
  return {s.begin(), s.end()};
}

// Each test gets a new store over an emptied fake. Tests drive the store through its interface,
// then look into the fake's state for the files and calls that resulted.
class Sst_backend_test : public ::testing::Test {
 protected:
  void SetUp() override {
    // The fake is emptied before the store is made, so nothing the store might find at creation
    // comes from an earlier test.
    fake_sst::reset();
    store = gp::make_sst_backend();
  }
  // The names of the fake's files, sorted.
  static std::vector<std::string> files() {
    // The map iterates in key order, which is what makes the result sorted.
    std::vector<std::string> out;
    for (const auto &[n, f] : fake_sst::state().files)
      out.push_back(n);
    return out;
  }
  // Calls are logged as a name, a space and arguments; matching the space too keeps out longer
  // call names that begin with the same letters.
  static std::vector<std::string> calls_of(const std::string &what) {
    std::vector<std::string> out;
    for (const std::string &c : fake_sst::state().calls)
      if (c.starts_with(what + " ")) out.push_back(c);
    return out;
  }
  std::unique_ptr<utee::Backend> store;
};

TEST_F(Sst_backend_test, a_write_lands_in_the_tas_directory_through_a_temporary_file) {
  ASSERT_EQ(store->write("o_ab", bytes("first contents")), Store_result::Ok);
  EXPECT_EQ(files(), std::vector<std::string>{kDir + "/o_ab"});
  // The only file opened is the temporary one, so the final name appears through the rename alone
  // and never holds half a write.
  EXPECT_EQ(calls_of("open"), std::vector<std::string>{"open " + kDir + "/o_ab.new"});
  EXPECT_EQ(calls_of("rename"), std::vector<std::string>{"rename " + kDir + "/o_ab.new " + kDir + "/o_ab"});

  // Shorter than the first contents, so bytes left over from them would show in the read.
  ASSERT_EQ(store->write("o_ab", bytes("second")), Store_result::Ok);
  std::vector<std::uint8_t> out;
  ASSERT_EQ(store->read("o_ab", out), Store_result::Ok);
  EXPECT_EQ(out, bytes("second")) << "replaced whole";
  // An empty write still makes a file: the read succeeds with no bytes and does not answer not
  // found.
  ASSERT_EQ(store->write("o_ab", {}), Store_result::Ok);
  ASSERT_EQ(store->read("o_ab", out), Store_result::Ok);
  EXPECT_TRUE(out.empty());
  EXPECT_EQ(files(), std::vector<std::string>{kDir + "/o_ab"}) << "no temporary file left";
}

TEST_F(Sst_backend_test, the_directory_is_made_once_with_its_parent_and_found_again_later) {
  ASSERT_EQ(store->write("a", bytes("x")), Store_result::Ok);
  ASSERT_EQ(store->write("b", bytes("y")), Store_result::Ok);
  EXPECT_TRUE(fake_sst::state().dirs.count("gp"));
  EXPECT_TRUE(fake_sst::state().dirs.count(kDir));
  // Three leaves room for a try at the full path, then the parent, then the full path again.
  const size_t made = calls_of("mkdir").size();
  EXPECT_LE(made, 3u);

  // The TA started again: its directory is there.
  fake_sst::state().calls.clear();
  // A new store remembers nothing of the directory, but the fake keeps its files because reset()
  // is not called. Only the call log is cleared, so a later mkdir would stand out.
  store = gp::make_sst_backend();
  std::vector<std::uint8_t> out;
  ASSERT_EQ(store->read("a", out), Store_result::Ok);
  EXPECT_EQ(out, bytes("x"));
  EXPECT_TRUE(calls_of("mkdir").empty());
}

TEST_F(Sst_backend_test, without_its_directory_the_store_is_unavailable_and_nothing_lands_elsewhere) {
  // Set before the first operation, while the directory does not exist yet. Even reading and
  // removing must answer unavailable, because without the directory nothing is known about the
  // file.
  fake_sst::state().mkdir_fails = true;
  std::vector<std::uint8_t> out;
  std::vector<std::string> names;
  EXPECT_EQ(store->write("o_ab", bytes("data")), Store_result::Unavailable);
  EXPECT_EQ(store->read("o_ab", out), Store_result::Unavailable);
  EXPECT_EQ(store->remove("o_ab"), Store_result::Unavailable);
  EXPECT_EQ(store->rename("o_ab", "o_cd"), Store_result::Unavailable);
  EXPECT_EQ(store->list("o_", names), Store_result::Unavailable);
  EXPECT_TRUE(files().empty());
  // No open was even tried, so no data could have gone to another path.
  EXPECT_TRUE(calls_of("open").empty());
}

TEST_F(Sst_backend_test, missing_files_are_not_found_and_a_silent_server_is_no_answer_about_them) {
  // Written while the server answers, so the directory exists and the failures further down come
  // from the silence alone.
  ASSERT_EQ(store->write("there", bytes("x")), Store_result::Ok);
  std::vector<std::uint8_t> out;
  EXPECT_EQ(store->read("o_none", out), Store_result::Not_found);
  EXPECT_EQ(store->remove("o_none"), Store_result::Not_found);
  EXPECT_EQ(store->rename("o_none", "o_new"), Store_result::Not_found);

  fake_sst::state().down = true;
  std::vector<std::string> names;
  EXPECT_EQ(store->read("there", out), Store_result::Unavailable);
  // The same name was not found a moment ago. Now the store cannot know, and a caller that took
  // silence for absence might treat existing data as gone.
  EXPECT_EQ(store->read("o_none", out), Store_result::Unavailable);
  EXPECT_EQ(store->remove("there"), Store_result::Unavailable);
  EXPECT_EQ(store->rename("there", "o_new"), Store_result::Unavailable);
  EXPECT_EQ(store->write("there", bytes("y")), Store_result::Unavailable);
  EXPECT_EQ(store->list("", names), Store_result::Unavailable);
  fake_sst::state().down = false;
  // The failed write of "y" left the stored "x" as it was.
  ASSERT_EQ(store->read("there", out), Store_result::Ok);
  EXPECT_EQ(out, bytes("x"));
}

TEST_F(Sst_backend_test, a_file_the_server_refuses_is_corrupt_and_a_failed_request_is_no_answer) {
  ASSERT_EQ(store->write("o_ab", bytes("x")), Store_result::Ok);
  // The fake now treats the file as another client's, so it refuses to open, replace or remove it.
  fake_sst::state().files.at(kDir + "/o_ab").own = false;  // its header no longer authenticates
  std::vector<std::uint8_t> out;
  EXPECT_EQ(store->read("o_ab", out), Store_result::Corrupt);
  // Only the read reports corruption; a refused removal or replacement gives unavailable.
  EXPECT_EQ(store->remove("o_ab"), Store_result::Unavailable);
  EXPECT_EQ(store->write("o_ab", bytes("y")), Store_result::Unavailable) << "the server does not replace it";
  // The refusal comes at the rename, when the temporary file is already written, so the store has
  // to remove that file itself.
  EXPECT_EQ(files(), std::vector<std::string>{kDir + "/o_ab"}) << "no temporary file left";

  // The file is readable again, which leaves the forced open result as the only cause of the
  // failures below. Neither of those codes may be reported as a corrupt file.
  fake_sst::state().files.at(kDir + "/o_ab").own = true;
  fake_sst::state().open_result = -1001;  // a malformed reply
  EXPECT_EQ(store->read("o_ab", out), Store_result::Unavailable);
  fake_sst::state().open_result = fake_sst::kIpcFailure;
  EXPECT_EQ(store->read("o_ab", out), Store_result::Unavailable);
}

TEST_F(Sst_backend_test, a_write_that_does_not_fit_keeps_the_old_contents) {
  ASSERT_EQ(store->write("o_ab", bytes("old contents")), Store_result::Ok);
  // Only 4 of the 20 new bytes fit. The shortage strikes the temporary file, so the old contents
  // are not touched and the partial file is removed.
  fake_sst::state().space = 4;
  EXPECT_EQ(store->write("o_ab", bytes("new contents, longer")), Store_result::No_space);
  fake_sst::state().space.reset();
  std::vector<std::uint8_t> out;
  ASSERT_EQ(store->read("o_ab", out), Store_result::Ok);
  EXPECT_EQ(out, bytes("old contents"));
  EXPECT_EQ(files(), std::vector<std::string>{kDir + "/o_ab"});
}

TEST_F(Sst_backend_test, a_rename_onto_a_taken_name_leaves_both) {
  ASSERT_EQ(store->write("o_a", bytes("a")), Store_result::Ok);
  ASSERT_EQ(store->write("o_b", bytes("b")), Store_result::Ok);
  // Unlike a write, which replaces the file of that name, a rename between two names refuses a
  // taken target.
  EXPECT_EQ(store->rename("o_a", "o_b"), Store_result::Exists);
  std::vector<std::uint8_t> out;
  ASSERT_EQ(store->read("o_a", out), Store_result::Ok);
  EXPECT_EQ(out, bytes("a"));
  ASSERT_EQ(store->read("o_b", out), Store_result::Ok);
  EXPECT_EQ(out, bytes("b"));
  // A free target shows that the refusal was about the name: the contents move and the old name is
  // gone.
  ASSERT_EQ(store->rename("o_a", "o_c"), Store_result::Ok);
  EXPECT_EQ(store->read("o_a", out), Store_result::Not_found);
  ASSERT_EQ(store->read("o_c", out), Store_result::Ok);
  EXPECT_EQ(out, bytes("a"));
}

TEST_F(Sst_backend_test, a_listing_shows_the_names_with_the_prefix_over_many_batches_and_no_temporary_file) {
  std::vector<std::string> want;
  for (int i = 0; i < 40; ++i) {
    const std::string n = "o_" + std::to_string(i);
    ASSERT_EQ(store->write(n, bytes("x")), Store_result::Ok);
    want.push_back(n);
  }
  // Lies in the same directory but lacks the prefix, so it must not be listed.
  ASSERT_EQ(store->write("name_key", bytes("k")), Store_result::Ok);
  // Matches the prefix and would be listed if the temporary suffix were not filtered out.
  fake_sst::state().files[kDir + "/o_half.new"] = fake_sst::File{};  // a write that did not finish
  // A neighbouring directory whose name differs only in its last digit; its file must stay out of
  // this TA's listing.
  fake_sst::state().files["gp/0102030405060708090a0b0c0d0e0fa1/o_other"] = fake_sst::File{};
  std::vector<std::string> names;
  ASSERT_EQ(store->list("o_", names), Store_result::Ok);
  // The order of a listing is not relied on. The expected names need sorting too, since "o_10"
  // comes before "o_2" as text.
  std::sort(names.begin(), names.end());
  std::sort(want.begin(), want.end());
  EXPECT_EQ(names, want);

  fake_sst::state().readdir_fails = true;
  // The vector still holds the 40 names from the call before, so finding it empty shows that a
  // failed listing clears it.
  EXPECT_EQ(store->list("o_", names), Store_result::Unavailable);
  EXPECT_TRUE(names.empty()) << "no half listing";
}

}  // namespace
