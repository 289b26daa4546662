/*
 * Creates the core once and keeps it for the life of the process, with the secure store attached.
 * A failed opening does not fail the creation, so having a core says nothing about whether its
 * store is usable.
 */
#include "sec_mgr_tee_core.h"

#include <new>

#include "../store/sec_store_partition.h"
#include "../util/sec_log.h"
#include "time_stamps.h"

namespace secmgr {

namespace {
Sec_mgr_tee_core *g_core = nullptr;  // the verify server's thread only
}  // namespace

Sec_mgr_tee_core *Sec_mgr_tee_core::instance() {
  if (g_core) {
    (void)g_core->load_secure_store();
    return g_core;
  }
  // If the allocation fails, g_core stays null and the next call starts over.
  auto *core = new (std::nothrow) Sec_mgr_tee_core();
  if (!core) return nullptr;
  {
    Time_stamps t("Secmanager Initialization");
    t.stamp();
    (void)core->load_secure_store();
    t.stamp();
    t.report();
  }
  g_core = core;
  (void)g_core->load_secure_store();
  return g_core;
}

int Sec_mgr_tee_core::load_secure_store() {
  // The store is asked for on each call, so a store object that could not be made earlier gets
  // another chance.
  store_ = Sec_storage::instance();
  if (!store_) {
    SEC_ERR_IN("sec_mgr_tee_core", "load_secure_store", "Initialization of SecStorage failed.\n\n");
    return -1;
  }
  (void)store_->open_store();
  return 0;
}

// load_secure_store() drops the result of open_store(), so this is where a caller learns whether
// the store really opened.
bool Sec_mgr_tee_core::ready() {
  return store_ && store_->ready();
}

}  // namespace secmgr
