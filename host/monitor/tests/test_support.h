// Fixed provisioning values and a secure-RAM stand-in for the monitor tests.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include <host_monitor/provisioning.h>
#include <host_monitor/ram_window.h>

namespace host::test {

inline Provisioning fixed_provisioning() {
  Provisioning p;
  p.chip_id = 0x6A51C0DE;
  for (size_t i = 0; i < 5; ++i)
    for (size_t k = 0; k < 32; ++k)
      p.teedev[i][k] = static_cast<uint8_t>(0x10 * i + k);
  for (size_t k = 0; k < 32; ++k)
    p.rpmb_auth_key[k] = static_cast<uint8_t>(0xA0 + k);
  for (size_t k = 0; k < 16; ++k)
    p.hw_key[k] = static_cast<uint8_t>(0x50 + k);
  p.hw_key_len = 16;
  for (size_t k = 0; k < 32; ++k)
    p.device_unique[k] = static_cast<uint8_t>(0xC0 + k);
  p.device_unique_len = 32;
  p.rot_chain = 0x1111000000000001;
  for (size_t i = 0; i < 16; ++i)
    p.root_of_trust[i] = 0x7700000000000000 + i;
  p.root_of_trust[3] = 0x2222000000000002;
  p.root_of_trust[7] = 0x3333000000000003;
  p.root_of_trust[11] = 0x4444000000000004;
  return p;
}

// Two-chunk root of trust: word 7 zero ends it after 64 bytes.
inline Provisioning short_rot_provisioning() {
  Provisioning p = fixed_provisioning();
  p.root_of_trust[7] = 0;
  for (size_t i = 8; i < 16; ++i)
    p.root_of_trust[i] = 0;
  return p;
}

// Page-aligned bytes standing in for a secure RAM range.
struct Fake_ram {
  explicit Fake_ram(size_t n, uint64_t phys = 0x8E000000, uint8_t fill = 0xAA)
      : size(n), bytes(static_cast<uint8_t *>(std::aligned_alloc(4096, (n + 4095) / 4096 * 4096))) {
    std::memset(bytes.get(), fill, n);
    window.bytes = bytes.get();
    window.phys_base = phys;
    window.size = n;
  }
  struct Free {
    // Memory from aligned_alloc has to be released with free, not delete.
    void operator()(uint8_t *p) const { std::free(p); }
  };
  size_t size;
  std::unique_ptr<uint8_t, Free> bytes;
  Ram_window window;
};

// A fresh directory under the test temp dir, removed afterwards.
class Temp_dir {
 public:
  Temp_dir() {
    std::string templ = (std::filesystem::temp_directory_path() / "host_monitor_XXXXXX").string();
    // mkdtemp replaces the X characters in templ itself, so the path is stored only afterwards.
    if (::mkdtemp(templ.data()) == nullptr) ADD_FAILURE() << "mkdtemp failed";
    path_ = templ;
  }
  ~Temp_dir() {
    std::error_code ec;
    // The error_code overload reports a failed removal through ec instead of throwing from the
    // destructor.
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path &path() const { return path_; }

 private:
  std::filesystem::path path_;
};

inline uint32_t le32(const uint8_t *p) {
  // Bytes 78 56 34 12 give 0x12345678. Widening before the shift keeps a top byte of 0x80 or more
  // out of the sign bit of int.
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

}  // namespace host::test
