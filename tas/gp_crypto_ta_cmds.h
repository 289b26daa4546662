// Commands of the cryptographic test TA gp_crypto_ta, shared with the
// tests and the benchmark that call it.
//
// Every operation command takes
//   p0 memref input   the request: a Crypto_request header, then items
//                     (Item_header + bytes, each padded to 4 bytes)
//   p1 memref output  the result bytes (cipher text, digest, signature, ...)
//   p2 memref output  the sizes of each update: pairs {asked, produced}
//                     (u32 each), for the commands that stream (may be
//                     absent: type NONE)
//   p3 value output   a = the extra result (a tag comparison, a tag
//                     length), b = the number of updates made
// and answers the GlobalPlatform function's own result (0xFFFF3071 for a
// tag that does not match, 0xFFFF3072 for a signature that does not
// verify, ...). Updates pass `chunk` bytes at a time (0: all at once).
//
//   1 DIGEST      algorithm; input -> digest
//   2 CIPHER      algorithm, mode, key (and key2 for XTS), iv; input ->
//                 output of the updates and the final call
//   3 MAC         algorithm, key, iv; input -> MAC; with a tag item the MAC
//                 is also compared (p3.a = the comparison's result)
//   4 AE          algorithm, mode, key, nonce, aad, tag_bits (aux);
//                 input -> output; encryption appends the tag to p1 and
//                 p3.a = its length; decryption takes the tag item
//   5 ASYMMETRIC  algorithm, mode, key (key_type, key_bits), params;
//                 input -> output (encrypt, decrypt, sign) or the verify
//                 result with the signature as tag item
//   6 DERIVE      algorithm, key, params, aux = derived key bits -> the
//                 derived secret
//   7 RANDOM      p3 value input a = length -> p1 random bytes
//   8 MISUSE      p3 value input a = Misuse: the TA breaks a rule of the
//                 API and must end (the client sees 0xFFFF3024)
//   9 BENCH       p0 value input a = Bench kind, b = payload bytes (the TA
//                 makes the payload); p3 value inout a = iterations in,
//                 b = elapsed microseconds out (measured inside the TA);
//                 p1 memref output the last result's first bytes (a digest,
//                 or the tag)
#pragma once

#include <cstdint>

namespace gp_crypto_ta {

enum Cmd : std::uint32_t {
  CMD_DIGEST = 1,
  CMD_CIPHER = 2,
  CMD_MAC = 3,
  CMD_AE = 4,
  CMD_ASYMMETRIC = 5,
  CMD_DERIVE = 6,
  CMD_RANDOM = 7,
  CMD_MISUSE = 8,
  CMD_BENCH = 9,
};

struct Crypto_request {
  std::uint32_t algorithm;
  std::uint32_t mode;
  std::uint32_t key_type;  // object type of the key (key2 has the same)
  std::uint32_t key_bits;  // its key size; also the operation's maxKeySize
  std::uint32_t chunk;     // bytes per update; 0: one update
  std::uint32_t aux;       // tag bits (AE), derived key bits (DERIVE)
};
static_assert(sizeof(Crypto_request) == 24);

enum Item_kind : std::uint32_t {
  kItemKeyAttr = 1,   // u32 attribute id, then its bytes (a value: a, b as u32)
  kItemKey2Attr = 2,  // the same for the second key
  kItemIv = 3,
  kItemAad = 4,
  kItemInput = 5,
  kItemTag = 6,
  kItemParam = 7,  // an operation parameter, as kItemKeyAttr
};

struct Item_header {
  std::uint32_t kind;
  std::uint32_t length;  // bytes after the header (before padding)
};
static_assert(sizeof(Item_header) == 8);

enum Misuse : std::uint32_t {
  kMisuseWrongMode = 1,       // a MAC call on a digest operation
  kMisuseNotInitialized = 2,  // a cipher update before the cipher's init
  kMisuseKeyNotSet = 3,       // a cipher init without a key
  kMisuseFinalTwice = 4,      // a MAC update after its final
};

enum Bench : std::uint32_t {
  kBenchAes128Gcm = 1,  // encrypt the payload with a fresh nonce each time
  kBenchSha256 = 2,
};

// 01020304-0506-0708-090a-0b0c0d0e0f8c
inline constexpr char kUuid[] = "0102030405060708090a0b0c0d0e0f8c";
inline constexpr std::uint8_t kUuidLastOctet = 0x8c;

}  // namespace gp_crypto_ta
