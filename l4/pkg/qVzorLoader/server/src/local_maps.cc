#include "local_maps.h"

#include <l4/cxx/exceptions>
#include <l4/libloader/app_model>
#include <l4/re/env>
#include <l4/re/error_helper>

namespace ZorLoader {

namespace {

constexpr l4_addr_t kPage = Ldr::Page_size;

L4::Cap<L4Re::Rm> own_rm() {
  return L4Re::Env::env()->rm();
}

}  // namespace

Local_maps::~Local_maps() {
  for (auto const &m : maps_)
    (void)own_rm()->detach(m.first);
}

l4_addr_t Local_maps::attach(L4::Cap<L4Re::Dataspace> ds, l4_size_t size, l4_addr_t offset,
                             L4Re::Rm::Flags rights, const char *what) {
  const l4_addr_t page = offset & ~(kPage - 1);
  if (size > ~l4_size_t{0} - (offset - page) - kPage) throw L4::Runtime_error(-L4_EINVAL, what);
  const l4_size_t bytes = ((offset - page) + size + kPage - 1) & ~(kPage - 1);
  l4_addr_t at = 0;
  L4Re::chksys(own_rm()->attach(&at, bytes, L4Re::Rm::F::Search_addr | rights, ds, page), what);
  maps_[at] = bytes;
  return at + (offset - page);
}

long Local_maps::detach(l4_addr_t addr) {
  const l4_addr_t page = addr & ~(kPage - 1);
  auto it = maps_.find(page);
  if (it == maps_.end()) return -L4_ENOENT;
  maps_.erase(it);
  return own_rm()->detach(page);
}

}  // namespace ZorLoader
