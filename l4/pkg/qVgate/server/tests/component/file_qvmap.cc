// Test stand-in for the physical-memory mapping library: a "physical
// address" is an offset into the file named by QVGATE_TEST_QUEUE_FILE,
// which the test maps as well and so plays the normal world's side of the
// queue memory. Only the call the gateway makes is offered.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>

#include <l4/sys/types.h>
#include <qv_pf_mm.h>

extern "C" {

int qv_pf_mm_map(uint64_t phys, uint32_t size, uint32_t, uint64_t *virt) {
  const char *path = std::getenv("QVGATE_TEST_QUEUE_FILE");
  if (!path || !virt || size == 0) return -L4_EINVAL;
  int fd = open(path, O_RDWR | O_CLOEXEC);
  if (fd < 0) return -L4_ENOENT;
  uint64_t page = phys & ~uint64_t(0xfff);
  uint64_t len = phys - page + size;
  void *p = mmap(nullptr, len, PROT_READ | PROT_WRITE, MAP_SHARED, fd, off_t(page));
  close(fd);
  if (p == MAP_FAILED) return -L4_ENOMEM;
  *virt = reinterpret_cast<uint64_t>(p) + (phys - page);
  return 0;
}

int qv_pf_mm_unmap(uint64_t, uint64_t) {
  return -L4_ENOSYS;
}
}
