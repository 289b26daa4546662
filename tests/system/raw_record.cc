#include "raw_record.h"

#include <cstring>

#include "ree_driver/driver_core.h"
#include "ree_driver/nq_wire.h"
#include "ree_driver/optee_msg_wire.h"
#include "ree_nw/normal_world.h"

namespace host::system_test {

namespace {

uint64_t octets_to_u64(const uint8_t *p) {
  uint64_t v = 0;
  std::memcpy(&v, p, 8);  // memory order, as the record carries them
  return v;
}

template <class T>
void put(std::vector<uint8_t> &out, size_t at, T v) {
  // No range check here: the caller must have sized out to at least at + sizeof v.
  std::memcpy(out.data() + at, &v, sizeof v);
}

template <class T>
T get(const uint8_t *p, size_t at) {
  T v;
  std::memcpy(&v, p + at, sizeof v);
  return v;
}

}  // namespace

Raw_param uuid_param(const uint8_t (&octets)[16]) {
  return Raw_param{kAttrMeta | kAttrValueIn, octets_to_u64(octets), octets_to_u64(octets + 8), 0};
}

Raw_param login_param(uint32_t kind) {
  return Raw_param{kAttrMeta | kAttrValueIn, 0, 0, kind};
}

std::vector<uint8_t> encode(const Raw_record &r) {
  // Sized by params.size(), not by num_params, so a count that disagrees changes only the field at
  // offset 28.
  std::vector<uint8_t> out(ree_driver::optee::record_size(uint32_t(r.params.size())), 0);
  put(out, 0, r.cmd);
  put(out, 4, r.func);
  put(out, 8, r.session);
  put(out, 12, r.cancel_id);
  put(out, 16, r.pad);
  put(out, 20, r.ret);
  put(out, 24, r.ret_origin);
  put(out, 28, r.num_params);
  for (size_t i = 0; i < r.params.size(); ++i) {
    // Parameter 1, for example, starts at 64 and its c lies at 88.
    const size_t at = 32 + 32 * i;
    put(out, at, r.params[i].attr);
    put(out, at + 8, r.params[i].a);
    put(out, at + 16, r.params[i].b);
    put(out, at + 24, r.params[i].c);
  }
  return out;
}

// The argument bounds the loop; the count found in the record is only stored.
Raw_record decode(const uint8_t *p, uint32_t num_params) {
  Raw_record r;
  r.cmd = get<uint32_t>(p, 0);
  r.func = get<uint32_t>(p, 4);
  r.session = get<uint32_t>(p, 8);
  r.cancel_id = get<uint32_t>(p, 12);
  r.pad = get<uint32_t>(p, 16);
  r.ret = get<uint32_t>(p, 20);
  r.ret_origin = get<uint32_t>(p, 24);
  r.num_params = get<uint32_t>(p, 28);
  for (uint32_t i = 0; i < num_params; ++i) {
    const size_t at = 32 + 32 * size_t(i);
    r.params.push_back(Raw_param{get<uint64_t>(p, at), get<uint64_t>(p, at + 8), get<uint64_t>(p, at + 16),
                                 get<uint64_t>(p, at + 24)});
  }
  return r;
}

Raw_sender::Raw_sender(Normal_world &nw) : nw_(nw) {}

uint64_t Raw_sender::pool_phys() const {
  return nw_.pool().phys;
}
uint64_t Raw_sender::pool_size() const {
  return nw_.pool().size;
}
uint8_t *Raw_sender::at(uint64_t off) const {
  return nw_.pool().bytes + off;
}

bool Raw_sender::send(uint64_t phys, uint64_t size, std::string *why) {
  const ree_driver::nq::Entry e{
      ree_driver::nq::kClientApi, ree_driver::nq::kClientApiRunMessage, 0, phys, size, 0, 0, 0};
  auto echo = nw_.driver()->command(e);
  if (!echo.ok()) {
    if (why) *why = ree_driver::to_string(echo.status());
    return false;
  }
  return true;
}

std::optional<Raw_record> Raw_sender::run(uint64_t off, const Raw_record &r, int64_t skew, std::string *why) {
  const std::vector<uint8_t> bytes = encode(r);
  // Testing off first keeps the subtraction from wrapping. With a pool of 4096 and off 4000, 96
  // bytes fit and 97 do not.
  if (off > pool_size() || bytes.size() > pool_size() - off) {
    if (why) *why = "the record does not fit in the pool at that offset";
    return std::nullopt;
  }
  std::memcpy(at(off), bytes.data(), bytes.size());
  // A negative skew works by unsigned wrap-around: -8 gives an address 8 lower. The bytes stay at
  // off.
  if (!send(pool_phys() + off + uint64_t(skew), bytes.size(), why)) return std::nullopt;
  return decode(at(off), uint32_t(r.params.size()));
}

}  // namespace host::system_test
