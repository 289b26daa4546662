/*
 * Formats a configuration record as text lines; format_ta_config escapes the tag and takes the
 * UUID line from format_uuid.
 */
#include "ta_cfg_print.h"

#include <cstdio>

namespace tee_tools {

std::string format_uuid(const Ta_uuid &u) {
  // The text has 32 digits and 4 hyphens, 36 characters plus the NUL.
  char buf[40];
  std::snprintf(buf, sizeof buf, "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X", unsigned{u.time_low},
                unsigned{u.time_mid}, unsigned{u.time_hi_and_version}, u.clock_seq_and_node[0],
                u.clock_seq_and_node[1], u.clock_seq_and_node[2], u.clock_seq_and_node[3],
                u.clock_seq_and_node[4], u.clock_seq_and_node[5], u.clock_seq_and_node[6],
                u.clock_seq_and_node[7]);
  return buf;
}

std::string format_ta_config(const Ta_config_record &rec) {
  std::string tag;
  // The range loop stops at the array's end, so a tag that fills it needs no NUL.
  for (char c : rec.log_tag) {
    if (c == '\0') break;
    auto b = static_cast<unsigned char>(c);
    // Escaping the backslash too keeps the output unambiguous: a newline becomes \x0A, a backslash
    // \x5C.
    if (b >= 0x20 && b < 0x7f && b != '\\') {
      tag += c;
    } else {
      char esc[8];
      std::snprintf(esc, sizeof esc, "\\x%02X", b);
      tag += esc;
    }
  }
  std::string out = "uuid: " + format_uuid(rec.uuid) + "\n";
  out += "log_tag: " + tag + "\n";
  out += "ta_type: " + std::to_string(rec.ta_type) + "\n";
  out += "ta_id: " + std::to_string(rec.ta_id) + "\n";
  out += "ta_flags: " + std::to_string(rec.ta_flags) + "\n";
  out += "ipc_buf_size: " + std::to_string(rec.ipc_buf_size) + "\n";
  out += "rpmb_size: " + std::to_string(rec.rpmb_size) + "\n";
  return out;
}

}  // namespace tee_tools
