#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <thread>

#include "gateway_world.h"

namespace qvgate_ct {

// ---- Normal_world ----------------------------------------------------------------------

Normal_world::Normal_world() {
  int fd = open(World::get().queue_file().c_str(), O_RDWR | O_CLOEXEC);
  void *p = fd < 0 ? MAP_FAILED : mmap(nullptr, kQueueFileSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (fd >= 0) close(fd);
  if (p == MAP_FAILED) std::abort();
  base_ = static_cast<unsigned char *>(p) + kQueuePhys;
}

Normal_world::~Normal_world() {
  munmap(base_ - kQueuePhys, kQueueFileSize);
}

void Normal_world::clear() {
  std::memset(base_ - kQueuePhys, 0, kQueueFileSize);
  out_index_ = 0;
  out_.clear();
}

uint64_t *Normal_world::word(unsigned ring, uint64_t off) {
  return reinterpret_cast<uint64_t *>(base_ + ring * kRegion + off);
}

uint64_t *Normal_world::header(unsigned ring) {
  return word(ring, 0);
}

// The record shares its bytes with the header of ring 0, so it must be read before format()
// overwrites bytes 8 to 23. Length and text together fill at most 128 bytes.
std::string Normal_world::version() {
  int32_t len = 0;
  std::memcpy(&len, base_, 4);
  if (len < 0 || len > 124) return "<bad length " + std::to_string(len) + ">";
  return std::string(reinterpret_cast<const char *>(base_ + 4), size_t(len));
}

void Normal_world::format(uint64_t cmd_cap, uint64_t out_cap, uint64_t sync_cap) {
  const uint64_t caps[3] = {cmd_cap, out_cap, sync_cap};
  for (unsigned r = 0; r < 3; ++r) {
    std::atomic_ref<uint64_t>(*word(r, 8)).store(caps[r]);
    std::atomic_ref<uint64_t>(*word(r, 16)).store(0, std::memory_order_release);
  }
  out_index_ = 0;
}

void Normal_world::push(unsigned ring, const qvgate::Nq_entry &e) {
  uint64_t cap = std::atomic_ref<uint64_t>(*word(ring, 8)).load();
  uint64_t p = std::atomic_ref<uint64_t>(*word(ring, 16)).load();
  if (cap == 0 || cap > (kRegion - 64) / 64 || p >= cap) {
    ADD_FAILURE() << "ring " << ring << " is not formatted";
    return;
  }
  const uint64_t w[8] = {e.w0, e.w1, e.w2, e.w3, e.w4, e.w5, e.w6, e.w7};
  for (unsigned i = 0; i < 8; ++i)
    std::atomic_ref<uint64_t>(*word(ring, 64 + 64 * p + 8 * i)).store(w[i]);
  std::atomic_ref<uint64_t>(*word(ring, 16)).store((p + 1) % cap, std::memory_order_release);
}

void Normal_world::raise() {
  World::get().machine().raise_irq_line(kIrqLine);
}

std::vector<qvgate::Nq_entry> Normal_world::take_out() {
  std::vector<qvgate::Nq_entry> fresh;
  uint64_t cap = std::atomic_ref<uint64_t>(*word(1, 8)).load();
  uint64_t prod = std::atomic_ref<uint64_t>(*word(1, 16)).load(std::memory_order_acquire);
  if (cap == 0 || cap > (kRegion - 64) / 64 || prod >= cap) return fresh;
  while (out_index_ != prod) {
    uint64_t w[8];
    for (unsigned i = 0; i < 8; ++i)
      w[i] = std::atomic_ref<uint64_t>(*word(1, 64 + 64 * out_index_ + 8 * i)).load();
    fresh.push_back(qvgate::Nq_entry{w[0], w[1], w[2], w[3], w[4], w[5], w[6], w[7]});
    out_index_ = (out_index_ + 1) % cap;
  }
  out_.insert(out_.end(), fresh.begin(), fresh.end());
  return fresh;
}

// `n` counts from the last clear(), not from this call.
bool Normal_world::wait_out(size_t n, std::chrono::milliseconds limit) {
  auto end = Clock::now() + limit;
  for (;;) {
    (void)take_out();
    if (out_.size() >= n) return true;
    if (Clock::now() >= end) return false;
    std::this_thread::sleep_for(1ms);
  }
}

}  // namespace qvgate_ct
