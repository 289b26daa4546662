// One use of the REE buffer: the checks before the transport, the
// semaphore held for one or more exchanges, and the ring.
//
//   Vfs_interface::Session s(*this);
//   if (!s.usable()) return -1;                 // not initialised, no gate
//   if (need > s.capacity()) return refuse(..); // before the semaphore
//   if (!s.lock()) return ring_failure;         // the buffer is untouched
//   ... write the request into s.buf() ...
//   if (!s.ring()) return ring_failure;
//   int32_t r = s.result();
// The semaphore is released when the session ends.
#pragma once

#include <qvgate_vfs.h>
#include "vfs_interface.h"
#include "vfs_request.h"

namespace qvgate {

class Vfs_interface::Session {
 public:
  explicit Session(Vfs_interface &v);
  ~Session();
  Session(Session const &) = delete;
  Session &operator=(Session const &) = delete;

  [[nodiscard]] bool usable() const { return gate_ != L4_INVALID_CAP; }
  [[nodiscard]] uint32_t capacity() const { return v_.capacity_; }
  // Takes the semaphore; false when the down failed.
  [[nodiscard]] bool lock();
  [[nodiscard]] Ree_buffer &buf() { return v_.buf_; }
  // Rings the agent and waits for its answer; false when the call failed,
  // was refused, or carried more than the message registers hold.
  [[nodiscard]] bool ring();
  // The result word, read once after the ring.
  [[nodiscard]] int32_t result() const { return v_.buf_.get_s32(kOffResult); }

 private:
  Vfs_interface &v_;
  l4_cap_idx_t gate_ = L4_INVALID_CAP;
  bool held_ = false;
};

}  // namespace qvgate
