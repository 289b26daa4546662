// The machine's device identity and key material, as the preloader would
// hand it to the monitor. A machine directory keeps it in the file
// "provisioning.bin": made with random values the first time the directory
// is used, read unchanged at every later start.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>

namespace host {

struct Provisioning {
  uint32_t chip_id = 0;
  std::array<std::array<uint8_t, 32>, 5> teedev{};  // device identity table
  std::array<uint8_t, 32> rpmb_auth_key{};
  std::array<uint8_t, 16> hw_key{};
  uint32_t hw_key_len = 0;  // <= 16
  std::array<uint8_t, 32> device_unique{};
  uint32_t device_unique_len = 0;  // <= 32
  // Root-of-trust information: four 32-byte chunks of four words. The
  // chunks are fetched one by one with a chain value: rot_chain for the
  // first, then word 3 of each chunk for the next. Word 7 zero ends the
  // information after two chunks (and words 8..15 are zero).
  uint64_t rot_chain = 0;
  std::array<uint64_t, 16> root_of_trust{};
  bool virtual_rpmb = false;
  bool rpmb_key_programmed = false;  // by the preloader

  bool operator==(const Provisioning &) const = default;
};

// Empty when `p` is usable; otherwise what is wrong with it.
[[nodiscard]] std::string check_provisioning(const Provisioning &p);

// Chunks of root-of-trust information that `p` serves (2 or 4).
[[nodiscard]] unsigned root_of_trust_chunks(const Provisioning &p);

enum class Prov_errc {
  none,
  io,           // the file or directory could not be read or written
  bad_format,   // wrong size, magic, version or checksum
  bad_content,  // well-formed but check_provisioning refuses it
  no_entropy,   // getrandom failed
};

struct Prov_result {
  Prov_errc error = Prov_errc::none;
  std::string detail;  // for the operator, when error != none
  Provisioning value{};
  bool created = false;  // load_or_create_provisioning made a new file

  explicit operator bool() const { return error == Prov_errc::none; }
};

inline constexpr const char *kProvisioningFile = "provisioning.bin";

// Fresh random material (getrandom): full-length keys, four root-of-trust
// chunks, physical RPMB whose key the preloader has not programmed.
[[nodiscard]] Prov_result generate_provisioning();

[[nodiscard]] Prov_result read_provisioning(const std::filesystem::path &file);

// Writes `p` to `file`, which must not exist yet (never replaces a file).
[[nodiscard]] Prov_result write_provisioning(const std::filesystem::path &file, const Provisioning &p);

// Reads <machine_dir>/provisioning.bin, or creates it with generated values
// when it is absent. A file that exists but is damaged is an error and is
// left as it is. Safe against another process creating it at the same time.
[[nodiscard]] Prov_result load_or_create_provisioning(const std::filesystem::path &machine_dir);

}  // namespace host
