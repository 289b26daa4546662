// test_driver: a secure driver built with the driver framework, for the
// whole-system tests (commands in test_driver_cmds.h).
#include <atomic>
#include <cstring>

#include <dolk_drv.h>

#include "test_driver_cmds.h"

namespace {

using namespace test_driver;

std::uint32_t g_notices = 0;
std::atomic<std::uint32_t> g_irq_handled{0};
std::atomic<bool> g_handler_fails{false};

void stamp(void *dci, std::uint32_t cmd) {
  Mailbox m{kMailboxMagic, cmd, g_notices, g_irq_handled.load()};
  std::memcpy(dci, &m, sizeof m);
}

// On the interrupt's thread.
int irq_handler(std::uint32_t, void *) {
  g_irq_handled.fetch_add(1);
  return g_handler_fails.load() ? kHandlerFails : 0;
}

int invoke_command(std::uint32_t, std::uint32_t cmd, std::uint64_t arg) {
  switch (cmd) {
    case IOCTL_REQUEST_IRQ:
      return dolk_request_irq(static_cast<std::uint32_t>(arg), &irq_handler, kIrqStateArg,
                              static_cast<std::uint32_t>(arg >> 32), nullptr);
    case IOCTL_WAIT_IRQ:
      return dolk_wait_for_irq_complete();
    case IOCTL_FREE_IRQ:
      dolk_free_irq(static_cast<std::uint32_t>(arg));
      return 0;
    case IOCTL_HANDLER_FAILS:
      g_handler_fails = arg != 0;
      return 0;
    default:
      return -1;
  }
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
    "test_driver", kModuleDriverId, 0, &init, &invoke_command, &ree_command, nullptr, nullptr,
};
