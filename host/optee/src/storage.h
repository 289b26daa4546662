// Persistent objects: one shared record per object that is open in this
// process, the file each is kept in, and what the object calls need of it.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <optee/object.h>
#include <utee_types.h>

namespace optee {

struct Persistent_object {
  std::string name;              // its file in the backend
  std::vector<std::uint8_t> id;  // the TA's identifier
  std::uint32_t type = UTEE_TYPE_DATA;
  std::uint32_t key_size = 0;
  std::uint32_t usage = UTEE_USAGE_DEFAULT;
  std::vector<Attribute> attrs;
  std::vector<std::uint8_t> data;
  std::vector<Object *> handles;  // the open handles (their flags decide conflicts)
};

// The file name of an identifier: "o_" and the HMAC-SHA-256 of the
// identifier under the TA's naming key in lower-case hex. No identifier
// names anything but its own object, and names tell nothing of the
// identifiers. The naming key is 32 random bytes kept in the TA's store
// ("name_key"), made on first use.
[[nodiscard]] std::uint32_t object_file_name(std::span<const std::uint8_t> id, std::string &name);
inline constexpr char kObjectFilePrefix[] = "o_";
inline constexpr char kNameKeyFile[] = "name_key";

// The stored form: "GPOB", u32 version 1, u32 type, u32 key size, u32 usage,
// u32 identifier length, u32 attribute count, u64 data length, the
// identifier, each attribute (u32 id, u32 a, u32 b, u32 length, bytes), the
// data, then the SHA-256 of everything before it. Little endian.
[[nodiscard]] std::vector<std::uint8_t> encode_object(const Persistent_object &o);
// nullopt when the record is malformed or its digest does not match.
[[nodiscard]] std::optional<Persistent_object> decode_object(std::span<const std::uint8_t> rec);

// True when a handle with `want` may open an object that `held` has open.
[[nodiscard]] bool flags_compatible(std::uint32_t want, std::uint32_t held);

// utee_cryp_obj_get_info for a handle of a persistent object.
[[nodiscard]] std::uint32_t persistent_info(const Object &o, utee_object_info &info);
// utee_cryp_obj_restrict_usage for a persistent object: the stored usage
// changes too.
[[nodiscard]] std::uint32_t persistent_restrict_usage(Object &o, std::uint32_t usage);
// The handle goes: the object is no longer open through it.
void persistent_close(Object &o);

}  // namespace optee
