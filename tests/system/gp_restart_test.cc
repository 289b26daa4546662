// GlobalPlatform persistent objects, persistent time and the device
// identity across a restart: a machine booted, shut down and booted again
// on the same machine directory, whose provisioning file keeps the keys and
// whose REE root keeps the storage server's files. Everything on the
// machine is new at every boot.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "gp_session.h"
#include "sst_fixture.h"
#include "system_boot.h"

namespace host::system_test {
namespace {

class Gp_restart_test : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_NO_FATAL_FAILURE(boot()); }
  void TearDown() override { shut_down(); }

  // A new machine on the kept machine directory.
  void boot() {
    shut_down();
    tee_system::System_options o;
    o.work_dir = dir_.path().string();
    use_test_timing(o.nw);
    o.log = [this](std::string_view line) {
      std::lock_guard<std::mutex> g(log_mu_);
      log_ += std::string(line) + "\n";
    };
    std::string why;
    sys_ = tee_system::Booted_system::boot(std::move(o), &why);
    ASSERT_TRUE(sys_) << why;
    ASSERT_TRUE(tee_system::has_boot_file("qVsst")) << "the storage server is not built";
    ctx_ = std::make_unique<Client_context>();
    ASSERT_TRUE(ctx_->ok());
  }
  void shut_down() {
    ctx_.reset();  // before the normal world goes
    sys_.reset();
  }

  std::unique_ptr<Gp_session> session(uint8_t ta) {
    auto s = std::make_unique<Gp_session>(*ctx_);
    EXPECT_EQ(s->open(ta), TEEC_SUCCESS) << diagnostics();
    return s;
  }
  [[nodiscard]] const Provisioning &provisioning() { return sys_->nw().monitor().provisioning(); }
  [[nodiscard]] std::filesystem::path ree_dir(uint8_t ta) const { return gp_ree_dir(dir_.path(), ta); }

  std::string diagnostics() {
    std::string s;
    {
      std::lock_guard<std::mutex> g(log_mu_);
      s = log_;
    }
    if (sys_)
      for (const char *t : {"sst", "loader"}) {
        const Task_ref r = sys_->startup().task(t);
        if (r.valid())
          for (const std::string &l : sys_->machine().log_lines(r))
            s += std::string(t) + ": " + l + "\n";
      }
    return s;
  }

 private:
  tee_system::Temp_dir dir_{"gp-restart"};  // the machine directory, kept over every boot
  std::unique_ptr<tee_system::Booted_system> sys_;
  std::unique_ptr<Client_context> ctx_;
  std::mutex log_mu_;
  std::string log_;  // guarded by log_mu_
};

TEST_F(Gp_restart_test, persistent_objects_survive_a_restart_and_stay_deleted) {
  {
    auto a = session(kGpTest), b = session(kGpTest2);
    ASSERT_EQ(a->store("kept", "the first TA's object, kept over the restart"), TEEC_SUCCESS)
        << diagnostics();
    ASSERT_EQ(a->store("deleted", "gone before the restart"), TEEC_SUCCESS);
    ASSERT_EQ(a->remove("deleted"), TEEC_SUCCESS);
    ASSERT_EQ(b->store("kept", "the second TA's"), TEEC_SUCCESS);
  }
  const std::filesystem::path key_file = ree_dir(kGpTest) / "name_key";
  ASSERT_TRUE(std::filesystem::exists(key_file));
  const Provisioning first = provisioning();

  ASSERT_NO_FATAL_FAILURE(boot());
  EXPECT_EQ(provisioning().device_unique_len, first.device_unique_len);
  EXPECT_EQ(provisioning().device_unique, first.device_unique) << "the provisioning file was kept";
  {
    auto a = session(kGpTest), b = session(kGpTest2);
    std::string data;
    ASSERT_EQ(a->load("kept", data), TEEC_SUCCESS) << diagnostics();
    EXPECT_EQ(data, "the first TA's object, kept over the restart");
    EXPECT_EQ(a->load("deleted", data), kItemNotFound);
    EXPECT_EQ(a->count(), 1u);
    ASSERT_EQ(b->load("kept", data), TEEC_SUCCESS);
    EXPECT_EQ(data, "the second TA's");
    // The whole sequence on the restarted machine, beside the kept object.
    TEEC_Operation op = operation(TEEC_PARAM_TYPES(TEEC_VALUE_OUTPUT, TEEC_NONE, TEEC_NONE, TEEC_NONE));
    ASSERT_EQ(a->invoke(GP_CMD_STORAGE, &op), TEEC_SUCCESS);
    EXPECT_EQ(op.params[0].value.a, 0u) << "first failing step";
    EXPECT_EQ(a->remove("kept"), TEEC_SUCCESS);
  }

  ASSERT_NO_FATAL_FAILURE(boot());
  auto a = session(kGpTest), b = session(kGpTest2);
  std::string data;
  EXPECT_EQ(a->load("kept", data), kItemNotFound);
  EXPECT_EQ(a->count(), 0u);
  ASSERT_EQ(b->load("kept", data), TEEC_SUCCESS);
  EXPECT_EQ(data, "the second TA's");
}

TEST_F(Gp_restart_test, persistent_time_survives_a_restart_and_runs_on) {
  {
    auto a = session(kGpTest);
    ASSERT_EQ(a->set_ta_time(100'000, 250), TEEC_SUCCESS) << diagnostics();
  }
  const auto set_at = std::chrono::steady_clock::now();
  shut_down();
  std::this_thread::sleep_for(1500ms);  // the machine is down a while

  ASSERT_NO_FATAL_FAILURE(boot());
  auto a = session(kGpTest), b = session(kGpTest2);
  const Ta_time t = a->ta_time();
  const auto passed =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - set_at);
  ASSERT_EQ(t.result, 0u) << diagnostics();
  const uint64_t ms = uint64_t(t.seconds) * 1000 + t.millis;
  ASSERT_GE(passed, 1500ms);
  // Less only by the time the query took to reach the REE clock.
  EXPECT_GE(ms + 500, 100'000'250u + uint64_t(passed.count())) << "it ran on while the machine was down";
  EXPECT_LE(ms, 100'000'250u + uint64_t(passed.count()) + 2000);
  EXPECT_EQ(b->ta_time().result, kTimeNotSet) << "the time is the first TA's";
}

TEST_F(Gp_restart_test, the_device_id_is_the_storage_servers_identity_at_every_boot) {
  const Bytes unique = Expected_keys(provisioning()).device_unique_id;
  std::vector<uint8_t> id;
  {
    auto a = session(kGpTest);
    id = a->device_id();
    EXPECT_EQ(id, Bytes(unique.begin(), unique.begin() + 16));
    EXPECT_EQ(a->device_info_id(), unique);
  }
  ASSERT_NO_FATAL_FAILURE(boot());
  auto a = session(kGpTest);
  EXPECT_EQ(a->device_id(), id);
  EXPECT_EQ(a->device_info_id(), unique);
}

}  // namespace
}  // namespace host::system_test
