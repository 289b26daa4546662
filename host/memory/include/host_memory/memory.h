// The machine's physical memory and its memory server.
//
// Memory owns the physical map of the kernel's RAM memfd, the pools of
// secure and non-secure pages, the machine process's view of RAM, and the
// memory server: a local task ("memory") whose thread in this process serves
//   - the memory allocator (every task's L4_BASE_MEM_ALLOC_CAP): dataspaces
//     of secure RAM, and the factory protocol for region maps, logs and
//     schedulers;
//   - the dataspaces it made;
//   - the "rom" namespace: the files of a boot directory as read-only
//     dataspaces.
// It installs the kernel's memory hooks: sigma0 and the address-space
// controller answer from the physical map, "virtual to physical" from it,
// private pages moved into RAM come from the secure pool.
//
// An object of the server lives while some capability names it; when the
// last one goes (the kernel reports the deletion of its gate) the server
// frees it, and a dataspace's pages are revoked from every task that still
// maps them before they return to the pool.
//
// The normal world (code of the machine process) allocates its memory from
// the non-secure pool and reaches it through the view.
//
// Thread-safe. The kernel must outlive the Memory.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <host_kernel/kernel.h>
#include <host_kernel/log_ring.h>
#include <host_memory/layout.h>

namespace host::memory {

struct Config {
  Layout layout;          // physical map (empty ranges: default split)
  std::string rom_dir;    // the boot directory behind "rom" (empty: none)
  bool echo_log = false;  // log objects also write their lines to stderr
};

// A range of physical RAM as this process sees it.
struct Ram_range {
  uint8_t *bytes = nullptr;
  uint64_t phys = 0;
  uint64_t size = 0;
  bool valid() const { return bytes != nullptr; }
};

struct Stats {
  size_t dataspaces = 0;  // live dataspace objects (ROM files included)
  size_t region_maps = 0;
  size_t logs = 0;
  size_t schedulers = 0;
  uint64_t secure_free = 0;     // bytes in the secure pool
  uint64_t nonsecure_free = 0;  // bytes in the non-secure pool
};

struct Memory_impl;

struct Log_line {
  std::string tag;
  std::string text;
};
inline size_t log_line_bytes(const Log_line &l) {
  return l.tag.size() + l.text.size() + kLogLineOverhead;
}

class Memory {
 public:
  // Throws std::runtime_error for a bad layout or when the server cannot
  // start.
  Memory(kernel::Kernel &k, Config config);
  ~Memory();
  Memory(const Memory &) = delete;
  Memory &operator=(const Memory &) = delete;

  // Machine capabilities for wiring tasks.
  [[nodiscard]] kernel::Cap mem_alloc() const;  // at L4_BASE_MEM_ALLOC_CAP of tasks
  [[nodiscard]] kernel::Cap rom() const;        // the "rom" namespace
  [[nodiscard]] kernel::Cap sigma0() const;     // the kernel's sigma0
  [[nodiscard]] kernel::Cap task() const;       // the memory server's local task

  [[nodiscard]] const Phys_map &phys_map() const;
  // This process's pointer to [phys, phys + size), when that is RAM.
  [[nodiscard]] uint8_t *bytes(uint64_t phys, uint64_t size) const;

  // Physically contiguous memory for the normal world (non-secure) and for
  // the platform's own blocks in secure RAM (the monitor's). Zeroed.
  // Invalid when the pool has no such range.
  [[nodiscard]] Ram_range alloc_nonsecure(uint64_t size, unsigned align_log2 = 12);
  void free_nonsecure(const Ram_range &r);
  [[nodiscard]] Ram_range alloc_secure(uint64_t size, unsigned align_log2 = 12);
  void free_secure(const Ram_range &r);

  // The next `count` sigma0 requests fail with IPC error `ipc_error`.
  void inject_sigma0_errors(unsigned count, unsigned ipc_error = L4_IPC_SECANCELED);

  [[nodiscard]] Stats stats() const;
  // Waits until the server has freed every object whose last capability
  // is gone so far. False on time-out.
  [[nodiscard]] bool settle(std::chrono::milliseconds timeout = std::chrono::seconds(5));
  // Lines written to log objects (with the log's tag), oldest first: the
  // latest 4 MiB of them (each counted with its tag, text and 32 bytes).
  [[nodiscard]] std::vector<Log_line> log_lines() const;

 private:
  std::unique_ptr<Memory_impl> impl_;
};

}  // namespace host::memory
