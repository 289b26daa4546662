// The launch end to end on the machine: the failures that leave nothing
// behind (no image, no ELF, a 32-bit ELF, a record of another UUID) and, when
// the build has the test_zor image, a real start through "rom/l4re".
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include <l4/re/c/util/cap_alloc.h>
#include <l4/sys/ipc.h>
#include <l4/re/util/cap_alloc>
#include <l4/re/util/env_ns>

#include "app_task.h"
#include "global.h"
#include "launch.h"
#include "launch_world.h"
#include "qv_sst.h"
#include "ta_name_space.h"

namespace {

using namespace launch_test;
using namespace std::chrono_literals;
using ZorLoader::App_task;
using ZorLoader::Ta_name_space;

TEE_UUID test_uuid(std::uint8_t last, std::uint8_t eighth = 0x09) {
  return TEE_UUID{0x01020304, 0x0506, 0x0708, {eighth, 0x0a, 0x0b, 0x0c, 0x0d, 0x0e, 0x0f, last}};
}

class Launch : public ::testing::Test {
 protected:
  void SetUp() override {
    world().sst->reset();
    world().vsd->reset();
    // The name space and its thread exist from the first launch on.
    Ta_name_space::instance();
    log_from_ = world().machine->log_lines(world().self).size();
    tasks_ = world().machine->kernel().stats().tasks;
    slots_ = l4re_util_cap_used();
    had_kept_ = Ta_name_space::instance().kept().is_valid();
  }
  void TearDown() override {
    EXPECT_EQ(Ta_name_space::instance().entries(), 0u) << "an image entry stayed behind";
    auto deadline = std::chrono::steady_clock::now() + 10s;
    while (world().machine->kernel().stats().tasks != tasks_ && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(10ms);
    EXPECT_EQ(world().machine->kernel().stats().tasks, tasks_) << "a task outlived the launch";
    // The name space keeps the image of its last query: one slot once.
    unsigned kept = !had_kept_ && Ta_name_space::instance().kept().is_valid() ? 1 : 0;
    EXPECT_EQ(l4re_util_cap_used(), slots_ + kept) << "capability slots leaked";
  }
  // True when a log line since the test began contains `text`.
  bool logged(const std::string &text) {
    auto lines = world().machine->log_lines(world().self);
    return std::any_of(lines.begin() + long(std::min(log_from_, lines.size())), lines.end(),
                       [&](const std::string &l) { return l.find(text) != std::string::npos; });
  }

  std::size_t log_from_ = 0;
  std::uint64_t tasks_ = 0;
  unsigned slots_ = 0;
  bool had_kept_ = false;
};

TEST_F(Launch, UnknownUuidFailsToOpen) {
  EXPECT_EQ(ZorLoader::launch(TEE_UUID{0x77, 0x77, 0x77, {7, 7, 7, 7, 7, 7, 7, 7}}), nullptr);
  EXPECT_EQ(world().vsd->calls().size(), 1u);
  EXPECT_TRUE(logged("open ta '00000077007700770707070707070707' failed!"));
  EXPECT_TRUE(logged("open ta failed"));
  EXPECT_TRUE(world().sst->calls().empty());
}

// The image that the verify server answers for the next launch: the file
// `path` of the fake boot ROM (the slot goes with the object).
class Verified_image {
 public:
  explicit Verified_image(const char *path) : ds_(L4Re::Util::cap_alloc.alloc<L4Re::Dataspace>()) {
    EXPECT_EQ(L4Re::Util::query_path(path, ds_), 0) << path;
    world().vsd->image = ds_;
  }
  ~Verified_image() {
    world().vsd->image = L4::Cap<L4Re::Dataspace>::invalid();
    free_cap(ds_);
  }
  Verified_image(const Verified_image &) = delete;
  Verified_image &operator=(const Verified_image &) = delete;

