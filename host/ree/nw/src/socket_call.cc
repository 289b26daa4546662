/*
 * Converts a decoded request's parameters into driver parameters backed by owned buffers, and
 * turns the results back into reply parameters. The buffers must outlive both the driver call and
 * the encoding of the reply, because each side holds pointers into them.
 */
#include "socket_call.h"

namespace host {

using namespace tee_socket;
using ree_driver::Param_type;
using ree_driver::Tee_param;

namespace {

Param_type driver_type(Param_kind k) {
  switch (k) {
    case Param_kind::value_in:
      return Param_type::value_in;
    case Param_kind::value_out:
      return Param_type::value_out;
    case Param_kind::value_inout:
      return Param_type::value_inout;
    case Param_kind::mem_in:
      return Param_type::mem_in;
    case Param_kind::mem_out:
      return Param_type::mem_out;
    case Param_kind::mem_inout:
      return Param_type::mem_inout;
    default:
      return Param_type::none;
  }
}

}  // namespace

Socket_call::Socket_call(const std::array<Param_view, kParams> &in) {
  for (unsigned i = 0; i < kParams; ++i) {
    const Param_view &v = in[i];
    Tee_param &p = params[i];
    p.type = driver_type(v.kind);
    // Kinds none, value_in, none, none give a count of 2: gaps before the last used parameter stay
    // in the span.
    if (v.kind != Param_kind::none) count = i + 1;
    if (is_value(v.kind)) {
      p.a = v.a;
      p.b = v.b;
    } else if (is_memory(v.kind)) {
      // Inputs are what the packet holds, outputs at most one reply's worth in all.
      if (carries_input(v.kind))
        buffers[i].assign(v.data.begin(), v.data.end());
      else
        buffers[i].resize(static_cast<size_t>(v.size));
      // This points into the object's own vector, so a copied Socket_call would still refer to the
      // buffers of its source.
      p.buffer = buffers[i].empty() ? nullptr : buffers[i].data();
      p.size = buffers[i].size();
    }
  }
}

std::array<Param_view, kParams> reply_params(const std::array<Param_view, kParams> &in,
                                             const Socket_call &call, bool outputs) {
  std::array<Param_view, kParams> out{};
  for (unsigned i = 0; i < kParams; ++i) {
    const Param_view &v = in[i];
    Param_view &r = out[i];
    r.kind = v.kind;
    if (is_value(v.kind)) {
      r.a = outputs ? call.params[i].a : v.a;
      r.b = outputs ? call.params[i].b : v.b;
    } else if (is_memory(v.kind)) {
      // The callee may report more than the buffer holds. With 16 bytes and a reported 40, the
      // reply says 40 and carries no data, so nothing is read past the buffer.
      const uint64_t reported = outputs ? call.params[i].size : v.size;
      r.size = reported;
      if (outputs && carries_output(v.kind) && reported <= call.buffers[i].size())
        r.data = std::span<const uint8_t>(call.buffers[i].data(), static_cast<size_t>(reported));
    }
  }
  return out;
}

}  // namespace host
