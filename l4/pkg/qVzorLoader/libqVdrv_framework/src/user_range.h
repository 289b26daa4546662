// The window of a client's user-map dataspace that covers a buffer: whole
// pages from the buffer's first to its last byte.
#pragma once

#include <cstdint>

namespace drv {

struct User_window {
  bool ok = false;           // false for size 0 or a buffer that wraps
  std::uint64_t page = 0;    // offset in the dataspace: the first byte's page
  std::uint64_t length = 0;  // bytes of whole pages
  std::uint64_t offset = 0;  // of the first byte in its page
};

constexpr User_window user_window(std::uint64_t addr, std::uint64_t size) {
  constexpr std::uint64_t kPage = 4096;
  User_window w;
  if (size == 0 || addr + size < addr) return w;
  const std::uint64_t end = addr + size;  // exclusive, no wrap
  if (end > ~std::uint64_t{0} - (kPage - 1)) return w;
  w.page = addr & ~(kPage - 1);
  w.length = ((end + kPage - 1) & ~(kPage - 1)) - w.page;
  w.offset = addr & (kPage - 1);
  w.ok = true;
  return w;
}

}  // namespace drv
