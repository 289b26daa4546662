// Building OP-TEE message records in the shared-memory pool and reading the
// secure side's answers back.
//
// A request owns its record and the pool copies of its temporary buffers
// until it is destroyed. ret, ret_origin and session are preset to
// kSentinel: a record that the secure side refused to touch still carries
// all of them after the echo and is reported as Status::refused.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "ree_driver/shm_pool.h"
#include "ree_driver/status.h"

namespace ree_driver {

inline constexpr uint32_t kSentinel = 0xFFFFFFFFu;

// A UUID as its 16 octets in RFC 4122 (big-endian) order.
struct Tee_uuid {
  std::array<uint8_t, 16> octets{};
  friend bool operator==(const Tee_uuid &, const Tee_uuid &) = default;
};
[[nodiscard]] Tee_uuid make_uuid(uint32_t time_low, uint16_t time_mid, uint16_t time_hi_and_version,
                                 const uint8_t (&clock_seq_and_node)[8]);

enum class Param_type : uint8_t { none, value_in, value_out, value_inout, mem_in, mem_out, mem_inout };

[[nodiscard]] constexpr bool is_value(Param_type t) {
  return t == Param_type::value_in || t == Param_type::value_out || t == Param_type::value_inout;
}
[[nodiscard]] constexpr bool is_memref(Param_type t) {
  return t == Param_type::mem_in || t == Param_type::mem_out || t == Param_type::mem_inout;
}
[[nodiscard]] constexpr bool is_output(Param_type t) {
  return t == Param_type::value_out || t == Param_type::value_inout || t == Param_type::mem_out ||
         t == Param_type::mem_inout;
}

// One ordinary parameter. A memory reference either names caller memory
// (buffer, size: copied through the pool) or a block of the pool itself
// (shm, shm_offset, size: used in place, no copy; the request keeps the
// block alive as long as the secure side may use it).
struct Tee_param {
  Param_type type = Param_type::none;
  uint32_t a = 0;  // values: in for value_in/inout, out for value_out/inout
  uint32_t b = 0;
  void *buffer = nullptr;
  std::shared_ptr<const Pool_block> shm = nullptr;
  uint64_t shm_offset = 0;
  size_t size = 0;  // memref: bytes offered; afterwards the size the TEE reported
};

struct Login {
  uint32_t method = 0;  // login kind as the secure side reads it
  Tee_uuid client{};    // client identity (zero for the public login)
};

struct Tee_outcome {
  uint32_t ret = 0;      // the TEE result
  uint32_t origin = 0;   // 1 API, 2 communication, 3 TEE, 4 TA
  uint32_t session = 0;  // open: the new session id (0 when it failed)
};

class Optee_request {
 public:
  // At most optee::kMaxParams parameters; memory references of more than
  // 32 bits or outside the pool, and null buffers with a size, are
  // bad_argument; an exhausted pool is out_of_memory.
  [[nodiscard]] static Result<Optee_request> open_session(Shm_pool &pool, const Tee_uuid &ta,
                                                          const Login &login,
                                                          std::span<const Tee_param> params);
  [[nodiscard]] static Result<Optee_request> invoke(Shm_pool &pool, uint32_t session, uint32_t func,
                                                    std::span<const Tee_param> params);
  [[nodiscard]] static Result<Optee_request> close_session(Shm_pool &pool, uint32_t session);

  [[nodiscard]] uint64_t phys() const { return record_.phys(); }
  [[nodiscard]] uint32_t size() const { return static_cast<uint32_t>(record_.size()); }
  [[nodiscard]] std::byte *record() const { return record_.data(); }

  // Reads the answered record once and copies result values, output sizes
  // and output data into params (the same span as at build time). refused:
  // the record is unchanged; bad_reply: it is inconsistent. In both cases
  // params are left as they were.
  [[nodiscard]] Result<Tee_outcome> complete(std::span<Tee_param> params) const;

 private:
  Optee_request() = default;
  [[nodiscard]] static Result<Optee_request> build(Shm_pool &pool, uint32_t cmd, uint32_t func,
                                                   uint32_t session, const Tee_uuid *ta, const Login *login,
                                                   std::span<const Tee_param> params);

  uint32_t cmd_ = 0;
  uint32_t session_ = 0;
  unsigned first_param_ = 0;  // index of the first ordinary parameter in the record
  unsigned count_ = 0;        // ordinary parameters
  Pool_block record_;
  std::array<Pool_block, 4> copies_;                         // pool copies of caller buffers
  std::array<std::shared_ptr<const Pool_block>, 4> shared_;  // blocks used in place
};

}  // namespace ree_driver
