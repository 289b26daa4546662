/*
 * Answers membership questions about names and UUIDs from fixed tables, asking the services only
 * when the table has no match.
 */
#include "ta_lists.h"

#include <cstring>

#include <sec_ipc_conn.h>

#include "../verify/verify_services.h"

namespace secmgr {

namespace {

bool is_zero(const TEE_UUID &u) {
  return zor::uuid_equal(u, TEE_UUID{});
}

}  // namespace

bool is_legacy_name(const char *name) {
  // The size less one leaves out the NUL, which makes this a prefix test: "tee" and "tee_x" both
  // match.
  return name && std::strncmp(name, sec_ipc::kLegacyPrefix, sizeof sec_ipc::kLegacyPrefix - 1) == 0;
}

bool is_rpmb_fallback_ta(const TEE_UUID &uuid) {
  return !is_zero(uuid) && zor::uuid_equal(uuid, kRpmbFallbackTa.uuid);
}

bool may_run_unprovisioned(const TEE_UUID &uuid, Verify_services &services) {
  if (is_zero(uuid)) return false;
  for (const Ta_name_entry &e : kUnprovisionedTas)
    if (zor::uuid_equal(e.uuid, uuid)) return true;
  return services.is_fp_ta(uuid);
}

}  // namespace secmgr
