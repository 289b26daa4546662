// The recorder behind the data-cache calls of <l4/sys/arch_cache.h>: every
// barrier and line operation of this process, the latest
// HOST_CACHE_RECORD_MAX of them in order, and exact counts per kind.
//
// Thread-safe; meant for tests, which start from host_cache_record_clear().
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

enum host_cache_op_kind : uint32_t {
  HOST_CACHE_DSB_ISH = 1,
  HOST_CACHE_DC_CVAC = 2,
  HOST_CACHE_DC_CIVAC = 3,
};

enum : size_t { HOST_CACHE_RECORD_MAX = 4096 };

struct host_cache_op {
  uint32_t kind;  // host_cache_op_kind
  uint32_t pad;
  uint64_t va;  // the address given (0 for a barrier)
};

// The line size that the cache type register reports: a power of two from
// 16 to 2048 bytes; other values are refused (false). The default is 64,
// or the value of the environment variable L4HOST_CACHE_LINE when that is
// a valid one.
bool host_cache_set_line_size(unsigned bytes) noexcept;
unsigned host_cache_line_size(void) noexcept;

// Forgets every record and count.
void host_cache_record_clear(void) noexcept;
// Copies the kept records, oldest first, into out[0, max); returns how
// many there are (which may be more than max).
size_t host_cache_records(host_cache_op *out, size_t max) noexcept;
// Calls of `kind` since the last clear (exact, also beyond what is kept).
uint64_t host_cache_count(uint32_t kind) noexcept;

}  // extern "C"
