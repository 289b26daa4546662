// ZorLoader::Cap_ref: one owned capability slot that counts as one
// reference to its object.
//
// dup() maps the same object into a fresh slot of the own task: another
// reference. Releasing a reference removes only the own slot's mapping
// (copies in other slots and tasks stay valid) and frees the slot; the
// object goes with its last reference.
#pragma once

#include <utility>

#include <l4/sys/kernel_objects.h>
#include <l4/re/util/cap_alloc>
#include <l4/sys/capability>

namespace ZorLoader {

template <typename T>
class Cap_ref {
 public:
  constexpr Cap_ref() noexcept = default;
  // Takes over the slot `c` (already holding the object, or about to).
  constexpr explicit Cap_ref(L4::Cap<T> c) noexcept : c_(c) {}
  Cap_ref(const Cap_ref &) = delete;
  Cap_ref &operator=(const Cap_ref &) = delete;
  Cap_ref(Cap_ref &&o) noexcept : c_(o.release()) {}
  Cap_ref &operator=(Cap_ref &&o) noexcept {
    if (this != &o) reset(o.release());
    return *this;
  }
  ~Cap_ref() { reset(); }

  // A fresh slot (invalid when none is left).
  static Cap_ref alloc() noexcept { return Cap_ref(L4Re::Util::cap_alloc.alloc<T>()); }

  // A new reference to `c`'s object in a fresh slot; invalid when `c` is
  // invalid, no slot is left or the map fails.
  static Cap_ref copy_of(L4::Cap<T> c) noexcept {
    if (!c.is_valid()) return Cap_ref();
    Cap_ref n = alloc();
    if (!n.is_valid()) return n;
    l4_msgtag_t t =
        l4_task_map(L4_BASE_TASK_CAP, L4_BASE_TASK_CAP, l4_obj_fpage(c.cap(), 0, L4_CAP_FPAGE_RWSD),
                    l4_map_obj_control(n.cap(), 0) | L4_FPAGE_C_OBJ_RIGHTS);
    if (l4_error(t) < 0) {
      L4Re::Util::cap_alloc.free(n.release());
      return Cap_ref();
    }
    return n;
  }
  Cap_ref dup() const noexcept { return copy_of(c_); }

  L4::Cap<T> get() const noexcept { return c_; }
  l4_cap_idx_t cap() const noexcept { return c_.cap(); }
  bool is_valid() const noexcept { return c_.is_valid(); }
  explicit operator bool() const noexcept { return is_valid(); }
  auto operator->() const noexcept { return c_.operator->(); }

  // Gives up the slot without releasing it.
  L4::Cap<T> release() noexcept { return std::exchange(c_, L4::Cap<T>::invalid()); }
  // Drops this reference (own slot only) and takes over `c`.
  void reset(L4::Cap<T> c = L4::Cap<T>::invalid()) noexcept {
    if (c_.is_valid()) {
      (void)l4_task_unmap(L4_BASE_TASK_CAP, l4_obj_fpage(c_.cap(), 0, L4_CAP_FPAGE_RWSD), 0);
      L4Re::Util::cap_alloc.free(c_);
    }
    c_ = c;
  }

 private:
  L4::Cap<T> c_;
};

}  // namespace ZorLoader
