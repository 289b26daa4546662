/*
 * Builds the signed image by appending to the caller's vector, and holds the digest, key-loading
 * and output helpers around that. sign_image checks its options, optionally encrypts the content
 * and appends a header with the wrapped key, then appends the trailer and finally the signature.
 * This order is the format: the signature covers the ciphertext and the header, so nothing before
 * it may change afterwards.
 */
#include "image_sign.h"

#include <cstdio>
#include <cstring>
#include <fstream>

#include <mbedtls/aes.h>
#include <mbedtls/ctr_drbg.h>
#include <mbedtls/md.h>
#include <mbedtls/md5.h>
#include <mbedtls/rsa.h>
#include <mbedtls/sha256.h>
#include <ta_image_format.h>

#include "mbed_util.h"

namespace tee_tools {

namespace {

// The volatile writes keep the compiler from dropping the clearing of memory that is not read
// again.
void wipe(void *p, std::size_t n) {
  volatile auto *b = static_cast<volatile std::uint8_t *>(p);
  while (n--)
    *b++ = 0;
}

}  // namespace

// The closing 0 in the mbedtls call selects SHA-256; 1 would give SHA-224.
std::array<std::uint8_t, 32> sha256(const std::vector<std::uint8_t> &bytes) {
  std::array<std::uint8_t, 32> d{};
  (void)mbedtls_sha256_ret(bytes.data(), bytes.size(), d.data(), 0);
  return d;
}

std::array<std::uint8_t, 16> md5(const std::string &text) {
  std::array<std::uint8_t, 16> d{};
  (void)mbedtls_md5_ret(reinterpret_cast<const unsigned char *>(text.data()), text.size(), d.data());
  return d;
}

// Works in place, so after an error the vector may already hold ciphertext or a partial trailer
// and must not be used as an image.
std::string sign_image(std::vector<std::uint8_t> &image, const Sign_options &o) {
  using namespace ta_image;
  if (image.empty()) return "the image is empty";
  if (o.protocol != kProtocolName && o.protocol != kProtocolUuid) return "the protocol must be 1 or 2";
  if (o.cert.empty()) return "no signing certificate";
  if (!o.signing_key || mbedtls_pk_get_type(o.signing_key) != MBEDTLS_PK_RSA ||
      mbedtls_pk_get_len(o.signing_key) != kSignatureSize)
    return "the signing key must be an RSA-2048 key";
  // The digits come without hyphens; the usual 36-character form is refused.
  if (o.protocol == kProtocolUuid && o.name_text.size() != 32)
    return "protocol 2 needs the UUID's 32 hex digits";
  Drbg rng("ta image tool");
  if (rng.status() != 0) return mbed_error("no random source", rng.status());

  if (o.wrap_key) {
    if (mbedtls_pk_get_type(o.wrap_key) != MBEDTLS_PK_RSA ||
        mbedtls_pk_get_len(o.wrap_key) != kWrappedKeySize)
      return "the image key must be an RSA-1024 key";
    if (o.aes_key_len != 16 && o.aes_key_len != 24 && o.aes_key_len != 32)
      return "the AES key is 16, 24 or 32 bytes";
    // Starts zeroed, so with a 16-byte key the rest of the key field is wrapped as zeros.
    Key_block kb{};
    kb.cipher = kCipherAes;
    kb.mode = kModeCtr;
    kb.key_len = o.aes_key_len;
    kb.iv_len = kIvLength;
    int r = mbedtls_ctr_drbg_random(rng.get(), kb.key, o.aes_key_len);
    if (r == 0) r = mbedtls_ctr_drbg_random(rng.get(), kb.iv, sizeof kb.iv);
    if (r != 0) return mbed_error("no random key", r);

    // The content, AES-CTR with the IV as the first counter block.
    mbedtls_aes_context aes;
    mbedtls_aes_init(&aes);
    r = mbedtls_aes_setkey_enc(&aes, kb.key, o.aes_key_len * 8);
    unsigned char ctr[16], stream[16];
    // The cipher advances its counter block, so it works on a copy; kb.iv must keep the initial
    // value that is wrapped for decryption.
    std::memcpy(ctr, kb.iv, sizeof ctr);
    std::size_t off = 0;
    // CTR mode needs no padding, so input and output share the buffer and the size stays the same.
    if (r == 0) r = mbedtls_aes_crypt_ctr(&aes, image.size(), &off, ctr, stream, image.data(), image.data());
    mbedtls_aes_free(&aes);
    wipe(stream, sizeof stream);
    if (r != 0) {
      wipe(&kb, sizeof kb);
      return mbed_error("AES-CTR failed", r);
    }

    Enc_header h{};
    std::memcpy(h.magic, kEncMagic, sizeof kEncMagic);
    r = mbedtls_ctr_drbg_random(rng.get(), h.opaque, sizeof h.opaque);
    // The checksum covers the magic and the random bytes, so both must be filled in before this.
    h.crc = crc32_ieee(&h, kEncCrcCovered);
    mbedtls_rsa_context *rsa = mbedtls_pk_rsa(*o.wrap_key);
    mbedtls_rsa_set_padding(rsa, MBEDTLS_RSA_PKCS_V21, MBEDTLS_MD_SHA256);
    if (r == 0)
      r = mbedtls_rsa_rsaes_oaep_encrypt(rsa, mbedtls_ctr_drbg_random, rng.get(), MBEDTLS_RSA_PUBLIC, nullptr,
                                         0, sizeof kb, reinterpret_cast<const unsigned char *>(&kb),
                                         h.wrapped_key);
    // Clears the plain key before looking at r, so success and failure both pass through it.
    wipe(&kb, sizeof kb);
    if (r != 0) return mbed_error("wrapping the key block failed", r);
    const auto *hp = reinterpret_cast<const std::uint8_t *>(&h);
    image.insert(image.end(), hp, hp + sizeof h);
  }

  Sig_trailer t{};
  t.magic = kTrailerMagic;
  t.counter = o.counter;
  const std::array<std::uint8_t, 32> cd = sha256(o.cert);
  std::memcpy(t.cert_digest, cd.data(), cd.size());
  const std::array<std::uint8_t, 16> nd = md5(o.name_text);
  std::memcpy(t.name_digest, nd.data(), nd.size());
  t.protocol = o.protocol;
  const auto *tp = reinterpret_cast<const std::uint8_t *>(&t);
  // Leaves out the signature field: the digest below must cover exactly the bytes before it, and
  // the signature is then appended in its place.
  image.insert(image.end(), tp, tp + offsetof(Sig_trailer, signature));

  std::array<std::uint8_t, 32> digest{};
  (void)mbedtls_sha256_ret(image.data(), image.size(), digest.data(), 0);
  std::uint8_t sig[MBEDTLS_PK_SIGNATURE_MAX_SIZE];
  std::size_t sig_len = 0;
  int r = mbedtls_pk_sign(o.signing_key, MBEDTLS_MD_SHA256, digest.data(), digest.size(), sig, &sig_len,
                          mbedtls_ctr_drbg_random, rng.get());
  if (r != 0) return mbed_error("signing failed", r);
  if (sig_len != kSignatureSize) return "the signature is not 256 bytes";
  image.insert(image.end(), sig, sig + sig_len);
  return {};
}

// The null password means that an encrypted key file is refused.
std::string load_private_key(const std::string &path, mbedtls_pk_context &pk) {
  const int r = mbedtls_pk_parse_keyfile(&pk, path.c_str(), nullptr);
  return r == 0 ? std::string() : mbed_error(("cannot read the private key " + path).c_str(), r);
}

std::string load_public_key(const std::string &path, mbedtls_pk_context &pk) {
  const int r = mbedtls_pk_parse_public_keyfile(&pk, path.c_str());
  return r == 0 ? std::string() : mbed_error(("cannot read the public key " + path).c_str(), r);
}

// Writes beside the target and then renames, so `path` is replaced in one step. The same directory
// keeps both names on one file system, which rename needs, and the inner scope closes the stream
// first.
std::string write_new_file(const std::string &path, const std::vector<std::uint8_t> &bytes) {
  const std::string tmp = path + ".new";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(bytes.data()), std::streamsize(bytes.size()));
    if (!out) return "cannot write " + tmp;
  }
  if (std::rename(tmp.c_str(), path.c_str()) != 0) return "cannot rename " + tmp + " to " + path;
  return {};
}

}  // namespace tee_tools
