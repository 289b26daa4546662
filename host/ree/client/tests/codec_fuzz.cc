// Feeds arbitrary packets to both decoders; re-encoding what they accept
// must give the same bytes back. Inputs whose first byte is even get a
// valid header put in front (op from the second byte), so that the fuzzer
// spends its time in the bodies.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>
#include <vector>

#include "tee_socket/codec.h"

namespace {

void check(std::span<const uint8_t> packet) {
  tee_socket::Request req;
  if (tee_socket::decode_request(packet, req) == tee_socket::Wire_error::none) {
    std::vector<uint8_t> again;
    if (tee_socket::encode_request(req, again) != tee_socket::Wire_error::none) std::abort();
    if (!std::equal(again.begin(), again.end(), packet.begin(), packet.end())) std::abort();
  }
  tee_socket::Reply rep;
  if (tee_socket::decode_reply(packet, rep) == tee_socket::Wire_error::none) {
    std::vector<uint8_t> again;
    if (tee_socket::encode_reply(rep, again) != tee_socket::Wire_error::none) std::abort();
    if (!std::equal(again.begin(), again.end(), packet.begin(), packet.end())) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size >= 2 && (data[0] & 1) == 0 && size - 2 + sizeof(tee_socket::Header) <= tee_socket::kMaxMessage) {
    std::vector<uint8_t> p(sizeof(tee_socket::Header) + size - 2);
    static constexpr uint16_t kOps[] = {
        1, 2, 3, 1 | tee_socket::kReplyBit, 2 | tee_socket::kReplyBit, 3 | tee_socket::kReplyBit};
    const tee_socket::Header h{
        tee_socket::kMagic, tee_socket::kVersion, kOps[data[1] % 6], 1, static_cast<uint32_t>(p.size()), 0};
    std::memcpy(p.data(), &h, sizeof h);
    std::memcpy(p.data() + sizeof h, data + 2, size - 2);
    check(p);
  } else {
    check(std::span<const uint8_t>(data, size));
  }
  return 0;
}
