/*
 * Finds the image file of a TA and has it read into the dataspace slot of the query record. The
 * system and third managers build the path from the UUID and ignore the name; the legacy manager
 * does the reverse. All three refuse bad arguments with -1 before they touch the record, then
 * share read_image, which reports a failed read as -2.
 */
#include "sec_mgr_ta.h"

#include "../handle/ta_query_record.h"
#include "../util/sec_file_util.h"
#include "../util/sec_log.h"
#include "../util/sec_str_util.h"
#include "ta_type.h"

namespace secmgr {

namespace {

// A null pointer counts as zero, so a caller that passes this test may dereference it.
bool is_zero(const TEE_UUID *u) {
  return !u || zor::uuid_equal(*u, TEE_UUID{});
}

int read_image(const char *source, const char *path, Ta_query_record *rec) {
  if (read_vfs_file_ds(path, &rec->image) != 0) {
    SEC_ERR_IN(source, "query_ta_content", "fail to read file %s\n\n", path);
    return -2;
  }
  return 0;
}

}  // namespace

int Sec_system_ta_mgr::query_ta_content(const TEE_UUID *uuid, const char * /*name*/, Ta_query_record *rec) {
  if (is_zero(uuid) || !rec) {
    SEC_ERR(log_source(), "invalid parameters\n\n");
    return -1;
  }
  char path[kTaPathSize];
  (void)get_system_ta_path(path, *uuid);
  return read_image(log_source(), path, rec);
}

int Sec_third_ta_mgr::query_ta_content(const TEE_UUID *uuid, const char * /*name*/, Ta_query_record *rec) {
  if (is_zero(uuid) || !rec) {
    SEC_ERR(log_source(), "invalid parameters\n\n");
    return -1;
  }
  char path[kTaPathSize];
  (void)get_third_ta_path(path, *uuid);
  return read_image(log_source(), path, rec);
}

int Sec_legacy_ta_mgr::query_ta_content(const TEE_UUID * /*uuid*/, const char *name, Ta_query_record *rec) {
  // The name comes from the registration (is_legacy_ta), never from a
  // request alone, and must be a plain directory name.
  char path[kTaPathSize];
  // The path is built last in this condition, after the name has matched the registration.
  if (!is_legacy_ta(name) || !rec || get_legacy_ta_path(path, name) != 0) {
    SEC_ERR(log_source(), "invalid parameters\n\n");
    return -1;
  }
  return read_image(log_source(), path, rec);
}

}  // namespace secmgr
