// The TA's service thread: serves "ta_service" (Ta_service_handler) and
// the user-map dataspace, started by main before anything else.
//
// "ta_service" requests (label not examined):
//   0, or an empty message   label 0 and the user-map dataspace's gate
//                            (one map item, rights read, write, special)
//   other                    -38
#pragma once

namespace zor {

// Starts the service thread: 0, or the thread creation's error number.
int start_ta_service() noexcept;

}  // namespace zor
