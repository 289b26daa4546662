// The image-unwrapping key file: written and read back, refused when
// damaged, absent without the file or the machine directory.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <host_monitor/image_key_file.h>

namespace {

namespace fs = std::filesystem;

class Image_key_file : public ::testing::Test {
 protected:
  void SetUp() override {
    char templ[] = "/tmp/image-key-test-XXXXXX";
    ASSERT_NE(mkdtemp(templ), nullptr);
    dir_ = templ;
    for (std::size_t i = 0; i < sizeof key_; ++i)
      reinterpret_cast<std::uint8_t *>(&key_)[i] = std::uint8_t(i * 7 + 1);
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
    unsetenv(host::kMachineDirEnv);
  }
  std::vector<char> bytes(const fs::path &p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  void put(const fs::path &p, const std::vector<char> &b) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(b.data(), std::streamsize(b.size()));
  }

  fs::path dir_;
  qv_pf_rsa1024_crt_key key_{};
};

TEST_F(Image_key_file, RoundTripsThroughTheMachineDirectory) {
  ASSERT_EQ(host::write_image_key_file(dir_ / "built.key", key_), "");
  EXPECT_EQ(fs::file_size(dir_ / "built.key"), 475u);
  const fs::path machine = dir_ / "machine";
  fs::create_directory(machine);
  ASSERT_EQ(host::install_image_key_file(dir_ / "built.key", machine), "");
  setenv(host::kMachineDirEnv, machine.c_str(), 1);
  qv_pf_rsa1024_crt_key got{};
  ASSERT_EQ(qv_pf_prov_image_unwrap_key(&got), 0);
  EXPECT_EQ(std::memcmp(&got, &key_, sizeof key_), 0);
  // Installing the same file again changes nothing; another key replaces it.
  ASSERT_EQ(host::install_image_key_file(dir_ / "built.key", machine), "");
  key_.n[0] ^= 1;
  ASSERT_EQ(host::write_image_key_file(dir_ / "built.key", key_), "");
  ASSERT_EQ(host::install_image_key_file(dir_ / "built.key", machine), "");
  ASSERT_EQ(qv_pf_prov_image_unwrap_key(&got), 0);
  EXPECT_EQ(got.n[0], key_.n[0]);
}

TEST_F(Image_key_file, DamagedFilesAreRefusedAndLeaveTheKeyZero) {
  ASSERT_EQ(host::write_image_key_file(dir_ / "k", key_), "");
  const std::vector<char> good = bytes(dir_ / "k");
  struct Case {
    const char *what;
    std::vector<char> file;
  };
  std::vector<Case> cases;
  for (std::size_t at : {0u, 8u, 12u, 100u, 466u, 467u, 471u}) {
    std::vector<char> b = good;
    b[at] ^= 0x10;
    cases.push_back({"flipped byte", b});
  }
  cases.push_back({"short", std::vector<char>(good.begin(), good.end() - 1)});
  std::vector<char> longer = good;
  longer.push_back(0);
  cases.push_back({"long", longer});
  cases.push_back({"empty", {}});
  for (const Case &c : cases) {
    put(dir_ / "k", c.file);
    qv_pf_rsa1024_crt_key got;
    std::memset(&got, 0xAA, sizeof got);
    EXPECT_EQ(host::read_image_key_file(dir_ / "k", &got), -22) << c.what;
    EXPECT_EQ(got.p[5], 0) << c.what;
  }
}

TEST_F(Image_key_file, NoFileOrNoMachineDirectoryIsNoKey) {
  qv_pf_rsa1024_crt_key got{};
  EXPECT_EQ(host::read_image_key_file(dir_ / "absent", &got), -2);
  unsetenv(host::kMachineDirEnv);
  EXPECT_EQ(qv_pf_prov_image_unwrap_key(&got), -2);
  setenv(host::kMachineDirEnv, dir_.c_str(), 1);
  EXPECT_EQ(qv_pf_prov_image_unwrap_key(&got), -2);
  EXPECT_EQ(qv_pf_prov_image_unwrap_key(nullptr), -22);
}

}  // namespace
