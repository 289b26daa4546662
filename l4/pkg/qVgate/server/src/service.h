// The gateway's IPC services for secure tasks:
//   "qvgate_vfs"       TZ_vfs_server      (protocol 69)  REE file buffer and its requests
//   "qvgate_msg"       TZ_msg_server      (no label check) start-up reports, message 69
//   "qvgate_irq_state" TZ_drm_server      (no label check) interrupt routing by SMC
//   "qvgate_reetime"   TZ_reetime_server  (protocol 70)  REE time
// each in the one shape of service_object.h, and the notification
// handlers that feed the first and the last (commands 65 and 68).
#pragma once

#include <cstdint>
#include <functional>

#include <l4/cxx/ipc_server>
#include <l4/re/util/unique_cap>
#include <l4/sys/cxx/ipc_epiface>
#include <l4/sys/semaphore>

#include <qvgate_irq_state.h>
#include <qvgate_msg.h>
#include <qvgate_reetime.h>
#include <qvgate_vfs.h>

#include "nq_wire.h"
#include "server.h"
#include "service_object.h"
#include "t_smc_call.h"

namespace qvgate {

// What the services reach outside themselves; the program's ports are
// real_service_ports(), tests bring their own.
struct Service_ports {
  // Appends a request to the out ring and rings the normal world.
  std::function<bool(const Nq_entry &)> post;
  Smc_call_fn smc = nullptr;
  // Hands a start-up report value to the main thread: 0, or the error.
  std::function<long(uint64_t)> report;
};
[[nodiscard]] const Service_ports &real_service_ports();

struct vfs_server_iface : L4::Kobject_t<vfs_server_iface, L4::Kobject, vfs::kProtocol> {};
struct reetime_server_iface : L4::Kobject_t<reetime_server_iface, L4::Kobject, reetime::kProtocol> {};

// Posts `req` for the normal world's agent and waits until the answer has
// released `rec`'s wait lock. 0, or -5 when the request could not be posted.
[[nodiscard]] long agent_request(Server_thread &rec, const Nq_entry &req, const Service_ports &ports);
// The answer for `rec`'s waiting request has arrived.
void agent_answer(Server_thread &rec);

// "qvgate_vfs" (qvgate_vfs.h).
class TZ_vfs_server : public Service_object<TZ_vfs_server, vfs_server_iface> {
 public:
  static constexpr long kProtocol = vfs::kProtocol;
  static constexpr unsigned long kMinRequestBytes = 0;  // the protocol check wants a word
  static constexpr int kShortRequest = -L4_EMSGTOOSHORT;

  // Creates the semaphore that serialises the users of the REE file
  // buffer and raises it once.
  TZ_vfs_server(Server_thread *rec, const Service_ports &ports);
  // With a given semaphore (invalid: none could be made).
  TZ_vfs_server(Server_thread *rec, const Service_ports &ports, L4Re::Util::Unique_cap<L4::Semaphore> sem);

  [[nodiscard]] int serve(Rights rights, L4::Ipc::Iostream &ios);

  [[nodiscard]] L4::Cap<L4::Semaphore> semaphore() const { return sem_.get(); }

 private:
  [[nodiscard]] int op_query_buffer(L4::Ipc::Iostream &ios);
  [[nodiscard]] int op_ring();

  Server_thread *rec_;
  const Service_ports &ports_;
  L4Re::Util::Unique_cap<L4::Semaphore> sem_;
  uint64_t buf_addr_ = 0;  // as last handed out
  uint32_t buf_size_ = 0;
};

// "qvgate_reetime" (qvgate_reetime.h).
class TZ_reetime_server : public Service_object<TZ_reetime_server, reetime_server_iface> {
 public:
  static constexpr long kProtocol = reetime::kProtocol;
  static constexpr unsigned long kMinRequestBytes = 0;  // the protocol check wants a word
  static constexpr int kShortRequest = -L4_EMSGTOOSHORT;

  TZ_reetime_server(Server_thread *rec, const Service_ports &ports) : rec_(rec), ports_(ports) {}
  [[nodiscard]] int serve(Rights rights, L4::Ipc::Iostream &ios);

 private:
  // w3 of the agent request: which clock.
  [[nodiscard]] int op_time(uint64_t clock, L4::Ipc::Iostream &ios);

  Server_thread *rec_;
  const Service_ports &ports_;
};

// "qvgate_msg" (qvgate_msg.h): the label is not examined.
class TZ_msg_server : public Service_object<TZ_msg_server> {
 public:
  static constexpr long kProtocol = kAnyLabel;
  static constexpr unsigned long kMinRequestBytes = msg::kMinRequestBytes;  // the code
  static constexpr int kShortRequest = -L4_ENOSYS;

  TZ_msg_server(Server_thread *rec, const Service_ports &ports) : rec_(rec), ports_(ports) {}
  [[nodiscard]] int serve(Rights rights, L4::Ipc::Iostream &ios);

 private:
  // Codes 65 to 68: the console line, then `value` to the main thread.
  [[nodiscard]] int op_report(const char *line, long shown, uint64_t value, L4::Ipc::Iostream &ios);
  // Code 69; `value` absent: as 0.
  [[nodiscard]] int op_monitor(bool present, uint32_t value, L4::Ipc::Iostream &ios);

  [[maybe_unused]] Server_thread *rec_;
  const Service_ports &ports_;
};

// "qvgate_irq_state" (qvgate_irq_state.h): the label is not examined and an
// empty message is a record of length 0.
class TZ_drm_server : public Service_object<TZ_drm_server> {
 public:
  static constexpr long kProtocol = kAnyLabel;
  static constexpr unsigned long kMinRequestBytes = 0;
  static constexpr int kShortRequest = -L4_ENOSYS;

  TZ_drm_server(Server_thread *rec, const Service_ports &ports) : rec_(rec), ports_(ports) {}
  [[nodiscard]] int serve(Rights rights, L4::Ipc::Iostream &ios);

 private:
  // One routing call of the monitor between its two log lines.
  [[nodiscard]] int op_route(uint32_t smc, uint32_t irq, const uint32_t *arg);

  [[maybe_unused]] Server_thread *rec_;
  const Service_ports &ports_;
};

// Command 65 (pool thread): hands the REE file buffer to "qvgate_vfs".
void set_vfs_buffer(Server_thread *vfs, const Nq_entry &e);
// Command 68 (dispatcher thread): releases the service whose answer this is.
void wake_waiting_server(Server_thread *vfs, Server_thread *reetime, const Nq_entry &e);

}  // namespace qvgate
