// open_verified_ta: asks the security manager's verify server ("VSD") for
// a verified and, if need be, decrypted TA image.
//
// The request (protocol: src_common/sec_ipc_conn.h) is a namespace query
// (label 0x4001): u32 opcode 0 at byte 0, then two strings, each a u64 length (the NUL counted) at the next
// 8-byte boundary followed by its bytes: the owner identifier, then the TA's UUID as 32 lower-case hex
// digits. One receive window: `*slot`.
#pragma once

#include <l4/re/dataspace>
#include <l4/sys/capability>

// 0 when `*slot` now holds the image dataspace; non-zero otherwise (no
// "VSD", refused, IPC failure, no capability in the reply, bad arguments).
int open_verified_ta(const char *owner, const char *uuid_text, const L4::Cap<L4Re::Dataspace> *slot);
