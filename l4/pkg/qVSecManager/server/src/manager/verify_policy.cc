/*
 * Answers the verification's switches. Both lists follow one build constant; the counter check
 * alone depends on a value read at run time, the platform flags of the kernel info page.
 */
#include "verify_policy.h"

#include <l4/sys/kip.h>

#include "../util/sec_log.h"
#include "secmgr_build_settings.h"

namespace secmgr {

Verify_policy &Verify_policy::instance() {
  static Verify_policy *const p = new Verify_policy();  // never freed
  return *p;
}

bool Verify_policy::verify_required(const TEE_UUID & /*uuid*/, const char * /*name*/) {
  return true;
}

bool Verify_policy::blacklist_enabled() {
  return kListsEnabled;
}

bool Verify_policy::whitelist_enabled() {
  return kListsEnabled;
}

bool Verify_policy::issuer_check_enabled() {
  return true;
}

bool Verify_policy::counter_check_enabled() {
  // Either bit is enough: 0x40 or 0x80 gives true, 0x3F gives false.
  if (l4_kip_platform_flags() & kCounterCheckFlags) return true;
  SEC_DETAIL("skip counter verify with disable counter mode\n\n");
  SEC_DETAIL("counter check is disabled by flags\n\n");
  return false;
}

}  // namespace secmgr
