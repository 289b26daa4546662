#include "ree_nw/ns_memory.h"

#include <sys/mman.h>

#include <cerrno>
#include <cstring>

#include "machine_port.h"

namespace host {

namespace {

bool page_aligned(uint64_t v) { return v % kPageSize == 0; }

}  // namespace

std::optional<Ram_mapping> Ram_mapping::map(int fd, uint64_t offset, uint64_t size, std::string *error) {
  if (size == 0 || !page_aligned(offset) || !page_aligned(size)) {
    if (error != nullptr) *error = "RAM range not page-aligned";
    return std::nullopt;
  }
  void *p = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, static_cast<off_t>(offset));
  if (p == MAP_FAILED) {
    if (error != nullptr) *error = std::string("mapping RAM failed: ") + std::strerror(errno);
    return std::nullopt;
  }
  Ram_mapping m;
  m.bytes_ = static_cast<uint8_t *>(p);
  m.size_ = size;
  return m;
}

Ram_mapping &Ram_mapping::operator=(Ram_mapping &&o) noexcept {
  if (this != &o) {
    if (bytes_ != nullptr) ::munmap(bytes_, size_);
    bytes_ = o.bytes_;
    size_ = o.size_;
    o.bytes_ = nullptr;
    o.size_ = 0;
  }
  return *this;
}

Ram_mapping::~Ram_mapping() {
  if (bytes_ != nullptr) ::munmap(bytes_, size_);
}

Default_split default_split(uint64_t ram_size) {
  ram_size = ram_size / kPageSize * kPageSize;
  const uint64_t io = ram_size >= (8ull << 20) ? (1ull << 20) : 0;
  return Default_split{ram_size / 4 / kPageSize * kPageSize, ram_size - io};
}

std::optional<Ram_plan> fixed_ram_plan(Machine &m, uint64_t ns_bytes, uint64_t phys_base, std::string *error) {
  auto fail = [&](const char *why) -> std::optional<Ram_plan> {
    if (error != nullptr) *error = why;
    return std::nullopt;
  };
  if (ns_bytes == 0 || !page_aligned(ns_bytes)) return fail("normal-world memory size must be a non-zero page multiple");
  const Default_split split = default_split(machine_ram_size(m));
  if (ns_bytes > split.ns_end) return fail("RAM too small for the normal world's memory");
  if (split.secure_end < split.ns_end + kPageSize) return fail("RAM too small for the boot page");
  const uint64_t ns_offset = split.ns_end - ns_bytes;
  const uint64_t boot_offset = split.secure_end - kPageSize;
  auto ns = Ram_mapping::map(machine_ram_fd(m), ns_offset, ns_bytes, error);
  if (!ns) return std::nullopt;
  auto boot = Ram_mapping::map(machine_ram_fd(m), boot_offset, kPageSize, error);
  if (!boot) return std::nullopt;
  Ram_plan plan;
  plan.ns = Ns_memory{ns->bytes(), phys_base + ns_offset, ns_bytes};
  plan.boot_page = Ram_window{boot->bytes(), phys_base + boot_offset, kPageSize};
  plan.ns_mapping = std::move(*ns);
  plan.boot_mapping = std::move(*boot);
  return plan;
}

std::optional<Ns_memory> Ns_carver::take(uint64_t size) {
  if (size == 0) return std::nullopt;
  const uint64_t span = (size + kPageSize - 1) / kPageSize * kPageSize;
  if (span < size || span > left()) return std::nullopt;
  Ns_memory piece{m_.bytes + used_, m_.phys + used_, size};
  std::memset(piece.bytes, 0, span);
  used_ += span;
  return piece;
}

}  // namespace host
