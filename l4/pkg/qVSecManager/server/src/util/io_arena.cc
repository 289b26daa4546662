#include "io_arena.h"

#include <sys/mman.h>

#include <bitset>
#include <cstring>
#include <mutex>

namespace secmgr {

namespace {

constexpr std::size_t kUnits = Io_arena::kBytes / Io_arena::kUnit;

std::mutex g_lock;
std::bitset<kUnits> g_used;      // guarded by g_lock
std::size_t g_run[kUnits] = {};  // guarded by g_lock: units of the buffer that starts here

}  // namespace

Io_arena &Io_arena::instance() {
  static Io_arena *const a = new Io_arena();  // lives to the end of the program
  return *a;
}

Io_arena::Io_arena() {
  void *p = ::mmap(nullptr, kBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  base_ = p == MAP_FAILED ? 0 : reinterpret_cast<std::uintptr_t>(p);
}

void *Io_arena::alloc(std::size_t bytes) noexcept {
  if (bytes == 0 || base_ == 0 || bytes > kBytes) return nullptr;
  const std::size_t need = (bytes + kUnit - 1) / kUnit;
  std::lock_guard<std::mutex> g(g_lock);
  std::size_t run = 0;
  for (std::size_t i = 0; i < kUnits; ++i) {
    run = g_used[i] ? 0 : run + 1;
    if (run == need) {
      const std::size_t first = i + 1 - need;
      for (std::size_t k = first; k <= i; ++k)
        g_used[k] = true;
      g_run[first] = need;
      void *p = reinterpret_cast<void *>(base_ + first * kUnit);
      std::memset(p, 0, need * kUnit);
      return p;
    }
  }
  return nullptr;
}

void Io_arena::free(void *p) noexcept {
  if (!p) return;
  const auto a = reinterpret_cast<std::uintptr_t>(p);
  if (!contains(a, 1) || (a - base_) % kUnit != 0) return;
  const std::size_t first = (a - base_) / kUnit;
  std::lock_guard<std::mutex> g(g_lock);
  const std::size_t n = g_run[first];
  if (n == 0) return;  // not the start of a buffer
  std::memset(p, 0, n * kUnit);
  for (std::size_t k = first; k < first + n; ++k)
    g_used[k] = false;
  g_run[first] = 0;
}

bool Io_arena::contains(std::uintptr_t addr, std::size_t len) const noexcept {
  if (base_ == 0 || addr < base_) return false;
  const std::uintptr_t off = addr - base_;
  return off < kBytes && len <= kBytes - off;
}

std::size_t Io_arena::units_in_use() const noexcept {
  std::lock_guard<std::mutex> g(g_lock);
  return g_used.count();
}

}  // namespace secmgr
