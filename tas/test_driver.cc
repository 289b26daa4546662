// test_driver: a secure driver built with the driver framework, for the
// whole-system tests (commands in test_driver_cmds.h).
#include <cstring>

#include <dolk_drv.h>

#include "test_driver_cmds.h"

namespace {

using namespace test_driver;

std::uint32_t g_notices = 0;

void stamp(void *dci, std::uint32_t cmd) {
  Mailbox m{kMailboxMagic, cmd, g_notices, 0};
  std::memcpy(dci, &m, sizeof m);
}

int init(dolk_drv_module_t *) {
  return 0;
}

int ree_command(std::uint32_t cmd, void *dci) {
  ++g_notices;
  switch (cmd) {
    case REE_NOTIFY:
      if (dci != nullptr) stamp(dci, cmd);
      return dolk_notify_ree();
    case REE_PROBE_DCI:
      if (dci == nullptr) return kNullDci;
      stamp(dci, cmd);
      return 0;
    case REE_FAIL:
      return kReeFail;
    default:
      return -1;
  }
}

}  // namespace

// The record the framework reads (declared in dolk_drv.h).
dolk_drv_module_t dolk_drv_module = {
    "test_driver", kModuleDriverId, 0, &init, nullptr, &ree_command, nullptr, nullptr,
};
