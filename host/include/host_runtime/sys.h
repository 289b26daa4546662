// Raw access to the calling thread's kernel connection, for parts of the
// platform that speak a non-IPC request of the transport (host/memory's
// map_report). The system never uses this.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {
// Sends one request of operation `op` (a host_wire::Sys_op) with `dest`
// and `len` payload bytes, waits for the reply and copies at most
// `reply_cap` bytes of its payload to `reply` (*reply_len gets the full
// payload length). Returns the reply tag's label, -(2000 + code) when the
// reply carries an IPC error code, -L4_ENOENT without a connection,
// -L4_EIO when the kernel is gone, -L4_EINVAL for a malformed reply or
// -L4_EMSGTOOLONG for a payload the transport cannot carry.
long host_sys_call(uint32_t op, uint64_t dest, const void *payload, size_t len, void *reply, size_t reply_cap,
                   size_t *reply_len) noexcept;
}
