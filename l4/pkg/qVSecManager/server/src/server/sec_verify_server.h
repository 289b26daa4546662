// Verify_namespace: the verify server "VSD" (protocol: sec_ipc_conn.h). Each
// query runs package_query_ta under the verify lock; the dataspace of the
// last successful query is kept until the next one succeeds, so that it is
// valid while the reply maps it.
#pragma once

#include <l4/cxx/ipc_server>

#include "../util/sec_mem_util.h"

namespace secmgr {

class Verify_namespace : public L4::Server_object_t<L4::Kobject> {
 public:
  int dispatch(unsigned long rights, L4::Ipc::Iostream &ios) override;
  [[nodiscard]] bool keeps_an_image() const { return kept_.is_valid(); }

 private:
  Ref_cap kept_;  // guarded by the verify lock
};

// Starts the server thread: it registers a Verify_namespace under "VSD" and
// serves it for good. 0, or pthread_create's error.
int start_verify_server();

}  // namespace secmgr
