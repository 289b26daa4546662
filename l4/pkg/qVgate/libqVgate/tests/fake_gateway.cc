#include "fake_gateway.h"

#include <algorithm>
#include <cstring>
#include <future>

#include <l4/re/env>
#include <l4/sys/factory>
#include <l4/sys/task>

namespace qvgate_test {

Fake_gateway *g_gateway = nullptr;
// Counts refused calls too, so an unchanged count proves that no mapping was tried.
std::atomic<unsigned> g_map_calls{0};

int map_fake_buffer(uint64_t phys, uint32_t size, uint32_t flags, uint64_t *virt) {
  ++g_map_calls;
  Fake_vfs &v = g_gateway->vfs;
  // Only the address and size announced after reset() pass; anything else gets -22 (EINVAL).
  if (phys != kFakePhys || size != v.size() || flags != 5) return -22;
  *virt = reinterpret_cast<uint64_t>(v.buffer());
  return 0;
}

// ---- qvgate_vfs --------------------------------------------------------------

Fake_vfs::Fake_vfs() {
  reset(0x3000);
}
Fake_vfs::~Fake_vfs() = default;

void Fake_vfs::reset(uint32_t size) {
  own_.assign(size, 0);
  mem_ = own_.data();
  phys_ = kFakePhys;
  size_ = size;
  fresh();
}

void Fake_vfs::use_ram(uint8_t *bytes, uint64_t phys, uint32_t size) {
  own_.clear();
  mem_ = bytes;
  phys_ = phys;
  size_ = size;
  fresh();
}

// The agent pointer is left as it is; only the hostile hook is dropped.
void Fake_vfs::fresh() {
  ready = true;
  ring_answer = 0;
  no_semaphore = false;
  hostile = nullptr;
  clear_log();
  // A fresh semaphore with count 1 (the lock every client takes).
  sem_ = L4Re::Util::make_unique_cap<L4::Semaphore>();
  // The new semaphore starts at 0, so one up makes it free for the first client.
  if (l4_error(L4Re::Env::env()->factory()->create(sem_.get())) == 0) (void)sem_->up();
}

void Fake_vfs::revoke_semaphore() {
  (void)L4Re::Env::env()->task()->unmap(sem_.get().fpage(L4_CAP_FPAGE_RWSD), L4_FP_OTHER_SPACES);
}

long Fake_vfs::op_dispatch(l4_umword_t, L4::Ipc::Iostream &ios) {
  uint32_t op = 0;
  ios >> op;
  switch (op) {
    case 0:
      if (!ready) return -L4_ENODEV;
      ios << phys_ << size_;
      if (!no_semaphore) ios << L4::Ipc::Snd_fpage::obj(sem_.get(), L4_CAP_FPAGE_RWS);
      return 0;
    case 1: {
      // Zeroed, because a buffer shorter than the five words fills only part of it.
      Exchange e{};
      if (size_) std::memcpy(&e, mem_, std::min<size_t>(sizeof e, size_));
      {
        std::lock_guard<std::mutex> g(lock_);
        log_.push_back(e);
      }
      // The request is already logged here, but neither hook runs and the buffer keeps the
      // request.
      if (ring_answer != 0) return ring_answer;
      if (hostile)
        hostile(mem_, size_);
      else if (agent)
        (void)agent->handle_request(mem_, size_);
      return 0;
    }
    default:
      return -L4_ENOSYS;
  }
}

// ---- qvgate_msg ----------------------------------------------------------------

int Fake_msg::dispatch(unsigned long, L4::Ipc::Iostream &ios) {
  Msg_record r{};
  r.words = ios.words_received();
  ios >> r.code >> r.value;
  {
    std::lock_guard<std::mutex> g(lock_);
    rec_.push_back(r);
  }
  if (answer_word) ios << uint32_t(0x1234);
  return int(answer_label.load());
}

// ---- qvgate_reetime ------------------------------------------------------------

long Fake_reetime::op_dispatch(l4_umword_t, L4::Ipc::Iostream &ios) {
  // Starts at a value that is no opcode, so a message without one is not taken for opcode 0, the
  // uptime.
  uint32_t op = ~0u;
  ios >> op;
  last_op = op;
  ++calls;
  // Seconds and microseconds tell which clock was asked.
  const uint64_t sec = op == 1 ? 1700000000 : 12, usec = op == 1 ? 654321 : 345;
  if (reply_words >= 1) ios << sec;
  if (reply_words >= 2) ios << usec;
  return 0;
}

// ---- the server thread ---------------------------------------------------------

class Fake_gateway::Stopper : public L4::Server_object_t<L4::Kobject> {
 public:
  int dispatch(unsigned long, L4::Ipc::Iostream &) override {
    stop = true;
    return 0;
  }
  std::atomic<bool> stop{false};
};

Fake_gateway::Fake_gateway() : stopper_(std::make_unique<Stopper>()) {
  std::promise<void> ready;
  auto started = ready.get_future();
  thread_ = std::thread([this, &ready] {
    L4Re::Util::Registry_server<> srv;
    auto *r = srv.registry();
    stop_gate_ = r->register_obj(stopper_.get());
    bool ok = r->register_obj(&vfs, "qvgate_vfs").is_valid() &&
              r->register_obj(&msg, "qvgate_msg").is_valid() &&
              r->register_obj(&reetime, "qvgate_reetime").is_valid();
    if (!ok || !stop_gate_.is_valid()) std::abort();
    ready.set_value();
    srv.loop_while([this] { return !stopper_->stop; });
  });
  if (started.wait_for(std::chrono::seconds(10)) != std::future_status::ready) std::abort();
}

Fake_gateway::~Fake_gateway() {
  const l4_timeout_t watchdog = l4_timeout(l4_timeout_rel_us(10'000'000), l4_timeout_rel_us(10'000'000));
  l4_msgtag_t t = l4_ipc_send(stop_gate_.cap(), l4_utcb(), l4_msgtag(0, 0, 0, 0), watchdog);
  if (t.has_error()) {
    thread_.detach();
    return;
  }
  thread_.join();
}

}  // namespace qvgate_test
