/* What gp_test_ta asks of the storage client library directly (its C++
 * interface, wrapped here for the C TA): the device identity as the
 * storage server reports it, and requests on another TA's files. */
#ifndef GP_TEST_SST_H
#define GP_TEST_SST_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The unique id of qv_pf_info_get_deviceinfo: up to *len bytes into id,
 * *len set to the id's length. 0, or the library's negative result. */
int32_t gp_test_device_info(uint8_t *id, uint32_t *len);

/* Results of the storage server's file functions on `path` and `dir`
 * (another TA's file and its directory), in this order. */
enum {
  GP_INTRUDE_OPEN_READ,   /* open read-only */
  GP_INTRUDE_OPEN_TRUNC,  /* open with create, read-write and truncate */
  GP_INTRUDE_UNLINK,      /* unlink */
  GP_INTRUDE_RENAME_AWAY, /* rename to a name of this TA's */
  GP_INTRUDE_RENAME_OVER, /* rename a file of this TA's over it */
  GP_INTRUDE_LISTED,      /* how many files a listing of `dir` shows (or its result) */
  GP_INTRUDE_COUNT
};
void gp_test_intrude(const char *path, const char *dir, int32_t results[GP_INTRUDE_COUNT]);

#ifdef __cplusplus
}
#endif

#endif /* GP_TEST_SST_H */
