// Verify_info: one TA image under verification (one per query).
//
// The constructor parses the signature trailer and checks the encryption
// header (magic and CRC) over the image where it lies; it touches no key.
// The content key is unwrapped only by unpack, which runs after the whole
// verification passed: the header and its wrapped key lie inside the
// signed range, so a verified image's key block is the signer's. The key
// block is wiped as soon as the content is decrypted, and again when the
// object goes.
//
// Every check returns 0 when it passes; the checks return 3 while the
// object is not signed.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include <ta_image_format.h>
#include <tee_uuid.h>

#include "../cert/cert_slot.h"
#include "../cert/cert_store_api.h"

namespace secmgr {

class Sec_ta_mgr_base;
class Verify_services;

inline constexpr std::uint32_t kNotSigned = 3;
inline constexpr std::size_t kTaNameSize = 40;  // at most 39 characters and a NUL

class Verify_info {
 public:
  // Over `image`, which stays valid (and is the object's to decrypt) while
  // the object lives; `owner` (may be null) holds the mapping and goes with
  // the object. An empty image leaves the object unsigned.
  Verify_info(const TEE_UUID &uuid, const char *name, std::span<std::uint8_t> image, Sec_ta_mgr_base *manager,
              std::shared_ptr<void> owner = nullptr);
  ~Verify_info();
  Verify_info(const Verify_info &) = delete;
  Verify_info &operator=(const Verify_info &) = delete;

  [[nodiscard]] bool is_signed() const { return signed_ != 0; }
  [[nodiscard]] bool header_found() const { return header_valid_; }
  [[nodiscard]] bool encrypted() const { return encrypted_ != 0; }
  [[nodiscard]] std::uint32_t protocol() const { return protocol_; }
  [[nodiscard]] std::uint32_t length() const { return length_; }
  [[nodiscard]] std::span<std::uint8_t> image() const { return {image_, length_}; }
  [[nodiscard]] const TEE_UUID &uuid() const { return uuid_; }
  [[nodiscard]] const Cert_slot *cert() const { return cert_.get(); }

  [[nodiscard]] std::uint32_t get_uuid(std::uint8_t *out16) const;
  [[nodiscard]] std::uint32_t get_tee_name(char *out40) const;

  [[nodiscard]] std::uint32_t verify_imge_type();
  [[nodiscard]] std::uint32_t verify_blacklist();
  [[nodiscard]] std::uint32_t verify_whitelist();
  [[nodiscard]] std::uint32_t get_cert();
  [[nodiscard]] bool is_cert_valid(Cert_store_api *store);
  [[nodiscard]] std::uint32_t verify_cert();
  [[nodiscard]] std::uint32_t verify_signature();
  // The stored counter, or -1 when it cannot be read.
  [[nodiscard]] std::int32_t load_stored_counter(Verify_services &services);
  [[nodiscard]] std::uint32_t get_image_counter() const { return image_counter_; }
  [[nodiscard]] std::uint32_t stored_counter() const { return stored_counter_; }
  // Compares the counters: 0, 13 no stored counter, 14 no image counter,
  // 15 the image is older. When the image is newer the raise is noted
  // (counter_raise_pending), not carried out: the query raises the stored
  // counter once the image is decrypted and names the TA.
  [[nodiscard]] std::uint32_t verify_counter();
  [[nodiscard]] bool counter_raise_pending() const { return raise_pending_; }
  [[nodiscard]] std::uint32_t set_cert(std::uint32_t type, const std::uint8_t *bytes, std::uint32_t len);

  // Unwraps the key block with the provisioned key: true when the image is
  // to be decrypted (a usable AES-CTR key block); false leaves it plain.
  bool unwrap_key_block(Verify_services &services);
  // Decrypts the content in place: 0; 1 not AES-CTR; 2000 crypto failure.
  [[nodiscard]] std::uint32_t aes_ctr_decrypt();
  // Wipes the key block.
  void forget_key();

 private:
  std::shared_ptr<void> owner_;
  std::uint8_t signed_ = 0;
  std::uint8_t *image_ = nullptr;
  std::uint32_t length_ = 0;
  TEE_UUID uuid_{};
  char name_[kTaNameSize] = {};
  std::uint32_t stored_counter_ = ta_image::kNoCounter;
  std::uint32_t image_counter_ = ta_image::kNoCounter;
  std::uint32_t protocol_ = 0;
  const std::uint8_t *name_digest_ = nullptr;
  std::uint32_t name_digest_len_ = 0;
  const std::uint8_t *cert_digest_ = nullptr;
  std::uint32_t cert_digest_len_ = 0;
  std::unique_ptr<Cert_slot> cert_;
  const std::uint8_t *signature_ = nullptr;
  std::uint32_t signature_len_ = 0;
  Sec_ta_mgr_base *manager_ = nullptr;
  std::uint8_t encrypted_ = 0;
  bool header_valid_ = false;
  bool raise_pending_ = false;
  std::uint8_t header_copy_[ta_image::kEncHeaderHead] = {};
  ta_image::Key_block key_block_{};
};

// The checks in order: 0 when the image may run, else the first failing
// check's code (6 to 16, 9999).
[[nodiscard]] std::uint32_t verify_ta(Verify_info *vi, Verify_services &services);
// Decrypts a verified image in place: 0; 14 the decryption failed; 9999 no
// object.
[[nodiscard]] std::uint32_t unpack(Verify_info *vi, Verify_services &services);

}  // namespace secmgr
