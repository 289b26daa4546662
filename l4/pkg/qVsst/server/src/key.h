// The storage key hierarchy and the device identity of the storage server.
//
// Nothing here is ever stored: at every start `initialize` reads the boot
// parameter and key blocks that the preloader left in secure memory (their
// physical addresses come from the secure monitor) and derives the
// device-level secrets; every other key is derived when it is needed.
//
//   device_storage_key  32  SHA-256(hw key ‖ word ‖ key_label ‖ maker_label)
//   device_unique_id    32  SHA-256(hw key ‖ word ‖ key_label ‖ device-unique)
//   rpmb_auth_key       32  the boot key block's RPMB key material as it is
//   client_storage_key  32  derive_key(device_storage_key, client uuid)
//   client_rpmb_key     16  MD5(client_storage_key ‖ subkey_label)
//   file_header_key     32  SHA-256(client_storage_key ‖ subkey_label)
//   derived key (op 26) 32  derive_key(file_header_key, client uuid)
//
//   derive_key(m, c) = SHA-256(m ‖ word ‖ key_label ‖ c)
//
// Key buffers are wiped (mbedtls_platform_zeroize) when they are no longer
// needed; no key is logged or written anywhere.
//
// The kept state is written only by `initialize`, on the main thread before
// any server thread exists, and only read afterwards.
#pragma once

#include <cstddef>
#include <cstdint>

namespace sst {

// ---- derivation constants ---------------------------------------------------
// Every stored file and RPMB block depends on these values: they never change.
inline constexpr std::uint8_t kKeyLabel[6] = {'S', 'S', 'T', 'K', 'E', 'Y'};
inline constexpr std::uint8_t kSubkeyLabel[7] = {'S', 'S', 'T', 'S', 'U', 'B', 'K'};
inline constexpr std::uint8_t kMakerLabel[7] = {'S', 'S', 'T', 'M', 'A', 'K', 'R'};
inline constexpr std::uint8_t kDerivationWord[4] = {0x00, 0x00, 0x00, 0x01};

inline constexpr std::size_t kKeyBytes = 32;            // every SHA-256 key
inline constexpr std::size_t kClientRpmbKeyBytes = 16;  // MD5

// ---- boot blocks (little-endian, as the preloader leaves them) --------------
inline constexpr std::uint32_t kBootMagic = 0x434D4254;
// boot_arg_block
inline constexpr std::size_t kArgMagicAt = 0x00;
inline constexpr std::size_t kArgTeedevAt = 0x44;  // 5 x 32 bytes
inline constexpr std::size_t kArgChipIdAt = 0xEC;
inline constexpr std::size_t kArgBlockBytes = 0xF0;
// boot_key_block
inline constexpr std::size_t kKeyMagicAt = 0x00;
inline constexpr std::size_t kKeyRpmbAuthAt = 0x08;   // 32 bytes
inline constexpr std::size_t kKeyHwAt = 0x28;         // 16 bytes
inline constexpr std::size_t kKeyUniqueAt = 0x38;     // 32 bytes
inline constexpr std::size_t kKeyUniqueLenAt = 0x58;  // u32
inline constexpr std::size_t kKeyHwLenAt = 0x5C;      // u32
inline constexpr std::size_t kKeyBlockBytes = 0x60;
inline constexpr std::size_t kHwKeyMax = 16;
inline constexpr std::size_t kUniqueMax = 32;

// ---- secure-monitor calls ---------------------------------------------------
inline constexpr std::uint64_t kSmcGetBootParams = 0xB2000008;    // T_GET_BOOT_PARAMS
inline constexpr std::uint64_t kSmcGetRpmbVirtFlag = 0xB200000F;  // T_GET_RPMB_VIR_FLAG
inline constexpr std::uint64_t kSmcGetRootOfTrust = 0xC2000020;   // KXR_SIP_GET_ROOT_OF_TRUST_AARCH32

// ---- what `initialize` keeps ------------------------------------------------
struct Identity {
  std::uint8_t device_unique_id[32];
  std::uint32_t chip_id;
  std::uint8_t root_of_trust_info[128];  // zero where not filled
  std::uint8_t teedev[5][32];
};

// What `initialize` needs from the platform; real_boot_ports() for the
// program, tests bring fakes.
struct Boot_ports {
  // A monitor call: 0 with the four result words, -1 no "arm_smc", -2 failed.
  int (*smc)(std::uint64_t fid, std::uint64_t arg, std::uint64_t out[4]);
  // Maps `size` bytes of secure memory at the page `phys` (qv_pf_mm_map_s
  // with flags 5) and unmaps it again.
  int (*map)(std::uint64_t phys, std::uint32_t size, std::uint64_t *virt);
  int (*unmap)(std::uint64_t virt);
};
[[nodiscard]] const Boot_ports &real_boot_ports();

// Reads the boot parameters and derives the device keys: 0, or -1 after a
// level-5 line (no key kept then, or only the device keys when merely the
// root-of-trust calls failed). Clears the kept state first.
int initialize(const Boot_ports &ports = real_boot_ports());

// Set once device_storage_key is derived (registration needs it).
[[nodiscard]] bool device_key_available() noexcept;
// Set once `initialize` completed every step (the identity service needs it).
[[nodiscard]] bool initialized() noexcept;
// The identity data (valid when initialized()).
[[nodiscard]] const Identity &identity() noexcept;

// Copy the first min(len, 32) bytes of the kept key.
void get_rpmb_auth_key(void *dst, std::size_t len) noexcept;
void get_device_storage_key(void *dst, std::size_t len) noexcept;

// SHA-256(material ‖ word ‖ key_label ‖ context) into out; *out_len is the
// capacity in and 32 out. 0, or the first failing crypto call's result.
[[nodiscard]] int derive_key(const void *material, std::size_t material_len, const void *context,
                             std::size_t context_len, std::uint8_t *out, std::uint32_t *out_len) noexcept;

// Digest `alg` (0x1003 SHA-256, 0x1000 MD5) over a ‖ b into out (capacity
// *out_len in, digest length out). 0, or the failing call's result.
[[nodiscard]] int digest2(std::uint32_t alg, const void *a, std::size_t a_len, const void *b,
                          std::size_t b_len, std::uint8_t *out, std::uint32_t *out_len) noexcept;

// file_header_key of a client: SHA-256(client_storage_key ‖ subkey_label).
[[nodiscard]] int derive_file_header_key(const std::uint8_t *client_storage_key, std::uint32_t key_len,
                                         std::uint8_t out[kKeyBytes]) noexcept;

// Wipes a key buffer (not optimised away).
void wipe(void *p, std::size_t n) noexcept;
// True when all n bytes are zero (in time independent of the bytes).
[[nodiscard]] bool all_zero(const void *p, std::size_t n) noexcept;

// A key buffer on the stack, wiped when it goes.
template <std::size_t N>
struct Secret {
  std::uint8_t b[N] = {};
  ~Secret() { wipe(b, N); }
};

}  // namespace sst
