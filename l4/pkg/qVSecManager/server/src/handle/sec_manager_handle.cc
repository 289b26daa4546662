/*
 * Carries one TA query from name and UUID to a usable image: it picks a manager by TA type, lets
 * it fetch the image, verifies the image where policy asks for it, unpacks it and settles its
 * counter. The record is both input and output, and its image is released when a stage from the
 * fetch onward fails. One lock covers the whole run, so queries never overlap.
 */
#include "sec_manager_handle.h"

#include <memory>
#include <mutex>
#include <new>

#include "../manager/sec_mgr_ta.h"
#include "../manager/ta_type.h"
#include "../util/sec_log.h"
#include "../util/sec_mem_util.h"
#include "../verify/image_config.h"
#include "../verify/verify_info.h"
#include "../verify/verify_info_create.h"
#include "live_verify_services.h"

#define HANDLE_ERR(fmt, ...) \
  SEC_ERR_IN("sec_manager_handle", "package_query_ta", fmt __VA_OPT__(, ) __VA_ARGS__)

namespace secmgr {

namespace {

// The mutex is not recursive: nothing called during a query may start another one on the same
// thread.
std::mutex g_package_lock;  // serialises whole queries

}  // namespace

std::uint32_t package_query_ta(Ta_query_record *rec) {
  // Made once and never deleted, so it stays usable for queries that run while the process shuts
  // down.
  static Live_verify_services *const live = new Live_verify_services();
  return package_query_ta(rec, *live);
}

std::uint32_t package_query_ta(Ta_query_record *rec, Verify_services &services) {
  if (!rec) return 9999;
  std::lock_guard<std::mutex> g(g_package_lock);
  // The record's image goes on every failure path.
  auto drop_image = [rec] {
    // The capability is invalidated after its release so that the caller cannot use or release a
    // stale one.
    release_cap(rec->image);
    rec->image = L4::Cap<L4Re::Dataspace>::invalid();
  };
  Verify_policy_api *policy = services.policy();
  if (!policy) return 9999;

  std::unique_ptr<Sec_ta_mgr_base> mgr;
  Cert_store_api *store = nullptr;  // the managers reach the store only when asked
  switch (get_ta_type(rec->uuid, rec->name)) {
    case kTaSystem:
      store = services.cert_store();
      mgr.reset(new (std::nothrow) Sec_system_ta_mgr(store));
      break;
    case kTaThird:
      store = services.cert_store();
      mgr.reset(new (std::nothrow) Sec_third_ta_mgr(store));
      break;
    case kTaLegacy:
      store = services.cert_store();
      mgr.reset(new (std::nothrow) Sec_legacy_ta_mgr(store));
      // A legacy TA is found by name, and its UUID is written into the record here. This must come
      // before the query and create_verify_info(), which both work with rec->uuid.
      if (mgr && get_legacy_uuid(rec->name, &rec->uuid) != 0) {
        HANDLE_ERR("Can not find TA (%s) uuid\n\n", rec->name);
        return 12;
      }
      break;
    default:
      HANDLE_ERR("TA is not installed \n\n");
      return 12;
  }
  if (!mgr) return 9999;
  if (mgr->query_ta_content(&rec->uuid, rec->name, rec) != 0) {
    HANDLE_ERR("Can not find TA content\n\n");
    // The query may have stored an image before it failed, so the record is emptied here too.
    drop_image();
    return 12;
  }
  std::unique_ptr<Verify_info> vi = create_verify_info(rec->uuid, rec->name, rec->image, mgr.get());
  if (!vi) {
    HANDLE_ERR("Can not get ta verify infomation. \n\n");
    drop_image();
    return 13;
  }
  std::uint32_t result = 0;
  // Policy decides only whether verify_ta() runs; unpacking below follows in either case, unless
  // verification failed.
  if (policy->verify_required(rec->uuid, rec->name)) {
    result = verify_ta(vi.get(), services);
    if (result != 0) HANDLE_ERR("Failed to verify ta. \n\n");
  } else {
    SEC_WARN("ta verification is def-disabled\n\n");
  }
  if (result == 0) {
    result = unpack(vi.get(), services);
    if (result != 0) HANDLE_ERR("Failed to decrypt ta. \n\n");
  }
  // Reached only when the earlier stages gave 0, so a refused image never touches the counter. The
  // result is dropped: trouble with the counter does not withhold the image.
  if (result == 0) (void)settle_counter(*vi, services);
  // The order matters: the verify info was built with a raw pointer to the manager and with the
  // record's image, so it goes before either of them.
  vi.reset();
  mgr.reset();
  if (result != 0) drop_image();
  return result;
}

}  // namespace secmgr
