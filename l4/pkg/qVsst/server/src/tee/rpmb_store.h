// RPMB storage of the RPMB clients: the device reached through the normal
// world with authenticated JEDEC frames, the binding of each client to a
// region of it, and the virtual mode that keeps one REE file per block.
// The operations behind the storage client protocol's ops 19 to 25.
//
// One Rpmb_store per server (instance()) holds the device record, the key
// state, the binding head and table and the region pool. The client
// protocol checks that the client is an RPMB client and calls these with
// the client's rpmb_info. All calls run on the server thread that serves
// the client gates, one at a time; nothing here takes a lock.
//
// Results are TEE results (0 success, 0xFFFF.... failures).
#pragma once

#include <cstdint>
#include <memory>

#include "client.h"
#include "ree_file/sst_client_memory.h"

namespace sst {

class Rpmb_backend;
class Rpmb_binding;
class Rpmb_transport;

class Rpmb_store {
 public:
  Rpmb_store();  // a server's state before its first RPMB request
  ~Rpmb_store();
  Rpmb_store(const Rpmb_store &) = delete;
  Rpmb_store &operator=(const Rpmb_store &) = delete;

  // The server's one store.
  static Rpmb_store &instance();

  // op 19: programs the authentication key into a device that answered
  // "key not programmed" in this boot; 0 also when there is nothing to do
  // (virtual RPMB, key programmed by the boot stage).
  [[nodiscard]] uint32_t config_key(const rpmb_info &info);
  // op 20: *status 0 ready (or virtual), 1 key not programmed, 2 key
  // mismatch, 0xFFFFFFFF (-1) otherwise; returns 0.
  [[nodiscard]] uint32_t get_key_status(const rpmb_info &info, uint32_t *status);
  // ops 21, 22: the client's block size and block count as registration
  // (or the binding) recorded them; return 0.
  [[nodiscard]] uint32_t get_block_size(const rpmb_info &info, uint32_t *block_size);
  [[nodiscard]] uint32_t get_block_count(const rpmb_info &info, uint32_t *block_count);
  // op 23: writes zero blocks over the client's whole region; 0, or the
  // failure of the first block that could not be written.
  [[nodiscard]] uint32_t clear_data(rpmb_info &info);
  // ops 24, 25: bytes from client block `first` into / from the client's
  // buffer at va. The range is checked in 64 bits before anything is
  // mapped; a client without blocks gets 0xFFFF300F at once.
  [[nodiscard]] uint32_t read_blocks(sst_storage_client &c, uint32_t first, uint64_t va, uint64_t bytes);
  [[nodiscard]] uint32_t write_blocks(sst_storage_client &c, uint32_t first, uint64_t va, uint64_t bytes);
  [[nodiscard]] uint32_t read_blocks(rpmb_info &info, Client_memory &mem, uint32_t first, uint64_t va,
                                     uint64_t bytes);
  [[nodiscard]] uint32_t write_blocks(rpmb_info &info, Client_memory &mem, uint32_t first, uint64_t va,
                                      uint64_t bytes);

  // Inspection (tests, benchmarks).
  [[nodiscard]] const Rpmb_transport &transport() const;
  [[nodiscard]] const Rpmb_binding &binding() const;

 private:
  std::unique_ptr<Rpmb_backend> b_;
};

}  // namespace sst
