// Commands of test_drv_client (and test_drv_client2, the same source): TAs
// that hold one session on the test driver (test_driver_cmds.h) and use its
// ioctls on their own memory. Every command checks its paramTypes
// (TEE_ERROR_BAD_PARAMETERS otherwise) and returns TEE_SUCCESS, reporting
// the driver's answers in value outputs {result, status}:
//    1 OPEN          p0 memref in: the 16-byte TEE_UUID the session is opened
//                    with (size 0: the TA's own); p3 value out {open result,
//                    open status}, p2 value out {command 4 result, status}
//    2 FILL          p0 value in {byte, keep}; p1 value out {ioctl result,
//                    status}; p2 value out {bytes of the buffer that hold
//                    `byte`, the buffer's size}. The buffer (kFillSize bytes)
//                    straddles a page boundary of the TA's static memory
//    3 QUERY_LAST    p1 value out {ioctl result, mapped}
//    4 CLOSE         p1 value out {command 6 result, status}; the session
//                    is closed whatever command 6 answered
//    5 FIND_DRIVER   p0 value in {id}; p1 value out {ioctl result, label};
//                    p2 memref out (16 bytes): the driver's TEE_UUID
//    6 PROBE_SERVICE p0 memref in (16 bytes TEE_UUID); p1 value out {ioctl
//                    result, label}
//    7 IOMEM         p0 value in {pa low, pa high}; p1 value in {value to
//                    write}; p2 value out {ioctl result, value read}
//    8 CONTIG        p0 value in {size, byte}; p1 value out {ioctl result,
//                    status}; p2 value out {pa low, pa high}
//    9 CONTIG_FREE   p1 value out {ioctl result, status}
//   10 SESSION       p1 value out {ioctl result, status}; p2 value out
//                    {session number, is current}
//   11 IOCTL_ID      p1 value out {ioctl result, status} of an ioctl the
//                    driver does not know (-1 from its callback)
#pragma once

#include <cstdint>

namespace test_drv_client {

enum Cmd : std::uint32_t {
  CMD_OPEN = 1,
  CMD_FILL = 2,
  CMD_QUERY_LAST = 3,
  CMD_CLOSE = 4,
  CMD_FIND_DRIVER = 5,
  CMD_PROBE_SERVICE = 6,
  CMD_IOMEM = 7,
  CMD_CONTIG = 8,
  CMD_CONTIG_FREE = 9,
  CMD_SESSION = 10,
  CMD_IOCTL_UNKNOWN = 11,
};

inline constexpr std::uint32_t kFillSize = 300;
inline constexpr std::uint64_t kOpenArg = 0x0a0b;

}  // namespace test_drv_client
