// The calling machinery that every libqVsst function shares.
#pragma once

#include <cstdint>

#include <qv_pf_log.h>
#include <l4/cxx/ipc_stream>
#include <l4/sys/capability>

namespace sst_lib {

inline constexpr long kMalformedReply = -1001;
inline constexpr long kTooLong = -1002;

// The capability `name` of the calling task, or invalid.
L4::Cap<void> find(const char *name);

// Sends what `ios` holds with label `proto`: the label of the reply, -1002
// when the request did not fit (not sent), -(2000 + e) for a failed IPC,
// -1001 for a reply whose words and items exceed the registers or that
// has fewer than `min_words` words.
long call(L4::Ipc::Iostream &ios, L4::Cap<void> gate, long proto, unsigned min_words = 0);

// A reply's byte array: a u16 count n at byte 0 and n bytes from byte 2.
// Copies min(n, capacity) bytes into dst: the number copied, or -1001 when
// n does not fit the reply.
long take_bytes(L4::Ipc::Iostream &ios, void *dst, std::uint64_t capacity);

// Capacities travel as 16-bit numbers: larger ones are clamped.
inline std::uint64_t cap16(std::uint64_t len) {
  return len > 0xFFFF ? 0xFFFF : len;
}

}  // namespace sst_lib

#define SST_LIB_ERR(source, fmt, ...) QV_PF_LOG_ERR_AT(source, __func__, fmt __VA_OPT__(, ) __VA_ARGS__)
