// The exported calls of libqVmap over one mapper per task.
#include <qv_pf_mm.h>

#include "map_ports.h"
#include "mapper.h"

namespace {

qvmap::Mapper &mapper() {
  static qvmap::Ipc_map_server ns("qvmap_map_ns");
  static qvmap::Ipc_map_server secure("qvmap_map");
  static qvmap::Task_local_space space;
  static qvmap::Mapper m(ns, secure, space);
  return m;
}

int result(long r) {
  return static_cast<int>(r);
}

}  // namespace

extern "C" {

int qv_pf_mm_map(uint64_t phys, uint32_t size, uint32_t flags, uint64_t *virt) {
  return result(mapper().map(qvmap::Map_kind::ns, phys, size, flags, virt));
}

int qv_pf_mm_unmap(uint64_t virt, uint64_t phys) {
  return result(mapper().unmap(qvmap::Map_kind::ns, virt, phys, true));
}

int qv_pf_mm_map_s(uint64_t phys, uint32_t size, uint32_t flags, uint64_t *virt) {
  return result(mapper().map(qvmap::Map_kind::s, phys, size, flags, virt));
}

int qv_pf_mm_unmap_s(uint64_t virt) {
  return result(mapper().unmap(qvmap::Map_kind::s, virt, 0, false));
}

int qv_pf_mm_map_s_drm(uint64_t phys, uint32_t size, uint32_t flags, uint64_t *virt) {
  return result(mapper().map(qvmap::Map_kind::s_drm, phys, size, flags, virt));
}

int qv_pf_mm_unmap_s_drm(uint64_t virt, uint64_t phys) {
  return result(mapper().unmap(qvmap::Map_kind::s_drm, virt, phys, true));
}

}  // extern "C"
