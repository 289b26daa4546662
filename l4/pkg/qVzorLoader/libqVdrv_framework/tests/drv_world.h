// The machine of the framework's component tests: qVmap as a task, and
// this process as a driver task whose TA entry points the tests call
// directly. "ta_manager" and "fake_service" are gates that test threads
// serve (a fake loader and a fake client TA); the client's user-map
// dataspace is a plain dataspace whose offsets stand for the client's
// addresses. "qvgate_irq_state" is a test thread too; "icu" is the
// machine's interrupt controller, whose lines the tests raise.
#pragma once

#include <cstdint>

#include <dolk_drv.h>
#include <tee_ta_api.h>

#include "driver_task_world.h"

namespace drv_test {

inline constexpr const char *kTaManager = "ta_manager";
inline constexpr const char *kFakeService = "fake_service";
inline constexpr const char *kIrqState = "qvgate_irq_state";  // a fake of the gateway's service
inline constexpr std::uint32_t kTaId = 0x4242;                // the configuration record's
inline constexpr std::uint32_t kModuleId = 0x1d;              // the driver record's

using qvsys_test::Driver_task_test;
using qvsys_test::world;

}  // namespace drv_test
