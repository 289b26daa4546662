// The locked heap: one spin lock (a word, 1 free and 0 held) with
// 10-microsecond sleeps between attempts, around the C library's heap.
#include <qVio.h>

#include <atomic>
#include <cstdlib>

#include <l4/util/util.h>

namespace {

std::atomic<uint32_t> g_heap_lock{1};

void heap_lock() {
  for (uint32_t expected = 1; !g_heap_lock.compare_exchange_weak(expected, 0, std::memory_order_acquire);
       expected = 1)
    l4_usleep(10);
}

void heap_unlock() {
  for (uint32_t expected = 0; !g_heap_lock.compare_exchange_weak(expected, 1, std::memory_order_release);
       expected = 0)
    l4_usleep(10);
}

}  // namespace

extern "C" {

void *qv_sys_malloc(size_t size) {
  heap_lock();
  void *p = std::malloc(size);
  heap_unlock();
  return p;
}

void *qv_sys_realloc(void *p, size_t size) {
  heap_lock();
  void *q = std::realloc(p, size);
  heap_unlock();
  return q;
}

void qv_sys_free(void *p) {
  heap_lock();
  std::free(p);
  heap_unlock();
}

}  // extern "C"
