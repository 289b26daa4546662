/*
 * Maps the kernel's information page read-only and reads the clock and platform flags from it.
 * map_kip() publishes the address in g_kip, and the readers load it from there on each call. Until
 * then l4_kip() gives a page of zeros and l4_kip_clock() falls back to the host's monotonic clock.
 */
#include "kip.h"

#include <sys/mman.h>
#include <sys/stat.h>
#include <atomic>
#include <cerrno>
#include <ctime>

#include <l4/sys/kip.h>
#include <l4/sys/types.h>

#include "diag.h"

namespace host_runtime {

namespace {

// AddressSanitizer keeps the range around L4_KIP_ADDR as its shadow gap,
// so under it the KIP always lives elsewhere; l4_kip() says where.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kKipAddrReserved = true;
#else
// Only silences the message about a taken address; map_kip() still tries the fixed address first.
constexpr bool kKipAddrReserved = false;
#endif

// Without a kernel the KIP reads as zeros.
alignas(4096) constinit uint8_t g_zero_kip[4096] = {};
constinit std::atomic<const volatile uint8_t *> g_kip{nullptr};

uint64_t kip_word(const volatile uint8_t *k, uint64_t off) noexcept {
  return *reinterpret_cast<const volatile uint64_t *>(k + off);
}

uint64_t monotonic_ns() noexcept {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return uint64_t(ts.tv_sec) * 1'000'000'000ULL + uint64_t(ts.tv_nsec);
}

}  // namespace

int map_kip(int kip_fd) noexcept {
  struct stat st;
  if (fstat(kip_fd, &st) != 0) return -L4_EINVAL;
  // Rounds up to whole 4096-byte pages: 5000 bytes become 8192, and an empty file still asks for
  // one page.
  size_t size = st.st_size > 0 ? (size_t(st.st_size) + 4095) & ~size_t(4095) : 4096;
  void *want = reinterpret_cast<void *>(L4_KIP_ADDR);
  void *p = mmap(want, size, PROT_READ, MAP_SHARED | MAP_FIXED_NOREPLACE, kip_fd, 0);
  if (p != MAP_FAILED && p != want) {
    // A kernel that took the address as a hint.
    munmap(p, size);
    // Joins the path of a refused address, with the errno that a kernel knowing
    // MAP_FIXED_NOREPLACE would have set, so the message below prints a fitting number.
    p = MAP_FAILED;
    errno = EEXIST;
  }
  if (p == MAP_FAILED) {
    if (!kKipAddrReserved)
      Diag_line()
          .str("KIP address ")
          .hex(L4_KIP_ADDR)
          .str(" taken (errno ")
          .dec(errno)
          .str("), mapping it elsewhere")
          .emit();
    p = mmap(nullptr, size, PROT_READ, MAP_SHARED, kip_fd, 0);
    if (p == MAP_FAILED) return -L4_ENOMEM;
  }
  g_kip.store(static_cast<const volatile uint8_t *>(p), std::memory_order_release);
  return 0;
}

uint64_t scaled_clock_us(uint64_t now_ns, uint64_t base_ns, uint64_t scale_ppm) noexcept {
  if (now_ns <= base_ns) return 0;
  // The product needs 128 bits: at 1'000'000 ppm, 64 bits would overflow after about five hours.
  // For example, 3'000'000'000 ns at 500'000 ppm gives 1'500'000 us.
  unsigned __int128 scaled = (unsigned __int128)(now_ns - base_ns) * scale_ppm / 1'000'000u / 1000u;
  return scaled > ~0ULL ? ~0ULL : uint64_t(scaled);
}

}  // namespace host_runtime

extern "C" {

const volatile uint8_t *l4_kip() noexcept {
  const volatile uint8_t *k = host_runtime::g_kip.load(std::memory_order_acquire);
  return k ? k : host_runtime::g_zero_kip;
}

uint64_t l4_kip_clock() noexcept {
  using namespace host_runtime;
  const volatile uint8_t *k = g_kip.load(std::memory_order_acquire);
  if (!k) return monotonic_ns() / 1000;
  const uint64_t base = kip_word(k, L4_KIP_OFFSET_CLOCK_BASE_NS);
  const uint64_t scale = kip_word(k, L4_KIP_OFFSET_CLOCK_SCALE_PPM);
  // Without a base or a scale there is nothing to compute from, so the clock value stored in the
  // page itself is returned.
  if (base == 0 || scale == 0) return kip_word(k, L4_KIP_OFFSET_CLOCK);
  return scaled_clock_us(monotonic_ns(), base, scale);
}

uint64_t l4_kip_platform_flags() noexcept {
  return host_runtime::kip_word(l4_kip(), L4_KIP_OFFSET_PLATFORM_FLAGS);
}

}  // extern "C"
