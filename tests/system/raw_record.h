// Hand-made message records for the loader: written byte by byte into the
// normal world's pool (anywhere in it, also where a well-behaved driver
// never puts one) and passed to the secure side as command 67/0 through
// the driver's raw command path. The tests then read back what the secure
// side left in the record.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace host {
class Normal_world;
}

namespace host::system_test {

struct Raw_param {
  uint64_t attr = 0, a = 0, b = 0, c = 0;
  friend bool operator==(const Raw_param &, const Raw_param &) = default;
};

struct Raw_record {
  uint32_t cmd = 0, func = 0, session = 0, cancel_id = 0, pad = 0;
  uint32_t ret = 0, ret_origin = 0;
  uint32_t num_params = 0;  // as written; need not match params.size()
  std::vector<Raw_param> params;
  friend bool operator==(const Raw_record &, const Raw_record &) = default;
};

// Record fields the secure side writes, preset so that a change shows.
inline constexpr uint32_t kUntouched = 0xA5A5A5A5u;

inline constexpr uint64_t kAttrValueIn = 1, kAttrValueOut = 2, kAttrValueInout = 3;
inline constexpr uint64_t kAttrMemIn = 9, kAttrMemOut = 10, kAttrMemInout = 11;
inline constexpr uint64_t kAttrMeta = 0x100;

// The two meta parameters of an open: the TA's UUID (16 octets in RFC 4122
// order, a then b) and the login kind.
[[nodiscard]] Raw_param uuid_param(const uint8_t (&octets)[16]);
[[nodiscard]] Raw_param login_param(uint32_t kind);

[[nodiscard]] std::vector<uint8_t> encode(const Raw_record &r);
// The record of `num_params` parameters at `bytes`.
[[nodiscard]] Raw_record decode(const uint8_t *bytes, uint32_t num_params);

class Raw_sender {
 public:
  explicit Raw_sender(Normal_world &nw);

  [[nodiscard]] uint64_t pool_phys() const;
  [[nodiscard]] uint64_t pool_size() const;
  // The machine process's view of pool offset `off`.
  [[nodiscard]] uint8_t *at(uint64_t off) const;

  // Writes `r` at pool offset `off`, sends the record's physical address
  // plus `skew`, and returns the record as read back after the echo;
  // nullopt with *why when the command was not echoed.
  [[nodiscard]] std::optional<Raw_record> run(uint64_t off, const Raw_record &r, int64_t skew = 0,
                                              std::string *why = nullptr);
  // Sends a record address without writing anything; true when echoed.
  [[nodiscard]] bool send(uint64_t phys, uint64_t size, std::string *why = nullptr);

 private:
  Normal_world &nw_;
};

}  // namespace host::system_test
