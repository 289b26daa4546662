// The demo's echo protocol: opcode 1 adds the two values it is sent and
// returns the sum together with the number of requests served so far.
#pragma once

#include <l4/sys/capability>
#include <l4/sys/cxx/ipc_iface>

namespace demo {

inline constexpr long kProto = 0x7e01;
inline constexpr uint32_t kOpAdd = 1;
inline constexpr uint32_t kOpQuit = 2;
inline constexpr const char *kGateName = "demo_echo";

struct Echo_iface : L4::Kobject_t<Echo_iface, L4::Kobject, kProto> {};

}  // namespace demo
