// "qvgate_msg": secure services report their start-up through it (the
// values feed the hand-shake on the main thread), and secure tasks ask
// for the two monitor calls of message 69.
#include <cstdio>

#include "handshake.h"
#include "log.h"
#include "service.h"

namespace qvgate {

namespace {

void console(const char *fmt, long status) {
  std::printf(fmt, status);
  std::fflush(stdout);
}

}  // namespace

void TZ_msg_server::forward(uint64_t value) {
  if (ports_.report) (void)ports_.report(value);
}

int TZ_msg_server::dispatch(unsigned long, L4::Ipc::Iostream &ios) {
  if (ios.bytes_received() < msg::kMinRequestBytes) return -L4_ENOSYS;
  uint64_t code = 0;
  ios >> code;
  switch (code) {
    case msg::From_service: {
      uint64_t status = 0;  // absent: 0
      ios >> status;
      console("VANU_msg_From_SERVICE status =%ld\n", long(status));
      forward(status);
      break;
    }
    case msg::From_tee:
      console("VANU_msg_From_TEE status =%ld\n", 0);
      forward(0);
      break;
    case msg::From_service_finish:
      console("VANU_msg_From_SERVICE_Finish status =%ld\n", 0);
      forward(kCoreServicesDone);
      break;
    case msg::From_tee_finish:
      console("VANU_msg_From_TEE_Finish status =%ld\n", 0);
      forward(kCoreTeeDone);
      break;
    case msg::Monitor: {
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
  ios << msg::kReplyOk;
  return 0;
}

}  // namespace qvgate
