// Cert_store: the certificates against which TA images are verified, loaded
// once from the boot ROM (one CA certificate, eleven signing certificates
// and key files; rom_cert_files.h), then asked for a certificate by digest,
// for a certificate's chain to the CA, and whether a certificate may sign
// at all (the one restricted certificate may not).
//
// Used on the verify server's thread only (under its query lock).
#pragma once

#include <array>
#include <cstdint>

#include "cert_slot.h"
#include "cert_store_api.h"
#include "rom_files.h"

namespace secmgr {

// The certificate that signs no image on this device, by its SHA-256.
using Cert_digest = std::array<std::uint8_t, kCertDigestLen>;
[[nodiscard]] const Cert_digest &restricted_cert_digest();

class Cert_store final : public Cert_store_api {
 public:
  static constexpr std::size_t kSigningSlots = 32;

  // The program's store over the platform's ROM, made and loaded on first
  // use (missing files leave their slots empty).
  static Cert_store &instance();

  Cert_store(Rom_files &rom, const Cert_digest &restricted) : rom_(rom), restricted_(restricted) {}

  // Loads the CA file and the signing files into their slots (whatever each
  // load gives) unless the store is loaded; sets loaded.
  void load();
  [[nodiscard]] bool loaded() const { return loaded_; }

  // One file into `slot` as certificate `type`: 0, or the failure (the slot
  // is then empty). A file shorter than 4 bytes, a key file whose length
  // is outside 4..2048 or beyond its bytes, and bytes that cannot be copied
  // leave the slot empty with 0.
  [[nodiscard]] int load_cert_by_path(Cert_slot *slot, const char *path, std::uint32_t type);
  [[nodiscard]] int load_ca_cert();

  int find_cert_by_digest(const std::uint8_t *digest, std::uint32_t digest_len, Cert_slot *out) override;
  bool verify_cert_by_ca(const std::uint8_t *cert, std::uint32_t len) override;
  bool check_cert_valid(const std::uint8_t *digest, std::uint32_t digest_len) override;
  [[nodiscard]] bool is_restricted_cert(const std::uint8_t *digest, std::uint32_t digest_len) const;

  // Empties every slot and clears loaded.
  void reset();

  [[nodiscard]] const Cert_slot &signing_slot(std::size_t i) const { return slots_[i]; }
  [[nodiscard]] const Cert_slot &ca_slot() const { return ca_; }

 private:
  Rom_files &rom_;
  Cert_digest restricted_;
  std::array<Cert_slot, kSigningSlots> slots_{};
  Cert_slot ca_;
  bool loaded_ = false;
};

}  // namespace secmgr
