// The notification command handlers and the tables that bind them to their
// codes (64 to 71).
#pragma once

#include <cstdint>

#include "dispatch.h"
#include "nq_wire.h"
#include "t_smc_call.h"

namespace qvgate {

// Services that commands 64 and 69 address: {identifier, capability name},
// ended by identifier -1.
struct Service_row {
  uint64_t id;
  const char *name;
};
inline constexpr Service_row service_table[] = {
    {102, "km_server_sta"}, {110, "gp_server"},     {160, "tui_display_c"},
    {161, "tui_notice_c"},  {200, "tester_server"}, {~0ull, nullptr},
};
// The capability name of service `id`, or null.
[[nodiscard]] const char *service_name(uint64_t id);

// Command 64: operation 1 of the service named by w1 (w3, low 32 bits of w4).
void notify_service(const Nq_entry &e);
// Command 69: operation 2 of the service named by w1.
void signal_service(const Nq_entry &e);
// Command 67: relays a client-API request to the loader ("zor_loader").
void handle_clientapi_request(const Nq_entry &e);
// Command 71: the monitor's log level.
void handle_config_request(const Nq_entry *e, Smc_call_fn smc = do_smc_call);

// Fills the dispatcher's tables: asynchronous 64, 65, 66, 67, 69, 71 (each
// echoed), synchronous 68 (not echoed).
void register_handlers(Nq_dispatcher &d);

}  // namespace qvgate
