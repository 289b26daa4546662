// What the mapping library talks to: the mapping server (one of its two
// names) and the task's own address space.
#pragma once

#include <cstdint>

#include <l4/sys/types.h>

namespace qvmap {

class Map_server_port {
 public:
  virtual ~Map_server_port() = default;
  // Operation 0: maps 2^order bytes at phys into the receive window at
  // `window` (aligned to 2^order). 0 and *server_area, or a negative error.
  [[nodiscard]] virtual long map(uint64_t phys, uint64_t flags, unsigned order, l4_addr_t window,
                                 uint64_t *server_area) = 0;
  // Operation 1: gives the server's area back.
  virtual long free(uint64_t server_area) = 0;
};

class Local_space {
 public:
  virtual ~Local_space() = default;
  // Reserves `size` bytes aligned to 2^align_order: 0 and *addr, or a
  // negative error.
  [[nodiscard]] virtual long reserve(uint64_t size, unsigned align_order, l4_addr_t *addr) = 0;
  virtual long free(l4_addr_t addr) = 0;
  // Revokes the pages in [addr, addr + 2^order).
  virtual void unmap(l4_addr_t addr, unsigned order) = 0;
};

// The server behind an initial capability, looked up at every request.
class Ipc_map_server final : public Map_server_port {
 public:
  explicit Ipc_map_server(char const *cap_name) : name_(cap_name) {}
  [[nodiscard]] long map(uint64_t phys, uint64_t flags, unsigned order, l4_addr_t window,
                         uint64_t *server_area) override;
  long free(uint64_t server_area) override;

 private:
  char const *name_;
};

// The task's own region map and task capability.
class Task_local_space final : public Local_space {
 public:
  [[nodiscard]] long reserve(uint64_t size, unsigned align_order, l4_addr_t *addr) override;
  long free(l4_addr_t addr) override;
  void unmap(l4_addr_t addr, unsigned order) override;
};

}  // namespace qvmap
