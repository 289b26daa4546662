// The control block of the secure store (block 188, the first block of the
// control area): checked by its magic when the store opens, re-created when
// the block was read but holds no valid magic, and the frames of every
// used entry loaded behind it.
#pragma once

namespace secmgr {

class Sec_storage;

// 0, or -1 when the control block cannot be read or the frames cannot be
// loaded (the store does not open then; the next open tries again).
[[nodiscard]] int load_binding_info(Sec_storage &store);

}  // namespace secmgr
