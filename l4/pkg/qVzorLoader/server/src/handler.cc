// The client gate "tee_server_s" and the request-handler pool.
#include "handler.h"

#include <time.h>

#include <qv_pf_log.h>
#include <qv_pf_mm.h>
#include <zor_log.h>
#include <l4/cxx/exceptions>

#include "client_request.h"

namespace ZorLoader {

Zor_service_manager service_manager;

namespace {

constexpr unsigned kGetCapPasses = 1000;
constexpr long kGetCapRetryNs = 5'000'000;  // 5 ms
constexpr std::uint32_t kMapNormalWorldShm = 5;

enum : std::uint32_t {
  kOpClientRequest = 0,
  kOpRegisterShmPool = 2,
  kOpGetCap = 3,
};

// Clears the busy flag on every way out of a request.
struct Busy_guard {
  explicit Busy_guard(std::atomic<std::int32_t> &b) : busy(b) { busy.store(1, std::memory_order_relaxed); }
  ~Busy_guard() { busy.store(0, std::memory_order_release); }
  std::atomic<std::int32_t> &busy;
};

}  // namespace

int Zor_handler::dispatch(unsigned long, L4::Ipc::Iostream &ios) {
  std::uint32_t op = 0;
  std::uint64_t pa = 0;
  ios >> op >> pa;  // missing words read as zero
  if (op != kOpClientRequest) {
    ZOR_ERR("main", "Unknown op %u\n", op);
    return 0;
  }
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
    timespec const ts{0, kGetCapRetryNs};
    nanosleep(&ts, nullptr);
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

int Zor_loader_server::dispatch(unsigned long, L4::Ipc::Iostream &ios) {
  std::uint32_t op = 0;
  std::uint64_t pa = 0;
  std::uint32_t size = 0;
  ios >> op >> pa >> size;  // missing words read as zero
  switch (op) {
    case kOpRegisterShmPool:
      register_shm_pool(pa, size);
      return 0;
    case kOpGetCap:
      // Control word 8 without object rights; flexpage rights 0x37.
      ios << L4::Ipc::Snd_fpage::obj(get_cap(), L4_CAP_FPAGE_RWS, 0);
      return 0;
    default:
      ZOR_ERR("main", "Unknown op %u\n", op);
      return 0;
  }
}

}  // namespace ZorLoader
