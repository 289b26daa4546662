/*
 * Hands out and takes back capability slots through a lock-free bitmap in which a set bit marks a
 * taken slot. One process-wide allocator is built on first use from the environment's first free
 * slot, so the environment must be filled in before the first call. The C functions forward to it,
 * and a refused free is reported on standard error and otherwise ignored.
 */
#include <cstdlib>
#include <new>

#include <l4/re/c/util/cap_alloc.h>
#include <l4/re/env.h>
#include <l4/sys/kernel_objects.h>

#include "diag.h"
#include "slot_allocator.h"

namespace host_runtime {

Slot_allocator::Slot_allocator(uint64_t first_slot, uint64_t count) noexcept : first_(first_slot) {
  if (count < 1) count = 1;
  if (count > kMaxSlots) count = kMaxSlots;
  // Rounds up to whole words: 100 slots need 2 words, and the second then starts with bits 36 to
  // 63 set, so alloc() cannot hand out slots beyond the range.
  words_ = (count + 63) / 64;
  bits_ = new (std::nothrow) std::atomic<uint64_t>[words_];
  // Without memory both counts become 0, so alloc() returns L4_INVALID_CAP and free() returns
  // false before either touches bits_.
  if (!bits_) {
    words_ = 0;
    count = 0;
  }
  count_ = count;
  for (uint64_t i = 0; i < words_; ++i)
    bits_[i].store(0, std::memory_order_relaxed);
  // Bits past the last slot count as taken.
  if (words_ && count % 64) bits_[words_ - 1].store(~0ULL << (count % 64), std::memory_order_relaxed);
}

Slot_allocator::~Slot_allocator() {
  delete[] bits_;
}

l4_cap_idx_t Slot_allocator::alloc() noexcept {
  for (uint64_t w = 0; w < words_; ++w) {
    uint64_t v = bits_[w].load(std::memory_order_relaxed);
    while (v != ~0ULL) {
      const unsigned bit = unsigned(__builtin_ctzll(~v));
      // A failed exchange reloads v, so the next round picks a bit from the word's current state.
      // With first_ 10, word 1 and bit 3 the result is slot 77.
      if (bits_[w].compare_exchange_weak(v, v | (1ULL << bit), std::memory_order_acquire,
                                         std::memory_order_relaxed)) {
        used_.fetch_add(1, std::memory_order_relaxed);
        return l4_cap_from_slot(first_ + w * 64 + bit);
      }
    }
  }
  return L4_INVALID_CAP;
}

bool Slot_allocator::free(l4_cap_idx_t cap) noexcept {
  if (cap & ~L4_CAP_MASK) return false;
  const uint64_t slot = l4_cap_slot(cap);
  if (slot < first_ || slot - first_ >= count_) return false;
  const uint64_t i = slot - first_;
  const uint64_t mask = 1ULL << (i % 64);
  // The old word shows whether this call cleared the bit, so of two racing frees of one slot only
  // one lowers used_.
  const uint64_t old = bits_[i / 64].fetch_and(~mask, std::memory_order_release);
  if (!(old & mask)) return false;
  used_.fetch_sub(1, std::memory_order_relaxed);
  return true;
}

uint64_t configured_slot_count(const char *v) noexcept {
  constexpr uint64_t kDefault = 4096;
  if (!v || !*v) return kDefault;
  char *end = nullptr;
  unsigned long long n = strtoull(v, &end, 10);
  if (*end != '\0' || n < 1 || n > Slot_allocator::kMaxSlots || *v == '-') return kDefault;
  return n;
}

namespace {

// Created at first use, after the environment is set up; never destroyed
// (exit handlers may still free slots).
Slot_allocator &process_slots() noexcept {
  static Slot_allocator *a =
      new Slot_allocator(l4re_env()->first_free_cap, configured_slot_count(getenv("L4HOST_CAP_SLOTS")));
  return *a;
}

void refuse_free(l4_cap_idx_t cap) noexcept {
  Diag_line().str("freeing capability slot ").hex(cap).str(" that is not allocated").thread().emit();
}

}  // namespace
}  // namespace host_runtime

extern "C" {

l4_cap_idx_t l4re_util_cap_alloc(void) noexcept {
  return host_runtime::process_slots().alloc();
}

void l4re_util_cap_free(l4_cap_idx_t cap) noexcept {
  if (!host_runtime::process_slots().free(cap)) host_runtime::refuse_free(cap);
}

void l4re_util_cap_free_um(l4_cap_idx_t cap) noexcept {
  if (l4_is_invalid_cap(cap)) return;
  l4_cap_idx_t task = l4re_env()->task;
  // The unmap comes before the slot is given back: in the other order another thread could be
  // handed the slot and lose its new capability here.
  if (l4_is_valid_cap(task))
    (void)l4_task_unmap(task, l4_obj_fpage(cap, 0, L4_CAP_FPAGE_RWSD), L4_FP_ALL_SPACES);
  l4re_util_cap_free(cap);
}

unsigned l4re_util_cap_used(void) noexcept {
  return host_runtime::process_slots().used();
}

}  // extern "C"
