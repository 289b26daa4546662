// Used only when the tree has no physical-memory mapping library: every
// mapping is refused with -38 (not supported), so the gateway's start-up
// ends in its failure path with a clear log line instead of running
// without queue memory.
#include <qv_pf_mm.h>

#include <l4/sys/types.h>

extern "C" {
int qv_pf_mm_map(uint64_t, uint32_t, uint32_t, uint64_t *) { return -L4_ENOSYS; }
int qv_pf_mm_unmap(uint64_t, uint64_t) { return -L4_ENOSYS; }
}
