/*
 * Fills certificate slots from boot ROM files and answers lookups by digest and chain checks from
 * them. Each file is read, mapped, optionally stripped of a length prefix, parsed, copied and
 * hashed before its slot counts as filled. Lookups and chain checks refuse until load() has run,
 * and a load that failed for some files still counts as loaded.
 */
#include "sec_store_cert.h"

#include <cstring>
#include <new>

#include "../util/sec_digest_util.h"
#include "../util/sec_log.h"
#include "../util/sec_str_util.h"
#include "sec_cert_util.h"

#define STORE_ERR(fmt, ...) SEC_ERR("sec_store_cert", fmt __VA_OPT__(, ) __VA_ARGS__)

namespace secmgr {

void Cert_store::load() {
  // Once loaded, signing files that failed are not tried again until reset(); the CA file alone
  // gets another try, in verify_cert_by_ca().
  if (loaded_) return;
  (void)load_cert_by_path(&ca_, rom_certs::kCaFile.path, rom_certs::kCaFile.type);
  for (std::size_t i = 0; i < rom_certs::kSigningFileCount; ++i)
    (void)load_cert_by_path(&slots_[i], rom_certs::kSigningFiles[i].path, rom_certs::kSigningFiles[i].type);
  loaded_ = true;
}

int Cert_store::load_ca_cert() {
  return load_cert_by_path(&ca_, rom_certs::kCaFile.path, rom_certs::kCaFile.type);
}

int Cert_store::load_cert_by_path(Cert_slot *slot, const char *path, std::uint32_t type) {
  if (!slot || is_empty_str(path)) return -1;
  // Clearing first means that every later return without a filled slot leaves it empty instead of
  // holding an earlier certificate.
  slot->clear();
  Rom_image file;
  int r = rom_.read(path, file);
  if (r != 0) {
    STORE_ERR("read cert failed !\n");
    return r;
  }
  r = rom_.map(file);
  if (r != 0) {
    STORE_ERR("attach dataspace failed !\n");
    return r;
  }
  // `file` (dataspace and region) goes on every path below.
  if (file.size < 4) return 0;
  const std::uint8_t *cert = file.data;
  std::size_t len = file.size;
  // A key file starts with a 4-byte length in the machine's byte order, and the certificate
  // follows it. In a file of 1000 bytes a prefix of 900 selects bytes 4 to 903, while 997 is
  // refused because only 996 bytes follow.
  if (type == rom_certs::kTypeKeyFile) {
    std::uint32_t n = 0;
    std::memcpy(&n, file.data, sizeof n);
    if (n < rom_certs::kKeyFileMin || n > rom_certs::kKeyFileMax || n > file.size - 4) {
      // A length that is in range but overruns the file is logged; one outside the range leaves
      // the slot empty silently.
      if (n <= rom_certs::kKeyFileMax && n > file.size - 4)
        STORE_ERR("key file %s holds %u bytes, not %u\n", path, unsigned(file.size - 4), n);
      return 0;
    }
    cert = file.data + 4;
    len = n;
  }
  r = verify_cert_valid(cert, len);
  if (r != 0) {
    STORE_ERR("Failed to parse %s, err:%d.\n", path, r);
    return r;
  }
  try {
    // The slot needs its own copy, since the mapped file is released when this function returns.
    slot->bytes.assign(cert, cert + len);
  } catch (const std::bad_alloc &) {
    slot->clear();
    return 0;
  }
  std::uint32_t dlen = kCertDigestLen;
  r = qv_digest(kDigestSha256, slot->bytes.data(), slot->length(), slot->digest, &dlen);
  if (r != 0) {
    STORE_ERR("Calculate hash failed !\n");
    slot->clear();
    return r;
  }
  slot->digest_len = dlen;
  // The type is set last because empty() looks at it alone: a slot reads as filled only once its
  // bytes and digest are in place.
  slot->type = type;
  return 0;
}

int Cert_store::find_cert_by_digest(const std::uint8_t *digest, std::uint32_t digest_len, Cert_slot *out) {
  if (!digest || digest_len != kCertDigestLen || !out || !loaded_) return -1;
  for (const Cert_slot &s : slots_) {
    // An empty slot has digest_len 0 and is skipped before its digest bytes are compared.
    if (s.digest_len != kCertDigestLen || std::memcmp(s.digest, digest, kCertDigestLen) != 0) continue;
    if (s.bytes.empty()) return -1;
    try {
      // The bytes are copied first because only this step can run out of memory; on -2 the
      // caller's type and digest are still untouched.
      out->bytes = s.bytes;
    } catch (const std::bad_alloc &) {
      return -2;
    }
    out->type = s.type;
    out->digest_len = kCertDigestLen;
    std::memcpy(out->digest, s.digest, kCertDigestLen);
    return 0;
  }
  return -1;
}

bool Cert_store::verify_cert_by_ca(const std::uint8_t *cert, std::uint32_t len) {
  if (!cert || len == 0 || !loaded_) return false;
  if (ca_.empty() && load_ca_cert() != 0) return false;
  // The second test is needed because load_ca_cert() can return 0 and leave the slot empty, for
  // instance when the file is shorter than 4 bytes.
  if (ca_.empty()) return false;
  return verify_cert_chain(ca_.bytes.data(), ca_.length(), cert, len) == 0;
}

bool Cert_store::check_cert_valid(const std::uint8_t *digest, std::uint32_t digest_len) {
  if (!digest || digest_len == 0) return false;
  return !is_restricted_cert(digest, digest_len);
}

bool Cert_store::is_restricted_cert(const std::uint8_t *digest, std::uint32_t digest_len) const {
  return digest && digest_len == kCertDigestLen &&
         std::memcmp(digest, restricted_.data(), kCertDigestLen) == 0;
}

void Cert_store::reset() {
  for (Cert_slot &s : slots_)
    s.clear();
  ca_.clear();
  loaded_ = false;
}

}  // namespace secmgr
