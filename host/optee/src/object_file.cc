// The file form of a persistent object.
#include <cstring>

#include <mbedtls/md.h>
#include <mbedtls/sha256.h>
#include <optee_crypto/status.h>
#include <utee_backend.h>

#include "storage.h"
#include "store_result.h"

namespace optee {

namespace {

constexpr std::uint8_t kMagic[4] = {'G', 'P', 'O', 'B'};
constexpr std::uint32_t kVersion = 1;
// Magic, version, type, key size, usage, identifier length and attribute count take 4 bytes each,
// the data length 8: 7 * 4 + 8 = 36.
constexpr std::size_t kHeader = 36;  // magic to data length
constexpr std::size_t kDigest = 32;
constexpr std::size_t kNameKeySize = 32;

// Little endian whatever the host's order: 0x01020304 is stored as 04 03 02 01.
void put32(std::vector<std::uint8_t> &o, std::uint32_t v) {
  for (int i = 0; i < 4; ++i)
    o.push_back(std::uint8_t(v >> (8 * i)));
}
void put64(std::vector<std::uint8_t> &o, std::uint64_t v) {
  for (int i = 0; i < 8; ++i)
    o.push_back(std::uint8_t(v >> (8 * i)));
}

// Reads fields in order; any read past the end fails the whole parse.
class Reader {
 public:
  explicit Reader(std::span<const std::uint8_t> b) : b_(b) {}
  bool u32(std::uint32_t &v) {
    // `at_` never passes the end, so this subtraction cannot wrap. The same holds in u64() and
    // bytes().
    if (b_.size() - at_ < 4) return false;
    v = 0;
    for (int i = 0; i < 4; ++i)
      v |= std::uint32_t(b_[at_ + i]) << (8 * i);
    at_ += 4;
    return true;
  }
  bool u64(std::uint64_t &v) {
    if (b_.size() - at_ < 8) return false;
    v = 0;
    for (int i = 0; i < 8; ++i)
      v |= std::uint64_t(b_[at_ + i]) << (8 * i);
    at_ += 8;
    return true;
  }
  bool bytes(std::uint64_t n, std::vector<std::uint8_t> &out) {
    // Compares with what is left instead of adding `n` to `at_`, as a huge `n` could overflow the
    // sum.
    if (b_.size() - at_ < n) return false;
    out.assign(b_.begin() + at_, b_.begin() + at_ + n);
    at_ += n;
    return true;
  }
  [[nodiscard]] bool at_end() const { return at_ == b_.size(); }

