// Boot parameters and key derivation.
#include "key.h"

#include <cstring>

#include <mbedtls/platform_util.h>
#include <qv_pf_crypto.h>
#include <qv_pf_mm.h>

#include "log.h"
#include "t_smc_call.h"

namespace sst {

namespace {

constexpr std::uint64_t kPage = 0x1000;

struct Kept {
  std::uint8_t rpmb_auth_key[kKeyBytes];
  std::uint8_t device_storage_key[kKeyBytes];
  Identity id;
  bool device_key_available;
  bool initialized;
};
// Written by initialize before any server thread exists, read-only after.
Kept g_kept{};

int map_s(std::uint64_t phys, std::uint32_t size, std::uint64_t *virt) {
  return qv_pf_mm_map_s(phys, size, QV_PF_MM_READ | QV_PF_MM_WRITE, virt);
}
int unmap_s(std::uint64_t virt) {
  return qv_pf_mm_unmap_s(virt);
}

std::uint32_t le32(const std::uint8_t *p) {
  std::uint32_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// A private copy of one boot block, read once through a mapping of its own
// page. A block that would reach beyond its page is refused.
class Block_copy {
 public:
  Block_copy(const Boot_ports &ports, std::uint64_t phys, std::size_t bytes, std::uint8_t *dst)
      : ports_(ports) {
    std::uint64_t const in_page = phys & (kPage - 1);
    if (in_page + bytes > kPage) {
      SST_ERR_IN("key", "initialize",
                 "Failed! Invalid boot parameter layout, block 0x%llx of 0x%zx bytes crosses its page\n",
                 static_cast<unsigned long long>(phys), bytes);
      return;
    }
    int const r = ports.map(phys - in_page, kPage, &virt_);
    if (r != 0) {
      SST_ERR_IN("key", "initialize", "Failed! qv_pf_mm_map_s 0x%llx return %d\n",
                 static_cast<unsigned long long>(phys), r);
      virt_ = 0;
      return;
    }
    std::memcpy(dst, reinterpret_cast<const void *>(virt_ + in_page), bytes);
    ok_ = true;
  }
  ~Block_copy() {
    if (virt_) (void)ports_.unmap(virt_);
  }
  Block_copy(const Block_copy &) = delete;
  Block_copy &operator=(const Block_copy &) = delete;
  [[nodiscard]] bool ok() const { return ok_; }

 private:
  const Boot_ports &ports_;
  std::uint64_t virt_ = 0;
  bool ok_ = false;
};

class Digest {
 public:
  explicit Digest(std::uint32_t alg) { r_ = qv_pf_cp_open(&ctx_, QV_PF_CP_CLASS_DIGEST, alg); }
  ~Digest() {
    if (ctx_) (void)qv_pf_cp_close(ctx_);
  }
  Digest(const Digest &) = delete;
  Digest &operator=(const Digest &) = delete;
  Digest &start() {
    if (r_ == 0) r_ = qv_pf_cp_md_start(ctx_);
    return *this;
  }
  Digest &add(const void *p, std::size_t n) {
    if (r_ == 0) r_ = qv_pf_cp_md_update(ctx_, p, static_cast<std::uint32_t>(n));
    return *this;
  }
  int finish(std::uint8_t *out, std::uint32_t *len) {
    if (r_ == 0) r_ = qv_pf_cp_md_finish(ctx_, out, len);
    return r_;
  }

 private:
  qv_pf_cp_context *ctx_ = nullptr;
  int r_ = 0;
};

}  // namespace

void wipe(void *p, std::size_t n) noexcept {
  if (p && n) mbedtls_platform_zeroize(p, n);
}

bool all_zero(const void *p, std::size_t n) noexcept {
  auto const *b = static_cast<const std::uint8_t *>(p);
  std::uint8_t acc = 0;
  for (std::size_t i = 0; i < n; ++i)
    acc |= b[i];
  return acc == 0;
}

const Boot_ports &real_boot_ports() {
  static const Boot_ports p{do_smc_call, map_s, unmap_s};
  return p;
}

bool device_key_available() noexcept {
  return g_kept.device_key_available;
}
bool initialized() noexcept {
  return g_kept.initialized;
}
const Identity &identity() noexcept {
  return g_kept.id;
}

void get_rpmb_auth_key(void *dst, std::size_t len) noexcept {
  std::memcpy(dst, g_kept.rpmb_auth_key, len < kKeyBytes ? len : kKeyBytes);
}
void get_device_storage_key(void *dst, std::size_t len) noexcept {
  std::memcpy(dst, g_kept.device_storage_key, len < kKeyBytes ? len : kKeyBytes);
}

int derive_key(const void *material, std::size_t material_len, const void *context, std::size_t context_len,
               std::uint8_t *out, std::uint32_t *out_len) noexcept {
  return Digest(QV_PF_CP_SHA256)
      .start()
      .add(material, material_len)
      .add(kDerivationWord, sizeof kDerivationWord)
      .add(kKeyLabel, sizeof kKeyLabel)
      .add(context, context_len)
      .finish(out, out_len);
}

int digest2(std::uint32_t alg, const void *a, std::size_t a_len, const void *b, std::size_t b_len,
            std::uint8_t *out, std::uint32_t *out_len) noexcept {
  return Digest(alg).start().add(a, a_len).add(b, b_len).finish(out, out_len);
}

int derive_file_header_key(const std::uint8_t *client_storage_key, std::uint32_t key_len,
                           std::uint8_t out[kKeyBytes]) noexcept {
  std::uint32_t n = kKeyBytes;
  return digest2(QV_PF_CP_SHA256, client_storage_key, key_len, kSubkeyLabel, sizeof kSubkeyLabel, out, &n);
}

int initialize(const Boot_ports &ports) {
  wipe(&g_kept, sizeof g_kept);

  std::uint64_t w[4] = {};
  if (int r = ports.smc(kSmcGetBootParams, 0, w); r != 0) {
    SST_ERR("key", "Failed! T_GET_BOOT_PARAMS return =%d\n", r);
    return -1;
  }
  std::uint64_t const arg_phys = w[1], key_phys = w[2];
  std::uint64_t chain = w[3];

  std::uint8_t arg[kArgBlockBytes] = {};
  Secret<kKeyBlockBytes> key;
  {
    Block_copy a(ports, arg_phys, sizeof arg, arg);
    if (!a.ok()) return -1;
    Block_copy k(ports, key_phys, sizeof key.b, key.b);
    if (!k.ok()) return -1;
  }
  if (std::uint32_t m = le32(arg + kArgMagicAt); m != kBootMagic) {
    SST_ERR("key", "Failed! Invalid magic(arg), return 0x%x\n", m);
    return -1;
  }
  if (std::uint32_t m = le32(key.b + kKeyMagicAt); m != kBootMagic) {
    SST_ERR("key", "Failed! Invalid magic(key), return 0x%x\n", m);
    return -1;
  }
  // A hardware key of no bytes would give every device the same keys.
  std::uint32_t const hw_len = le32(key.b + kKeyHwLenAt);
  std::uint32_t const unique_len = le32(key.b + kKeyUniqueLenAt);
  if (hw_len == 0 || hw_len > kHwKeyMax || unique_len > kUniqueMax) {
    SST_ERR("key", "Failed! Invalid boot parameter length, hw key %u, device-unique %u\n", hw_len,
            unique_len);
    return -1;
  }

  Kept k{};
  std::memcpy(k.id.teedev, arg + kArgTeedevAt, sizeof k.id.teedev);
  k.id.chip_id = le32(arg + kArgChipIdAt);
  std::memcpy(k.rpmb_auth_key, key.b + kKeyRpmbAuthAt, kKeyBytes);

  const std::uint8_t *const hw = key.b + kKeyHwAt;
  std::uint32_t n = kKeyBytes;
  if (int r = derive_key(hw, hw_len, kMakerLabel, sizeof kMakerLabel, k.device_storage_key, &n); r != 0) {
    SST_ERR("key", "Failed! derive device_storage_key return %d\n", r);
    wipe(&k, sizeof k);
    return -1;
  }
  k.device_key_available = true;
  n = kKeyBytes;
  if (int r = derive_key(hw, hw_len, key.b + kKeyUniqueAt, unique_len, k.id.device_unique_id, &n); r != 0) {
    SST_ERR("key", "Failed! derive device_unique_id return %d\n", r);
    g_kept = k;  // the device key stays usable
    wipe(&k, sizeof k);
    return -1;
  }

  // Root of trust: two chunks, two more when the chain goes on.
  for (unsigned chunk = 0; chunk < 4; ++chunk) {
    if (chunk == 2 && chain == 0) break;
    std::uint64_t r4[4] = {};
    if (int r = ports.smc(kSmcGetRootOfTrust, chain, r4); r != 0) {
      SST_ERR("key", "Failed! KXR_SIP_GET_ROOT_OF_TRUST_AARCH32, return %d\n", r);
      wipe(k.id.root_of_trust_info, sizeof k.id.root_of_trust_info);
      g_kept = k;  // keys derived: registration and storage work
      wipe(&k, sizeof k);
      return -1;
    }
    std::memcpy(k.id.root_of_trust_info + 32 * chunk, r4, sizeof r4);
    chain = r4[3];
  }
  k.initialized = true;
  g_kept = k;
  wipe(&k, sizeof k);
  return 0;
}

}  // namespace sst
