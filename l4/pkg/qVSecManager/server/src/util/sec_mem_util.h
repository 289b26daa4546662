// Dataspace utilities of the security manager: new dataspaces from the
// memory allocator, attaching and detaching them, capability references.
#pragma once

#include <cstdint>
#include <utility>

#include <l4/re/dataspace>
#include <l4/sys/capability>

namespace secmgr {

// One owned capability slot that counts as one reference to its object:
// copy_of maps the same object into a fresh slot (another reference);
// dropping a reference unmaps only the own slot (the object lives while
// other slots or tasks hold it) and frees the slot.
class Ref_cap {
 public:
  Ref_cap() noexcept = default;
  explicit Ref_cap(L4::Cap<L4Re::Dataspace> c) noexcept : c_(c) {}
  ~Ref_cap() { reset(); }
  Ref_cap(const Ref_cap &) = delete;
  Ref_cap &operator=(const Ref_cap &) = delete;
  Ref_cap(Ref_cap &&o) noexcept : c_(o.release()) {}
  Ref_cap &operator=(Ref_cap &&o) noexcept {
    if (this != &o) reset(o.release());
    return *this;
  }

  // A new reference to `c`'s object in a fresh slot; invalid when `c` is
  // invalid, no slot is left or the map fails.
  [[nodiscard]] static Ref_cap copy_of(L4::Cap<L4Re::Dataspace> c) noexcept;

  [[nodiscard]] L4::Cap<L4Re::Dataspace> get() const noexcept { return c_; }
  [[nodiscard]] bool is_valid() const noexcept { return c_.is_valid(); }
  explicit operator bool() const noexcept { return is_valid(); }
  auto operator->() const noexcept { return c_.operator->(); }
  L4::Cap<L4Re::Dataspace> release() noexcept {
    return std::exchange(c_, L4::Cap<L4Re::Dataspace>::invalid());
  }
  void reset(L4::Cap<L4Re::Dataspace> c = L4::Cap<L4Re::Dataspace>::invalid()) noexcept;

 private:
  L4::Cap<L4Re::Dataspace> c_ = L4::Cap<L4Re::Dataspace>::invalid();
};

// An attached region of the own task, detached when the record goes.
class Region {
 public:
  Region() noexcept = default;
  ~Region() { reset(); }
  Region(const Region &) = delete;
  Region &operator=(const Region &) = delete;
  Region(Region &&o) noexcept : addr_(std::exchange(o.addr_, 0)) {}
  Region &operator=(Region &&o) noexcept {
    if (this != &o) {
      reset();
      addr_ = std::exchange(o.addr_, 0);
    }
    return *this;
  }
  void reset(l4_addr_t addr = 0) noexcept;
  [[nodiscard]] l4_addr_t addr() const noexcept { return addr_; }

 private:
  l4_addr_t addr_ = 0;
};

// A new dataspace of `size` bytes (exactly) in a fresh slot, or the
// invalid capability (logged).
[[nodiscard]] L4::Cap<L4Re::Dataspace> allocate_memory(long size);
// The whole dataspace attached read-write, or 0 (logged).
[[nodiscard]] l4_addr_t attach_memory(L4::Cap<L4Re::Dataspace> ds);
void detach_memory(l4_addr_t addr);
// Attaches the dataspace in `slot` read-write at a free address: 0 with
// *addr and *size (the dataspace's size); the record detaches what it held
// before and holds the new region. -1 for an invalid capability; the
// attach's negative error.
[[nodiscard]] int attach_dataspace(L4::Cap<L4Re::Dataspace> slot, l4_addr_t *addr, unsigned long *size,
                                   Region *region);
// Unmaps the object from the own slot (copies handed to other tasks stay)
// and frees the slot.
void release_cap(L4::Cap<void> cap);
void release_region(Region *region);

// Lowers the kernel's reference count of the object once (a bounded call
// whose result is not used).
void dec_refcnt(L4::Cap<void> obj);

}  // namespace secmgr
