// sst_storage_client: one registered storage client, the server object
// behind its per-client gate (protocol sst_client, 70).
//
// One client per registered pair (TEE_UUID, client_kind): kind 0 is an RPMB
// client (the TA knows its gate as "sst_rpmb"), kind 1 a file client
// ("sst_vfs"). The client belongs to the client map of its kind from
// registration until unregistration; only the main thread touches it, so
// none of its fields needs a lock.
//
// Destroying a client closes the REE files and directory streams it left
// open, wipes its keys and releases its capabilities.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include <sst_protocol.h>
#include <tee_uuid.h>
#include <l4/cxx/ipc_stream>
#include <l4/sys/capability>
#include <l4/sys/cxx/ipc_epiface>

#include "key.h"

namespace sst {

// rpmb_info flags.
inline constexpr std::uint32_t RPMB_INFO_VIRTUAL = 1u << 0;           // the RPMB lives in REE files
inline constexpr std::uint32_t RPMB_INFO_KEY_BY_PRELOADER = 1u << 1;  // key programmed before the TEE

// The RPMB description of an RPMB client: all zero unless registration
// learnt the RPMB mode; start_block and ready belong to the binding layer.
struct rpmb_info {
  TEE_UUID uuid;                                      // a copy of the client's uuid
  std::uint32_t flags;                                // RPMB_INFO_*
  std::uint32_t size;                                 // requested bytes
  std::uint32_t start_block;                          // first 256-byte block of the region
  std::uint32_t block_count;                          // (size + 255) / 256
  std::uint32_t block_size;                           // 256
  std::uint8_t client_rpmb_key[kClientRpmbKeyBytes];  // MD5(client_storage_key ‖ subkey_label)
  std::uint8_t ready;                                 // the region is set up
};

inline constexpr std::uint32_t kRpmbBlockSize = 256;

// One open encrypted file of a file client.
struct sst_file_entry {
  std::int32_t fd;        // REE file descriptor, the client's handle
  std::uint32_t flags;    // open flags less O_TRUNC
  std::uint8_t nonce[8];  // the file's nonce
};

struct sst_client_iface : L4::Kobject_t<sst_client_iface, L4::Kobject, kProtoSstClient> {
  static constexpr char const *Type_name = "sst_client";
};

class sst_storage_client : public L4::Epiface_t<sst_storage_client, sst_client_iface> {
 public:
  // `ta_service`: the caller's capability to the TA's "ta_service" gate
  // (the client owns its slot from now on); `usermap_slot`: a free slot
  // that receives the TA's user-map dataspace (owned too; may be invalid).
  sst_storage_client(const TEE_UUID &uuid, std::uint32_t kind, L4::Cap<void> ta_service,
                     L4::Cap<void> usermap_slot) noexcept;
  ~sst_storage_client() override;
  sst_storage_client(const sst_storage_client &) = delete;
  sst_storage_client &operator=(const sst_storage_client &) = delete;

  // The storage protocol (client_protocol.cc).
  long op_dispatch(l4_umword_t rights, L4::Ipc::Iostream &ios);

  [[nodiscard]] bool is_file_client() const noexcept { return client_kind == Client_file; }
  [[nodiscard]] bool is_rpmb_client() const noexcept { return client_kind == Client_rpmb; }

  TEE_UUID uuid;
  std::uint32_t client_kind;
  rpmb_info rpmb{};
  // Open files by REE descriptor (the encrypted-file layer's table).
  std::map<std::int32_t, sst_file_entry> open_files;
  // Directory handles that opendir gave this client, each with the REE path
  // of its directory (readdir checks the records' files under this client's
  // key); readdir and closedir accept no others.
  std::map<std::uint64_t, std::string> dir_handles;
  std::uint8_t client_storage_key[kKeyBytes] = {};
  std::uint32_t client_storage_key_len = kKeyBytes;

  L4::Cap<void> ta_service;    // the TA's "ta_service" gate
  L4::Cap<void> usermap_slot;  // receives the TA's user-map dataspace
  // Windows of client memory mapped now: start address -> bytes.
  std::map<l4_addr_t, unsigned long> windows;
  // Windows whose pages went away while they were open (the TA ended).
  unsigned long lost_windows = 0;
};

}  // namespace sst
