#include "region_allocator.h"

#include <cstdlib>
#include <new>

#include <qv_pf_log.h>

namespace sst {

namespace {

constexpr std::uint64_t kU32Max = 0xFFFFFFFFu;

std::uint64_t granule(const tee_mm_pool *p) {
  return std::uint64_t{1} << p->shift;
}
std::uint64_t granules(const tee_mm_pool *p) {
  return (p->hi - p->lo) >> p->shift;
}
bool top_down(const tee_mm_pool *p) {
  return (p->flags & kMmFlagTopDown) != 0;
}
std::uint64_t end_of(const tee_mm_entry *e) {
  return std::uint64_t{e->offset} + e->size;
}

tee_mm_entry *new_entry(tee_mm_pool *pool, std::uint64_t offset, std::uint64_t size) {
  auto *e = new (std::nothrow) tee_mm_entry{};
  if (!e) return nullptr;
  e->pool = pool;
  e->offset = static_cast<std::uint32_t>(offset);
  e->size = static_cast<std::uint32_t>(size);
  return e;
}

void link_after(tee_mm_entry *prev, tee_mm_entry *e) {
  e->next = prev->next;
  prev->next = e;
}

}  // namespace

bool tee_mm_create_pool(tee_mm_pool *pool, std::uint64_t lo, std::uint64_t hi, std::uint8_t shift,
                        std::uint32_t flags) {
  if (!pool || shift >= 64) return false;
  std::uint64_t const g = std::uint64_t{1} << shift;
  std::uint64_t up = 0;
  if (__builtin_add_overflow(lo, g - 1, &up)) return false;
  lo = up & ~(g - 1);
  hi &= ~(g - 1);
  if (hi < lo || ((hi - lo) >> shift) >= kU32Max) return false;
  auto *s = new (std::nothrow) tee_mm_entry{};
  if (!s) return false;
  pool->lo = lo;
  pool->hi = hi;
  pool->flags = flags;
  pool->shift = shift;
  s->pool = pool;
  s->offset = top_down(pool) ? static_cast<std::uint32_t>((hi - lo) >> shift) : 0;
  pool->entry = s;
  return true;
}

void tee_mm_destroy_pool(tee_mm_pool *pool) {
  if (!pool || !pool->entry) return;
  while (pool->entry->next)
    tee_mm_free(pool->entry->next);
  delete pool->entry;
  pool->entry = nullptr;
}

tee_mm_entry *tee_mm_alloc(tee_mm_pool *pool, std::uint64_t size) {
  if (!pool || !pool->entry) return nullptr;
  std::uint64_t const n = size == 0 ? 0 : (size - 1) / granule(pool) + 1;
  if (n > kU32Max) return nullptr;
  tee_mm_entry *e = pool->entry;
  std::uint64_t offset = 0;
  if (top_down(pool)) {
    for (; e->next; e = e->next) {
      if (e->offset - end_of(e->next) >= n) break;
    }
    if (!e->next && e->offset < n) return nullptr;  // below the last entry: too little room
    offset = e->offset - n;
  } else {
    for (; e->next; e = e->next) {
      if (e->next->offset - end_of(e) >= n) break;
    }
    if (!e->next) {
      if (pool->hi <= pool->lo) QV_PF_LOG_ERR_AT("tee_mm", "tee_mm_alloc", "invalid pool\n");
      if (end_of(e) > granules(pool) || granules(pool) - end_of(e) < n) return nullptr;
    }
    offset = end_of(e);
  }
  tee_mm_entry *ne = new_entry(pool, offset, n);
  if (!ne) return nullptr;
  link_after(e, ne);
  return ne;
}

tee_mm_entry *tee_mm_alloc2(tee_mm_pool *pool, std::uint64_t base, std::uint64_t size) {
  if (!pool || !pool->entry || size == 0) return nullptr;
  std::uint64_t top = 0;
  if (__builtin_add_overflow(base, size, &top) || base < pool->lo) return nullptr;
  std::uint64_t const g = granule(pool);
  std::uint64_t const first = (base - pool->lo) / g;
  std::uint64_t const end = (base - pool->lo + size - 1) / g + 1;
  if (end > granules(pool)) return nullptr;  // beyond hi
  tee_mm_entry *e = pool->entry;
  if (top_down(pool)) {
    while (e->next && end_of(e->next) > end)
      e = e->next;
    if (end > e->offset) return nullptr;
    if (e->next && end_of(e->next) > first) return nullptr;
  } else {
    while (e->next && e->next->offset < first)
      e = e->next;
    if (first < end_of(e)) return nullptr;
    if (e->next && e->next->offset < end) return nullptr;
  }
  tee_mm_entry *ne = new_entry(pool, first, end - first);
  if (!ne) return nullptr;
  link_after(e, ne);
  return ne;
}

void tee_mm_free(tee_mm_entry *e) {
  if (!e || !e->pool || !e->pool->entry) return;
  for (tee_mm_entry *p = e->pool->entry; p->next; p = p->next) {
    if (p->next == e) {
      p->next = e->next;
      delete e;
      return;
    }
  }
  QV_PF_LOG_ERR_AT("tee_mm", "tee_mm_free", "panic invalid mm_entry\n");
  std::abort();
}

tee_mm_entry *tee_mm_find(const tee_mm_pool *pool, std::uint64_t addr) {
  if (!pool || !pool->entry || addr < pool->lo || addr > pool->hi) return nullptr;
  std::uint64_t const index = (addr - pool->lo) >> pool->shift;
  for (tee_mm_entry *e = pool->entry->next; e; e = e->next)
    if (e->offset <= index && index < end_of(e)) return e;
  return nullptr;
}

std::uint64_t tee_mm_entry_addr(const tee_mm_entry *e) {
  return e->pool->lo + (std::uint64_t{e->offset} << e->pool->shift);
}

}  // namespace sst
