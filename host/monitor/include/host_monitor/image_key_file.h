// The file of the security manager's image-unwrapping key in a machine
// directory (format: <qv_pf_provision.h>). The certificate tool writes it,
// the fixtures copy it into a machine directory, and a task reads it
// through qv_pf_prov_image_unwrap_key.
#pragma once

#include <filesystem>
#include <string>

#include <qv_pf_provision.h>

namespace host {

inline constexpr const char *kImageKeyFile = "image_unwrap.key";
inline constexpr const char *kMachineDirEnv = "L4HOST_MACHINE_DIR";

// Writes `key` to `file` (replaced when it exists). "" or what failed.
[[nodiscard]] std::string write_image_key_file(const std::filesystem::path &file,
                                               const qv_pf_rsa1024_crt_key &key);

// 0 and *key, or the results of qv_pf_prov_image_unwrap_key.
[[nodiscard]] int read_image_key_file(const std::filesystem::path &file, qv_pf_rsa1024_crt_key *key);

// Copies the key file `from` into `machine_dir` unless the one there has
// the same bytes. "" or what failed.
[[nodiscard]] std::string install_image_key_file(const std::filesystem::path &from,
                                                 const std::filesystem::path &machine_dir);

}  // namespace host
