// Ciphers of RPMB client blocks: per-block CBC with an encrypted-salt IV
// for device blocks, ECB for virtual blocks.
#include "tee/rpmb_block_crypt.h"

#include <cstring>

#include <qv_pf_log.h>

#include "key.h"
#include "log.h"
#include "tee/rpmb_crypto_ctx.h"

namespace sst {

Rpmb_block_cipher::~Rpmb_block_cipher() {
  wipe(device_storage_key_, sizeof device_storage_key_);
}

bool Rpmb_block_cipher::load_device_key() {
  if (loaded_) return true;
  if (!device_key_available()) return false;
  get_device_storage_key(device_storage_key_, sizeof device_storage_key_);
  loaded_ = true;
  return true;
}

Rpmb_result Rpmb_block_cipher::crypt(const Rpmb_block_key &bk, uint8_t *block, uint16_t index,
                                     uint32_t mode) {
  qv_pf_log_msg(QV_LOG_DETAIL, "%scrypt block #%u\n", mode == kRpmbEncrypt ? "En" : "De", unsigned(index));
  if (mode == kRpmbDecrypt && all_zero(bk.key, 16)) return kRpmbErrSecurity;
  if (!load_device_key()) {
    SST_ERR("tee_rpmb_fs", "Failed, no device storage key\n");
    return kRpmbErrBadState;
  }

  // rpmb_block_kek = HMAC-SHA256(device_storage_key, uuid).
  Secret<32> kek;
  {
    crypto_mac_ctx *raw = nullptr;
    int r = crypto_mac_alloc_ctx(&raw, CRYPTO_ALG_HMAC_SHA256);
    Rpmb_mac mac(raw);
    if (r == 0) r = crypto_mac_init(mac.get(), device_storage_key_, sizeof device_storage_key_);
    if (r == 0) r = crypto_mac_update(mac.get(), bk.uuid, sizeof(TEE_UUID));
    if (r == 0) r = crypto_mac_final(mac.get(), kek.b, sizeof kek.b);
    if (r != 0) return kRpmbErrGeneric;
  }
  // Block key: client_rpmb_key decrypted under the kek.
  Secret<16> key;
  std::memcpy(key.b, bk.key, 16);
  if (rpmb_aes(CRYPTO_ALG_AES_ECB_NOPAD, CRYPTO_MODE_DECRYPT, kek.b, 32, nullptr, key.b, 16) != 0)
    return kRpmbErrGeneric;
  // IV: the block index encrypted under the first half of SHA-256(block key).
  Secret<32> salt;
  {
    crypto_hash_ctx *raw = nullptr;
    int r = crypto_hash_alloc_ctx(&raw, CRYPTO_ALG_SHA256);
    Rpmb_hash h(raw);
    if (r == 0) r = crypto_hash_init(h.get());
    if (r == 0) r = crypto_hash_update(h.get(), key.b, 16);
    if (r == 0) r = crypto_hash_final(h.get(), salt.b, sizeof salt.b);
    if (r != 0) return kRpmbErrGeneric;
  }
  uint8_t iv[16] = {};
  iv[0] = uint8_t(index);
  iv[1] = uint8_t(index >> 8);
  if (rpmb_aes(CRYPTO_ALG_AES_ECB_NOPAD, CRYPTO_MODE_ENCRYPT, salt.b, 16, nullptr, iv, sizeof iv) != 0)
    return kRpmbErrGeneric;
  // The block itself.
  if (rpmb_aes(CRYPTO_ALG_AES_CBC_NOPAD, mode, key.b, 16, iv, block, 256) != 0) return kRpmbErrGeneric;
  return kRpmbOk;
}

Rpmb_result rpmb_crypt_block(uint8_t *block, const uint8_t *key, uint32_t mode) {
  if (mode != kRpmbEncrypt && mode != kRpmbDecrypt) return kRpmbErrBadParameters;
  return rpmb_aes(CRYPTO_ALG_AES_ECB_NOPAD, mode, key, 16, nullptr, block, 256) == 0 ? kRpmbOk
                                                                                     : kRpmbErrGeneric;
}

}  // namespace sst
