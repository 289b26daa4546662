// HMAC-SHA256 against published vectors, and the RPMB frame MAC range.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "ree_agent/hmac.h"

namespace ree_agent {
namespace {

// Two lower-case digits for each byte, high half first, to match the way the expected values are
// written: 0x4c becomes "4c".
std::string hex(const Mac &m) {
  static const char *d = "0123456789abcdef";
  std::string s;
  for (uint8_t b : m) {
    s += d[b >> 4];
    s += d[b & 15];
  }
  return s;
}

// Only a view: the string has to outlive the span.
std::span<const uint8_t> bytes(std::string_view s) {
  return {reinterpret_cast<const uint8_t *>(s.data()), s.size()};
}

TEST(Hmac, Rfc4231Vectors) {
  struct {
    std::string key, data, mac;
  } const kCases[] = {
      {std::string(20, '\x0b'), "Hi There",
       "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
      {"Jefe", "what do ya want for nothing?",
       "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
  };
  // Both texts are longer than the three bytes that go into the first piece; a shorter one could
  // not be split this way.
  for (const auto &k : kCases) {
    Hmac_sha256 h(bytes(k.key));
    // In two pieces: the result must not depend on the split.
    ASSERT_EQ(h.update(bytes(k.data).first(3)), 0);
    ASSERT_EQ(h.update(bytes(k.data).subspan(3)), 0);
    Mac m{};
    ASSERT_EQ(h.finish(m), 0);
    EXPECT_EQ(hex(m), k.mac);
  }
}

TEST(Hmac, FrameMacCoversBytes228To511OfEveryFrame) {
  Rpmb_key key;
  for (size_t i = 0; i < key.size(); ++i)
    key[i] = uint8_t(i);
  std::vector<ree_rpmb::Rpmb_data_frame> frames(2);
  // Byte i gets i * 31 plus the frame's index, cut to 8 bits: byte 1 is 31 in the first frame and
  // 32 in the second. As the frames differ, leaving one out or swapping them changes the MAC.
  for (auto &f : frames)
    for (size_t i = 0; i < sizeof f; ++i)
      reinterpret_cast<uint8_t *>(&f)[i] = uint8_t(i * 31 + (&f - frames.data()));
  Hmac_sha256 h(key);
  // One running MAC over both frames, each from byte 228 to its end: 228 + 284 = 512.
  for (const auto &f : frames)
    ASSERT_EQ(h.update({reinterpret_cast<const uint8_t *>(&f) + 228, 284}), 0);
  Mac want{}, got{};
  ASSERT_EQ(h.finish(want), 0);
  ASSERT_EQ(rpmb_frames_mac(key, frames, got), 0);
  EXPECT_EQ(got, want);
  // Bytes before 228 (stuff bytes, the MAC field) do not count.
  frames[1].key_mac[0] ^= 1;
  frames[0].stuff[3] ^= 1;
  ASSERT_EQ(rpmb_frames_mac(key, frames, got), 0);
  EXPECT_EQ(got, want);
  // This field lies in the covered range, so a single changed bit has to give another MAC.
  frames[0].req_resp[1] ^= 1;
  ASSERT_EQ(rpmb_frames_mac(key, frames, got), 0);
  EXPECT_NE(got, want);
}

}  // namespace
}  // namespace ree_agent
