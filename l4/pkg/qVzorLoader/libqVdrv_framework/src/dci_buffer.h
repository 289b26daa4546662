// The DCI buffer: normal-world memory that the driver shares with the
// normal world's driver, registered by command 1 and freed by command 2.
// Main thread only (the entry points).
#pragma once

#include <cstdint>

#include <tee_ta_types.h>

namespace drv {

struct Dci_result {
  TEE_Result result;
  std::uint32_t status;  // params[1].value.a
};

[[nodiscard]] Dci_result register_dci(std::uint64_t pa, std::uint32_t size);
[[nodiscard]] Dci_result free_dci(std::uint64_t pa);
[[nodiscard]] void *dci_address();

}  // namespace drv
