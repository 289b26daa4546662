// The bounce buffers of sst_rpmb_write_blocks, by default from the heap. A
// program that defines these two functions itself replaces this object
// (weak, and alone in its object file).
#include <qv_sst.h>

#include <cstdlib>

extern "C" __attribute__((weak)) void *sst_io_buffer_alloc(std::size_t bytes) {
  return std::malloc(bytes);
}

extern "C" __attribute__((weak)) void sst_io_buffer_free(void *p) {
  std::free(p);
}
