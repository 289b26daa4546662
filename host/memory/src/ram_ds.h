// A dataspace of RAM pages: what the memory allocator hands out and what
// the "rom" namespace serves (read-only). Its bytes are the extents in
// order; its size is exactly what was asked for.
#pragma once

#include <vector>

#include <host_memory/page_pool.h>

#include "server.h"

namespace host::memory {

class Ram_ds : public Object {
 public:
  // Takes over `extents` (pages of the secure pool) for a dataspace of
  // `size` bytes.
  Ram_ds(Server &s, std::vector<Extent> extents, uint64_t size, bool writable, bool contiguous);

  l4_msgtag_t dispatch(l4_msgtag_t tag, unsigned rights, l4_utcb_t *utcb) override;
  void release() override;

  uint64_t size() const { return size_; }
  bool writable() const { return writable_; }
  // Copies between this dataspace and memory of this process; false when
  // the range is not inside the dataspace.
  bool read(uint64_t off, void *dst, uint64_t n) const;
  bool write(uint64_t off, const void *src, uint64_t n);
  // The RAM offset of byte `off` and how many bytes follow it contiguously.
  bool locate(uint64_t off, uint64_t *ram, uint64_t *run) const;

 private:
  long op_map(unsigned rights, L4::Ipc::Iostream &ios);
  long op_clear(unsigned rights, L4::Ipc::Iostream &ios);
  long op_info(unsigned rights, L4::Ipc::Iostream &ios);
  long op_copy_in(unsigned rights, L4::Ipc::Iostream &ios);
  long op_allocate(L4::Ipc::Iostream &ios);

  std::vector<Extent> ext_;
  std::vector<uint64_t> starts_;  // dataspace offset of each extent
  uint64_t size_;
  uint64_t pages_size_;  // size rounded up to pages
  bool writable_;
  bool contiguous_;
  bool released_ = false;
};

}  // namespace host::memory
