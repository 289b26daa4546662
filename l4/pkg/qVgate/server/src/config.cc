// Command 71: the normal world sets the secure monitor's log level.
#include "commands.h"
#include "log.h"

namespace qvgate {

void handle_config_request(const Nq_entry *e, Smc_call_fn smc) {
  if (!e || e->w1 != kNqConfigLogLevel) {
    QVGATE_ERR("config", "Invalid configuration request !!!\n");
    return;
  }
  if (e->w3 > kNqMaxLogLevel) {
    QVGATE_ERR("config", "beyond the log level config range [%d] \n", int(e->w3));
    return;
  }
  uint64_t level = e->w3;
  (void)smc(SMC_SET_LOG_LEVEL, &level, nullptr, nullptr);
}

}  // namespace qvgate
