// The dataspaces the loader maps into its own address space while it
// builds a task (the image while it is read, the initial stack): each
// mapping is a page-rounded range of one dataspace, and whatever is still
// mapped when the set goes is detached with it.
#pragma once

#include <map>

#include <l4/sys/types.h>
#include <l4/re/dataspace>
#include <l4/re/rm>

namespace ZorLoader {

class Local_maps {
 public:
  Local_maps() = default;
  ~Local_maps();  // detaches every mapping still there
  Local_maps(const Local_maps &) = delete;
  Local_maps &operator=(const Local_maps &) = delete;

  // Maps `size` bytes of `ds` from `offset` (rounded out to whole pages)
  // with `rights` (L4Re::Rm::F::R, RW); returns the local address of
  // `offset`. Throws L4::Runtime_error naming `what` when the range does not
  // fit the address space or the attach fails.
  [[nodiscard]] l4_addr_t attach(L4::Cap<L4Re::Dataspace> ds, l4_size_t size, l4_addr_t offset,
                                 L4Re::Rm::Flags rights, const char *what);
  // Unmaps the mapping that holds `addr` (an address attach returned):
  // the region map's result (negative: its error), -L4_ENOENT when there
  // is no such mapping.
  [[nodiscard]] long detach(l4_addr_t addr);

  [[nodiscard]] std::size_t count() const { return maps_.size(); }

 private:
  std::map<l4_addr_t, l4_size_t> maps_;  // page start -> bytes
};

}  // namespace ZorLoader
