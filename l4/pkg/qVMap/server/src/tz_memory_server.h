// The server object behind "qvmap_map" and "qvmap_map_ns": maps physical
// ranges from sigma0 into an area of its own and grants them to the caller
// (protocol in qv_memory_map_request.h).
//
// One object per name, each served by a thread of its own; the two share
// the task's region map (thread-safe) and nothing else.
#pragma once

#include <map>

#include <l4/cxx/ipc_server>

#include "own_space.h"
#include "sigma0_phys.h"

namespace qvmap {

// Which name an object serves: "qvmap_map" maps secure and non-secure
// memory, "qvmap_map_ns" refuses requests without the non-secure flag.
enum class Served_name { map, map_ns };

[[nodiscard]] char const *served_name_text(Served_name n);

class TZ_memory_server : public L4::Server_object_t<L4::Kobject> {
 public:
  TZ_memory_server(Served_name name, Sigma0_port &sigma0, Own_space &space)
      : name_(name), sigma0_(sigma0), space_(space) {}
  ~TZ_memory_server() override;

  int dispatch(unsigned long rights, L4::Ipc::Iostream &ios) override;

  // Areas handed out and not yet freed (for tests and leak checks).
  [[nodiscard]] size_t areas() const { return areas_.size(); }

 private:
  [[nodiscard]] int op_map(L4::Ipc::Iostream &ios, uint64_t phys, uint64_t flags, uint64_t order);
  [[nodiscard]] int op_free(uint64_t area);
  // Unmaps whatever is still mapped in the area, then frees it.
  void release_area(l4_addr_t area, unsigned order);

  Served_name const name_;
  Sigma0_port &sigma0_;
  Own_space &space_;
  // Area address -> order of the areas whose pages were granted; only the
  // serving thread touches it.
  std::map<l4_addr_t, unsigned> areas_;
};

}  // namespace qvmap
