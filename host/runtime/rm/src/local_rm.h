// The own region map's state (one per process).
#pragma once

#include <cstdint>
#include <mutex>
#include <set>

#include <host_rm/region_list.h>

namespace host::rm {

class Local_rm {
 public:
  static Local_rm &get() noexcept;

  long attach(uint64_t *start, uint64_t size, unsigned long flags, l4_cap_idx_t ds, uint64_t offs,
              unsigned align);
  long detach(uint64_t addr, l4_cap_idx_t *ds);
  long reserve_area(uint64_t *start, uint64_t size, unsigned long flags, unsigned align);
  long free_area(uint64_t addr);
  long find(uint64_t *addr, uint64_t *size, uint64_t *offset, unsigned long *flags, l4_cap_idx_t *ds);
  long reservation(uint64_t *base, uint64_t *size);
  unsigned long region_count();
  unsigned long area_count();

 private:
  Local_rm() = default;

  // All of these need mu_.
  bool ensure_reserved();
  bool in_reserve(uint64_t start, uint64_t size) const;
  bool covered(uint64_t start, uint64_t size) const;  // reservation or one of our areas
  bool claim(uint64_t start, uint64_t size);
  static void release(uint64_t start, uint64_t size, bool keep_reserved);

  // Without mu_: IPC.
  static long populate(uint64_t start, uint64_t size, l4_cap_idx_t ds, uint64_t offs, unsigned long flags);
  static void kernel_unmap(uint64_t start, uint64_t size);

  std::mutex mu_;
  uint64_t base_ = 0, size_ = 0;  // the reservation, guarded by mu_
  Region_list list_{0, 0};        // guarded by mu_
  std::set<uint64_t> busy_;       // regions being populated or detached, guarded by mu_
};

}  // namespace host::rm
