// The client gate "tee_server_s" and the request-handler pool.
#include "handler.h"

#include <l4/sys/thread.h>
#include <qv_pf_log.h>
#include <qv_pf_mm.h>
#include <qvgate_clientapi.h>
#include <zor_log.h>
#include <zor_request.h>
#include <l4/cxx/exceptions>

#include "client_request.h"

namespace ZorLoader {

Zor_service_manager service_manager;

namespace {

constexpr unsigned kGetCapPasses = 1000;
constexpr std::uint64_t kGetCapRetryUs = 5000;  // on the kernel's clock
constexpr std::uint32_t kMapNormalWorldShm = 5;

// The protocol of both gates (qvgate_clientapi.h).
constexpr std::uint32_t kOpClientRequest = qvgate::clientapi::Op_run_request;
constexpr std::uint32_t kOpRegisterShmPool = qvgate::clientapi::Op_register_pool;
constexpr std::uint32_t kOpGetCap = qvgate::clientapi::Op_get_handler;

// Clears the busy flag on every way out of a request.
struct Busy_guard {
  explicit Busy_guard(std::atomic<std::int32_t> &b) : busy(b) { busy.store(1, std::memory_order_relaxed); }
  ~Busy_guard() { busy.store(0, std::memory_order_release); }
  std::atomic<std::int32_t> &busy;
};

// A request of either gate: opcode, the physical address, the size (the
// pool's or passed on); missing words read as zero.
struct Gate_request {
  std::uint32_t op;
  std::uint32_t pad;
  std::uint64_t pa;
  std::uint32_t size;
  std::uint32_t pad2;
};

}  // namespace

// Neither gate's protocol has rights: the gateway holds both capabilities.
int Zor_handler::dispatch(unsigned long /*rights*/, L4::Ipc::Iostream &ios) {
  Gate_request rq;
  (void)zor::read_request(ios, rq);
  switch (rq.op) {
    case kOpClientRequest:
      return client_request(rq.pa);
    default:
      ZOR_ERR("main", "Unknown op %u\n", rq.op);
      return 0;
  }
}

int Zor_handler::client_request(std::uint64_t pa) {
  Busy_guard busy_guard(busy);
  try {
    handle_client_request(pa, shm_pool.load(), loader_session_ops());
  } catch (L4::Runtime_error const &e) {
    // Nothing has been written into the record on this path.
    return static_cast<int>(e.err_no());
  }
  return 0;
}

void Zor_service_manager::start() {
  handlers_.reserve(kHandlers);
  for (unsigned i = 0; i < kHandlers; ++i) {
    auto *h = new Zor_handler;
    h->server.start();
    if (!h->server.registry()->register_obj(h).is_valid()) throw L4::Out_of_memory("registering Zor_handler");
    handlers_.push_back(h);
  }
}

L4::Cap<void> get_cap() {
  for (unsigned pass = 0; pass < kGetCapPasses; ++pass) {
    for (Zor_handler *h : service_manager.handlers())
      if (h->busy.load(std::memory_order_relaxed) == 0) return h->obj_cap();
    qv_pf_log_msg(QV_LOG_WARN, "retry to get Zor_handler cap.\n\n");
    l4_usleep(kGetCapRetryUs);
  }
  ZOR_ERR("main", "failed to get Zor_handler cap.\n\n");
  return L4::Cap<void>::invalid();
}

void register_shm_pool(std::uint64_t pa, std::uint32_t size) {
  if (size == 0) {
    ZOR_ERR("main", "shm pool size == 0\n");
    return;
  }
  if (shm_pool.registered()) {
    qv_pf_log_msg(QV_LOG_PROGRESS, "shm pool already registered\n");
    return;
  }
  std::uint64_t va = 0;
  int const r = qv_pf_mm_map(pa, size, kMapNormalWorldShm, &va);
  if (r != 0) {
    ZOR_ERR("main", "failed (%d) to map shm pool\n", r);
    return;
  }
  if (!shm_pool.publish(pa, size, va)) {
    qv_pf_log_msg(QV_LOG_PROGRESS, "shm pool already registered\n");
    return;
  }
  qv_pf_log_msg(QV_LOG_DETAIL, "shm_pool register success, pa 0x%llx va 0x%x size 0x%x\n",
                static_cast<unsigned long long>(pa), static_cast<unsigned>(va), size);
}

int Zor_loader_server::dispatch(unsigned long /*rights*/, L4::Ipc::Iostream &ios) {
  Gate_request rq;
  (void)zor::read_request(ios, rq);
  switch (rq.op) {
    case kOpRegisterShmPool:
      register_shm_pool(rq.pa, rq.size);
      return 0;
    case kOpGetCap:
      return op_get_cap(ios);
    default:
      ZOR_ERR("main", "Unknown op %u\n", rq.op);
      return 0;
  }
}

int Zor_loader_server::op_get_cap(L4::Ipc::Iostream &ios) {
  // Control word 8 without object rights; flexpage rights 0x37.
  ios << L4::Ipc::Snd_fpage::obj(get_cap(), L4_CAP_FPAGE_RWS, 0);
  return 0;
}

}  // namespace ZorLoader
