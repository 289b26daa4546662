// The queue memory as the secure monitor reports it: its checks before it
// is mapped, its split into the three rings and the version record.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "nq_wire.h"
#include "shared_mem.h"

namespace qvgate {

enum class Qmem_error {
  none,
  query_failed,      // the SMC asking for it failed
  no_address,        // physical address 0
  size_too_large,    // beyond 32 bits (the mapping takes a 32-bit size)
  region_too_small,  // size / 3 cannot hold a header and one entry
  misaligned,        // address or size / 3 not a multiple of 8
};

[[nodiscard]] const char *qmem_error_text(Qmem_error e);

// Checks what SMC 0x33000008 answered (`smc_result` is do_smc_call's).
[[nodiscard]] Qmem_error check_queue_memory(int smc_result, uint64_t phys, uint64_t size);

struct Queue_regions {
  Shared_span command;       // region 0
  Shared_span out;           // region 1
  Shared_span sync;          // region 2
  uint64_t region_size = 0;  // size / 3
};

// Splits a mapped queue memory of `size` bytes (already checked) at `virt`
// into three regions of size / 3 bytes; the bytes beyond 3 * (size / 3)
// belong to no ring.
[[nodiscard]] std::optional<Queue_regions> split_queue_memory(uint64_t virt, uint64_t size);

// Writes the version record at offset 0 (the text cut to 124 bytes).
// Returns the length written.
uint32_t write_version_record(const Shared_span &command_region, std::string_view text);

}  // namespace qvgate
