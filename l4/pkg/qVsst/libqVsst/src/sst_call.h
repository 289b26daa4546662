// The calling machinery that every libqVsst function shares.
#pragma once

#include <cstdint>

#include <qv_pf_log.h>
#include <sst_protocol.h>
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

// One request with opcode `op` and protocol sst_client on the calling
// task's gate `name`, in `ios`: the label as `call` gives it, or -1 when
// the task has no such gate. Failures are logged with `fn`'s line. `fill`
// writes the arguments behind the opcode.
template <typename F>
long client_call(const char *fn, const char *name, L4::Ipc::Iostream &ios, std::uint32_t op, F &&fill,
                 unsigned min_words = 0) {
  L4::Cap<void> gate = find(name);
  if (!gate.is_valid()) {
    QV_PF_LOG_ERR_AT("sst", fn, " failed ! query '%s' capability\n", name);
    return -1;
  }
  ios << op;
  fill(ios);
  long const r = call(ios, gate, sst::kProtoSstClient, min_words);
  if (r < 0) QV_PF_LOG_ERR_AT("sst", fn, " failed ! %s return %d\n", fn, int(r));
  return r;
}

// The `fill` of a request without arguments.
inline constexpr auto nothing = [](L4::Ipc::Iostream &) {};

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
