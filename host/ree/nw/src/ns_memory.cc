/*
 * Takes RAM from the machine and ties it to an owner that gives it back. A block keeps its machine
 * and kind beside the memory, so that reset() can return it through the free call matching its
 * allocation.
 */
#include "ree_nw/ns_memory.h"

#include "machine_port.h"

namespace host {

std::optional<Ram_block> Ram_block::allocate(Machine &m, Kind kind, uint64_t size, std::string *error) {
  const Machine_ram r =
      kind == Kind::nonsecure ? machine_alloc_nonsecure(m, size) : machine_alloc_secure(m, size);
  if (r.bytes == nullptr) {
    if (error != nullptr)
      *error = std::string("no ") + (kind == Kind::nonsecure ? "non-secure" : "secure") + " RAM for " +
               std::to_string(size) + " bytes";
    return std::nullopt;
  }
  Ram_block b;
  b.machine_ = &m;
  b.kind_ = kind;
  b.memory_ = Ns_memory{r.bytes, r.phys, r.size};
  return b;
}

Ram_block &Ram_block::operator=(Ram_block &&o) noexcept {
  if (this != &o) {
    reset();
    machine_ = o.machine_;
    kind_ = o.kind_;
    memory_ = o.memory_;
    // A null machine_ is how reset() knows that nothing is held; left set, both blocks would free
    // the same memory.
    o.machine_ = nullptr;
    o.memory_ = {};
  }
  return *this;
}

void Ram_block::reset() {
  if (machine_ == nullptr) return;
  const Machine_ram r{memory_.bytes, memory_.phys, memory_.size};
  if (kind_ == Kind::nonsecure)
    machine_free_nonsecure(*machine_, r);
  else
    machine_free_secure(*machine_, r);
  machine_ = nullptr;
  memory_ = {};
}

}  // namespace host
