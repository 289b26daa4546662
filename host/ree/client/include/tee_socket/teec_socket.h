// What the TEE Client API over the TEE socket offers beyond the standard
// functions: a context with a time-out, the reason a connection failed, and
// whether a failed call ran out of time.
#pragma once

#include <chrono>
#include <string>

#include "tee_client_api.h"

namespace tee_socket {

struct Context_options {
  // Bounds connecting and every request of the context; 0: wait as long as
  // the connection lives.
  std::chrono::milliseconds timeout{0};
};

struct Connect_failure {
  std::string path;  // the socket path that was tried
  int err = 0;       // errno of the failed step (EAGAIN: not accepted in time)
};

// TEEC_InitializeContext with options; on failure *why (when given) says
// which socket was tried and what went wrong.
[[nodiscard]] TEEC_Result initialize_context(const char *name, const Context_options &options,
                                             TEEC_Context *context, Connect_failure *why = nullptr);

// Forgets a session without asking the TEE to close it: for a caller that
// gave up on an unanswering TEE and ends the connection next (the TEE closes
// what a connection opened when the connection ends).
void abandon_session(TEEC_Session *session);

// Whether the calling thread's last client API call over the socket failed
// because the TEE gave no answer within the context's time-out.
[[nodiscard]] bool last_call_timed_out();

}  // namespace tee_socket
