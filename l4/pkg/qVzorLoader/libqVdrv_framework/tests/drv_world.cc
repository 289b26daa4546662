#include "drv_world.h"

#include <ta_config.h>

// What the runtime and the image would supply.
extern "C" {
zor::Tee_secure_info tee_secure_info;
}

namespace {

zor::Ta_config g_cfg = [] {
  zor::Ta_config c{};
  c.type = zor::kTaConfigType;
  c.length = zor::kTaConfigSize;
  c.ta_type = zor::kTaTypeDriver;
  c.ta_id = drv_test::kTaId;
  return c;
}();

}  // namespace

extern "C" {
const zor::Ta_config *const _ta_cfg = &g_cfg;
}

namespace drv_test {
namespace {

[[maybe_unused]] host::Test_machine_environment *const g_env = qvsys_test::add_driver_task_environment(
    "drv_test", {kTaManager, kFakeService, kIrqState}, [](host::Machine &m, host::Task_spec &s) {
      s.caps.push_back({"icu", m.icu(), L4_CAP_FPAGE_RWS});
    });

}  // namespace
}  // namespace drv_test
