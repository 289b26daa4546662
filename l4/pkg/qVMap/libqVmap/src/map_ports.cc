#include "map_ports.h"

#include <qv_memory_map_request.h>
#include <l4/cxx/ipc_stream>
#include <l4/re/env>

namespace qvmap {

long Ipc_map_server::map(uint64_t phys, uint64_t flags, unsigned order, l4_addr_t window,
                         uint64_t *server_area) {
  L4::Cap<void> server = L4Re::Env::env()->get_cap<void>(name_);
  if (!server.is_valid()) return -L4_ENOENT;
  l4_utcb_t *u = l4_utcb();
  L4::Ipc::Iostream ios(u);
  ios << uint32_t(kOpMap) << uint64_t(phys) << uint64_t(flags) << uint64_t(order);
  ios >> L4::Ipc::Rcv_fpage::mem(window, order, L4_FPAGE_RWX);
  long r = l4_error_u(ios.call(server, 0), u);
  if (r != 0) return r < 0 ? r : -L4_EIO;
  uint64_t area = 0;
  L4::Ipc::Snd_fpage item;
  if (!ios.get(area)) return -L4_EMSGTOOSHORT;
  ios >> item;
  if (!item.is_received()) {
    // The pages did not arrive: give the server's area back at once.
    (void)free(area);
    return -L4_EIO;
  }
  *server_area = area;
  return 0;
}

long Ipc_map_server::free(uint64_t server_area) {
  L4::Cap<void> server = L4Re::Env::env()->get_cap<void>(name_);
  if (!server.is_valid()) return -L4_ENOENT;
  l4_utcb_t *u = l4_utcb();
  L4::Ipc::Iostream ios(u);
  ios << uint32_t(kOpFree) << uint64_t(server_area) << uint64_t(0) << uint64_t(0);
  long r = l4_error_u(ios.call(server, 0), u);
  return r < 0 ? r : 0;
}

}  // namespace qvmap
