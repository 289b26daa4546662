// The driver's one interrupt: bound with libirq at the interrupt
// controller "icu", served by the library's thread, routed to the secure
// side through the gateway while the driver owns it.
//
// The handler thread tells the main thread that the handler ran through a
// kernel semaphore of the interrupt's own (up once per handled interrupt),
// on which dolk_wait_for_irq_complete waits with its time-out: the handler
// thread never blocks, and the main thread's server loop never receives a
// signal meant for a wait.
//
// The record is written by the main thread (request, free, first wait);
// the handler thread reads the handler, the line and the semaphore, which
// are atomic and written before the interrupt is bound.
#include <atomic>
#include <cstdio>

#include <dolk_drv.h>
#include <l4/re/c/util/cap_alloc.h>
#include <l4/re/env.h>
#include <l4/sys/ipc.h>
#include <l4/sys/kernel_objects.h>
#include <qVio.h>

#include "log.h"

namespace {

constexpr char kSrc[] = "drv_fwk";
constexpr uint32_t kDefaultTimeoutMs = 500;
constexpr int kIrqPriority = 0xff;
constexpr uint32_t kStateArgFree = 0xff;

using Handler = int (*)(uint32_t irq, void *data);

struct Irq_record {
  std::atomic<Handler> handler{nullptr};
  std::atomic<uint32_t> irq{0};
  std::atomic<l4_cap_idx_t> signal{L4_INVALID_CAP};  // the semaphore
  uint32_t timeout_ms = 0;                           // main thread
  l4irq_t *handle = nullptr;                         // main thread
};
Irq_record g_irq;

// A fresh semaphore in a slot of its own, or the invalid capability.
l4_cap_idx_t new_semaphore() {
  const l4_cap_idx_t slot = l4re_util_cap_alloc();
  if (l4_is_invalid_cap(slot)) return L4_INVALID_CAP;
  if (l4_error(l4_factory_create_semaphore(l4re_env()->factory, slot)) != 0) {
    l4re_util_cap_free(slot);
    return L4_INVALID_CAP;
  }
  return slot;
}

// libirq's handler, on the interrupt thread.
void dolk_irq_handler(void *data) {
  const Handler h = g_irq.handler.load(std::memory_order_acquire);
  if (h == nullptr) {
    DRV_ERR(kSrc, "no irq_handler registered \n");
    return;
  }
  if (const int r = h(g_irq.irq.load(std::memory_order_acquire), data); r != 0) {
    DRV_ERR(kSrc, "irq handler returns %d\n", r);
    return;
  }
  const l4_cap_idx_t sem = g_irq.signal.load(std::memory_order_acquire);
  if (l4_ipc_error(l4_semaphore_up(sem), l4_utcb()) != 0)
    DRV_ERR(kSrc, "failed(%d) to send irq signal\n", -1);
}

int wait_failed(int r) {
  DRV_ERR(kSrc, "failed(%d) to wait irq complete\n", r);
  return r;
}

}  // namespace

