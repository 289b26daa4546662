#include "md_engine.h"

#include <mbedtls/platform_util.h>

#include "status.h"

namespace qvcrypto {

mbedtls_md_type_t md_type_of(uint32_t algo, uint32_t first) {
  static constexpr mbedtls_md_type_t types[] = {MBEDTLS_MD_MD5,    MBEDTLS_MD_SHA1,   MBEDTLS_MD_SHA224,
                                                MBEDTLS_MD_SHA256, MBEDTLS_MD_SHA384, MBEDTLS_MD_SHA512};
  return algo >= first && algo - first < sizeof types / sizeof types[0] ? types[algo - first]
                                                                        : MBEDTLS_MD_NONE;
}

Md_engine::Md_engine(mbedtls_md_type_t type, bool hmac)
    : info_(mbedtls_md_info_from_type(type)), hmac_(hmac) {
  mbedtls_md_init(&ctx_);
}

Md_engine::~Md_engine() {
  stop();
}

size_t Md_engine::size() const {
  return info_ ? mbedtls_md_get_size(info_) : 0;
}

void Md_engine::stop() {
  mbedtls_md_free(&ctx_);  // wipes the digest state and the HMAC pads
  mbedtls_md_init(&ctx_);
  active_ = false;
}

int Md_engine::setup() {
  stop();
  if (!info_) return err_not_supported;
  int r = mbedtls_md_setup(&ctx_, info_, hmac_ ? 1 : 0);
  if (r == MBEDTLS_ERR_MD_ALLOC_FAILED) return err_no_memory;
  return r == 0 ? ok : err_failed;
}

int Md_engine::start() {
  if (hmac_) return err_state;
  if (int r = setup(); r != ok) return r;
  if (mbedtls_md_starts(&ctx_) != 0) {
    stop();
    return err_failed;
  }
  active_ = true;
  return ok;
}

int Md_engine::start_hmac(const void *key, size_t key_len) {
  if (!hmac_) return err_state;
  if (!key || key_len == 0) return err_param;
  if (int r = setup(); r != ok) return r;
  if (mbedtls_md_hmac_starts(&ctx_, static_cast<const unsigned char *>(key), key_len) != 0) {
    stop();
    return err_failed;
  }
  active_ = true;
  return ok;
}

int Md_engine::update(const void *data, size_t len) {
  if (!active_) return err_state;
  if (len == 0) return ok;
  if (!data) return err_param;
  auto *p = static_cast<const unsigned char *>(data);
  int r = hmac_ ? mbedtls_md_hmac_update(&ctx_, p, len) : mbedtls_md_update(&ctx_, p, len);
  return r == 0 ? ok : err_failed;
}

int Md_engine::finish(void *out, size_t capacity) {
  if (!active_) return err_state;
  if (!out) return err_param;
  if (capacity < size()) return err_short_buffer;
  auto *p = static_cast<unsigned char *>(out);
  int r = hmac_ ? mbedtls_md_hmac_finish(&ctx_, p) : mbedtls_md_finish(&ctx_, p);
  stop();
  return r == 0 ? ok : err_failed;
}

}  // namespace qvcrypto
