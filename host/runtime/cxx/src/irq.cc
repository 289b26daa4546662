// libirq: an interrupt served by a thread of its own.
#include <l4/irq/irq.h>

#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <new>

#include <l4/re/env>
#include <l4/sys/irq>
#include <l4/sys/scheduler>
#include <l4/sys/thread>

struct l4irq_t {
  L4::Cap<L4::Irq> irq;
  void (*isr)(void *);
  void *data;
  int prio;
  pthread_t thread{};
  std::atomic<l4_cap_idx_t> thread_cap{L4_INVALID_CAP};
  std::atomic<bool> stop{false};

  // Start hand-shake: the thread reports whether it could attach.
  std::mutex start_lock;
  std::condition_variable started_cv;
  bool started = false;    // guarded by start_lock
  long attach_result = 0;  // guarded by start_lock
};

namespace {

void *irq_thread(void *arg) {
  auto *h = static_cast<l4irq_t *>(arg);
  L4::Cap<L4::Thread> self = L4::Thread::self();
  h->thread_cap.store(self.cap());
  L4::Cap<L4::Scheduler> sched = L4Re::Env::env()->scheduler();
  if (sched.is_valid()) (void)sched->run_thread(self, l4_sched_param(unsigned(h->prio)));

  long r = self.is_valid() ? l4_error(h->irq->attach(reinterpret_cast<l4_umword_t>(h), self)) : -L4_EINVAL;
  {
    std::lock_guard<std::mutex> g(h->start_lock);
    h->attach_result = r;
    h->started = true;
  }
  h->started_cv.notify_one();
  if (r < 0) return nullptr;

  for (;;) {
    l4_msgtag_t t = h->irq->receive(L4_IPC_NEVER);
    if (h->stop.load()) break;
    if (t.has_error()) {
      // Canceled waits are retried; anything else (the IRQ object gone)
      // ends the thread.
      if (l4_ipc_error(t, l4_utcb()) == L4_IPC_RECANCELED) continue;
      break;
    }
    h->isr(h->data);
    (void)h->irq->unmask();
  }
  return nullptr;
}

}  // namespace

extern "C" {

l4irq_t *l4irq_request_cap(l4_cap_idx_t irq, void (*isr)(void *), void *data, int prio, unsigned) noexcept {
  if (l4_is_invalid_cap(irq) || !isr) return nullptr;
  auto *h = new (std::nothrow) l4irq_t;
  if (!h) return nullptr;
  h->irq = L4::Cap<L4::Irq>(irq);
  h->isr = isr;
  h->data = data;
  h->prio = prio;
  if (pthread_create(&h->thread, nullptr, irq_thread, h) != 0) {
    delete h;
    return nullptr;
  }
  long r;
  {
    std::unique_lock<std::mutex> g(h->start_lock);
    h->started_cv.wait(g, [h] { return h->started; });
    r = h->attach_result;
  }
  if (r < 0) {
    pthread_join(h->thread, nullptr);
    delete h;
    return nullptr;
  }
  return h;
}

l4_cap_idx_t l4irq_thread_cap(l4irq_t const *h) noexcept {
  return h ? h->thread_cap.load() : L4_INVALID_CAP;
}

l4_cap_idx_t l4irq_irq_cap(l4irq_t const *h) noexcept {
  return h ? h->irq.cap() : L4_INVALID_CAP;
}

long l4irq_release(l4irq_t *h) noexcept {
  if (!h) return -L4_EINVAL;
  if (pthread_equal(pthread_self(), h->thread)) return -L4_EBUSY;
  // Wake the thread with a trigger of our own; it sees the stop flag before
  // it would run the handler. A trigger while the handler runs is latched
  // and ends the next wait.
  h->stop.store(true);
  (void)h->irq->trigger();
  pthread_join(h->thread, nullptr);
  (void)h->irq->detach();
  delete h;
  return 0;
}

}  // extern "C"