extern "C" {

l4irq_t *request_irq(uint32_t irq, void (*isr)(void *data), void *data, uint32_t mode) {
  const l4_cap_idx_t cap = l4re_util_cap_alloc();
  if (l4_is_invalid_cap(cap)) {
    DRV_ERR(kSrc, "failed to allocate irq cap\n");
    return nullptr;
  }
  if (const long r = l4_error(l4_factory_create_irq(l4re_env()->factory, cap)); r != 0) {
    DRV_ERR(kSrc, "failed(%d) to create irq object\n", static_cast<int>(r));
    l4re_util_cap_free(cap);
    return nullptr;
  }
  const l4_cap_idx_t icu = l4re_env_get_cap("icu");
  if (qv_sys_cap_verify(icu) != QV_SYS_OK) {
    DRV_ERR(kSrc, "failed to get icu cap\n");
    l4re_util_cap_free_um(cap);
    return nullptr;
  }
  if (const long r = l4_error(l4_icu_bind(icu, irq, cap)); r < 0) {
    DRV_ERR(kSrc, "failed(%d) to create irq object\n", static_cast<int>(r));
    l4re_util_cap_free_um(cap);
    return nullptr;
  }
  l4irq_t *h = l4irq_request_cap(cap, isr, data, kIrqPriority, mode);
  if (h == nullptr) {
    DRV_ERR(kSrc, "failed to request_irq\n");
    l4re_util_cap_free_um(cap);  // deleting the IRQ object unbinds its line
    return nullptr;
  }
  return h;
}

void release_irq(l4irq_t *handle, uint32_t irq) {
  const l4_cap_idx_t icu = l4re_env_get_cap("icu");
  if (l4_is_invalid_cap(icu)) {
    std::printf("Failed to get icu cap");
    return;
  }
  const l4_cap_idx_t cap = l4irq_irq_cap(handle);
  if (l4_error(l4_icu_unbind(icu, irq, cap)) < 0) std::printf("Failed to unbind irq");
  (void)l4irq_release(handle);
  // The IRQ object goes with its capability.
  if (l4_is_valid_cap(cap)) l4re_util_cap_free_um(cap);
}

int dolk_request_irq(uint32_t irq, Handler handler, uint32_t state_arg, uint32_t timeout_ms, void *data) {
  g_irq.timeout_ms = timeout_ms;
  if (g_irq.handle != nullptr) {
    DRV_ERR(kSrc, "IRQ has already been requested\n");
    return 0;
  }
  const l4_cap_idx_t sem = new_semaphore();
  if (l4_is_invalid_cap(sem)) {
    DRV_ERR(kSrc, "failed to request irq\n");
    return -1;
  }
  // Known before the interrupt is bound: one may come at once.
  g_irq.signal.store(sem, std::memory_order_release);
  g_irq.irq.store(irq, std::memory_order_release);
  g_irq.handler.store(handler, std::memory_order_release);
  l4irq_t *h = request_irq(irq, &dolk_irq_handler, data, 0);
  if (h == nullptr) {
    DRV_ERR(kSrc, "failed to request irq\n");
    g_irq.signal.store(L4_INVALID_CAP, std::memory_order_release);
    l4re_util_cap_free_um(sem);
    return -1;
  }
  g_irq.handle = h;
  (void)set_irq_state(irq, 1, state_arg);  // a refusal is logged there; the interrupt stays bound
  return 0;
}

int dolk_wait_for_irq_complete(void) {
  if (g_irq.handle == nullptr) return wait_failed(-3);
  if (g_irq.timeout_ms == 0) g_irq.timeout_ms = kDefaultTimeoutMs;
  if (l4_is_invalid_cap(l4irq_thread_cap(g_irq.handle))) {
    DRV_ERR(kSrc, "Invalid cap\n");
    return wait_failed(-3);
  }
  // The receive time-out of the semaphore's down bounds the wait; the
  // conversion saturates for very long time-outs.
  const uint16_t rcv = static_cast<uint16_t>(qv_util_micros2l4to(g_irq.timeout_ms) & 0xffff);
  l4_utcb_t *u = l4_utcb();
  const l4_msgtag_t t = l4_semaphore_down(g_irq.signal.load(std::memory_order_acquire),
                                          l4_timeout(L4_IPC_TIMEOUT_NEVER_16, rcv));
  if (t.has_error()) {
    DRV_ERR(kSrc, "IPC error %02x\n", static_cast<int>(-(L4_EIPC_LO + l4_ipc_error_code(u))));
    return wait_failed(-2);
  }
  if (t.label() != 0) {
    DRV_ERR(kSrc, "IPC error %02x\n", static_cast<int>(t.label()));
    return wait_failed(-2);
  }
  return 0;
}

void dolk_free_irq(uint32_t irq) {
  if (g_irq.handle == nullptr) return;
  release_irq(g_irq.handle, irq);
  (void)set_irq_state(irq, 2, kStateArgFree);
  g_irq.handle = nullptr;
  // Signals of handled interrupts that nobody waited for go with it.
  const l4_cap_idx_t sem = g_irq.signal.exchange(L4_INVALID_CAP, std::memory_order_acq_rel);
  if (l4_is_valid_cap(sem)) l4re_util_cap_free_um(sem);
}

}  // extern "C"
