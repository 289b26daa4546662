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

int TZ_msg_server::serve(Rights, L4::Ipc::Iostream &ios) {
  switch (read_opcode<uint64_t>(ios)) {
    case msg::From_service: {
      uint64_t status = 0;  // absent: 0
      (void)ios.get(status);
      return op_report("VANU_msg_From_SERVICE status =%ld\n", long(status), status, ios);
    }
    case msg::From_tee:
      return op_report("VANU_msg_From_TEE status =%ld\n", 0, 0, ios);
    case msg::From_service_finish:
      return op_report("VANU_msg_From_SERVICE_Finish status =%ld\n", 0, kCoreServicesDone, ios);
    case msg::From_tee_finish:
      return op_report("VANU_msg_From_TEE_Finish status =%ld\n", 0, kCoreTeeDone, ios);
    case msg::Monitor: {
      uint32_t value = 0;
      const bool present = ios.get(value);
      return op_monitor(present, value, ios);
    }
    default:
      return -L4_ENOSYS;
  }
}

int TZ_msg_server::op_report(const char *line, long shown, uint64_t value, L4::Ipc::Iostream &ios) {
  console(line, shown);
  if (ports_.report) (void)ports_.report(value);
  ios << msg::kReplyOk;
  return 0;
}

int TZ_msg_server::op_monitor(bool present, uint32_t value, L4::Ipc::Iostream &ios) {
  if (!present || value == 0)
    (void)ports_.smc(SMC_MSG69_VALUE0, nullptr, nullptr, nullptr);
  else if (value == 1)
    (void)ports_.smc(SMC_MSG69_VALUE1, nullptr, nullptr, nullptr);
  else
    return 0;  // no monitor call, no words
  ios << msg::kReplyOk;
  return 0;
}

}  // namespace qvgate