 private:
  L4::Cap<L4Re::Dataspace> ds_;
};

TEST_F(Launch, RefusedImagesLeaveNothingBehind) {
  struct Case {
    const char *what;
    TEE_UUID uuid;
    const char *file;
    const char *text;
  };
  const std::vector<Case> cases = {
      {"text file", test_uuid(0x86), "rom/not_elf", "not an ELF binary"},
      {"32-bit ELF", test_uuid(0x87), "rom/elf32", "not an 64 bit ELF binary"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    world().vsd->reset();
    log_from_ = world().machine->log_lines(world().self).size();
    {
      Verified_image image(c.file);
      EXPECT_EQ(ZorLoader::launch(c.uuid), nullptr);
    }
    EXPECT_TRUE(logged(c.text));
    EXPECT_TRUE(logged("L4 Runtime error:"));
    EXPECT_TRUE(logged("launch ta failed"));
    EXPECT_EQ(Ta_name_space::instance().entries(), 0u);
    EXPECT_EQ(world().vsd->calls().size(), 1u) << "opened through the verify server";
  }
  EXPECT_TRUE(world().sst->calls().empty());
}

TEST_F(Launch, RecordOfAnotherUuidRegistersNothing) {
  if (!world().have_test_zor) GTEST_SKIP() << "no TA images in this build";
  {
    Verified_image image("rom/test_zor_wrong_uuid");
    EXPECT_EQ(ZorLoader::launch(test_uuid(0x84)), nullptr);
  }
  EXPECT_EQ(world().vsd->calls().size(), 1u);
  EXPECT_TRUE(logged("TA UUID not match."));
  EXPECT_TRUE(logged("launch ta failed"));
  EXPECT_TRUE(world().sst->calls().empty());
}

TEST_F(Launch, StartsTestZorThroughTheRuntime) {
  if (!world().have_test_zor) GTEST_SKIP() << "no TA images in this build";
  const TEE_UUID uuid = test_uuid(0x80);
  App_task *t = ZorLoader::launch(uuid);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->state(), ZorLoader::App_started);
  EXPECT_TRUE(zor::uuid_equal(t->config().uuid, uuid));
  EXPECT_TRUE(logged("uuid: 01020304-0506-0708-090A-0B0C0D0E0F80"));
  // Registered once, as a file client.
  auto calls = world().sst->calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].kind, sst::Client_file);
  // The runtime fetches its image by name.
  auto deadline = std::chrono::steady_clock::now() + 30s;
  while (Ta_name_space::instance().entries() != 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(10ms);
  EXPECT_EQ(Ta_name_space::instance().entries(), 0u) << "the runtime never asked for its image";
  EXPECT_GT(world().machine->kernel().stats().tasks, tasks_);
  // Killing it: the record's clean-up ends the task and withdraws storage.
  t->cleanup();
  t->drop_ref();
  EXPECT_EQ(App_task::storage_held(uuid), 0u);
  EXPECT_GE(world().sst->calls().size(), 2u);
}

TEST_F(Launch, TaReportsItsExitToItsRecord) {
  if (!world().have_test_zor) GTEST_SKIP() << "no TA images in this build";
  const TEE_UUID uuid = test_uuid(0x80);
  App_task *t = ZorLoader::launch(uuid);
  ASSERT_NE(t, nullptr);
  // The TA serves its control gate once it runs: GET_BUFFER answers 0.
  const l4_timeout_t bound = l4_timeout(l4_timeout_rel_us(1'000'000), l4_timeout_rel_us(1'000'000));
  l4_utcb_t *u = l4_utcb();
  long r = -1;
  auto deadline = std::chrono::steady_clock::now() + 30s;
  while (r != 0 && std::chrono::steady_clock::now() < deadline) {
    u->mrs.mr[0] = 1;  // GET_BUFFER
    u->brs.bdr = 0;
    u->brs.br[0] = 0;
    r = l4_error_u(l4_ipc_call(t->tee_server_gate().cap(), u, l4_msgtag(0, 1, 0, 0), bound), u);
    if (r != 0) std::this_thread::sleep_for(10ms);
  }
  ASSERT_EQ(r, 0) << "the TA never served its control gate";
  // QUIT through the loader's own gate; the runtime reports the exit.
  u->mrs.mr[0] = 0;
  ASSERT_FALSE(l4_ipc_send(t->tee_server_gate().cap(), u, l4_msgtag(0, 1, 0, 0), bound).has_error());
  int w = 16;
  for (int i = 0; i < 30 && w != 0; ++i)
    w = t->wait_exit();
  EXPECT_EQ(w, 0);
  EXPECT_EQ(t->state(), ZorLoader::App_exited);
  EXPECT_FALSE(t->task_cap().is_valid());
  EXPECT_EQ(App_task::storage_held(uuid), 0u);
  t->drop_ref();
}

TEST_F(Launch, WaitsUntilAnOlderInstanceGaveItsStorageBack) {
  if (!world().have_test_zor) GTEST_SKIP() << "no TA images in this build";
  const TEE_UUID uuid = test_uuid(0x80);
  // An older record of the same UUID that still holds its registration.
  App_task *old = new App_task(Global::exception_server.registry());
  old->add_ref();
  old->config().uuid = uuid;
  std::strcpy(old->config().log_tag, "old");
  old->prepare_task();
  ASSERT_EQ(App_task::storage_held(uuid), 1u);
  std::thread ender([old] {
    std::this_thread::sleep_for(200ms);
    old->cleanup();
  });
  App_task *t = ZorLoader::launch(uuid);
  ender.join();
  ASSERT_NE(t, nullptr);
  // Registered, withdrawn by the old record, then registered again.
  auto calls = world().sst->calls();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0].op, sst::kOpRegister);
  EXPECT_EQ(calls[1].op, sst::kOpUnregister);
  EXPECT_EQ(calls[2].op, sst::kOpRegister);
  auto deadline = std::chrono::steady_clock::now() + 30s;
  while (Ta_name_space::instance().entries() != 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(10ms);
  t->cleanup();
  t->drop_ref();
  old->drop_ref();
}

}  // namespace
