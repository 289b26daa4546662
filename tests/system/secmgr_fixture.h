// The whole system with the security manager, booted (and booted again)
// over one normal-world state: the REE root with its TA images, the eMMC
// RPMB image and the provisioning stay, the machine is new at every boot.
// Signed images are made here with the image tool's core and the build's
// keys, or taken as the build made them, and put under their REE paths.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <mbedtls/pk.h>
#include <secmgr_known_tas.h>
#include <test_zor_cmds.h>

#include "image_sign.h"
#include "mbed_util.h"
#include "sst_file_fixture.h"

namespace host::system_test {

namespace fs = std::filesystem;

// Test images of the security manager's tests (tas/CMakeLists.txt).
inline constexpr uint8_t kCounterTa = 0x8b;     // secmgr_ta_v3, secmgr_ta_v5
inline constexpr uint8_t kCounterP1Ta = 0x8c;   // secmgr_ta_p1_v9
inline constexpr uint8_t kPlainTa = 0x8d;       // secmgr_ta_plain
inline constexpr uint8_t kSignedClient = 0x88;  // test_zor_client2, installed by the boot

inline TEE_UUID tee_uuid(uint8_t last) {
  return TEE_UUID{0x01020304, 0x0506, 0x0708, {0x09, 0x0a, 0x0b, 0x0c, 0x0d, 0x0e, 0x0f, last}};
}
inline TEEC_UUID teec_uuid(const TEE_UUID &u) {
  TEEC_UUID t{u.timeLow, u.timeMid, u.timeHiAndVersion, {}};
  std::memcpy(t.clockSeqAndNode, u.clockSeqAndNode, 8);
  return t;
}
inline std::string hex_of(const TEE_UUID &u) {
  return zor::uuid_hex(u).data();
}
// The third-party path of a TA's image.
inline std::string third_path(const TEE_UUID &u) {
  return "/data/vendor/pyx/ta/" + hex_of(u) + "/" + hex_of(u) + ".ta";
}
inline std::string built_image(const std::string &name) {
  return std::string(SIGNED_TA_DIR) + "/" + name + ".ta";
}

// The build's signing keys and image key, loaded once.
class Build_keys {
 public:
  Build_keys() {
    const std::string d = SECMGR_KEYS_DIR;
    ok_ = tee_tools::load_private_key(d + "/signers/signer.key", signer_.pk).empty() &&
          tee_tools::load_private_key(d + "/signers/other.key", other_.pk).empty() &&
          tee_tools::load_public_key(d + "/image_wrap.pub", wrap_.pk).empty();
  }

  struct Signing {
    TEE_UUID uuid{};
    uint8_t protocol = 2;
    std::string name = "secmgr_test";  // protocol 1
    uint32_t counter = 0xFFFFFFFF;
    std::string cert = "zq";  // signers/<cert>.der
    bool other_key = false;
    bool encrypt = true;
  };
  static Signing signing(const TEE_UUID &uuid, uint32_t counter, const std::string &cert = "zq") {
    Signing s;
    s.uuid = uuid;
    s.counter = counter;
    s.cert = cert;
    return s;
  }
  // `elf` signed (and encrypted) as the image tool does.
  Bytes sign(Bytes elf, const Signing &s) {
    EXPECT_TRUE(ok_) << "the build's keys";
    tee_tools::Sign_options o;
    o.protocol = s.protocol;
    o.counter = s.counter;
    o.name_text = s.protocol == 2 ? hex_of(s.uuid) : s.name;
    o.cert = slurp(std::string(SECMGR_KEYS_DIR) + "/signers/" + s.cert + ".der");
    o.signing_key = s.other_key ? &other_.pk : &signer_.pk;
    o.wrap_key = s.encrypt ? &wrap_.pk : nullptr;
    const std::string e = tee_tools::sign_image(elf, o);
    EXPECT_EQ(e, "");
    return elf;
  }

 private:
  tee_tools::Pk signer_, other_, wrap_;
  bool ok_ = false;
};

class Secmgr_system : public ::testing::Test {
 protected:
  struct Boot_options {
    std::string description;        // empty: the default
    std::optional<TEE_UUID> fp_ta;  // the REE's fingerprint TA
    uint64_t platform_flags = 0;    // 0xC0: the counter check is on
    bool virtual_rpmb = false;      // RPMB blocks as REE files
  };
  static Boot_options counters_on() {
    Boot_options b;
    b.platform_flags = 0xC0;
    return b;
  }

  void TearDown() override { shut_down(); }

