#include "ree_file/sst_client_memory.h"

#include "user_buffer.h"

namespace sst {

int Record_memory::map(uint8_t **out, uint64_t va, uint64_t len) {
  void *p = nullptr;
  const int r = map_user_buffer(c_, &p, va, len, 0);
  *out = static_cast<uint8_t *>(p);
  return r;
}

int Record_memory::unmap(uint8_t *addr) {
  return unmap_user_buffer(c_, addr);
}

int Mapped_user_buffer::map(uint64_t va, uint64_t len) {
  (void)release();
  uint8_t *p = nullptr;
  if (mem_.map(&p, va, len) != 0 || !p) return -1;
  addr_ = p;
  return 0;
}

int Mapped_user_buffer::release() {
  if (!addr_) return 0;
  uint8_t *a = addr_;
  addr_ = nullptr;
  return mem_.unmap(a);
}

}  // namespace sst
