#include "ree_driver/optee_msg.h"

#include <cstring>
#include <limits>

#include "ree_driver/optee_msg_wire.h"

namespace ree_driver {

namespace {

uint64_t attr_of(Param_type t) {
  switch (t) {
    case Param_type::none:
      return optee::kAttrNone;
    case Param_type::value_in:
      return optee::kAttrValueInput;
    case Param_type::value_out:
      return optee::kAttrValueOutput;
    case Param_type::value_inout:
      return optee::kAttrValueInout;
    case Param_type::mem_in:
      return optee::kAttrTmemInput;
    case Param_type::mem_out:
      return optee::kAttrTmemOutput;
    case Param_type::mem_inout:
      return optee::kAttrTmemInout;
  }
  return optee::kAttrNone;
}

// Parameters sit directly behind the header with no gap. The index counts meta parameters too and
// must stay below the total the record was sized for.
optee::Msg_param *param_at(std::byte *record, unsigned i) {
  return reinterpret_cast<optee::Msg_param *>(record + sizeof(optee::Msg_arg) + i * sizeof(optee::Msg_param));
}

// Packs the 16 octets into a and b by copying bytes, so their order in memory is kept whatever the
// host's byte order. The third word is free for the caller: 0 beside the TA's UUID, the login
// method beside the client's.
optee::Msg_param meta_param(const Tee_uuid &uuid, uint64_t c) {
  optee::Msg_param p{};
  p.attr = optee::kAttrMetaValueInput;
  static_assert(sizeof(p.a) + sizeof(p.b) == sizeof(uuid.octets));
  std::memcpy(&p.a, uuid.octets.data(), 8);  // octets 0-7 in memory order
  std::memcpy(&p.b, uuid.octets.data() + 8, 8);
  p.c = c;
  return p;
}

}  // namespace

Tee_uuid make_uuid(uint32_t time_low, uint16_t time_mid, uint16_t time_hi_and_version,
                   const uint8_t (&clock_seq_and_node)[8]) {
  Tee_uuid u;
  u.octets[0] = static_cast<uint8_t>(time_low >> 24);
  u.octets[1] = static_cast<uint8_t>(time_low >> 16);
  u.octets[2] = static_cast<uint8_t>(time_low >> 8);
  u.octets[3] = static_cast<uint8_t>(time_low);
  u.octets[4] = static_cast<uint8_t>(time_mid >> 8);
  u.octets[5] = static_cast<uint8_t>(time_mid);
  u.octets[6] = static_cast<uint8_t>(time_hi_and_version >> 8);
  u.octets[7] = static_cast<uint8_t>(time_hi_and_version);
  for (unsigned i = 0; i < 8; ++i)
    u.octets[8 + i] = clock_seq_and_node[i];
  return u;
}

// No session number exists yet, so the field carries the sentinel; complete relies on that to see
// whether one was filled in.
Result<Optee_request> Optee_request::open_session(Shm_pool &pool, const Tee_uuid &ta, const Login &login,
                                                  std::span<const Tee_param> params) {
  return build(pool, optee::kCmdOpenSession, 0, kSentinel, &ta, &login, params);
}

Result<Optee_request> Optee_request::invoke(Shm_pool &pool, uint32_t session, uint32_t func,
                                            std::span<const Tee_param> params) {
  return build(pool, optee::kCmdInvoke, func, session, nullptr, nullptr, params);
}

Result<Optee_request> Optee_request::close_session(Shm_pool &pool, uint32_t session) {
  return build(pool, optee::kCmdCloseSession, 0, session, nullptr, nullptr, {});
}

Result<Optee_request> Optee_request::build(Shm_pool &pool, uint32_t cmd, uint32_t func, uint32_t session,
                                           const Tee_uuid *ta, const Login *login,
                                           std::span<const Tee_param> params) {
  if (params.size() > optee::kMaxParams) return Status::bad_argument;
  const bool open = cmd == optee::kCmdOpenSession;
  const unsigned first = open ? optee::kMetaParams : 0;
  const unsigned total = first + static_cast<unsigned>(params.size());

  Optee_request r;
  r.cmd_ = cmd;
  r.session_ = session;
  r.first_param_ = first;
  r.count_ = static_cast<unsigned>(params.size());

  // Check every parameter before anything is allocated or copied.
  for (const Tee_param &p : params) {
    // Value and empty parameters have no size or memory to check.
    if (!is_memref(p.type)) continue;
    if (p.size > std::numeric_limits<uint32_t>::max()) return Status::bad_argument;
    if (p.shm != nullptr) {
      // The offset is tested first so that the subtraction cannot wrap. With a block of 4096 bytes
      // and offset 4000, 96 bytes remain, so a size of 100 is rejected.
      if (!*p.shm || p.shm_offset > p.shm->size() || p.size > p.shm->size() - p.shm_offset)
        return Status::bad_argument;
      // The block may come from a different pool; its physical range has to lie in the one this
      // request uses.
      if (!pool.contains(p.shm->phys() + p.shm_offset, p.size)) return Status::bad_argument;
    } else if (p.buffer == nullptr && p.size != 0) {
      return Status::bad_argument;
    }
  }

  auto record = pool.alloc(optee::record_size(total));
  if (!record) return record.status();
  r.record_ = std::move(record.value());

  optee::Msg_arg h{};
  h.cmd = cmd;
  h.func = func;
  h.session = session;
  // Both return fields must hold the sentinel before sending, or complete could not detect a
  // record that was left unanswered.
  h.ret = kSentinel;
  h.ret_origin = kSentinel;
  h.num_params = total;
  std::memcpy(r.record_.data(), &h, sizeof h);

  if (open) {
    const optee::Msg_param p0 = meta_param(*ta, 0);
    const optee::Msg_param p1 = meta_param(login->client, login->method);
    std::memcpy(param_at(r.record_.data(), 0), &p0, sizeof p0);
    std::memcpy(param_at(r.record_.data(), 1), &p1, sizeof p1);
  }

  for (unsigned i = 0; i < params.size(); ++i) {
    const Tee_param &p = params[i];
    optee::Msg_param m{};
    m.attr = attr_of(p.type);
    if (is_value(p.type)) {
      // An output value goes out as zeros from the initializer, so whatever the caller had in a
      // and b is not sent.
      if (p.type != Param_type::value_out) {
        m.a = p.a;
        m.b = p.b;
      }
    } else if (is_memref(p.type)) {
      if (p.shm != nullptr) {
        m.a = p.shm->phys() + p.shm_offset;
        // Holding the reference keeps the block allocated while this request exists, even if the
        // caller lets go of it.
        r.shared_[i] = p.shm;
      } else {
        // The pool gives a real block even for size 0, so the address is valid. It also clears the
        // block, so an output-only buffer starts as zeros and not as the caller's old contents.
        auto copy = pool.alloc(p.size);
        if (!copy) return copy.status();
        if (p.type != Param_type::mem_out && p.size != 0) std::memcpy(copy->data(), p.buffer, p.size);
        m.a = copy->phys();
        r.copies_[i] = std::move(copy.value());
      }
      m.b = p.size;
    }
    // Skips the meta parameters: caller parameter i lands at first + i, the same position complete
    // reads from.
    std::memcpy(param_at(r.record_.data(), first + i), &m, sizeof m);
  }
  return r;
}

Result<Tee_outcome> Optee_request::complete(std::span<Tee_param> params) const {
  if (params.size() != count_) return Status::bad_argument;
  optee::Msg_arg h;
  std::memcpy(&h, record_.data(), sizeof h);  // the secure side's answer, read once
  const bool open = cmd_ == optee::kCmdOpenSession;

  const bool untouched = h.ret == kSentinel && h.ret_origin == kSentinel && (!open || h.session == kSentinel);
  if (untouched) return Status::refused;
  // A successful open of a secure driver carries no origin (0): the loader
  // answers it without calling the driver.
  const bool driver_open = open && h.ret == 0 && h.ret_origin == 0;
  if (!driver_open && (h.ret_origin < optee::kOriginApi || h.ret_origin > optee::kOriginTrustedApp))
    return Status::bad_reply;
  if (open && h.ret == 0 && h.session == kSentinel) return Status::bad_reply;

  Tee_outcome out;
  out.ret = h.ret;
  out.origin = h.ret_origin;
  out.session = open ? (h.ret == 0 ? h.session : 0) : session_;

  if (cmd_ == optee::kCmdCloseSession) return out;
  for (unsigned i = 0; i < count_; ++i) {
    Tee_param &p = params[i];
    if (!is_output(p.type)) continue;
    optee::Msg_param m;
    std::memcpy(&m, param_at(record_.data(), first_param_ + i), sizeof m);
    if (is_value(p.type)) {
      p.a = static_cast<uint32_t>(m.a);
      p.b = static_cast<uint32_t>(m.b);
      continue;
    }
    const uint64_t reported = m.b;
    const size_t offered = p.size;
    if (p.shm == nullptr && reported <= offered && reported != 0)
      std::memcpy(p.buffer, copies_[i].data(), static_cast<size_t>(reported));
    p.size = reported > std::numeric_limits<size_t>::max() ? std::numeric_limits<size_t>::max()
                                                           : static_cast<size_t>(reported);
  }
  return out;
}

}  // namespace ree_driver
