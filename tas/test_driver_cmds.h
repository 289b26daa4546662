// The test driver (rom/test_driver), shared with the tests that drive it.
//
// Its record says "test_driver" with driver id kModuleDriverId; its image's
// configuration record has ta_id kConfigTaId (command 0 answers that one).
//
// REE notices (command 3, Drv_param command @16) work on the DCI buffer
// when one is registered (a null buffer is no error for REE_PROBE_DCI):
//   REE_NOTIFY      stamps the mailbox and notifies the normal world
//                   (dolk_notify_ree); the callback returns its result
//   REE_PROBE_DCI   returns kNullDci when the buffer it got is null, else
//                   stamps the mailbox and returns 0
//   REE_FAIL        returns kReeFail
//
// Ioctls (command 5, Drv_param command @16 and argument @8), from the
// normal world (session 0) or a TA's session; the callback returns:
//   IOCTL_REQUEST_IRQ   argument: line in the low 32 bits, completion
//                       time-out in ms in the high 32 bits; state argument
//                       kIrqStateArg: dolk_request_irq's result
//   IOCTL_WAIT_IRQ      dolk_wait_for_irq_complete's result (0, -2, -3)
//   IOCTL_FREE_IRQ      argument: line; dolk_free_irq; 0
//   IOCTL_HANDLER_FAILS argument 1: the handler returns kHandlerFails from
//                       now, 0: it succeeds again; 0
// The handler counts every interrupt it sees (Mailbox::irq_handled).
#pragma once

#include <cstddef>
#include <cstdint>

namespace test_driver {

inline constexpr const char *kUuid = "0102030405060708990a0b0c0d0e0f90";
inline constexpr std::uint32_t kModuleDriverId = 0xd7;
inline constexpr std::uint32_t kConfigTaId = 0x2a5;

enum Ree_cmd : std::uint32_t {
  REE_NOTIFY = 1,
  REE_PROBE_DCI = 2,
  REE_FAIL = 3,
};

enum Ioctl : std::uint32_t {
  IOCTL_REQUEST_IRQ = 0x10,
  IOCTL_WAIT_IRQ = 0x11,
  IOCTL_FREE_IRQ = 0x12,
  IOCTL_HANDLER_FAILS = 0x13,
};

inline constexpr std::uint32_t kIrqStateArg = 0x5a;
inline constexpr int kHandlerFails = 9;
inline constexpr int kNullDci = 7;
inline constexpr int kReeFail = -3;

// The start of the DCI buffer as the driver writes it.
struct Mailbox {
  std::uint32_t magic;        // kMailboxMagic once the driver wrote it
  std::uint32_t last_ree;     // the last REE notice's command
  std::uint32_t notices;      // REE notices the driver received
  std::uint32_t irq_handled;  // interrupts the handler saw
};
static_assert(sizeof(Mailbox) == 16);
inline constexpr std::uint32_t kMailboxMagic = 0x31565244;  // "DRV1"

}  // namespace test_driver
