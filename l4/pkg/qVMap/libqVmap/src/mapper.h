// The mappings a task made through the library: mapping a physical range
// exactly, and unmapping it again by the address the caller received.
//
// Thread-safe: the table is guarded by lock_, which is never held across
// IPC (a mapping is entered after its pages arrived and taken out of the
// table before they are given back).
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <vector>

#include <qv_pf_mm.h>

#include "map_ports.h"

namespace qvmap {

// Library flag bits.
inline constexpr uint32_t kLibWrite = QV_PF_MM_WRITE;
inline constexpr uint32_t kLibRead = QV_PF_MM_READ;
inline constexpr uint32_t kLibNonSecure = QV_PF_MM_NONSECURE;
inline constexpr uint32_t kLibUncached = QV_PF_MM_UNCACHED;
inline constexpr uint32_t kLibKnown = kLibWrite | kLibRead | kLibNonSecure | kLibUncached;

// Which call made a mapping; each unmap call takes back only its own kind.
enum class Map_kind { ns, s, s_drm };

// The server request flags for library flags (rights read/write, the
// non-secure and uncached bits); -22 for unknown bits or a range that
// would not be readable.
[[nodiscard]] long server_flags(uint32_t lib_flags, uint64_t *out);

class Mapper {
 public:
  // `ns` serves Map_kind::ns, `secure` the two others.
  Mapper(Map_server_port &ns, Map_server_port &secure, Local_space &space)
      : ns_(ns), secure_(secure), space_(space) {}
  ~Mapper();  // mappings still present stay mapped (the task ends anyway)

  // Maps [phys, phys + size): 0 and *virt (keeping the offset in the
  // page), or a negative error: -22 bad arguments, -12 no room in our own
  // address space, the server's refusal (-13, -38, ...), -2000 - code for
  // a failed IPC, -5 pages that did not arrive.
  [[nodiscard]] long map(Map_kind kind, uint64_t phys, uint64_t size, uint32_t flags, uint64_t *virt);
  // Unmaps the mapping that `map` returned as virt; with check_phys the
  // physical address must be the one it was made for. 0, or -22 when
  // there is no such mapping of that kind (nothing changes then).
  long unmap(Map_kind kind, uint64_t virt, uint64_t phys, bool check_phys);

  [[nodiscard]] size_t mappings() const;

 private:
  struct Piece {
    uint64_t offset;  // from the virtual base
    unsigned order;
    uint64_t server_area;  // for operation 1
  };
  struct Mapping {
    Map_kind kind;
    uint64_t phys;  // as the caller gave it
    uint64_t size;
    l4_addr_t area;  // our reserved area
    l4_addr_t base;  // virtual address of the first page
    std::vector<Piece> pieces;
  };

  Map_server_port &port(Map_kind k) { return k == Map_kind::ns ? ns_ : secure_; }
  // Gives everything of m back: pages, the server's areas, our area.
  long release(Mapping const &m);

  Map_server_port &ns_;
  Map_server_port &secure_;
  Local_space &space_;
  mutable std::mutex lock_;
  std::map<uint64_t, Mapping> table_;  // by the address the caller got; guarded by lock_
};

}  // namespace qvmap
