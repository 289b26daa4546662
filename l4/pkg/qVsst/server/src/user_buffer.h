// Client buffers: the storage server reaches a client's memory through the
// TA's user-map dataspace, whose offsets are the TA's virtual addresses.
//
// map_user_buffer asks the client's "ta_service" gate for the dataspace,
// reserves a window in this task's address space and obtains every page
// of the buffer by a map request of its own, each bounded in time: a TA
// that does not answer, or names a page it does not have, fails only this
// request (-1). The window is shared with the TA's pages: work on the bytes
// in place, then unmap it before replying.
//
// Lengths are checked by the caller (the protocol refuses lengths that
// wrap or exceed the layer's type, and answers a length of 0 itself).
#pragma once

#include <cstdint>

#include "client.h"

namespace sst {

// Flags: 0 stands for the default 0x83; bit 1 set maps writable, clear
// read-only (every caller passes 0, so buffers are writable).
inline constexpr std::uint32_t kMapDefault = 0x83;
inline constexpr std::uint32_t kMapWrite = 0x2;

// Maps [addr, addr + len) of the client: *out = the buffer's first byte in
// this task. 0, or -1 after a log line. len must be > 0 and addr + len must
// not wrap.
[[nodiscard]] int map_user_buffer(sst_storage_client &c, void **out, std::uint64_t addr, std::uint64_t len,
                                  std::uint32_t flags) noexcept;

// Removes the window that holds `addr` (an address map_user_buffer gave).
// 0, or -1 after a log line.
int unmap_user_buffer(sst_storage_client &c, void *addr) noexcept;

// Removes every window the client still has (client destruction).
void unmap_all_user_buffers(sst_storage_client &c) noexcept;

}  // namespace sst
