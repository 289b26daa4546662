// Commands 1 and 2: the DCI buffer's registration and release. A DCI
// buffer is mapped as non-secure memory (libqVmap's qv_pf_mm_map) and only
// when the whole range is the normal world's RAM.
#include "dci_buffer.h"

#include <drv_command.h>
#include <l4/sys/host_mem.h>
#include <qv_pf_mm.h>

#include "dci_range.h"
#include "log.h"

namespace drv {

namespace {

constexpr char kSrc[] = "entry";
constexpr std::uint32_t kDciMapFlags = QV_PF_MM_READ | QV_PF_MM_WRITE;  // 5

struct Dci_state {
  std::uint64_t va = 0;  // 0: none
  std::uint64_t pa = 0;
  bool registered = false;
};
Dci_state g_dci;  // main thread only

// Folds the query's error and its answer into one number. An error is negative and does not match
// the non-secure kind, so check_dci_range refuses the range.
long platform_kind(std::uint64_t pa, std::uint64_t size) {
  l4_umword_t kind = 0;
  const long r = l4host_phys_kind_u(pa, size, &kind, l4_utcb());
  return r < 0 ? r : static_cast<long>(kind);
}

}  // namespace

// Holds one buffer at a time: a second registration is refused until free_dci has run. The state
// is written only after the mapping succeeded, so a failure leaves nothing registered.
Dci_result register_dci(std::uint64_t pa, std::uint32_t size) {
  if (g_dci.registered) {
    DRV_ERR(kSrc, "dci buffer is already initialized\n");
    return {kTeeErrorBadState, kStatusRefused};
  }
  // Must come before the mapping, which would otherwise be attempted on memory that is not the
  // normal world's. The log gives the same error number for an empty, a wrapping and a foreign
  // range.
  if (check_dci_range(pa, size, platform_kind, L4HOST_PHYS_NONSECURE) != Dci_range::ok) {
    DRV_ERR(kSrc, "failed to map dci buffer, phy_addr 0x%llx size 0x%x ret %d\n",
            static_cast<unsigned long long>(pa), size, static_cast<int>(-L4_EINVAL));
    return {TEE_ERROR_BAD_PARAMETERS, kStatusRefused};
  }
  std::uint64_t va = 0;
  if (int r = qv_pf_mm_map(pa, size, kDciMapFlags, &va); r != 0) {
    DRV_ERR(kSrc, "failed to map dci buffer, phy_addr 0x%llx size 0x%x ret %d\n",
            static_cast<unsigned long long>(pa), size, r);
    // The mapping's error goes on to the client as unsigned: -22 arrives as 0xFFFFFFEA.
    return {TEE_ERROR_BAD_PARAMETERS, static_cast<std::uint32_t>(r)};
  }
  g_dci = Dci_state{va, pa, true};
  return {TEE_SUCCESS, 0};
}

Dci_result free_dci(std::uint64_t pa) {
  if (!g_dci.registered) {
    DRV_ERR(kSrc, "dci buffer not found\n");
    return {kTeeErrorBadState, kStatusRefused};
  }
  // The address must be the registered start; one further inside the buffer is refused.
  if (pa != g_dci.pa) {
    DRV_ERR(kSrc, "dci buffer phy addr not correct\n");
    return {TEE_ERROR_BAD_PARAMETERS, kStatusRefused};
  }
  // On failure the state stays as it was, so the buffer remains registered and the release can be
  // tried again.
  if (int r = qv_pf_mm_unmap(g_dci.va, g_dci.pa); r != 0) {
    DRV_ERR(kSrc, "failed to unmap dci buffer, va 0x%lx pa 0x%llx ret %d\n",
            static_cast<unsigned long>(g_dci.va), static_cast<unsigned long long>(g_dci.pa), r);
    return {TEE_ERROR_BAD_PARAMETERS, static_cast<std::uint32_t>(r)};
  }
  g_dci = Dci_state{};
  return {TEE_SUCCESS, 0};
}

void *dci_address() {
  return g_dci.registered ? reinterpret_cast<void *>(g_dci.va) : nullptr;
}

}  // namespace drv
