// Zor_ctrl_obj: the server object behind a TA's control gate "tee_server",
// speaking the zor_control protocol (zor_control.h).
//
// Rights: the sender's W and S rights arrive with every request. QUIT and
// PUT_BUFFER are honoured only from a capability with S (the loader's);
// without it they are refused with -1 (in panic mode with -2 like every
// other request). An INVOKE through a capability without S comes from
// another TA: its caller kind is 1 whatever its record says.
//
// In panic mode (the crash handler's instance) every request but QUIT is
// answered -2; QUIT runs the TA's exit sequence on the thread that got it.
#pragma once

#include <cstdint>

#include <l4/cxx/ipc_server>
#include <l4/sys/capability>

#include <zor_agent.h>

#include "ta_server.h"

namespace zor {

class Zor_ctrl_obj : public L4::Server_object_t<L4::Kobject> {
 public:
  Zor_ctrl_obj(Server &server, bool panic) noexcept : server_(server), panic_(panic) {}
  Zor_ctrl_obj(const Zor_ctrl_obj &) = delete;
  Zor_ctrl_obj &operator=(const Zor_ctrl_obj &) = delete;
  // Releases the buffer reference if one is held.
  ~Zor_ctrl_obj() override;

  int dispatch(unsigned long rights, L4::Ipc::Iostream &ios) override;

  [[nodiscard]] Zor_ipc_buffer *buffer() const noexcept { return buffer_; }
  // Drops the buffer reference (end of the TA's main).
  void release_buffer() noexcept;

  // The opcode of the last request (0 when it carried none).
  [[nodiscard]] static std::uint32_t last_op() noexcept;

 private:
  int panic_request(std::uint32_t opcode, bool privileged);
  int get_buffer(L4::Ipc::Iostream &ios);
  int put_buffer(bool privileged);
  int open_session(L4::Ipc::Iostream &ios);
  int invoke_command(L4::Ipc::Iostream &ios, bool privileged);
  int close_session(L4::Ipc::Iostream &ios);

  Server &server_;
  bool const panic_;
  Zor_ipc_buffer *buffer_ = nullptr;  // only touched on the serving thread
};

// The end of a TA after QUIT in panic mode: "TA Exit .", the destroy entry
// point, exit(0xdead).
[[noreturn]] void ta_panic_exit();

}  // namespace zor
