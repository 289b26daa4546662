// Client requests: the OP-TEE message argument record that the normal
// world writes into its shared-memory pool, its checks, the translation
// into GlobalPlatform parameters and back, and the dispatch to the
// session layer.
//
// The record lives in normal-world memory: the header and each parameter
// are read once into private copies, checked there, and only results are
// written back. A refused record is left exactly as it was.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include <tee_ta_types.h>

#include "optee_msg.h"

namespace ZorLoader {

// The registered pool as one request sees it; size 0: none registered.
struct Shm_pool_view {
  std::uint64_t pa = 0;
  std::uint32_t size = 0;
  std::uint64_t va = 0;
};

// The process-wide pool: published once, its size stored last (release)
// and read first (acquire), so a reader that sees a size sees the rest.
class Shm_pool {
 public:
  // Stores the pool unless one is registered; false then.
  bool publish(std::uint64_t pa, std::uint32_t size, std::uint64_t va);
  [[nodiscard]] Shm_pool_view load() const;
  [[nodiscard]] bool registered() const { return size_.load(std::memory_order_acquire) != 0; }

 private:
  std::atomic<std::uint64_t> pa_{0};
  std::atomic<std::uint64_t> va_{0};
  std::atomic<std::uint32_t> size_{0};
};
extern Shm_pool shm_pool;

// The session operations a request calls (the loader's own by default;
// tests put fakes here).
struct Session_ops {
  TEE_Result (*open)(std::uint32_t context_id, const TEE_UUID *uuid, std::uint32_t param_types,
                     TEE_Param params[4], std::uint32_t *session, std::uint32_t *origin);
  TEE_Result (*invoke)(std::uint32_t session_id, std::uint32_t command, std::uint32_t param_types,
                       TEE_Param params[4], std::uint32_t *origin);
  void (*close)(std::uint32_t session_id);
  std::uint32_t context_id;  // the normal world's context
};
[[nodiscard]] Session_ops loader_session_ops();

// Whether [address, address + size) lies in [base, base + length). A
// zero-length range must not start at address 0 and may start anywhere
// from the pool's start to one past its end. 64-bit arithmetic.
[[nodiscard]] bool is_range_inside(std::uint64_t address, std::uint32_t size, std::uint64_t base,
                                   std::uint32_t length);

// Translates n private parameter copies (n <= 4) into GlobalPlatform
// parameters that point into the pool's mapping. 0 or 0xFFFF0006 at the
// first bad parameter (meta or refused bit, unaccepted type, memory
// reference outside the pool).
[[nodiscard]] TEE_Result set_mem_param(const Optee_msg_param *params, std::uint32_t n,
                                       const Shm_pool_view &pool, TEE_Param out[4],
                                       std::uint32_t *param_types);

// Writes output values (widened with zeros) and memory-reference sizes of
// the first n parameters into the record's parameters `out` (in the pool).
void copy_out_params(const TEE_Param params[4], std::uint32_t param_types, std::uint32_t n,
                     Optee_msg_param *out);

// A UUID from the message's octets (a: octets 0-7, b: 8-15, RFC 4122
// big-endian order).
[[nodiscard]] TEE_UUID uuid_from_msg(std::uint64_t a, std::uint64_t b);

// Login kinds 0, 1, 2, 4, 5 and 6 are accepted.
[[nodiscard]] constexpr bool login_accepted(std::uint32_t kind) {
  return kind <= 6 && kind != 3;
}

// Handles the record at physical address `pa` of `pool`.
void handle_client_request(std::uint64_t pa, const Shm_pool_view &pool, const Session_ops &ops);

}  // namespace ZorLoader
