// A file client record for the back-end tests, with its buffers in this
// process: the client's "address" of a buffer is its address here.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <string>

#include <l4/sys/capability>

#include "client.h"
#include "key.h"
#include "ree_file/sst_client_memory.h"

namespace sst_test {

class Local_memory final : public sst::Client_memory {
 public:
  int map(uint8_t **out, uint64_t va, uint64_t len) override {
    ++maps;
    if (fail || len == 0) return -1;
    *out = reinterpret_cast<uint8_t *>(va);
    ++mapped;
    return 0;
  }
  int unmap(uint8_t *) override {
    --mapped;
    return 0;
  }
  unsigned maps = 0;
  int mapped = 0;  // mappings open now
  bool fail = false;
};

// A registered client's record: its storage key derived from the device
// key for `uuid_seed`.
inline std::unique_ptr<sst::sst_storage_client> make_client(uint32_t kind, uint8_t uuid_seed) {
  TEE_UUID uuid{};
  std::memset(&uuid, uuid_seed, sizeof uuid);
  auto c =
      std::make_unique<sst::sst_storage_client>(uuid, kind, L4::Cap<void>::Invalid, L4::Cap<void>::Invalid);
  uint8_t dsk[32];
  sst::get_device_storage_key(dsk, sizeof dsk);
  uint32_t len = sizeof c->client_storage_key;
  if (sst::derive_key(dsk, sizeof dsk, &uuid, sizeof uuid, c->client_storage_key, &len) != 0) return nullptr;
  c->client_storage_key_len = len;
  return c;
}

inline std::span<const char> name_of(const std::string &s) {
  return {s.c_str(), s.size() + 1};
}

inline uint64_t va_of(const void *p) {
  return reinterpret_cast<uint64_t>(p);
}

}  // namespace sst_test
