// libqVgate: the normal world's clocks through "qvgate_reetime".
#pragma once

#include <cstdint>

extern "C" {
// Seconds and microseconds of the normal world's wall clock / uptime.
// 0; -1 a null pointer; -2 no "qvgate_reetime"; -3 the call failed (nothing
// is stored then).
int reetime_system_time(uint64_t *seconds, uint64_t *micros);
int reetime_uptime(uint64_t *seconds, uint64_t *micros);
}
