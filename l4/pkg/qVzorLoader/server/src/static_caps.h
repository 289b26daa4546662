// The named initial capabilities of a TA or secure driver: the lists every
// task receives, those that depend on its type and storage registration,
// and the build-time table of extra capabilities for single UUIDs.
//
// Both passes of the app model (pushing the environment entries, mapping
// the capabilities) walk the list that initial_cap_names() makes, so each
// name's index is the same in both.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include <ta_config.h>
#include <tee_uuid.h>

namespace ZorLoader {

// One initial capability: its name and the object-rights bits of its map
// item (0xe0 only for the gates the TA binds and serves itself).
struct Initial_cap_entry {
  const char *name;  // null ends a list
  std::uint64_t flags;
};
static_assert(sizeof(Initial_cap_entry) == 16);

inline constexpr std::uint64_t kServedGateRights = 0xe0;
inline constexpr std::size_t kCapNameBytes = 16;  // names compare over at most 16 bytes

// Every TA and driver; drivers; file clients; RPMB clients. Each ends with a
// null name.
extern const Initial_cap_entry ta_initial_caps_common[];
extern const Initial_cap_entry ta_initial_caps_driver[];
extern const Initial_cap_entry ta_initial_caps_file[];
extern const Initial_cap_entry ta_initial_caps_rpmb[];

// A row of the extra-capability table: a UUID and up to three names (a null
// name ends the row early). A row whose UUID is all 0xFF ends the table.
struct Static_ta_caps {
  TEE_UUID uuid;
  Initial_cap_entry caps[3];
};
static_assert(sizeof(Static_ta_caps) == 64);

// The loader's table (only the end row: no TA has extra capabilities).
extern const Static_ta_caps static_ta_caps[];

// The first row of `table` (up to its end row) for `uuid`, or null. Logs
// "static ta caps was found" / "static ta caps not found" at level 2.
const Static_ta_caps *find_static_caps(const TEE_UUID &uuid, const Static_ta_caps *table = static_ta_caps);

// The names of one task in environment order: common, driver (ta_type 1),
// file storage, RPMB storage, then the static row's entries.
std::vector<Initial_cap_entry> initial_cap_names(const zor::Ta_config &cfg, bool file_registered,
                                                 bool rpmb_registered, const Static_ta_caps *row);

// True when `a` and `b` are the same name over at most 16 bytes.
bool cap_name_equal(const char *a, const char *b);

}  // namespace ZorLoader
