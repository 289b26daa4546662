#include "sst_call.h"

#include <cstring>

#include <l4/sys/ipc.h>
#include <l4/re/env>

namespace sst_lib {

L4::Cap<void> find(const char *name) {
  return L4Re::Env::env()->get_cap<void>(name);
}

long call(L4::Ipc::Iostream &ios, L4::Cap<void> gate, long proto, unsigned min_words) {
  if (ios.Ostream::bad()) return kTooLong;
  l4_utcb_t *u = ios.utcb();
  l4_msgtag_t const t = ios.call(gate, proto);
  if (t.has_error()) return -(L4_EIPC_LO + l4_ipc_error_code(u));
  if (t.words() + 2ul * t.items() > L4_UTCB_GENERIC_DATA_SIZE) return kMalformedReply;
  if (t.label() >= 0 && t.words() < min_words) return kMalformedReply;
  return t.label();
}

long take_bytes(L4::Ipc::Iostream &ios, void *dst, std::uint64_t capacity) {
  std::uint16_t n = 0;
  if (!ios.get(n)) return kMalformedReply;
  if (std::uint64_t{n} + 2 > ios.bytes_received()) return kMalformedReply;
  std::uint64_t const copy = n < capacity ? n : capacity;
  std::memcpy(dst, reinterpret_cast<const std::uint8_t *>(ios.utcb()->mrs.mr) + 2, copy);
  return long(copy);
}

}  // namespace sst_lib
