// ZorLoader::Ta_name_space: the loader's server of TA images ("ta_ns").
//
// The launch adds a one-shot entry for the image of the TA it starts; the
// TA's runtime asks "ta_ns" for the key (the UUID's 32 lower-case hex
// digits) and receives the image dataspace; the entry is gone then. Images
// come from the built-in table (boot-ROM test images) or, for any other
// UUID, from the security manager's verify server.
//
// Query protocol (label 0x4001): u32 opcode 0 @0, u64 length n @8, n bytes
// of the name @16. Reply 0 with one map item (the image, rights RWS, no
// object rights), -2 no entry, -38 another opcode, -39 another label.
// A name matches a key only when n is 32 or 33, the 32 bytes equal the key
// and byte 32, if sent, is NUL.
#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <mutex>
#include <span>
#include <string_view>

#include <l4/cxx/ipc_server>
#include <l4/re/dataspace>

#include <tee_uuid.h>

#include "cap_ref.h"
#include "zor_server.h"

namespace ZorLoader {

inline constexpr std::size_t kImageKeySize = 40;
inline constexpr std::size_t kImagePathSize = 120;

// The owner identifier under which the loader asks for verified images.
inline constexpr const char kVerifyOwner[] = "org.example.tee.loader";
static_assert(sizeof(kVerifyOwner) - 1 == 22);

// A built-in test image: its UUID and its path in the loader's environment.
struct Builtin_ta_image {
  TEE_UUID uuid;
  char path[32];
};
static_assert(sizeof(Builtin_ta_image) == 48);

// Ends with an all-zero UUID.
extern const Builtin_ta_image builtin_ta_images[];

// True when the received name (`name`, exactly the bytes received) selects
// `key` (32 hex digits).
[[nodiscard]] bool image_name_matches(std::span<const char> name, const char *key);

class Ta_name_space : public L4::Server_object_t<L4::Kobject> {
 public:
  // The one name space, made and started on first use. Throws
  // L4::Runtime_error(-12) when it cannot be registered.
  static Ta_name_space &instance();

  // The image for `uuid` (the caller owns the returned slot), or an invalid
  // one; on success an entry for it is queued.
  Cap_ref<L4Re::Dataspace> open_ta_image(const TEE_UUID &uuid);
  // The image from the verify server (slot owned by the caller), or invalid.
  Cap_ref<L4Re::Dataspace> open_file_from_vfs(const TEE_UUID &uuid);
  // Copies the path of the entry that holds `image` (as a capability value)
  // into `out`; throws L4::Element_not_found(-2, "TA is not loaded yet").
  void image_name(L4::Cap<L4Re::Dataspace> image, char (&out)[kImagePathSize]) const;
  // Removes the entry that holds `image`, if there is one.
  void drop_image(L4::Cap<L4Re::Dataspace> image);
  // Entries waiting for their query.
  [[nodiscard]] std::size_t entries() const;

  int dispatch(unsigned long rights, L4::Ipc::Iostream &ios) override;
  [[nodiscard]] L4::Cap<void> gate() const { return obj_cap(); }

  // For tests: a name space that is not started; add_entry queues an
  // entry for any capability (a copy of it is made).
  Ta_name_space() = default;
  ~Ta_name_space() override;
  bool add_entry(const TEE_UUID &uuid, L4::Cap<L4Re::Dataspace> image);
  // The image kept from the last successful query.
  [[nodiscard]] L4::Cap<L4Re::Dataspace> kept() const { return kept_.get(); }

 private:
  struct Entry {
    char key[kImageKeySize];
    char path[kImagePathSize];
    Cap_ref<L4Re::Dataspace> image;       // the entry's own reference
    L4::Cap<L4Re::Dataspace> handed_out;  // the caller's slot: names the entry
  };

  long query(std::span<const char> name, L4::Ipc::Iostream &ios);

  mutable std::mutex lock_;
  std::list<Entry> entries_;       // guarded by lock_, oldest first
  Cap_ref<L4Re::Dataspace> kept_;  // only the server thread touches it
  Server server_;
};

}  // namespace ZorLoader
