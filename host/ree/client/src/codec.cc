/*
 * Packs a Request or Reply into one packet and unpacks it again, refusing whatever breaks the wire
 * rules with a Wire_error. The encoders turn the parameter views into fixed records, pass them
 * through the same check_param the decoders use, and then append header, body and data bytes in
 * that order. The decoders start with read_header, go on to the operation and its fixed body, and
 * leave parameters to read_params. Decoded views point into the packet, so its bytes must outlive
 * the decoded structure. Structures travel as raw memory, which means both ends must agree on
 * layout and byte order.
 */
#include "tee_socket/codec.h"

#include <cstring>
#include <limits>

#include "tee_client_api.h"

namespace tee_socket {

namespace {

constexpr uint64_t kMaxSize32 = std::numeric_limits<uint32_t>::max();

// Goes through memcpy because a packet position need not be aligned for T. There is no bounds
// check here: the caller must already have shown that offset + sizeof(T) lies inside the packet.
template <class T>
T load(std::span<const uint8_t> p, size_t offset) {
  T v;
  std::memcpy(&v, p.data() + offset, sizeof v);
  return v;
}

// Appends the object's raw bytes, padding included, so T must be trivially copyable and have the
// layout load() expects on the other side.
template <class T>
void append(std::vector<uint8_t> &out, const T &v) {
  const auto *b = reinterpret_cast<const uint8_t *>(&v);
  out.insert(out.end(), b, b + sizeof v);
}

// Lists the methods one by one because their numbers have a gap: 3 lies between TEEC_LOGIN_GROUP
// (2) and TEEC_LOGIN_APPLICATION (4), and a range test would let it through.
bool known_login(uint32_t m) {
  switch (m) {
    case TEEC_LOGIN_PUBLIC:
    case TEEC_LOGIN_USER:
    case TEEC_LOGIN_GROUP:
    case TEEC_LOGIN_APPLICATION:
    case TEEC_LOGIN_USER_APPLICATION:
    case TEEC_LOGIN_GROUP_APPLICATION:
      return true;
    default:
      return false;
  }
}

bool group_login(uint32_t m) {
  return m == TEEC_LOGIN_GROUP || m == TEEC_LOGIN_GROUP_APPLICATION;
}

// The data bytes a parameter must carry, or a refusal. `request` selects
// the direction's rule.
Wire_error check_param(const Param &p, bool request) {
  // The raw number is tested before the cast, so the predicates below see known kinds.
  if (p.kind > kLastKind) return Wire_error::bad_kind;
  const auto k = static_cast<Param_kind>(p.kind);
  if (k == Param_kind::none)
    return p.a == 0 && p.b == 0 && p.data == 0 && p.size == 0 ? Wire_error::none : Wire_error::bad_kind;
  // a and b are free for value kinds in both directions, outputs in a request included; the memory
  // fields must stay zero.
  if (is_value(k)) return p.data == 0 && p.size == 0 ? Wire_error::none : Wire_error::bad_kind;
  if (p.a != 0 || p.b != 0) return Wire_error::bad_kind;
  // In a request an input buffer brings its bytes along and a pure output brings none: mem_in of
  // size 8 needs data 8, mem_out of size 8 needs data 0.
  if (request) {
    if (p.size > kMaxSize32) return Wire_error::too_big;
    const uint64_t want = carries_input(k) ? p.size : 0;
    return p.data == want ? Wire_error::none : Wire_error::bad_data;
  }
  // In a reply, size may exceed the bytes carried. An output with size 20 and data 0 passes, which
  // lets the secure side report the size it would have needed.
  if (!carries_output(k)) return p.data == 0 ? Wire_error::none : Wire_error::bad_data;
  return p.data <= p.size ? Wire_error::none : Wire_error::bad_data;
}

// Checks the parameter records at `offset` and cuts the data area that
// follows `data_offset` into their views.
Wire_error read_params(std::span<const uint8_t> packet, size_t offset, size_t data_offset, bool request,
                       std::array<Param_view, kParams> &out) {
  // Two passes: the records and totals are checked first, and `out` is written after that, so a
  // refusal leaves the caller's views as they were.
  std::array<Param, kParams> raw;
  uint64_t data_total = 0;
  uint64_t offered_out = 0;
  for (unsigned i = 0; i < kParams; ++i) {
    raw[i] = load<Param>(packet, offset + i * sizeof(Param));
    if (Wire_error e = check_param(raw[i], request); e != Wire_error::none) return e;
    data_total += raw[i].data;  // four 32-bit counts: no overflow
    if (request && carries_output(static_cast<Param_kind>(raw[i].kind))) offered_out += raw[i].size;
  }
  // Bounds the room offered for outputs, not the bytes sent, so a reply that fills the offered
  // buffers still fits into one packet.
  if (request && offered_out > kMaxReplyData) return Wire_error::too_big;
  // The match must be exact, so both missing and trailing bytes are refused. The caller must have
  // checked that the packet reaches data_offset, or this subtraction would wrap.
  if (data_total != packet.size() - data_offset) return Wire_error::bad_data;
  // The data lies back to back in parameter order without padding. With counts 3, 0, 4, 0 the
  // views start at data_offset + 0, 3, 3 and 7.
  size_t at = data_offset;
  for (unsigned i = 0; i < kParams; ++i) {
    Param_view &v = out[i];
    v.kind = static_cast<Param_kind>(raw[i].kind);
    v.a = raw[i].a;
    v.b = raw[i].b;
    v.size = raw[i].size;
    v.data = packet.subspan(at, raw[i].data);
    at += raw[i].data;
  }
  return Wire_error::none;
}

// The parameter records of `params` for sending, and their data total.
Wire_error make_params(const std::array<Param_view, kParams> &params, bool request,
                       std::array<Param, kParams> &out, uint64_t &data_total) {
  data_total = 0;
  uint64_t offered_out = 0;
  for (unsigned i = 0; i < kParams; ++i) {
    const Param_view &v = params[i];
    Param &p = out[i];
    // Starts from zeros so that stray a, b or size values in a view that does not use them stay
    // off the wire.
    p = Param{static_cast<uint32_t>(v.kind), 0, 0, 0, 0};
    if (is_value(v.kind)) {
      p.a = v.a;
      p.b = v.b;
    } else if (is_memory(v.kind)) {
      // Must come before the narrowing cast below: a length of 2^32 + 5 would otherwise go out as
      // 5. The reported size in a reply is exempt, since it may name more than is carried.
      if (v.data.size() > kMaxSize32 || (request && v.size > kMaxSize32)) return Wire_error::too_big;
      p.size = v.size;
      p.data = static_cast<uint32_t>(v.data.size());
      if (request && carries_output(v.kind)) offered_out += v.size;
    }
    // Applies the receiver's rule before sending. An input view whose size differs from its byte
    // count ends here as bad_data.
    if (Wire_error e = check_param(p, request); e != Wire_error::none) return e;
    data_total += p.data;
  }
  if (request && offered_out > kMaxReplyData) return Wire_error::too_big;
  return Wire_error::none;
}

// Must keep the order of the records, because read_params finds the pieces by adding up their
// counts.
void append_data(std::vector<uint8_t> &out, const std::array<Param_view, kParams> &params) {
  for (const Param_view &v : params)
    out.insert(out.end(), v.data.begin(), v.data.end());
}

// `length` counts the whole packet, this header included; read_header compares it with the size
// received.
Header make_header(uint16_t op, uint64_t id, size_t length) {
  return Header{kMagic, kVersion, op, id, static_cast<uint32_t>(length), 0};
}

}  // namespace

// Without a default case the compiler can warn when an enumerator is added but not named here. The
// return after the switch covers values outside the enumeration.
const char *to_string(Wire_error e) {
  switch (e) {
    case Wire_error::none:
      return "ok";
    case Wire_error::short_packet:
      return "packet too short";
    case Wire_error::bad_magic:
      return "bad magic";
    case Wire_error::bad_version:
      return "unsupported version";
    case Wire_error::bad_length:
      return "length field differs from the packet";
    case Wire_error::bad_op:
      return "unknown operation";
    case Wire_error::bad_reserved:
      return "reserved field set";
    case Wire_error::bad_kind:
      return "bad parameter kind or fields";
    case Wire_error::bad_data:
      return "data counts do not match";
    case Wire_error::too_big:
      return "more data than a packet carries";
    case Wire_error::bad_login:
      return "bad login method or group";
    case Wire_error::bad_origin:
      return "bad return origin";
  }
  return "unknown error";
}

// The size test must precede the load. `out` is overwritten even when a later test fails, so its
// fields count only after Wire_error::none. The operation is left to the decoders, since requests
// and replies number it differently.
Wire_error read_header(std::span<const uint8_t> packet, Header &out) {
  if (packet.size() < sizeof(Header)) return Wire_error::short_packet;
  out = load<Header>(packet, 0);
  if (out.magic != kMagic) return Wire_error::bad_magic;
  if (out.version != kVersion) return Wire_error::bad_version;
  if (out.length != packet.size() || packet.size() > kMaxMessage) return Wire_error::bad_length;
  if (out.reserved != 0) return Wire_error::bad_reserved;
  return Wire_error::none;
}

// Every refusal happens before the first append, so on an error `out` is empty and not half a
// packet.
Wire_error encode_request(const Request &r, std::vector<uint8_t> &out) {
  out.clear();
  std::array<Param, kParams> params{};
  uint64_t data = 0;
  size_t body = 0;
  switch (r.op) {
    case Op::open_session:
      // A group may accompany the two group methods alone: TEEC_LOGIN_USER with group 5 is
      // refused, while a group login with group 0 passes.
      if (!known_login(r.login) || (!group_login(r.login) && r.group != 0)) return Wire_error::bad_login;
      body = sizeof(Open_body);
      break;
    case Op::invoke:
      body = sizeof(Invoke_body);
      break;
    case Op::close_session:
      body = sizeof(Close_body);
      break;
    default:
      return Wire_error::bad_op;
  }
  // A close carries no parameter records, so whatever r.params holds is ignored for it.
  if (r.op != Op::close_session) {
    if (Wire_error e = make_params(r.params, true, params, data); e != Wire_error::none) return e;
    if (data > kMaxRequestData) return Wire_error::too_big;
  }
  // The header goes first and needs the final length, so `body` from the switch above must be the
  // size of the structure appended by the switch below.
  const size_t length = sizeof(Header) + body + static_cast<size_t>(data);
  out.reserve(length);
  append(out, make_header(static_cast<uint16_t>(r.op), r.id, length));
  switch (r.op) {
    case Op::open_session: {
      Open_body b{};
      std::memcpy(b.uuid, r.uuid.data(), sizeof b.uuid);
      b.login = r.login;
      b.group = r.group;
      std::memcpy(b.params, params.data(), sizeof b.params);
      append(out, b);
      append_data(out, r.params);
      break;
    }
    case Op::invoke: {
      Invoke_body b{};
      b.session = r.session;
      b.func = r.func;
      std::memcpy(b.params, params.data(), sizeof b.params);
      append(out, b);
      append_data(out, r.params);
      break;
    }
    case Op::close_session:
      append(out, Close_body{r.session, 0});
      break;
  }
  return Wire_error::none;
}

Wire_error decode_request(std::span<const uint8_t> packet, Request &out) {
  Header h;
  if (Wire_error e = read_header(packet, h); e != Wire_error::none) return e;
  // `out` is reset once the header holds. If a later check refuses the packet, the id is still
  // set, but the other fields may be partly filled.
  out = Request{};
  out.id = h.id;
  const size_t at = sizeof(Header);
  // Cannot wrap, because read_header has refused packets shorter than a header.
  const size_t rest = packet.size() - at;
  switch (h.op) {
    case static_cast<uint16_t>(Op::open_session): {
      if (rest < sizeof(Open_body)) return Wire_error::short_packet;
      const auto b = load<Open_body>(packet, at);
      if (!known_login(b.login) || (!group_login(b.login) && b.group != 0)) return Wire_error::bad_login;
      out.op = Op::open_session;
      std::memcpy(out.uuid.data(), b.uuid, sizeof b.uuid);
      out.login = b.login;
      out.group = b.group;
      return read_params(packet, at + offsetof(Open_body, params), at + sizeof(Open_body), true, out.params);
    }
    case static_cast<uint16_t>(Op::invoke): {
      if (rest < sizeof(Invoke_body)) return Wire_error::short_packet;
      const auto b = load<Invoke_body>(packet, at);
      out.op = Op::invoke;
      out.session = b.session;
      out.func = b.func;
      return read_params(packet, at + offsetof(Invoke_body, params), at + sizeof(Invoke_body), true,
                         out.params);
    }
    case static_cast<uint16_t>(Op::close_session): {
      if (rest < sizeof(Close_body)) return Wire_error::short_packet;
      // A close has no data area, so extra bytes are an error of their own, apart from a packet
      // that is too short.
      if (rest != sizeof(Close_body)) return Wire_error::bad_data;
      const auto b = load<Close_body>(packet, at);
      if (b.reserved != 0) return Wire_error::bad_reserved;
      out.op = Op::close_session;
      out.session = b.session;
      return Wire_error::none;
    }
    default:
      return Wire_error::bad_op;
  }
}

Wire_error encode_reply(const Reply &r, std::vector<uint8_t> &out) {
  out.clear();
  if (r.op != Op::open_session && r.op != Op::invoke && r.op != Op::close_session) return Wire_error::bad_op;
  // Origins run from 1 (TEEC_ORIGIN_API) to 4 (TEEC_ORIGIN_TRUSTED_APP); 0 and 5 are refused, here
  // and in decode_reply.
  if (r.origin < TEEC_ORIGIN_API || r.origin > TEEC_ORIGIN_TRUSTED_APP) return Wire_error::bad_origin;
  std::array<Param, kParams> params{};
  uint64_t data = 0;
  if (Wire_error e = make_params(r.params, false, params, data); e != Wire_error::none) return e;
  if (data > kMaxReplyData) return Wire_error::too_big;
  const size_t length = sizeof(Header) + sizeof(Reply_body) + static_cast<size_t>(data);
  out.reserve(length);
  append(out, make_header(static_cast<uint16_t>(static_cast<uint16_t>(r.op) | kReplyBit), r.id, length));
  // The three operations share this body. Zeroing it keeps `reserved` at 0, which decode_reply
  // insists on.
  Reply_body b{};
  b.result = r.result;
  b.origin = r.origin;
  b.session = r.session;
  std::memcpy(b.params, params.data(), sizeof b.params);
  append(out, b);
  append_data(out, r.params);
  return Wire_error::none;
}

Wire_error decode_reply(std::span<const uint8_t> packet, Reply &out) {
  Header h;
  if (Wire_error e = read_header(packet, h); e != Wire_error::none) return e;
  out = Reply{};
  out.id = h.id;
  // A request handed in by mistake lacks the reply bit and stops here. The bit is then stripped to
  // compare the plain operation.
  if ((h.op & kReplyBit) == 0) return Wire_error::bad_op;
  const uint16_t op = static_cast<uint16_t>(h.op & ~kReplyBit);
  if (op != static_cast<uint16_t>(Op::open_session) && op != static_cast<uint16_t>(Op::invoke) &&
      op != static_cast<uint16_t>(Op::close_session))
    return Wire_error::bad_op;
  out.op = static_cast<Op>(op);
  const size_t at = sizeof(Header);
  if (packet.size() - at < sizeof(Reply_body)) return Wire_error::short_packet;
  const auto b = load<Reply_body>(packet, at);
  if (b.reserved != 0) return Wire_error::bad_reserved;
  if (b.origin < TEEC_ORIGIN_API || b.origin > TEEC_ORIGIN_TRUSTED_APP) return Wire_error::bad_origin;
  out.result = b.result;
  out.origin = b.origin;
  out.session = b.session;
  // Judges the packet by itself; whether the reply fits the request it answers is for the caller
  // to compare.
  return read_params(packet, at + offsetof(Reply_body, params), at + sizeof(Reply_body), false, out.params);
}

}  // namespace tee_socket
