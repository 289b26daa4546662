// The one shape of the gateway's server objects.
//
// Every service derives from Service_object<Derived>, whose dispatch
//   1. checks the message label where the service has a protocol
//      (Derived::kProtocol; kAnyLabel: not examined), answering the
//      platform's meta protocol (label -21) for it, -39 for another label
//      and -1001 for a message without any word;
//   2. checks the received length once (Derived::kMinRequestBytes;
//      shorter: Derived::kShortRequest);
//   3. calls Derived::serve(rights, ios), which reads the opcode with
//      read_opcode (an empty message is opcode 0) and calls one handler per
//      opcode with typed arguments; the handler's result is the reply label
//      and the reply carries what it wrote into the stream.
// None of the gateway's protocols has rights of its own: the sender's
// rights reach serve() named, and no handler needs them.
#pragma once

#include <cstdint>

#include <l4/cxx/ipc_server>
#include <l4/cxx/ipc_stream>
#include <l4/sys/cxx/ipc_epiface>

namespace qvgate {

inline constexpr long kAnyLabel = 1;  // no protocol number is positive

// The sender's rights on the gate (the label's two low bits).
using Rights = unsigned long;

// The opcode at the start of the message, of the protocol's width; 0 for
// an empty message (a missing word reads as zero).
template <typename Op>
[[nodiscard]] Op read_opcode(L4::Ipc::Iostream &ios) {
  Op op{};
  (void)ios.get(op);
  return op;
}

template <typename Derived, typename IFACE = L4::Kobject>
class Service_object : public L4::Server_object_t<IFACE> {
 public:
  l4_msgtag_t dispatch(l4_msgtag_t tag, unsigned rights, l4_utcb_t *utcb) final {
    if constexpr (Derived::kProtocol != kAnyLabel) {
      l4_msgtag_t r;
      if (!L4::Ipc::check_request(tag, utcb, Derived::kProtocol, L4::Ipc::iface_name<IFACE>(), &r)) return r;
    }
    return L4::Server_object::dispatch(tag, rights, utcb);
  }

  int dispatch(unsigned long rights, L4::Ipc::Iostream &ios) final {
    if (ios.bytes_received() < Derived::kMinRequestBytes) return Derived::kShortRequest;
    return static_cast<Derived *>(this)->serve(Rights(rights), ios);
  }
};

}  // namespace qvgate
