// Text form of a configuration record, one "name: value" line per field:
//   uuid: 8-4-4-4-12 upper-case hex digits
//   log_tag: the tag up to its NUL (at most 16 bytes; bytes outside
//            printable ASCII and the backslash are written as \xNN)
//   ta_type, ta_id, ta_flags, ipc_buf_size, rpmb_size: decimal
#pragma once

#include <string>

#include "ta_cfg_record.h"

namespace tee_tools {

[[nodiscard]] std::string format_uuid(const Ta_uuid &u);
[[nodiscard]] std::string format_ta_config(const Ta_config_record &rec);

}  // namespace tee_tools
