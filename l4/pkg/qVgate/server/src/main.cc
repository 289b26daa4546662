// qVgate: the normal-world gateway. Starts its services, binds the
// notification interrupt, paces the start of the other secure services
// with the start-up program, sets up the queue memory and reports the end
// of its start-up (or its failure) to the secure monitor.
#include <l4/sys/ipc.h>
#include <l4/util/util.h>
#include <qv_pf_mm.h>

#include "commands.h"
#include "dispatch.h"
#include "handshake.h"
#include "log.h"
#include "queue_memory.h"
#include "server.h"
#include "service.h"
#include "t_smc_call.h"
#include "utils.h"
#include "version.h"

namespace {

using namespace qvgate;

constexpr int kWorkers = 4;
constexpr uint32_t kQueueMapFlags = 5;  // read and write
constexpr unsigned kFailureDelayMs = 100;

// The end of a failed start-up: the monitor hears of it after 100 ms.
int startup_failed() {
  l4_sleep(kFailureDelayMs);
  (void)do_smc_call(SMC_STARTUP_FAILED);
  return 0;
}

// The main thread has nothing more to do. Reports that still reach it
// after both stages have ended are received and dropped, so that their
// senders do not wait for ever.
[[noreturn]] void idle() {
  l4_utcb_t *u = l4_utcb();
  for (;;) {
    l4_umword_t label = 0;
    l4_msgtag_t t = l4_ipc_wait(u, &label, L4_IPC_NEVER);
    if (t.has_error()) {
      l4_sleep(1000);
      continue;
    }
    QVGATE_WARN("late start-up value %llu dropped\n",
                static_cast<unsigned long long>(t.words() ? u->mrs.mr[0] : 0));
  }
}

}  // namespace

int main() {
  qv_pf_log_set_tag("qVgate");
  (void)startup_gates();  // both gates closed

  int err = start_services(real_service_ports());
  if (err < 0) {
    QVGATE_ERR("main", "failed to start service(err=%d)\n", err);
    return startup_failed();
  }

  Nq_dispatcher &dispatcher = Nq_dispatcher::instance();
  if (!dispatcher.thread_running()) return startup_failed();
  register_handlers(dispatcher);

  uint64_t irq = 0;
  int rc = do_smc_call(SMC_IRQ_NUMBER, &irq);
  int num = int(int32_t(uint32_t(irq)));
  if (rc != 0 || num < 0) {
    QVGATE_ERR("main", "failed to acquire irqnum(num=%d)\n\n", num);
    return startup_failed();
  }
  if (!register_irq(num, Nq_dispatcher::wake_dispatcher, nullptr, 0)) {
    QVGATE_ERR("main", "failed to request irq(num=%d)\n\n", num);
    return startup_failed();
  }

  Ipc_handshake_port port;
  err = start_core_service(port, kCoreServices);
  if (err < 0) {
    QVGATE_ERR("main", "failed to start core service(1)(err=%d)\n", err);
    return startup_failed();
  }

  uint64_t phys = 0, size = 0;
  rc = do_smc_call(SMC_QUEUE_MEMORY, nullptr, &phys, &size);
  Qmem_error qe = check_queue_memory(rc, phys, size);
  if (qe != Qmem_error::none) {
    QVGATE_ERR("main", "invalid queue memory(addr=0x%llx, size=0x%llx): %s\n",
               static_cast<unsigned long long>(phys), static_cast<unsigned long long>(size),
               qmem_error_text(qe));
    return startup_failed();
  }
  uint64_t virt = 0;
  err = qv_pf_mm_map(phys, uint32_t(size), kQueueMapFlags, &virt);
  auto regions = err < 0 ? std::nullopt : split_queue_memory(virt, size);
  if (!regions) {
    QVGATE_ERR("main", "failed to map queue memory(err=%d)\n", err < 0 ? err : -22);
    return startup_failed();
  }
  (void)write_version_record(regions->command, qvgate_version_text());

  err = dispatcher.init(kWorkers, *regions);
  if (err < 0) {
    QVGATE_ERR("main", "failed to initialize dispatch object(err=%d)\n", err);
    return startup_failed();
  }

  pthread_t slow{}, fast{};
  (void)start_smc_poll_thread(1000, &slow);
  if (start_smc_poll_thread(1, &fast)) set_thread_priority(fast, 0);

  (void)do_smc_call(SMC_STARTUP_DONE);

  err = start_core_service(port, kCoreTee);
  if (err < 0) {
    QVGATE_ERR("main", "failed to start core service(0)(err=%d)\n", err);
    return startup_failed();
  }
  idle();
}
