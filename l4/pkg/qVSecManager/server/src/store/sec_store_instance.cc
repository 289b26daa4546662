// The program's secure store, over the live RPMB access.
#include <new>

#include "sec_rpmb_util.h"
#include "sec_store_partition.h"

namespace secmgr {

Sec_storage *Sec_storage::instance() {
  static Sec_storage *const s = new (std::nothrow) Sec_storage(live_rpmb());  // never freed
  return s;
}

}  // namespace secmgr
