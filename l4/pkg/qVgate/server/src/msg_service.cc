// "qvgate_msg": secure services report their start-up through it (the
// values feed the hand-shake on the main thread), and secure tasks ask
// for the two monitor calls of message 69.
#include <cstdio>

#include "handshake.h"
#include "log.h"
#include "service.h"

namespace qvgate {

namespace {

enum : uint64_t {
  VANU_msg_From_SERVICE = 65,
  VANU_msg_From_TEE = 66,
  VANU_msg_From_SERVICE_Finish = 67,
  VANU_msg_From_TEE_Finish = 68,
  VANU_msg_Monitor = 69,
};

void console(const char *fmt, long status) {
  std::printf(fmt, status);
  std::fflush(stdout);
}

}  // namespace

void TZ_msg_server::forward(uint64_t value) {
  if (ports_.report) (void)ports_.report(value);
}

int TZ_msg_server::dispatch(unsigned long, L4::Ipc::Iostream &ios) {
  if (ios.bytes_received() < sizeof(uint64_t)) return -L4_ENOSYS;
  uint64_t code = 0;
  ios >> code;
  switch (code) {
    case VANU_msg_From_SERVICE: {
      uint64_t status = 0;  // absent: 0
      ios >> status;
      console("VANU_msg_From_SERVICE status =%ld\n", long(status));
      forward(status);
      break;
    }
    case VANU_msg_From_TEE:
      console("VANU_msg_From_TEE status =%ld\n", 0);
      forward(0);
      break;
    case VANU_msg_From_SERVICE_Finish:
      console("VANU_msg_From_SERVICE_Finish status =%ld\n", 0);
      forward(kCoreServicesDone);
      break;
    case VANU_msg_From_TEE_Finish:
      console("VANU_msg_From_TEE_Finish status =%ld\n", 0);
      forward(kCoreTeeDone);
      break;
    case VANU_msg_Monitor: {
      uint32_t value = 0;
      bool present = ios.get(value);
      if (!present || value == 0)
        (void)ports_.smc(SMC_MSG69_VALUE0, nullptr, nullptr, nullptr);
      else if (value == 1)
        (void)ports_.smc(SMC_MSG69_VALUE1, nullptr, nullptr, nullptr);
      else
        return 0;  // no monitor call, no words
      break;
    }
    default:
      return -L4_ENOSYS;
  }
  ios << uint32_t(0);
  return 0;
}

}  // namespace qvgate