 private:
  std::span<const std::uint8_t> b_;
  std::size_t at_ = 0;
};

void digest(std::span<const std::uint8_t> b, std::uint8_t out[kDigest]) {
  (void)mbedtls_sha256_ret(b.data(), b.size(), out, 0);
}

}  // namespace

// The name is the prefix plus 64 hex digits of HMAC-SHA-256 over the identifier, so equal
// identifiers give equal names for as long as the key file stays the same. The static key has no
// lock of its own; the storage calls hold object_lock() here.
std::uint32_t object_file_name(std::span<const std::uint8_t> id, std::string &name) {
  // The key is read once per process; a failed read is tried again next time.
  static std::vector<std::uint8_t> key;
  if (key.empty()) {
    std::vector<std::uint8_t> k;
    utee::Store_result r = utee::backend().read(kNameKeyFile, k);
    // Only a missing key file leads to a new key. After any other failure a fresh key would give
    // every stored object a different name, and none would be found again.
    if (r == utee::Store_result::Not_found) {
      k.resize(kNameKeySize);
      if (optee_crypto::random_bytes(k.data(), k.size()) != optee_crypto::Status::ok)
        return UTEE_ERROR_GENERIC;
      r = utee::backend().write(kNameKeyFile, k);
    }
    // Covers both the read and the write above, so a key that did not reach the store is never
    // cached or used for a name.
    if (r != utee::Store_result::Ok) return to_utee(r);
    if (k.size() != kNameKeySize) return UTEE_ERROR_CORRUPT_OBJECT;
    key = std::move(k);
  }
  std::uint8_t mac[32];
  const mbedtls_md_info_t *md = mbedtls_md_info_from_type(MBEDTLS_MD_SHA256);
  if (mbedtls_md_hmac(md, key.data(), key.size(), id.data(), id.size(), mac) != 0) return UTEE_ERROR_GENERIC;
  static constexpr char kHex[] = "0123456789abcdef";
  name = kObjectFilePrefix;
  for (std::uint8_t c : mac) {
    // High digit first: 0x3f becomes "3f".
    name.push_back(kHex[c >> 4]);
    name.push_back(kHex[c & 15]);
  }
  return UTEE_SUCCESS;
}

// Writes the header, the identifier, the attributes, the data and last a SHA-256 over all of it;
// decode_object reads the same order, so both must change together. A 3-byte identifier, one
// attribute of 16 bytes and 10 bytes of data give 36 + 3 + (16 + 16) + 10 + 32 = 113 bytes.
std::vector<std::uint8_t> encode_object(const Persistent_object &o) {
  std::vector<std::uint8_t> r(kMagic, kMagic + 4);
  put32(r, kVersion);
  put32(r, o.type);
  put32(r, o.key_size);
  put32(r, o.usage);
  put32(r, std::uint32_t(o.id.size()));
  put32(r, std::uint32_t(o.attrs.size()));
  put64(r, o.data.size());
  r.insert(r.end(), o.id.begin(), o.id.end());
  for (const Attribute &a : o.attrs) {
    put32(r, a.id);
    put32(r, a.a);
    put32(r, a.b);
    put32(r, std::uint32_t(a.bytes.size()));
    r.insert(r.end(), a.bytes.begin(), a.bytes.end());
  }
  r.insert(r.end(), o.data.begin(), o.data.end());
  std::uint8_t d[kDigest];
  digest(r, d);
  r.insert(r.end(), d, d + kDigest);
  return r;
}

std::optional<Persistent_object> decode_object(std::span<const std::uint8_t> rec) {
  // The size check must come first: it keeps the magic compare and the subtraction below within
  // the record.
  if (rec.size() < kHeader + kDigest || std::memcmp(rec.data(), kMagic, 4) != 0) return std::nullopt;
  const std::span<const std::uint8_t> body = rec.first(rec.size() - kDigest);
  std::uint8_t d[kDigest];
  digest(body, d);
  // The digest is checked before any field is parsed, so a damaged length or count is not acted
  // on.
  if (std::memcmp(d, rec.data() + body.size(), kDigest) != 0) return std::nullopt;
  // Skips the magic, which was compared above.
  Reader r(body.subspan(4));
  Persistent_object o;
  std::uint32_t version = 0, id_len = 0, count = 0;
  std::uint64_t data_len = 0;
  if (!r.u32(version) || version != kVersion || !r.u32(o.type) || !r.u32(o.key_size) || !r.u32(o.usage) ||
      !r.u32(id_len) || !r.u32(count) || !r.u64(data_len))
    return std::nullopt;
  if (id_len > UTEE_OBJECT_ID_MAX_LEN || data_len > UTEE_DATA_MAX_POSITION) return std::nullopt;
  if (!r.bytes(id_len, o.id)) return std::nullopt;
  // `count` needs no limit of its own: each attribute takes at least 16 bytes of the record, so
  // too large a count ends in a failed read.
  for (std::uint32_t i = 0; i < count; ++i) {
    Attribute a;
    std::uint32_t len = 0;
    if (!r.u32(a.id) || !r.u32(a.a) || !r.u32(a.b) || !r.u32(len) || !r.bytes(len, a.bytes))
      return std::nullopt;
    o.attrs.push_back(std::move(a));
  }
  // Bytes left over after the data make the record invalid, too.
  if (!r.bytes(data_len, o.data) || !r.at_end()) return std::nullopt;
  return o;
}

// Sharing must be granted both ways: each side's access needs the other side's share flag. Two
// handles with ACCESS_READ and SHARE_READ can coexist; if either lacks SHARE_READ, the second open
// fails. Swapping the arguments gives the same answer.
bool flags_compatible(std::uint32_t want, std::uint32_t held) {
  // Access to the object's metadata is never shared.
  if ((want | held) & UTEE_DATA_FLAG_ACCESS_WRITE_META) return false;
  if ((want & UTEE_DATA_FLAG_ACCESS_READ) && !(held & UTEE_DATA_FLAG_SHARE_READ)) return false;
  if ((want & UTEE_DATA_FLAG_ACCESS_WRITE) && !(held & UTEE_DATA_FLAG_SHARE_WRITE)) return false;
  if ((held & UTEE_DATA_FLAG_ACCESS_READ) && !(want & UTEE_DATA_FLAG_SHARE_READ)) return false;
  if ((held & UTEE_DATA_FLAG_ACCESS_WRITE) && !(want & UTEE_DATA_FLAG_SHARE_WRITE)) return false;
  return true;
}

}  // namespace optee
