// The storage library's bounce buffers come from the I/O arena: they are
// the only memory besides the store's own buffers that the storage server
// maps from the security manager.
#include <qv_sst.h>

#include "../util/io_arena.h"

extern "C" void *sst_io_buffer_alloc(std::size_t bytes) {
  return secmgr::Io_arena::instance().alloc(bytes);
}

extern "C" void sst_io_buffer_free(void *p) {
  secmgr::Io_arena::instance().free(p);
}
