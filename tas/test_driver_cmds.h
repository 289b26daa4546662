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
//
// Ioctls of a TA's session; the argument is the address of a record in the
// client TA, which the driver maps with dolk_map_user, reads and writes:
//   IOCTL_FILL_USER         Fill_request: maps [buf, buf + size) and fills
//                           it with `byte`; keep != 0 leaves that mapping
//                           (the session's close detaches it)
//   IOCTL_QUERY_LAST        Query_reply: whether the mapping the last fill
//                           kept is still attached in the driver
//   IOCTL_FIND_DRIVER       Find_request: "ta_manager" FIND_DRIVER for `id`
//   IOCTL_PROBE_TA_SERVICE  Probe_request: "ta_manager" GET_TA_SERVICE for
//                           `uuid` (the gate is given back at once)
//   IOCTL_IOMEM             Iomem_request: maps 8 bytes of device memory at
//                           `pa` (dolk_mmap_region), reads a u32, writes one
//   IOCTL_CONTIG            Contig_request: a contiguous allocation filled
//                           with `byte`, kept; its physical address back
//   IOCTL_CONTIG_FREE       frees it (no record)
//   IOCTL_SESSION           Session_reply: the session number the callback
//                           got, and whether it is the current session's
// A record that cannot be mapped makes the ioctl return kNoRecord.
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
  IOCTL_FILL_USER = 0x20,
  IOCTL_QUERY_LAST = 0x21,
  IOCTL_FIND_DRIVER = 0x22,
  IOCTL_PROBE_TA_SERVICE = 0x23,
  IOCTL_IOMEM = 0x24,
  IOCTL_CONTIG = 0x25,
  IOCTL_CONTIG_FREE = 0x26,
  IOCTL_SESSION = 0x27,
};

inline constexpr int kNoRecord = -10;
inline constexpr int kNoBuffer = -11;

struct Fill_request {
  std::uint64_t buf;
  std::uint64_t size;
  std::uint32_t byte;
  std::uint32_t keep;
};
struct Query_reply {
  std::uint32_t mapped;
  std::uint32_t pad;
};
struct Find_request {
  std::uint32_t id;
  std::int32_t label;     // the reply's
  std::uint8_t uuid[16];  // the driver's TEE_UUID on label 0
};
struct Probe_request {
  std::uint8_t uuid[16];
  std::int32_t label;
  std::uint32_t pad;
};
struct Iomem_request {
  std::uint64_t pa;
  std::uint32_t write;
  std::uint32_t read;
};
struct Contig_request {
  std::uint64_t size;
  std::uint64_t pa;  // back
  std::uint32_t byte;
  std::uint32_t pad;
};
struct Session_reply {
  std::uint32_t session;
  std::uint32_t is_current;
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
