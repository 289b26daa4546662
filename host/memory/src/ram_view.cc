#include <host_memory/ram_view.h>

#include <fcntl.h>
#include <sys/mman.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

namespace host::memory {

namespace {
constexpr uint64_t kAlign = 1ull << 30;
}

Ram_view::Ram_view(int fd, uint64_t size) : fd_(fd), size_(size) {
  if (fd < 0 || size == 0) throw std::runtime_error("memory: no RAM to map");
  // Reserve enough address space to place the view at an aligned address.
  uint64_t span = size + kAlign;
  void *r = mmap(nullptr, span, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (r == MAP_FAILED)
    throw std::runtime_error(std::string("memory: cannot reserve the RAM view: ") + std::strerror(errno));
  uint64_t lo = reinterpret_cast<uint64_t>(r);
  uint64_t at = (lo + kAlign - 1) & ~(kAlign - 1);
  void *v = mmap(reinterpret_cast<void *>(at), size, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_FIXED, fd, 0);
  if (v == MAP_FAILED) {
    int e = errno;
    munmap(r, span);
    throw std::runtime_error(std::string("memory: cannot map RAM: ") + std::strerror(e));
  }
  if (at > lo) munmap(r, at - lo);
  uint64_t end = at + size, rend = lo + span;
  if (rend > end) munmap(reinterpret_cast<void *>(end), rend - end);
  base_ = static_cast<uint8_t *>(v);
}

Ram_view::~Ram_view() {
  if (base_) munmap(base_, size_);
}

uint8_t *Ram_view::at(uint64_t ram, uint64_t len) const {
  if (ram > size_ || len > size_ - ram) return nullptr;
  return base_ + ram;
}

void Ram_view::discard(uint64_t ram, uint64_t len) const {
  if (ram > size_ || len > size_ - ram || len == 0) return;
  // A punched hole reads as zeroes and frees the backing memory; the fallback only zeroes.
  if (fallocate(fd_, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, off_t(ram), off_t(len)) != 0)
    std::memset(base_ + ram, 0, len);
}

}  // namespace host::memory
