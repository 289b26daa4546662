// "qvgate_vfs": hands out the REE file buffer with the one semaphore that
// serialises its users, and rings the agent for each request.
#include <l4/re/env>
#include <l4/sys/factory>

#include "log.h"
#include "service.h"

namespace qvgate {

namespace {

// Rights of the semaphore item (0x5 in the flexpage's low bits).
constexpr unsigned kSemRights = 0x5;

enum : uint32_t { Vfs_op_buffer = 0, Vfs_op_request = 1 };

L4Re::Util::Unique_cap<L4::Semaphore> make_buffer_semaphore() {
  auto sem = L4Re::Util::make_unique_cap<L4::Semaphore>();
  if (!sem.is_valid()) {
    QVGATE_ERR("service", " failed ! allocate Semaphore capability\n");
    return sem;
  }
  if (l4_error(L4Re::Env::env()->factory()->create(sem.get())) != 0) {
    QVGATE_ERR("service", " failed ! create Semaphore object\n");
    sem.reset();
    return sem;
  }
  // Count 1: a lock that every client takes before it writes the buffer.
  (void)sem->up();
  return sem;
}

}  // namespace

TZ_vfs_server::TZ_vfs_server(Server_thread *rec, const Service_ports &ports)
    : TZ_vfs_server(rec, ports, make_buffer_semaphore()) {}

TZ_vfs_server::TZ_vfs_server(Server_thread *rec, const Service_ports &ports,
                             L4Re::Util::Unique_cap<L4::Semaphore> sem)
    : rec_(rec), ports_(ports), sem_(std::move(sem)) {}

long TZ_vfs_server::op_dispatch(l4_umword_t, L4::Ipc::Iostream &ios) {
  uint32_t op = 0;
  ios >> op;
  switch (op) {
    case Vfs_op_buffer:
      return op_buffer(ios);
    case Vfs_op_request:
      return op_request(ios);
    default:
      return -L4_ENOSYS;
  }
}

long TZ_vfs_server::op_buffer(L4::Ipc::Iostream &ios) {
  if (!rec_ || rec_->valid.load(std::memory_order_acquire) == 0) return -L4_ENODEV;
  // Without a semaphore the buffer cannot be shared safely.
  if (!sem_.is_valid()) return -L4_ENODEV;
  if (buf_addr_ == 0 && buf_size_ == 0) {
    std::lock_guard<std::mutex> g(rec_->value_lock);
    buf_addr_ = rec_->value.load(std::memory_order_relaxed);
    buf_size_ = uint32_t(rec_->value2.load(std::memory_order_relaxed));
  }
  ios << uint64_t(buf_addr_) << uint32_t(buf_size_) << L4::Ipc::Snd_fpage::obj(sem_.get(), kSemRights);
  return 0;
}

long TZ_vfs_server::op_request(L4::Ipc::Iostream &) {
  if (!rec_) return -L4_ENODEV;
  Nq_entry req;
  req.w0 = NQ_AGENT;
  req.w1 = kNqAgentFile;
  req.w2 = rec_->token;
  return agent_request(*rec_, req, ports_);
}

}  // namespace qvgate
