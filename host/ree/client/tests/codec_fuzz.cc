// Feeds arbitrary packets to both decoders; re-encoding what they accept
// must give the same bytes back.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "tee_socket/codec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::span<const uint8_t> packet(data, size);
  tee_socket::Request req;
  if (tee_socket::decode_request(packet, req) == tee_socket::Wire_error::none) {
    std::vector<uint8_t> again;
    if (tee_socket::encode_request(req, again) != tee_socket::Wire_error::none) std::abort();
    if (again.size() != size || !std::equal(again.begin(), again.end(), data)) std::abort();
  }
  tee_socket::Reply rep;
  if (tee_socket::decode_reply(packet, rep) == tee_socket::Wire_error::none) {
    std::vector<uint8_t> again;
    if (tee_socket::encode_reply(rep, again) != tee_socket::Wire_error::none) std::abort();
    if (again.size() != size || !std::equal(again.begin(), again.end(), data)) std::abort();
  }
  return 0;
}
