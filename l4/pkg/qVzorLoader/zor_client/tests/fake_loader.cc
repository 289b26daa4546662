#include "fake_loader.h"

#include <cstdlib>
#include <cstring>
#include <future>

#include <zor_loader_services.h>
#include <zor_request.h>
#include <l4/re/env>
#include <l4/re/util/object_registry>
#include <l4/sys/factory>

namespace zor_test {

int Fake_manager::dispatch(unsigned long, L4::Ipc::Iostream &ios) {
  zor::Zor_mgr_request rq;
  (void)zor::read_request(ios, rq);
  if (rq.op == zor::ZOR_MGR_OPEN_BRIDGE) {
    Bridge_request r;
    r.source = zor::uuid_at(rq, 0);
    r.target = zor::uuid_at(rq, 2);
    {
      std::lock_guard<std::mutex> g(lock_);
      opens_.push_back(r);
    }
    if (open_label != 0) {
      if (open_word) ios << open_result;
      return int(open_label);
    }
    ios << next_handle_++;
    if (open_gate) ios << L4::Ipc::Snd_fpage::obj(target_gate, L4_CAP_FPAGE_RW);
    return 0;
  }
  if (rq.op == zor::ZOR_MGR_CLOSE_BRIDGE) {
    std::lock_guard<std::mutex> g(lock_);
    closes_.push_back(rq.w[0]);
    return 0;
  }
  return -L4_ENOSYS;
}

std::vector<Bridge_request> Fake_manager::opens() {
  std::lock_guard<std::mutex> g(lock_);
  return opens_;
}

std::vector<std::uint64_t> Fake_manager::closes() {
  std::lock_guard<std::mutex> g(lock_);
  return closes_;
}

int Fake_mutex_service::dispatch(unsigned long, L4::Ipc::Iostream &ios) {
  zor::Zor_mutex_request rq;
  (void)zor::read_request(ios, rq);
  if (rq.op != zor::ZOR_MUTEX_GET) return -L4_ENOSYS;
  TEE_UUID const u = rq.uuid;
  ++asked_;
  if (label != 0) return int(label);
  L4::Cap<L4::Semaphore> s = sem_of(u);
  if (!s.is_valid()) {
    auto made = L4Re::Util::make_unique_cap<L4::Semaphore>();
    if (!made || l4_error(L4Re::Env::env()->factory()->create(made.get())) != 0) return -L4_ENOMEM;
    (void)made->up();  // one token
    s = made.get();
    std::lock_guard<std::mutex> g(lock_);
    sems_.emplace_back(u, std::move(made));
  }
  ios << L4::Ipc::Snd_fpage::obj(s, L4_CAP_FPAGE_RWS);
  return 0;
}

// The result is a plain capability, still owned by sems_.
L4::Cap<L4::Semaphore> Fake_mutex_service::sem_of(const TEE_UUID &u) {
  std::lock_guard<std::mutex> g(lock_);
  for (auto const &e : sems_)
    if (zor::uuid_equal(e.first, u)) return e.second.get();
  return L4::Cap<L4::Semaphore>::invalid();
}

Fake_loader::Fake_loader() {
  std::promise<void> ready;
  auto started = ready.get_future();
  thread_ = std::thread([this, &ready] {
    L4Re::Util::Registry_server<> srv;
    if (!srv.registry()->register_obj(&manager, "ta_manager").is_valid() ||
        !srv.registry()->register_obj(&mutex, "ta_mutex").is_valid())
      std::abort();
    ready.set_value();
    srv.loop();
  });
  thread_.detach();  // serves until the program ends
  // Waiting here keeps the promise, which the thread holds by reference, in scope until the gates
  // are registered.
  if (started.wait_for(std::chrono::seconds(10)) != std::future_status::ready) std::abort();
}

}  // namespace zor_test
