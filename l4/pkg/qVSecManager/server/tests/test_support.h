// Support of the security manager's unit tests: the log lines the code
// under test wrote, the build's keys and certificates, signed images made
// with the image tool's core, a file source of ROM files in memory, and
// fakes of the verification's collaborators.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <mbedtls/pk.h>
#include <qv_pf_provision.h>
#include <tee_uuid.h>

#include "cert/rom_files.h"
#include "cert/sec_store_cert.h"
#include "image_sign.h"
#include "manager/sec_ta_mgr.h"
#include "mbed_util.h"
#include "verify/verify_services.h"

namespace secmgr_test {

using Bytes = std::vector<std::uint8_t>;

// ---- log lines -------------------------------------------------------------
void clear_log();
[[nodiscard]] bool logged(const std::string &needle);
[[nodiscard]] std::string log_text();

// ---- files -------------------------------------------------------------------
[[nodiscard]] std::filesystem::path keys_dir();
[[nodiscard]] Bytes read_bytes(const std::filesystem::path &p);
// A signer certificate (signers/<name>.der) as the store keeps it.
[[nodiscard]] Bytes signer_cert(const std::string &name);
// The test image: an ELF with its configuration record (kTestImageUuid).
[[nodiscard]] Bytes test_elf();
extern const TEE_UUID kTestImageUuid;

// ---- keys and signing ----------------------------------------------------------
class Keys {
 public:
  Keys();
  tee_tools::Pk signer, other, wrap;
  qv_pf_rsa1024_crt_key unwrap{};
};
Keys &keys();

struct Image_options {
  std::uint8_t protocol = 2;
  std::uint32_t counter = 0xFFFFFFFF;
  std::string name_text;  // empty: the UUID's text (protocol 2) or "test_ta"
  TEE_UUID uuid = kTestImageUuid;
  std::string cert = "zq";  // signers/<cert>.der
  bool other_key = false;   // sign with other.key
  bool encrypt = true;
  std::uint32_t aes_key_len = 16;
};
// `content` signed (and encrypted) as the image tool does.
[[nodiscard]] Bytes make_image(Bytes content, const Image_options &s);
// Re-signs `image` (a signed image whose signed bytes were changed) with
// signer.key, keeping everything in front of the signature.
void resign(Bytes &image, bool other_key = false);

// ---- the ROM in memory ------------------------------------------------------------
class Memory_rom final : public secmgr::Rom_files {
 public:
  // The build's ROM files (keys_dir()/rom).
  Memory_rom();
  std::map<std::string, Bytes> files;  // by "rom/<name>"
  std::vector<std::string> reads;      // paths read, in order
  int read(const char *path, secmgr::Rom_image &out) override;
  int map(secmgr::Rom_image &img) override;
};

[[nodiscard]] secmgr::Cert_digest digest_of(const Bytes &cert);

// ---- fakes ---------------------------------------------------------------------------
class Fake_manager final : public secmgr::Sec_ta_mgr_base {
 public:
  using Sec_ta_mgr_base::Sec_ta_mgr_base;
  int query_ta_content(const TEE_UUID *, const char *, secmgr::Ta_query_record *) override { return -1; }

 protected:
  const char *log_source() const override { return "fake_manager"; }
};

class Fake_core final : public secmgr::Sec_core_api {
 public:
  bool is_ready = true;
  bool ready() override { return is_ready; }
};

class Fake_policy final : public secmgr::Verify_policy_api {
 public:
  bool lists = false, issuer = true, counter = false;
  bool verify_required(const TEE_UUID &, const char *) override { return true; }
  bool blacklist_enabled() override { return lists; }
  bool whitelist_enabled() override { return lists; }
  bool issuer_check_enabled() override { return issuer; }
  bool counter_check_enabled() override { return counter; }
};

class Fake_services final : public secmgr::Verify_services {
 public:
  Fake_services();
  Fake_core core_obj;
  Fake_policy policy_obj;
  Memory_rom rom;
  secmgr::Cert_store store;
  bool have_core = true, have_policy = true, have_store = true, have_key = true;
  std::uint32_t status = secmgr::kRpmbKeyReady;
  unsigned status_asked = 0;
  bool fp = false;
  std::map<std::string, std::uint32_t> counters;  // by UUID text; absent: no record
  int counter_read_result = 0;
  unsigned raises = 0;

  secmgr::Sec_core_api *core() override { return have_core ? &core_obj : nullptr; }
  secmgr::Verify_policy_api *policy() override { return have_policy ? &policy_obj : nullptr; }
  secmgr::Cert_store_api *cert_store() override { return have_store ? &store : nullptr; }
  std::uint32_t rpmb_status() override {
    ++status_asked;
    return status;
  }
  bool is_fp_ta(const TEE_UUID &) override { return fp; }
  int get_stored_counter(const TEE_UUID &uuid, std::uint32_t *c) override;
  int raise_stored_counter(const TEE_UUID &uuid, std::uint32_t c) override;
  int unwrap_key(qv_pf_rsa1024_crt_key *key) override;
};

}  // namespace secmgr_test
