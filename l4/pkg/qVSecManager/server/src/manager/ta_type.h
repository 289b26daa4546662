// What kind of TA a query names and where its image lies in the REE.
//
//   system  "%s/%s/%s.ta" with the system root, "pyx/ta", <uuid>:
//           /system/pyx/ta/<uuid>.ta with the TA root selector 6, else
//           /vendor/pyx/ta/<uuid>.ta
//   third   /data/vendor/pyx/ta/<uuid>/<uuid>.ta (a directory per TA)
//   legacy  /data/vendor/pyx/<name>/tee (no legacy TA is registered)
//
// <uuid> is the 32-digit lower-case text of the TEE_UUID; every path is
// formed in a 128-byte buffer.
#pragma once

#include <cstddef>
#include <cstdint>

#include <tee_uuid.h>

#include "ta_lists.h"

namespace secmgr {

enum Ta_type : std::uint32_t {
  kTaNotInstalled = 0,
  kTaLegacy = 1,
  kTaSystem = 2,
  kTaThird = 3,
};

inline constexpr std::size_t kTaPathSize = 128;
inline constexpr std::int32_t kSystemPartitionSelector = 6;

// The TA root selector, set by main from its argument.
void set_ta_root_selector(std::int32_t selector);
[[nodiscard]] std::int32_t ta_root_selector();

[[nodiscard]] std::uint32_t get_ta_type(const TEE_UUID &uuid, const char *name);
[[nodiscard]] bool is_legacy_ta(const char *name);
// 0 with the registered UUID; -1 otherwise (nothing is registered).
[[nodiscard]] int get_legacy_uuid(const char *name, TEE_UUID *out);
int get_system_ta_path(char (&path)[kTaPathSize], const TEE_UUID &uuid);
int get_third_ta_path(char (&path)[kTaPathSize], const TEE_UUID &uuid);
// -1 for a name that may not name a directory.
[[nodiscard]] int get_legacy_ta_path(char (&path)[kTaPathSize], const char *name);
[[nodiscard]] bool is_system_ta(const TEE_UUID &uuid);
[[nodiscard]] bool is_third_ta(const TEE_UUID &uuid);
// The REE names this UUID as its fingerprint TA, and the build accepts it.
[[nodiscard]] bool is_fp_ta(const TEE_UUID &uuid);

}  // namespace secmgr
