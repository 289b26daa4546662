/*
 * Opens the bookkeeping of the secure store: fetches the control block, checks or rebuilds it,
 * then lets the frame manager map its counts and bitmaps and load the used entries.
 */
#include "sec_store_control.h"

#include <cstring>
#include <new>

#include "../util/sec_log.h"
#include "sec_store_frame.h"
#include "sec_store_partition.h"

#define CTRL_ERR(fmt, ...) SEC_ERR("sec_store_control", fmt __VA_OPT__(, ) __VA_ARGS__)

namespace secmgr {

int load_binding_info(Sec_storage &store) {
  std::unique_ptr<Control_frame> &ctrl = store.control_slot();
  // A frame left by a failed open is used again.
  if (!ctrl) {
    ctrl.reset(new (std::nothrow) Control_frame);
    if (!ctrl) return -1;
  }
  const std::uint32_t start = store.partitions().start_of(part_name(kCtrlArea));
  if (start == kNoPartition) return -1;
  Store_block_buffer *b = store.get_block_buffer(start, true);
  if (!b) return -1;
  ctrl->buf = b;
  // Points into the cached block, not at a copy; a change has to be followed by mark_dirty to be
  // written back.
  ctrl->data = b->data.data();
  ctrl->offset = 0;
  ctrl->size = kStoreBlockSize;

  bool recreated = false;
  const std::uint32_t magic = get_u32(ctrl->data);
  if (b->invalid || magic != kControlMagic) {
    SEC_DETAIL("invalid control block magic 0x%x != 0x%x\n\n", unsigned(b->invalid ? 0 : magic),
               unsigned(kControlMagic));
    if (b->invalid) {
      SEC_DETAIL("invalid control block magic 0x%x != 0x%x\n\n", 0u, unsigned(kControlMagic));
      CTRL_ERR("control frame is un-reachable!\n\n");
      // A block that could not be read is not re-created, because zeroing it would drop the
      // bitmaps of a store that may be intact.
      return -1;
    }
    SEC_PROGRESS("re-create control block\n\n");
    // Zeroed counts and bitmaps mean that no entry is in use.
    std::memset(ctrl->data, 0, kStoreBlockSize);
    put_u32(ctrl->data, kControlMagic);
    b->mark_dirty();
    recreated = true;
  }

  std::unique_ptr<Store_frame_manager> &frames = store.frames_slot();
  if (!frames) {
    frames.reset(new (std::nothrow) Store_frame_manager(store));
    if (!frames) return -1;
  }
  if (frames->config_frame_map(ctrl.get()) != 0) {
    CTRL_ERR("fail to load frames\n\n");
    return -1;
  }
  if (recreated) (void)store.commit();
  return 0;
}

}  // namespace secmgr
