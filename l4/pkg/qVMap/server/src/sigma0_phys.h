// Physical pages from sigma0: mapping a range into an area of our own
// address space, and checking that a range is memory sigma0 knows.
#pragma once

#include <cstdint>

#include <l4/sys/types.h>

namespace qvmap {

// sigma0 request codes (first message word), by cache attribute and world.
enum Sigma0_code : l4_mword_t {
  kSigma0MapCached = -128,
  kSigma0MapUncached = -144,
  kSigma0MapNsCached = -176,
  kSigma0MapNsUncached = -192,
  kSigma0CheckRange = -32,
};

[[nodiscard]] constexpr l4_mword_t sigma0_map_code(bool cached, bool non_secure) {
  if (non_secure) return cached ? kSigma0MapNsCached : kSigma0MapNsUncached;
  return cached ? kSigma0MapCached : kSigma0MapUncached;
}

// What one exchange with sigma0 brought back.
struct Sigma0_answer {
  l4_umword_t ipc_error = 0;  // IPC error code (0: the reply arrived)
  unsigned items = 0;         // items in the reply
};

// The channel to sigma0 (label -6, two words: code and flexpage).
class Sigma0_port {
 public:
  virtual ~Sigma0_port() = default;
  // Sends {code, page} and waits for the answer. `window` is the only
  // receive window for the answer; an invalid flexpage means none.
  virtual Sigma0_answer request(l4_mword_t code, l4_fpage_t page, l4_fpage_t window) = 0;
};

// sigma0 reached over IPC through a capability.
class Sigma0_ipc_port final : public Sigma0_port {
 public:
  explicit Sigma0_ipc_port(l4_cap_idx_t sigma0) : sigma0_(sigma0) {}
  Sigma0_answer request(l4_mword_t code, l4_fpage_t page, l4_fpage_t window) override;

 private:
  l4_cap_idx_t sigma0_;
};

inline constexpr unsigned kPageOrder = 12;       // 4 KiB
inline constexpr unsigned kSuperPageOrder = 21;  // 2 MiB
// IPC errors 6 (send cancelled) and 14 (send aborted) are asked again, at
// most this many times for one request.
inline constexpr unsigned kSigma0Retries = 16;

// Order of the pages sigma0_map_phys asks for: 2 MiB when the physical
// address, the size and the area address are all 2 MiB multiples, else 4 KiB.
[[nodiscard]] unsigned sigma0_page_order(uint64_t phys, uint64_t area, uint64_t size);

// Order of the next chunk sigma0_check_phys asks about at `phys` for
// `remaining` bytes: the largest o in [12, 30] with remaining a multiple of
// 2^o and at least 2^o, and phys aligned to 2^o (a flexpage must be
// naturally aligned, or it names another range); 12 when none fits.
[[nodiscard]] unsigned sigma0_check_order(uint64_t phys, uint64_t remaining);

// Maps [phys, phys + size) page by page into [area, area + size).
// 0; -1 misaligned (nothing asked); -2 IPC failure; -3 a page was not
// delivered. On failure the pages delivered so far stay mapped: the caller
// unmaps the area.
[[nodiscard]] int sigma0_map_phys(Sigma0_port &s0, uint64_t phys, uint64_t area, uint64_t size, bool cached,
                                  bool non_secure);

// Asks sigma0 about [phys, phys + size) in chunks (code -32); no receive
// window is offered, so nothing can land over pages mapped before.
// 0; -2 IPC failure; -3 a reply without an item.
[[nodiscard]] int sigma0_check_phys(Sigma0_port &s0, uint64_t phys, uint64_t size);

}  // namespace qvmap
