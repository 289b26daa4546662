// A contract-faithful stand-in for sigma0 and the server's own address
// space: sigma0 delivers pages of modelled memory into the receive window,
// the space keeps track of reserved areas and of what is mapped in them.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <vector>

#include "own_space.h"
#include "sigma0_phys.h"

namespace qvmap_test {

struct S0_request {
  l4_mword_t code;
  l4_fpage_t page;
  l4_fpage_t window;
};

class Fake_machine : public qvmap::Sigma0_port, public qvmap::Own_space {
 public:
  // Memory sigma0 knows: [mem_base, mem_base + mem_size).
  uint64_t mem_base = 0x80000000;
  uint64_t mem_size = uint64_t(4) << 30;
  // Answer of request number i (0-based); none: a proper answer.
  std::function<qvmap::Sigma0_answer(size_t i, S0_request const &)> inject;
  bool refuse_reserve = false;

  std::vector<S0_request> requests;
  std::map<l4_addr_t, uint64_t> reserved;  // area -> size
  std::set<l4_addr_t> mapped;              // 4 KiB pages of our space that hold something
  unsigned unmaps = 0;

  // sigma0
  qvmap::Sigma0_answer request(l4_mword_t code, l4_fpage_t page, l4_fpage_t window) override {
    requests.push_back({code, page, window});
    if (inject) {
      qvmap::Sigma0_answer a = inject(requests.size() - 1, requests.back());
      if (a.ipc_error || a.items == 0) return a;
    }
    const uint64_t base = l4_fpage_page(page);
    const uint64_t size = uint64_t(1) << l4_fpage_order(page);
    if (base & (size - 1)) return {0, 0};  // a flexpage is aligned to its size
    if (base < mem_base || base + size > mem_base + mem_size) return {0, 0};  // not memory: no item
    if (window.raw) {
      const uint64_t w = l4_fpage_page(window);
      for (uint64_t off = 0; off < size; off += 0x1000)
        mapped.insert(w + off);
    }
    return {0, 1};
  }

  // own space
  long reserve(unsigned order, l4_addr_t *addr) override {
    if (refuse_reserve) return -12;
    const uint64_t size = uint64_t(1) << order;
    const uint64_t align = size < 0x1000 ? 0x1000 : size;
    next_ = (next_ + align - 1) & ~(align - 1);
    *addr = next_;
    reserved[next_] = size;
    next_ += size < 0x1000 ? 0x1000 : size;
    return 0;
  }
  long free(l4_addr_t addr) override { return reserved.erase(addr) ? 0 : -2; }
  void unmap(l4_addr_t addr, unsigned order) override {
    ++unmaps;
    const uint64_t end = addr + (uint64_t(1) << order);
    mapped.erase(mapped.lower_bound(addr), mapped.lower_bound(end));
  }

  size_t map_requests() const {
    size_t n = 0;
    for (auto const &r : requests)
      n += r.code != qvmap::kSigma0CheckRange;
    return n;
  }
  std::vector<unsigned> check_orders() const {
    std::vector<unsigned> o;
    for (auto const &r : requests)
      if (r.code == qvmap::kSigma0CheckRange) o.push_back(l4_fpage_order(r.page));
    return o;
  }

 private:
  uint64_t next_ = uint64_t(1) << 32;
};

}  // namespace qvmap_test
