// The request of the verify server "VSD", read once out of the message:
// string 1 up to its first NUL within its length, string 2 (the UUID text)
// copied into a bounded buffer before it is parsed (sec_ipc_conn.h).
#pragma once

#include <cstdint>

#include <sec_ipc_conn.h>
#include <tee_uuid.h>
#include <l4/cxx/ipc_stream>

namespace secmgr {

struct Verify_request {
  long refusal = 0;                   // 0, or the reply label when refused
  char name[sec_ipc::kNameMax] = {};  // NUL-terminated
  std::uint32_t name_len = 0;
  bool legacy = false;  // the name names a legacy TA: no UUID read
  char uuid_text[sec_ipc::kUuidTextMax + 1] = {};
  TEE_UUID uuid{};  // fields that do not parse stay zero
};

// Checks the protocol and the opcode, then reads the strings.
[[nodiscard]] Verify_request read_verify_request(L4::Ipc::Iostream &ios);

// "%08x%04hx%04hx" and eight "%02hhx" over `text` (at most 32 characters);
// fields that do not parse stay zero.
[[nodiscard]] TEE_UUID parse_uuid_text(const char *text);

}  // namespace secmgr
