// Physical I/O ranges, mapped uncached and read-write through the
// physical-memory mapping library.
#include <qVio.h>

#include <qv_pf_log.h>
#include <qv_pf_mm.h>

#define QVIO_ERR(fmt, ...) QV_PF_LOG_ERR_AT("qVio", __func__, fmt __VA_OPT__(, ) __VA_ARGS__)

namespace {
constexpr uint32_t kIomemFlags = QV_PF_MM_UNCACHED | QV_PF_MM_READ | QV_PF_MM_WRITE;  // 0x85
}  // namespace

extern "C" {

int32_t qv_sys_phy_iomem_map(uint64_t pa, uint32_t size, l4_addr_t *out) {
  if (out == nullptr) return QV_SYS_ENOOUT;
  uint64_t va = 0;
  if (int r = qv_pf_mm_map_s_drm(pa, size, kIomemFlags, &va); r != 0) {
    QVIO_ERR("map phys memory fail[%d]\n\n", r);
    return QV_SYS_EMAP;
  }
  *out = va;
  return QV_SYS_OK;
}

int32_t qv_sys_phy_iomem_unmap(l4_addr_t va, uint64_t pa) {
  if (int r = qv_pf_mm_unmap_s_drm(va, pa); r != 0) {
    QVIO_ERR("unmap phys memory fail[%d]\n\n", r);
    return QV_SYS_EMAP;
  }
  return QV_SYS_OK;
}

}  // extern "C"
