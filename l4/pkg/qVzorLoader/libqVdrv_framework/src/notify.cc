// dolk_notify_ree: the driver's id, in hex, written into the normal
// world's notification node tells its driver that the DCI buffer holds
// something.
#include <cstdio>
#include <cstring>

#include <dolk_drv.h>
#include <vanu_vfs.h>

#include "log.h"

namespace {
constexpr char kSrc[] = "drv_fwk";
constexpr char kNotifyNode[] = "/sys/bus/platform/devices/qvos/notify_ree_dci_handler";
constexpr std::int32_t kOpenReadWrite = 2;
}  // namespace

extern "C" int dolk_notify_ree(void) {
  const int fd = vanu_vfs_open(kNotifyNode, kOpenReadWrite, 0);
  if (fd < 0) {
    DRV_ERR(kSrc, "failed to open file '%s', ret %d\n", kNotifyNode, fd);
    return -1;
  }
  char text[30] = {};
  (void)std::snprintf(text, sizeof text, "%x", dolk_drv_module.driver_id);
  if (vanu_vfs_write(fd, text, std::strlen(text)) < 0) {
    DRV_ERR(kSrc, "failed to notify REE dci handler\n");
    (void)vanu_vfs_close(fd);
    return -1;
  }
  (void)vanu_vfs_close(fd);
  return 0;
}
