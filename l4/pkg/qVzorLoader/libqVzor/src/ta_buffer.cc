// The TA side of the shared parameter buffer.
#include "ta_buffer.h"

#include <cstring>
#include <new>

#include <l4/re/env>
#include <l4/re/mem_alloc>
#include <l4/re/rm>
#include <l4/re/util/cap_alloc>
#include <l4/sys/factory>
#include <l4/sys/semaphore>

#include <zor_marshal.h>

namespace zor {

namespace {

// Unmaps the object from this task as well as freeing the slot. The plain free calls in
// make_ta_buffer are for slots that never received an object.
void drop(L4::Cap<void> c) {
  L4Re::Util::cap_alloc.free(c, L4Re::This_task);
}

}  // namespace

long make_ta_buffer(std::uint32_t ipc_buf_size, Zor_ipc_buffer **out) {
  *out = nullptr;
  L4Re::Env const *const e = L4Re::Env::env();
  std::uint64_t const size = ipc_buffer_size(ipc_buf_size);

  auto ds = L4Re::Util::cap_alloc.alloc<L4Re::Dataspace>();
  if (!ds.is_valid()) return -L4_ENOMEM;
  if (e->mem_alloc()->alloc(long(size), ds) < 0) {
    L4Re::Util::cap_alloc.free(ds);
    return -L4_ENOMEM;
  }
  // The dataspace's own size, which may differ from the size requested, becomes b->size, the limit
  // load_params checks slots against.
  long const ds_size = ds->size();
  l4_addr_t addr = 0;
  // Demands room for at least one data byte after the header. The comparison is signed, so a
  // negative size fails here before the cast to unsigned.
  if (ds_size < long(kParamDataOffset) + 1 ||
      e->rm()->attach(&addr, static_cast<unsigned long>(ds_size), L4Re::Rm::F::Search_addr | L4Re::Rm::F::RW,
                      ds, 0, 12) < 0 ||
      addr == 0) {
    drop(ds);
    return -L4_ENOMEM;
  }
  // Detaches first, while the dataspace capability is still held. Failures after the attach come
  // through here.
  auto undo_ds = [&] {
    L4::Cap<L4Re::Dataspace> back;
    (void)e->rm()->detach(addr, &back);
    drop(ds);
  };

  auto sem = L4Re::Util::cap_alloc.alloc<L4::Semaphore>();
  if (!sem.is_valid()) {
    undo_ds();
    return -L4_ENOMEM;
  }
  if (l4_error(e->factory()->create(sem)) != 0) {
    L4Re::Util::cap_alloc.free(sem);
    undo_ds();
    return -L4_ENOMEM;
  }
  sem_up(sem);  // one token: the first client may take it

  auto *b = new (std::nothrow) Zor_ipc_buffer{1, addr, static_cast<std::uint64_t>(ds_size), ds, sem};
  if (b == nullptr) {
    drop(sem);
    undo_ds();
    return -L4_ENOMEM;
  }
  *out = b;
  return 0;
}

int load_params(const Zor_ipc_buffer &b, Ta_params &p) {
  auto const *const shared = reinterpret_cast<const unsigned char *>(b.addr);
  std::memcpy(p.slots.data(), shared + offsetof(Zor_param_block, slots), sizeof p.slots);
  std::memcpy(&p.types, shared + offsetof(Zor_param_block, param_types), sizeof p.types);
  // Must precede any use of an offset. With b.size 8192, a slot at offset 8000 may name at most
  // 192 bytes. On failure p.params is left untouched.
  if (check_param_slots(p.types, p.slots, b.size) != 0) return -L4_EINVAL;
  for (std::size_t i = 0; i < kParamCount; ++i) {
    if (is_memref(param_type(p.types, i))) {
      p.params[i].memref.buffer = reinterpret_cast<void *>(b.addr + p.slots[i].memref.offset);
      p.params[i].memref.size = p.slots[i].memref.size;
    } else {
      // Covers output and unused slots too, so the entry point sees whatever bytes the client left
      // there.
      std::memcpy(static_cast<void *>(&p.params[i]), p.slots[i].raw, sizeof p.params[i]);
    }
  }
  return 0;
}

void store_params(const Zor_ipc_buffer &b, const Ta_params &p, TEE_Result result) {
  auto *const shared = reinterpret_cast<unsigned char *>(b.addr);
  for (std::size_t i = 0; i < kParamCount; ++i) {
    unsigned char *const slot = shared + offsetof(Zor_param_block, slots) + i * sizeof(Zor_param_slot);
    // Uses the types load_params checked; a client changing param_types during the call cannot
    // alter which slots are written.
    std::uint32_t const t = param_type(p.types, i);
    if (t == kParamValueOutput || t == kParamValueInout) {
      std::memcpy(slot, &p.params[i], sizeof(Zor_param_slot));
    } else if (is_memref(t)) {
      // May exceed the size passed in, as when a TA reports that a buffer was too short. The
      // slot's offset is not rewritten.
      std::uint32_t const size = p.params[i].memref.size;
      std::memcpy(slot + offsetof(Zor_memref_slot, size), &size, sizeof size);
    }
  }
  // Stored whatever the parameter types are, so a call without parameters still delivers its
  // result.
  std::memcpy(shared + offsetof(Zor_param_block, result), &result, sizeof result);
}

}  // namespace zor
