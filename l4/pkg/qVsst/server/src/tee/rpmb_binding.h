// Binding of RPMB clients to regions of the partition, and their block
// reads and writes (on the device or, in virtual mode, one REE file per
// block).
//
// The first setup of any client loads (or creates) the binding head and
// table and reserves every bound region in the pool; after that the
// in-memory copy is the reference and every change goes to the device at
// once. A binding outlives the client's registration.
#pragma once

#include <cstdint>
#include <set>

#include "client.h"
#include "tee/region_allocator.h"
#include "tee/rpmb_layout.h"
#include "tee/rpmb_transport.h"

namespace sst {

class Rpmb_binding {
 public:
  explicit Rpmb_binding(Rpmb_transport &t) : t_(t) {}
  ~Rpmb_binding();
  Rpmb_binding(const Rpmb_binding &) = delete;
  Rpmb_binding &operator=(const Rpmb_binding &) = delete;

  // Binds the client's region (or sets up virtual mode); the client is
  // ready afterwards.
  [[nodiscard]] Rpmb_result rpmb_setup(rpmb_info &info);
  // Finds, creates or resizes the client's entry and region: its index.
  [[nodiscard]] Rpmb_result rpmb_query_binding_info(const rpmb_info &info, uint32_t *index);

  // One client block (256 bytes) of a ready client.
  [[nodiscard]] Rpmb_result read_block(const rpmb_info &info, uint32_t b, uint8_t *block);
  [[nodiscard]] Rpmb_result write_block(const rpmb_info &info, uint32_t b, const uint8_t *block);

  [[nodiscard]] bool setup_done() const { return binding_setup_done_; }
  [[nodiscard]] const rpmb_binding_entry &entry(uint32_t i) const { return table_[i]; }
  [[nodiscard]] const tee_mm_pool &pool() const { return pool_; }

 private:
  [[nodiscard]] Rpmb_result rpmb_setup_binding();
  [[nodiscard]] Rpmb_result rpmb_init_binding_region();
  [[nodiscard]] Rpmb_result update_new(const rpmb_info &info, uint32_t *index);
  [[nodiscard]] Rpmb_result update_changed(const rpmb_info &info, uint32_t i);
  [[nodiscard]] Rpmb_result move_blocks(const rpmb_info &info, uint32_t from, uint32_t to, uint32_t blocks);
  // Writes the table block that holds entry i; its address.
  [[nodiscard]] Rpmb_result write_entry_block(uint32_t i);
  [[nodiscard]] uint32_t entry_block_addr(uint32_t i) const;
  void reserve_free_granules(uint64_t start, uint64_t size);
  void log_table() const;
  void destroy_pool();

  Rpmb_transport &t_;
  rpmb_binding_head head_{};
  rpmb_binding_entry table_[kRpmbEntries]{};
  tee_mm_pool pool_{};
  bool binding_setup_done_ = false;
  // Entries whose recorded region overlapped another at the first setup:
  // their owner is refused rather than given a region shared with another.
  std::set<uint32_t> conflicting_;
};

// The virtual-block cipher and files (rpmb_virtual.cc).
[[nodiscard]] Rpmb_result rpmb_read_virt_block(const rpmb_info &info, uint32_t b, uint8_t *block);
[[nodiscard]] Rpmb_result rpmb_write_virt_block(const rpmb_info &info, uint32_t b, const uint8_t *block);

}  // namespace sst
