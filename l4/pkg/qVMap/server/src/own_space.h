// The server's own address space: areas reserved for the pages sigma0
// delivers before they are granted on.
#pragma once

#include <l4/sys/types.h>

namespace qvmap {

class Own_space {
 public:
  virtual ~Own_space() = default;
  // Reserves 2^order bytes aligned to 2^order; 0 and *addr, or a negative
  // error.
  [[nodiscard]] virtual long reserve(unsigned order, l4_addr_t *addr) = 0;
  // Frees the area reserved at addr; 0 or a negative error.
  virtual long free(l4_addr_t addr) = 0;
  // Revokes every page mapped in [addr, addr + 2^order) from this task and
  // from wherever it was mapped on.
  virtual void unmap(l4_addr_t addr, unsigned order) = 0;
};

// The task's own region map and its task capability.
class Task_space final : public Own_space {
 public:
  [[nodiscard]] long reserve(unsigned order, l4_addr_t *addr) override;
  long free(l4_addr_t addr) override;
  void unmap(l4_addr_t addr, unsigned order) override;
};

}  // namespace qvmap
