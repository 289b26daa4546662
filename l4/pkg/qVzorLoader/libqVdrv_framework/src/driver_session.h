// Driver_session: a TA's session on the driver, from TA_OpenSessionEntryPoint
// to TA_CloseSessionEntryPoint. It holds how to reach the client TA's
// memory (its "ta_service" gate and user-map dataspace), the client's UUID,
// and the regions that dolk_map_user attached from that dataspace, which
// the close detaches.
//
// Lock: g_sessions (driver_session.cc) guards the list of live sessions
// and every session's regions; it is taken alone. The current-session
// pointer is written by the main thread only.
#pragma once

#include <cstdint>
#include <vector>

#include <l4/sys/types.h>
#include <tee_uuid.h>

struct Driver_session {
  Driver_session *next = nullptr;  // the list of live sessions
  std::uint64_t id = 0;            // the record's own address
  TEE_UUID client{};               // the client TA as it named itself at the open
  l4_cap_idx_t ta_service = L4_INVALID_CAP;
  l4_cap_idx_t usermap = L4_INVALID_CAP;

  struct Region {
    l4_addr_t start;
    l4_addr_t size;
  };
  std::vector<Region> regions;  // attached by dolk_map_user; guarded by g_sessions
};

namespace drv {

// The session number the callbacks see.
inline std::uint32_t session_number(const Driver_session *s) {
  return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(s));
}

// Results of the open that the framework maps onto the client's result.
enum class Open_error {
  none,
  no_ta_manager,  // 1
  no_slots,       // TEE_ERROR_OUT_OF_MEMORY
  no_ta_service,  // 1
  no_usermap,     // 1
};

// Makes a session for `client`: asks "ta_manager" for the client's
// "ta_service" gate and that gate for its user-map dataspace. Logs its
// failures (the caller adds the common line).
[[nodiscard]] Driver_session *open_session(const TEE_UUID &client, Open_error *why);
// Detaches the session's regions, releases its capabilities and frees it;
// the current session is cleared when it is this one.
void close_session(Driver_session *s);
// Whether `s` is a live session (a context handed back by the runtime).
[[nodiscard]] bool is_live(const Driver_session *s);

void set_current(Driver_session *s);
[[nodiscard]] Driver_session *current();

// Records a region attached for `s` (false when it could not be recorded).
[[nodiscard]] bool add_region(Driver_session *s, l4_addr_t start, l4_addr_t size);
// Takes the region that holds `addr` out of whichever live session has it:
// its start, or 0 when no session has one there.
[[nodiscard]] l4_addr_t take_region(l4_addr_t addr);

}  // namespace drv
