#include "fake_ta.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>

#include <l4/sys/ipc.h>
#include <l4/re/env>
#include <l4/re/mem_alloc>
#include <l4/re/rm>
#include <l4/sys/factory>

#include <zor_control.h>
#include <zor_param_block.h>

namespace zor_test {

// The server loop tests the flag between messages, so a message to this object both wakes the loop
// and ends it.
class Fake_ta::Stopper : public L4::Server_object_t<L4::Kobject> {
 public:
  int dispatch(unsigned long, L4::Ipc::Iostream &) override {
    stop = true;
    return 0;
  }
  std::atomic<bool> stop{false};
};

Fake_ta::Fake_ta(std::size_t buffer_size) : size_(buffer_size), stopper_(std::make_unique<Stopper>()) {
  auto const *env = L4Re::Env::env();
  ds_ = L4Re::Util::make_unique_cap<L4Re::Dataspace>();
  sem_ = L4Re::Util::make_unique_cap<L4::Semaphore>();
  if (!ds_ || !sem_ || env->mem_alloc()->alloc(long(size_), ds_.get()) != 0) std::abort();
  l4_addr_t a = 0;
  if (env->rm()->attach(&a, size_, L4Re::Rm::F::Search_addr | L4Re::Rm::F::RW, ds_.get(), 0, 12) < 0)
    std::abort();
  mem_ = reinterpret_cast<std::uint8_t *>(a);
  if (l4_error(env->factory()->create(sem_.get())) != 0) std::abort();
  (void)sem_->up();  // one token, as a TA's buffer semaphore starts

  std::promise<void> ready;
  auto started = ready.get_future();
  thread_ = std::thread([this, &ready] {
    // The server lives on this thread's stack, so registering, serving and unregistering all
    // happen here; the gates are set before the constructor is released.
    L4Re::Util::Registry_server<> srv;
    gate_ = srv.registry()->register_obj(this);
    stop_gate_ = srv.registry()->register_obj(stopper_.get());
    if (!gate_.is_valid() || !stop_gate_.is_valid()) std::abort();
    ready.set_value();
    srv.loop_while([this] { return !stopper_->stop; });
    srv.registry()->unregister_obj(stopper_.get());
    srv.registry()->unregister_obj(this);
  });
  if (started.wait_for(std::chrono::seconds(10)) != std::future_status::ready) std::abort();
}

Fake_ta::~Fake_ta() {
  l4_timeout_t const watchdog = l4_timeout(l4_timeout_rel_us(10'000'000), l4_timeout_rel_us(10'000'000));
  // A bare send, since no reply is needed; after 10 seconds the program aborts instead of hanging
  // in join().
  l4_msgtag_t const t = l4_ipc_send(stop_gate_.cap(), l4_utcb(), l4_msgtag(0, 0, 0, 0), watchdog);
  if (t.has_error()) {
    std::fprintf(stderr, "fake TA did not stop\n");
    std::abort();
  }
  // Joined before the detach because dispatch() reads mem_ on that thread.
  thread_.join();
  (void)L4Re::Env::env()->rm()->detach(reinterpret_cast<l4_addr_t>(mem_), nullptr);
}

int Fake_ta::dispatch(unsigned long, L4::Ipc::Iostream &ios) {
  Seen s;
  l4_utcb_t *u = ios.utcb();
  // Copied from the message registers first, since the reply is built in the same ones.
  s.words.assign(u->mrs.mr, u->mrs.mr + ios.words_received());
  ios >> s.op;
  // Taken before the hook can alter the buffer and before the client zeroes it after the call.
  s.buffer.assign(mem_, mem_ + size_);
  {
    std::lock_guard<std::mutex> g(lock_);
    seen_.push_back(s);
  }
  switch (s.op) {
    case zor::ZOR_CTRL_GET_BUFFER:
      if (get_buffer_label != 0) return int(get_buffer_label);
      if (get_buffer_items) {
        // The order matters: map_target_buffer() offers its dataspace slot first and its semaphore
        // slot second.
        ios << L4::Ipc::Snd_fpage::obj(ds_.get(), L4_CAP_FPAGE_RW);
        ios << L4::Ipc::Snd_fpage::obj(sem_.get(), L4_CAP_FPAGE_RWS);
      }
      return 0;
    case zor::ZOR_CTRL_OPEN_SESSION:
    case zor::ZOR_CTRL_INVOKE_COMMAND: {
      long label = 0;
      // The client waits in its call meanwhile, so the hook may write slots, data and result; a
      // non-zero label also suppresses the context word.
      if (hook) label = hook(mem_, size_);
      if (label == 0 && s.op == zor::ZOR_CTRL_OPEN_SESSION && open_reply_word) ios << open_context;
      return int(label);
    }
    case zor::ZOR_CTRL_CLOSE_SESSION:
      return 0;
    default:
      return -L4_ENOSYS;
  }
}

std::vector<Seen> Fake_ta::seen() {
  std::lock_guard<std::mutex> g(lock_);
  return seen_;
}

unsigned Fake_ta::calls(std::uint32_t op) {
  std::lock_guard<std::mutex> g(lock_);
  unsigned n = 0;
  for (auto const &s : seen_)
    n += s.op == op;
  return n;
}

Watchdog::Watchdog(std::chrono::seconds limit) {
  t_ = std::thread([this, limit] {
    std::unique_lock<std::mutex> l(m_);
    // The predicate covers a test that finishes before this wait begins, and spurious wake-ups.
    if (!cv_.wait_for(l, limit, [this] { return done_; })) {
      std::fprintf(stderr, "watchdog: the test blocked for more than %lld s\n",
                   static_cast<long long>(limit.count()));
      std::abort();
    }
  });
}

Watchdog::~Watchdog() {
  {
    std::lock_guard<std::mutex> g(m_);
    // Set under m_, so the change cannot fall between the waiter's check and its sleep and lose
    // the notification.
    done_ = true;
  }
  cv_.notify_all();
  t_.join();
}

}  // namespace zor_test
