// The gateway's REE file service "qvgate_vfs": protocol 69 (message label),
// a u32 opcode in the first word.
//
//   Op_query_buffer  the client offers one capability receive slot; reply
//                    label 0 with Buffer_reply in the words and one map item
//                    of the semaphore that serialises every user of the
//                    buffer (rights kSemaphoreRights); -19 while the normal
//                    world has not handed the buffer over yet
//   Op_ring          the request is in the buffer: the agent is rung; reply
//                    label 0, no words, once it has answered
//   other opcodes    -38
// A message without any word is answered -1001, one with another label
// -39; the platform's meta protocol (label -21) is answered for protocol 69.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qvgate::vfs {

inline constexpr char kService[] = "qvgate_vfs";
inline constexpr long kProtocol = 69;

enum Op : uint32_t {
  Op_query_buffer = 0,
  Op_ring = 1,
};

// The words of the Op_query_buffer reply.
struct Buffer_reply {
  uint64_t phys;  // physical address of the REE file buffer
  uint32_t size;  // its size in bytes
  uint32_t pad;   // not sent
};
static_assert(offsetof(Buffer_reply, phys) == 0);
static_assert(offsetof(Buffer_reply, size) == 8);
inline constexpr unsigned kBufferReplyWords = 2;

// Rights of the semaphore item: read and special (0x5 in the flexpage's
// low bits).
inline constexpr unsigned kSemaphoreRights = 0x5;

}  // namespace qvgate::vfs
