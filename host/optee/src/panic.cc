// utee_panic: the TA ends through the task's crash path, so that its
// callers see the target dead.
#include <signal.h>

#include <cstdlib>

#include <qv_pf_log.h>
#include <utee_syscalls.h>

extern "C" void utee_panic(uint32_t code) {
  QV_PF_LOG_ERR_AT("utee", __func__, "TA panic 0x%x\n", unsigned(code));
  // The TA runtime's crash handler serves the TA's callers from here on and
  // never returns; without one the signal ends the process.
  (void)raise(SIGSEGV);
  std::abort();
}
