#include "ree_agent/hmac.h"

#include <mbedtls/md.h>

#include <cerrno>

namespace ree_agent {

struct Hmac_sha256::Ctx {
  mbedtls_md_context_t md;
  Ctx() { mbedtls_md_init(&md); }
  ~Ctx() { mbedtls_md_free(&md); }
};

Hmac_sha256::Hmac_sha256(std::span<const uint8_t> key) : ctx_(std::make_unique<Ctx>()) {
  const mbedtls_md_info_t *info = mbedtls_md_info_from_type(MBEDTLS_MD_SHA256);
  if (!info || mbedtls_md_setup(&ctx_->md, info, 1) != 0 ||
      mbedtls_md_hmac_starts(&ctx_->md, key.data(), key.size()) != 0)
    state_ = -EIO;
}

Hmac_sha256::~Hmac_sha256() = default;

int Hmac_sha256::update(std::span<const uint8_t> data) {
  if (state_ == 0 && mbedtls_md_hmac_update(&ctx_->md, data.data(), data.size()) != 0) state_ = -EIO;
  return state_;
}

int Hmac_sha256::finish(Mac &out) {
  if (state_ == 0 && mbedtls_md_hmac_finish(&ctx_->md, out.data()) != 0) state_ = -EIO;
  return state_;
}

int rpmb_frames_mac(const Rpmb_key &key, std::span<const ree_rpmb::Rpmb_data_frame> frames, Mac &out) {
  Hmac_sha256 h(key);
  for (const auto &f : frames) {
    auto *bytes = reinterpret_cast<const uint8_t *>(&f);
    if (int r = h.update({bytes + ree_rpmb::kMacFrom, ree_rpmb::kMacBytes}); r < 0) return r;
  }
  return h.finish(out);
}

}  // namespace ree_agent
