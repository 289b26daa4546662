/*
 * Wraps the storage client's RPMB calls behind Rpmb_access, adding argument checks, log lines and
 * a common form for results.
 */
#include "sec_rpmb_util.h"

#include <qv_sst.h>

#include "../util/sec_log.h"
#include "../verify/verify_services.h"

#define RPMB_ERR(fmt, ...) SEC_ERR("sec_rpmb_util", fmt __VA_OPT__(, ) __VA_ARGS__)

namespace secmgr {

std::int32_t Sec_rpmb_util::block_size() {
  std::uint32_t size = 0;
  const int r = sst_rpmb_get_block_size(&size);
  // Size and error share one signed value, so callers have to test for a negative result before
  // using it.
  return r >= 0 ? std::int32_t(size) : r;
}

std::int32_t Sec_rpmb_util::block_count() {
  std::uint32_t count = 0;
  const int r = sst_rpmb_get_block_count(&count);
  return r >= 0 ? std::int32_t(count) : r;
}

std::uint32_t Sec_rpmb_util::read_blocks(std::uint32_t block, void *buf, std::uint32_t bytes) {
  if (!buf || bytes == 0) {
    RPMB_ERR("invalid parameters.\n\n");
    return kRpmbBadArgs;
  }
  const int r = sst_rpmb_read_blocks(block, buf, bytes);
  if (r != 0) RPMB_ERR("fail to sst_rpmb_read_blocks, return %d\n\n", r);
  // A negative library result becomes a large unsigned number, for example -5 becomes 0xFFFFFFFB.
  // Callers must compare with 0; a test for less than zero would never hold.
  return std::uint32_t(r);
}

std::uint32_t Sec_rpmb_util::write_blocks(std::uint32_t block, const void *buf, std::uint32_t bytes) {
  if (!buf || bytes == 0) {
    RPMB_ERR("invalid parameters.\n\n");
    return kRpmbBadArgs;
  }
  const int r = sst_rpmb_write_blocks(block, buf, bytes);
  if (r != 0) RPMB_ERR("fail to sst_rpmb_write_blocks, return %d\n\n", r);
  return std::uint32_t(r);
}

std::uint32_t Sec_rpmb_util::key_status() {
  std::uint32_t status = kRpmbKeyUnknown;
  const int r = sst_rpmb_get_key_status(&status);
  if (r < 0) {
    RPMB_ERR("fail to sst_rpmb_get_key_status, return %d\n\n", r);
    return kRpmbKeyUnknown;
  }
  // A status above the known range is folded into unknown, so callers see just the four documented
  // values.
  return status <= kRpmbKeyMismatch ? status : std::uint32_t(kRpmbKeyUnknown);
}

Rpmb_access &live_rpmb() {
  // Never freed, so the reference stays valid until the program ends.
  static Sec_rpmb_util *const r = new Sec_rpmb_util();
  return *r;
}

}  // namespace secmgr
