// The client record: construction and destruction.
#include "client.h"

#include <vanu_vfs.h>
#include <l4/re/env>
#include <l4/re/util/cap_alloc>
#include <l4/sys/task>

#include "user_buffer.h"

namespace sst {

sst_storage_client::sst_storage_client(const TEE_UUID &u, std::uint32_t kind, L4::Cap<void> service,
                                       L4::Cap<void> slot) noexcept
    : uuid(u), client_kind(kind), ta_service(service), usermap_slot(slot) {}

sst_storage_client::~sst_storage_client() {
  // What the client left open in the REE is closed, so that the agent's
  // descriptors do not leak (results do not matter here).
  for (auto const &[fd, entry] : open_files)
    (void)vanu_vfs_close(fd);
  open_files.clear();
  for (auto const &[h, path] : dir_handles)
    (void)vanu_vfs_closedir(static_cast<std::int64_t>(h));
  dir_handles.clear();
  unmap_all_user_buffers(*this);

  wipe(client_storage_key, sizeof client_storage_key);
  wipe(rpmb.client_rpmb_key, sizeof rpmb.client_rpmb_key);

  L4Re::Util::cap_alloc.free(ta_service, L4Re::This_task);
  // The user-map dataspace came without the delete right: only this
  // task's mapping goes.
  L4Re::Util::cap_alloc.free(usermap_slot, L4Re::This_task);
}

}  // namespace sst