  void boot() { boot(Boot_options()); }
  void boot(const Boot_options &b) {
    shut_down();
    tee_system::System_options o;
    o.description = b.description;
    o.nw.ree_root = state_.path() / "ree";
    o.nw.rpmb_image = state_.path() / "rpmb.img";
    o.nw.provisioning = provisioning_;
    o.nw.virtual_rpmb = b.virtual_rpmb;
    if (b.fp_ta) std::memcpy(o.nw.agent.fp_ta_uuid.data(), &*b.fp_ta, 16);
    use_test_timing(o.nw);
    std::string why;
    sys_ = tee_system::Booted_system::boot(std::move(o), &why);
    ASSERT_TRUE(sys_) << why;
    ASSERT_TRUE(sys_->startup().task("secmgr").valid()) << "the security manager is not built";
    provisioning_ = sys_->nw().monitor().provisioning();
    sys_->machine().set_platform_flags(b.platform_flags);
    ctx_ = std::make_unique<Client_context>();
    ASSERT_TRUE(ctx_->ok());
  }
  void shut_down() {
    ctx_.reset();
    sys_.reset();
  }

  // Opens a session to `uuid` and runs VALUE_ADD on it: the TA answers.
  TEEC_Result open_and_add(const TEE_UUID &uuid, uint32_t *origin = nullptr) {
    TEEC_Session s{};
    const TEEC_UUID u = teec_uuid(uuid);
    uint32_t o = 0;
    TEEC_Result r = TEEC_OpenSession(ctx_->get(), &s, &u, TEEC_LOGIN_PUBLIC, nullptr, nullptr, &o);
    if (origin) *origin = o;
    if (r != TEEC_SUCCESS) return r;
    TEEC_Operation op =
        operation(TEEC_PARAM_TYPES(TEEC_VALUE_INPUT, TEEC_VALUE_OUTPUT, TEEC_NONE, TEEC_NONE));
    op.params[0].value = {20, 22};
    r = TEEC_InvokeCommand(&s, test_zor::CMD_VALUE_ADD, &op, &o);
    if (r == TEEC_SUCCESS && (op.params[1].value.a != 42 || op.params[1].value.b != 440))
      r = TEEC_ERROR_GENERIC;
    TEEC_CloseSession(&s);
    return r;
  }

  // Programs the eMMC's key through the storage file TA (opened, like any
  // signed TA, through the security manager).
  void program_key() {
    File_ta ta(*ctx_);
    ASSERT_EQ(ta.open(kSstFileTa), TEEC_SUCCESS) << secmgr_log();
    Ta_reply st = ta.cmd(sst_file_ta::R_KEY_STATUS);
    if (st.b == 1) {
      ASSERT_EQ(ta.result(sst_file_ta::R_CONFIG_KEY), 0);
    }
    ASSERT_TRUE(emmc().key_programmed());
  }

  // Files of the normal world.
  [[nodiscard]] fs::path ree_path(const std::string &ree) const {
    return state_.path() / "ree" / ree.substr(1);
  }
  void place(const std::string &ree, const Bytes &image) {
    const fs::path p = ree_path(ree);
    fs::create_directories(p.parent_path());
    std::ofstream f(p, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char *>(image.data()), std::streamsize(image.size()));
  }
  void place_third(const TEE_UUID &u, const Bytes &image) { place(third_path(u), image); }

  [[nodiscard]] Normal_world &nw() { return sys_->nw(); }
  [[nodiscard]] ree_agent::Rpmb_device &emmc() { return *nw().agent().rpmb(); }
  [[nodiscard]] Machine &machine() { return sys_->machine(); }
  [[nodiscard]] std::vector<std::string> task_lines(const char *task) {
    if (!sys_) return {};
    const Task_ref r = sys_->startup().task(task);
    return r.valid() ? sys_->machine().log_lines(r) : std::vector<std::string>{};
  }
  [[nodiscard]] size_t logged(const char *task, const std::string &needle) {
    size_t n = 0;
    for (const std::string &l : task_lines(task))
      if (l.find(needle) != std::string::npos) ++n;
    return n;
  }
  [[nodiscard]] size_t secmgr_logged(const std::string &needle) { return logged("secmgr", needle); }
  [[nodiscard]] std::string secmgr_log() {
    std::string s;
    for (const char *t : {"secmgr", "loader"})
      for (const std::string &l : task_lines(t))
        s += std::string(t) + ": " + l + "\n";
    return s;
  }
  // The first device block of the security manager's region.
  uint32_t secmgr_start_block() {
    const std::optional<uint32_t> start = bound_start_block(emmc(), secmgr::kSecmgrUuid);
    if (!start) ADD_FAILURE() << "the security manager has no binding entry";
    return start.value_or(0);
  }

  Build_keys keys;

 private:
  tee_system::Temp_dir state_{"secmgr-system"};  // outlives every boot
  std::optional<Provisioning> provisioning_;     // the first boot's, kept
  std::unique_ptr<tee_system::Booted_system> sys_;
  std::unique_ptr<Client_context> ctx_;
};

}  // namespace host::system_test
