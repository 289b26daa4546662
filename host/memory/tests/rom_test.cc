// The "rom" namespace: files of the boot directory as read-only dataspaces.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <l4/re/namespace>

#include "fixture.h"

namespace host::memory::test {
namespace {

namespace fs = std::filesystem;

// Gives each test its own boot directory with a file of two pages, an empty file, a subdirectory
// and a symbolic link. The directory is filled before boot(), which is given its path.
class Rom_test : public Mem_test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X characters in place, so this has to be a writable array.
    char tmpl[] = "/tmp/l4host-rom-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    put("hello", std::string(5000, 'h') + "end");
    put("empty", "");
    fs::create_directory(dir_ / "dir");
    fs::create_symlink("hello", dir_ / "link");
    boot(config(dir_.string()));
  }
  void TearDown() override {
    // The base class is torn down first, while the boot directory still exists.
    Mem_test::TearDown();
    // With an error code remove_all reports a failure there instead of throwing out of the
    // teardown.
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  void put(const std::string &name, const std::string &content) {
    std::ofstream f(dir_ / name, std::ios::binary | std::ios::trunc);
    f << content;
  }
  long query(const std::string &name, L4::Cap<void> into) {
    return L4::Cap<L4Re::Namespace>(kRom)->query(name.data(), name.size(), into);
  }
  // Bytes of one cached file, in pages.
  static uint64_t pages(uint64_t n) { return (n + 4095) & ~uint64_t(4095); }

  fs::path dir_;
};

TEST_F(Rom_test, FilesAreReadOnlyDataspacesOfTheirExactSize) {
  L4::Cap<L4Re::Dataspace> ds(slot());
  owned_.push_back(ds.cap());
  ASSERT_EQ(query("hello", ds), 0);
  // The exact length, 5000 + 3 bytes, and not the 8192 its two pages would take.
  EXPECT_EQ(ds->size(), 5003);
  EXPECT_EQ(ds->flags() & L4Re::Dataspace::F::W, 0) << "ROM is not writable";
  char *p = nullptr;
  EXPECT_EQ(own_rm()->attach(&p, 5003, L4Re::Rm::F::Search_addr | L4Re::Rm::F::RW, ds), -L4_EACCESS);
  ASSERT_EQ(own_rm()->attach(&p, 5003, L4Re::Rm::F::Search_addr | L4Re::Rm::F::R, ds), 0);
  EXPECT_EQ(std::string(p, 5003), std::string(5000, 'h') + "end");
  EXPECT_EQ(own_rm()->detach(p, nullptr), 0);

  L4::Cap<L4Re::Dataspace> again(slot());
  owned_.push_back(again.cap());
  ASSERT_EQ(query("hello", again), 0);
  EXPECT_EQ(m().memory().stats().dataspaces, base_.dataspaces + 1) << "read once, handed out twice";
  L4::Cap<L4Re::Dataspace> link(slot()), empty(slot());
  owned_.push_back(link.cap());
  owned_.push_back(empty.cap());
  ASSERT_EQ(query("link", link), 0) << "symbolic links in the boot directory are followed";
  ASSERT_EQ(query("empty", empty), 0);
  EXPECT_EQ(empty->size(), 0);
  // "hello", "link" and "empty" count as three files. The link has a copy of its own, so 5003
  // bytes, rounded to 8192, count twice, and the empty file adds nothing.
  expected_rom_files_ = 3;
  rom_bytes_ = pages(5003) * 2;
}

TEST_F(Rom_test, UnknownAndMalformedNamesAreRefused) {
  struct Case {
    std::string name;
    long want;
  } cases[] = {
      {"missing", -L4_ENOENT},
      {"dir", -L4_ENOENT},
      {"../hello", -L4_EINVAL},
      {"a/b", -L4_EINVAL},
      {".", -L4_EINVAL},
      {"..", -L4_EINVAL},
      {std::string(300, 'x'), -L4_EINVAL},
  };
  for (auto &c : cases) {
    l4_cap_idx_t s = slot();
    EXPECT_EQ(query(c.name, L4::Cap<void>(s)), c.want) << c.name;
  }
  // A name without its NUL, sent raw.
  L4::Ipc::Iostream ios(l4_utcb());
  ios << uint32_t(L4RE_NS_OP_QUERY);
  ios.put_bytes("hello", 5);
  ios.add_rcv_window(L4::Ipc::Rcv_fpage::obj(L4::Cap<void>(slot())));
  EXPECT_EQ(l4_error(ios.call(L4::Cap<void>(kRom), L4RE_PROTO_NAMESPACE)), -L4_EINVAL);
  EXPECT_EQ(m().memory().stats().dataspaces, base_.dataspaces);
}

TEST_F(Rom_test, AChangedFileIsReadAgainAndOldCopiesStay) {
  L4::Cap<L4Re::Dataspace> old_ds(slot());
  owned_.push_back(old_ds.cap());
  ASSERT_EQ(query("hello", old_ds), 0);
  // Rewrites the file under the same name, from 5003 bytes down to 11.
  put("hello", "new content");
  L4::Cap<L4Re::Dataspace> new_ds(slot());
  owned_.push_back(new_ds.cap());
  ASSERT_EQ(query("hello", new_ds), 0);
  EXPECT_EQ(new_ds->size(), 11);
  EXPECT_EQ(old_ds->size(), 5003) << "the first copy is kept for whoever holds it";
  char *p = nullptr;
  ASSERT_EQ(own_rm()->attach(&p, 11, L4Re::Rm::F::Search_addr | L4Re::Rm::F::R, new_ds), 0);
  EXPECT_EQ(std::string(p, 11), "new content");
  EXPECT_EQ(own_rm()->detach(p, nullptr), 0);
  // Only the new copy counts, as one page, although old_ds still holds the first one.
  expected_rom_files_ = 1;
  rom_bytes_ = pages(11);
}

}  // namespace
}  // namespace host::memory::test
