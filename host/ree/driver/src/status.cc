#include "ree_driver/status.h"

namespace ree_driver {

const char *to_string(Status s) {
  switch (s) {
    case Status::ok:
      return "ok";
    case Status::bad_argument:
      return "bad argument";
    case Status::bad_layout:
      return "bad memory layout";
    case Status::version_not_ready:
      return "version record not written yet";
    case Status::bad_version:
      return "malformed version record";
    case Status::already_started:
      return "already started";
    case Status::not_started:
      return "not started";
    case Status::failed:
      return "start-up failed";
    case Status::stopped:
      return "stopped";
    case Status::busy:
      return "no ring capacity";
    case Status::timeout:
      return "no echo in time";
    case Status::out_of_memory:
      return "shared-memory pool exhausted";
    case Status::bad_echo:
      return "echo differs from the command";
    case Status::refused:
      return "message refused by the secure side";
    case Status::bad_reply:
      return "inconsistent reply from the secure side";
    case Status::secure_side_lost:
      return "the secure side is gone";
  }
  return "unknown status";
}

}  // namespace ree_driver
