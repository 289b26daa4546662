#include "verify_info.h"

#include <cstring>
#include <new>

#include <qv_pf_crypto.h>
#include <secmgr_known_tas.h>

#include "../cert/sec_cert_util.h"
#include "../manager/sec_ta_mgr.h"
#include "../util/sec_digest_util.h"
#include "../util/sec_log.h"
#include "verify_services.h"

#define VI_ERR(fmt, ...) SEC_ERR("sec_verify_info", fmt __VA_OPT__(, ) __VA_ARGS__)

namespace secmgr {

namespace {

void wipe(void *p, std::size_t n) {
  volatile auto *b = static_cast<volatile std::uint8_t *>(p);
  while (n--)
    *b++ = 0;
}

std::uint32_t read_u32(const std::uint8_t *p) {
  std::uint32_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

}  // namespace

Verify_info::Verify_info(const TEE_UUID &uuid, const char *name, std::span<std::uint8_t> image,
                         Sec_ta_mgr_base *manager, std::shared_ptr<void> owner)
    : owner_(std::move(owner)), uuid_(uuid), manager_(manager) {
  if (name && *name) std::strncpy(name_, name, kTaNameSize - 1);
  if (image.empty() || image.size() > 0xFFFFFFFFu) {
    VI_ERR("TA content is invalid .\n");
    return;
  }
  image_ = image.data();
  length_ = std::uint32_t(image.size());

  using namespace ta_image;
  if (length_ < kMinSignedImage) {
    VI_ERR("TA content length is invalid .\n");
  } else {
    const std::uint8_t *t = image_ + length_ - kTrailerSize;
    if (read_u32(t + offsetof(Sig_trailer, magic)) != kTrailerMagic) {
      VI_ERR("TA format does not support, please check the signature.\n");
    } else {
      image_counter_ = read_u32(t + offsetof(Sig_trailer, counter));
      cert_digest_ = t + offsetof(Sig_trailer, cert_digest);
      cert_digest_len_ = kCertDigestSize;
      name_digest_ = t + offsetof(Sig_trailer, name_digest);
      name_digest_len_ = kNameDigestSize;
      protocol_ = t[offsetof(Sig_trailer, protocol)];
      if (protocol_ > kProtocolUuid) {
        VI_ERR("verify protocol is not support, Please check the version of the signature tool.\n");
      } else {
        signed_ = 1;
        signature_ = t + offsetof(Sig_trailer, signature);
        signature_len_ = kSignatureSize;
      }
    }
  }

  // The encryption header, in front of the trailer (or at the end).
  const std::size_t need = signed_ ? kTrailerSize + kEncHeaderSize : kEncHeaderSize;
  if (length_ < need) return;
  const std::uint8_t *h = image_ + header_offset(length_, signed_ != 0);
  std::memcpy(header_copy_, h, sizeof header_copy_);
  header_valid_ =
      std::memcmp(header_copy_, kEncMagic, sizeof kEncMagic) == 0 &&
      crc32_ieee(header_copy_, kEncCrcCovered) == read_u32(header_copy_ + offsetof(Enc_header, crc));
}

Verify_info::~Verify_info() {
  forget_key();
}

void Verify_info::forget_key() {
  wipe(&key_block_, sizeof key_block_);
}

std::uint32_t Verify_info::get_uuid(std::uint8_t *out16) const {
  if (!out16) return 1;
  std::memcpy(out16, &uuid_, sizeof uuid_);
  return 0;
}

std::uint32_t Verify_info::get_tee_name(char *out40) const {
  if (!out40) return 1;
  if (name_[0]) std::memcpy(out40, name_, kTaNameSize);
  return 0;
}

std::uint32_t Verify_info::verify_imge_type() {
  if (!signed_) return kNotSigned;
  if (protocol_ == ta_image::kProtocolName) return 0;
  if (protocol_ == ta_image::kProtocolUuid) {
    // The trailer's name digest is the MD5 of the UUID's text: the image
    // was signed for this TA.
    const zor::Uuid_hex text = zor::uuid_hex(uuid_);
    std::uint8_t md5[16];
    std::uint32_t len = sizeof md5;
    if (qv_digest(kDigestMd5, text.data(), zor::kUuidHexLen, md5, &len) != 0) return 2000;
    if (len != name_digest_len_ || std::memcmp(md5, name_digest_, len) != 0) {
      VI_ERR("image is signed for another TA than '%s'\n", text.data());
      return 4;
    }
    return 0;
  }
  VI_ERR("is not support verify protocol '%x'\n", protocol_);
  return 4;
}

std::uint32_t Verify_info::verify_blacklist() {
  if (!signed_) return kNotSigned;
  if (protocol_ == ta_image::kProtocolName) {
    static constexpr char kAgentName[] = "QVAGENT";
    std::uint8_t md5[16];
    std::uint32_t len = sizeof md5;
    if (qv_digest(kDigestMd5, kAgentName, sizeof kAgentName - 1, md5, &len) != 0) return 2000;
    return len == name_digest_len_ && std::memcmp(md5, name_digest_, len) == 0 ? 6 : 0;
  }
  if (protocol_ == ta_image::kProtocolUuid) return zor::uuid_equal(uuid_, kAgentUuid) ? 6 : 0;
  VI_ERR("is not support verify protocol '%x'\n", protocol_);
  return 0;
}

std::uint32_t Verify_info::verify_whitelist() {
  if (!signed_) return kNotSigned;
  if (protocol_ != ta_image::kProtocolUuid) {
    VI_ERR("is not support verify protocol '%x'\n", protocol_);
    return 7;
  }
  return zor::uuid_equal(uuid_, kAgentUuid) || zor::uuid_equal(uuid_, kKeymasterUuid) ? 0 : 7;
}

std::uint32_t Verify_info::get_cert() {
  if (cert_) return 0;
  if (!signed_) {
    VI_ERR("TA content is invalid .\n");
    return kNotSigned;
  }
  std::unique_ptr<Cert_slot> slot(new (std::nothrow) Cert_slot);
  if (!slot) {
    VI_ERR("Not enough memory.\n");
    return 2;
  }
  if (!manager_ || manager_->get_cert(&uuid_, name_, cert_digest_, cert_digest_len_, slot.get()) != 0) {
    VI_ERR("Query Image Cert Not Exist !\n");
    return 8;
  }
  cert_ = std::move(slot);
  return 0;
}

bool Verify_info::is_cert_valid(Cert_store_api *store) {
  if (!signed_) return false;
  if (!store) {
    VI_ERR("Get Cert Failed!\n");
    return false;
  }
  return store->check_cert_valid(cert_digest_, cert_digest_len_);
}

std::uint32_t Verify_info::verify_cert() {
  if (!signed_) return kNotSigned;
  if (manager_ && cert_ && manager_->verify_cert(cert_->bytes.data(), cert_->length())) return 0;
  VI_ERR("Verify Cert Signature Failed !\n");
  return 9;
}

std::uint32_t Verify_info::verify_signature() {
  if (!signed_) return kNotSigned;
  if (!cert_) return 8;
  if (cert_->type < 1 || cert_->type > 4) return 11;
  if (secmgr::verify_image(cert_->bytes.data(), cert_->length(), image_,
                           std::uint32_t(ta_image::signed_length(length_)), signature_, signature_len_) != 0)
    return 12;
  return 0;
}

std::int32_t Verify_info::load_stored_counter(Verify_services &services) {
  std::uint32_t c = 0;
  if (services.get_stored_counter(uuid_, &c) != 0) return -1;
  stored_counter_ = c;
  return std::int32_t(c);
}

std::uint32_t Verify_info::verify_counter() {
  raise_pending_ = false;
  if (image_counter_ == ta_image::kNoCounter) {
    VI_ERR("VERIFY COUNTER Failed, image counter is not existed!\n");
    return 14;
  }
  if (stored_counter_ == ta_image::kNoCounter) {
    VI_ERR("VERIFY COUNTER Failed, storage counter is not existed!\n");
    return 13;
  }
  const auto image = std::int32_t(image_counter_), stored = std::int32_t(stored_counter_);
  if (image < stored) {
    VI_ERR("VERIFY COUNTER Failed: image(%d) < storage(%d) !!!\n", image, stored);
    return 15;
  }
  SEC_DETAIL("VERIFY Counter Passed, image(%d) >= storage(%d)!!!\n", image, stored);
  raise_pending_ = image > stored;
  SEC_PROGRESS("VERIFY Counter Passed!\n");
  return 0;
}

std::uint32_t Verify_info::set_cert(std::uint32_t type, const std::uint8_t *bytes, std::uint32_t len) {
  if (!bytes || len == 0 || type > rom_certs::kTypeCa) return 1;
  if (cert_) {
    VI_ERR("The certificate has been initialized and cannot be set.\n");
    return 1;
  }
  std::unique_ptr<Cert_slot> slot(new (std::nothrow) Cert_slot);
  if (!slot) {
    VI_ERR("Not enough memory.\n");
    return 1;
  }
  try {
    slot->bytes.assign(bytes, bytes + len);
  } catch (const std::bad_alloc &) {
    VI_ERR("Not enough memory.\n");
    return 1;
  }
  std::uint32_t dlen = kCertDigestLen;
  if (qv_digest(kDigestSha256, slot->bytes.data(), len, slot->digest, &dlen) != 0) {
    VI_ERR("Calculate hash failed !\n");
    return 1;
  }
  slot->digest_len = dlen;
  slot->type = type;
  cert_ = std::move(slot);
  return 0;
}

bool Verify_info::unwrap_key_block(Verify_services &services) {
  encrypted_ = 0;
  if (!header_valid_ || !signed_) return false;
  qv_pf_rsa1024_crt_key key;
  if (int r = services.unwrap_key(&key); r != 0) {
    wipe(&key, sizeof key);
    VI_ERR("no image key (%d): the image is left as it is\n", r);
    return false;
  }
  const std::uint8_t *wrapped =
      image_ + ta_image::header_offset(length_, true) + offsetof(ta_image::Enc_header, wrapped_key);
  std::uint8_t plain[128];
  std::uint32_t plain_len = sizeof plain;
  qv_pf_cp_context *ctx = nullptr;
  int r = qv_pf_cp_open(&ctx, QV_PF_CP_CLASS_ASYM, QV_PF_CP_RSA_CRT);
  if (r == 0) {
    r = qv_pf_cp_ac_rsadec_oaep_sha256_crt(ctx, key.n, key.e, key.p, key.q, key.dp, key.dq, key.qinv, nullptr,
                                           0, wrapped, ta_image::kWrappedKeySize, plain, &plain_len);
    (void)qv_pf_cp_close(ctx);
  }
  wipe(&key, sizeof key);
  if (r != 0 || plain_len < ta_image::kKeyBlockSize) {
    wipe(plain, sizeof plain);
    VI_ERR("the image's key block cannot be unwrapped: the image is left as it is\n");
    return false;
  }
  std::memcpy(&key_block_, plain, sizeof key_block_);
  wipe(plain, sizeof plain);
  if (!ta_image::key_block_usable(key_block_)) {
    forget_key();
    return false;
  }
  encrypted_ = key_block_.cipher;
  return true;
}

std::uint32_t Verify_info::aes_ctr_decrypt() {
  if (key_block_.cipher != ta_image::kCipherAes || key_block_.mode != ta_image::kModeCtr) return 1;
  qv_pf_cp_context *ctx = nullptr;
  int r = qv_pf_cp_open(&ctx, QV_PF_CP_CLASS_CIPHER, QV_PF_CP_AES_CTR);
  if (r != 0) {
    VI_ERR(" failed !  qv_pf_cp_open returned %d\n\n\n", r);
    return 2000;
  }
  std::uint32_t result = 0;
  r = qv_pf_cp_sc_start(ctx, key_block_.key, key_block_.key_len, key_block_.iv, ta_image::kIvLength,
                        QV_PF_CP_DECRYPT);
  if (r != 0) {
    VI_ERR(" failed !  qv_pf_cp_sc_start returned %d\n\n\n", r);
    result = 2000;
  } else {
    const auto n = std::uint32_t(ta_image::content_length(length_, true));
    std::uint32_t out_len = n;
    r = qv_pf_cp_sc_finish(ctx, image_, n, image_, &out_len);
    if (r != 0) {
      VI_ERR(" failed !  qv_pf_cp_sc_finish returned %d\n\n\n", r);
      result = 2000;
    }
  }
  (void)qv_pf_cp_close(ctx);
  return result;
}

}  // namespace secmgr
