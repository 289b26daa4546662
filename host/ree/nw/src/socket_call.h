// Parameters of a TEE socket request in the driver's terms, with buffers
// of our own, and the reply's parameters made from them afterwards.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "ree_driver/optee_msg.h"
#include "tee_socket/codec.h"

namespace host {

struct Socket_call {
  std::array<ree_driver::Tee_param, tee_socket::kParams> params{};
  std::array<std::vector<uint8_t>, tee_socket::kParams> buffers;
  size_t count = 0;  // up to the last parameter that is not none

  // `in` comes from a decoded request: its sizes are checked already.
  explicit Socket_call(const std::array<tee_socket::Param_view, tee_socket::kParams> &in);
  [[nodiscard]] std::span<ree_driver::Tee_param> used() { return {params.data(), count}; }
};

// The reply's parameters: the request's kinds; values, reported sizes and
// output bytes of `call` when `outputs` (the exchange succeeded), else the
// request's own values and sizes without data. The spans point into `call`.
[[nodiscard]] std::array<tee_socket::Param_view, tee_socket::kParams> reply_params(
    const std::array<tee_socket::Param_view, tee_socket::kParams> &in, const Socket_call &call, bool outputs);

}  // namespace host
