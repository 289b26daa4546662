// The request-handler pool on the emulated machine: get_cap finds a handler
// that is not busy, waits while every handler is busy, and gives up after
// its 1000 passes of 5 ms on the kernel's clock (here 50 times faster than
// real time).
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <system_error>
#include <thread>

#include <host_machine/machine.h>
#include <host_machine/test_process.h>

#include "handler.h"

namespace {

using namespace std::chrono_literals;
using ZorLoader::get_cap;
using ZorLoader::service_manager;
using ZorLoader::Zor_handler;

constexpr double kClockScale = 50;

struct World {
  host::Machine m{[] {
    host::Machine_config c;
    c.echo_log = false;
    c.clock_scale = kClockScale;
    return c;
  }()};
  host::Task_ref self;
};
World *g = nullptr;

class Pool_env : public ::testing::Environment {
 public:
  void SetUp() override {
    g = new World;
    host::Task_spec me;
    me.tag = "handler_pool";
    std::string why;
    g->self = host::adopt_test_process(g->m, me, &why);
    ASSERT_TRUE(g->self.valid()) << why;
    service_manager.start();
    ASSERT_EQ(service_manager.handlers().size(), ZorLoader::Zor_service_manager::kHandlers);
  }
  // The machine stays (the handlers' threads block in it); its work
  // directory goes.
  void TearDown() override {
    std::error_code ec;
    if (g) std::filesystem::remove_all(g->m.work_dir(), ec);
  }
};
[[maybe_unused]] ::testing::Environment *const g_env = ::testing::AddGlobalTestEnvironment(new Pool_env);

class HandlerPool : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_NE(g, nullptr); }
  void TearDown() override {
    for (Zor_handler *h : service_manager.handlers())
      h->busy.store(0);
  }
  static void all_busy() {
    for (Zor_handler *h : service_manager.handlers())
      h->busy.store(1);
  }
};

TEST_F(HandlerPool, TheFirstHandlerThatIsNotBusyIsHandedOut) {
  const auto &hs = service_manager.handlers();
  EXPECT_EQ(get_cap(), hs[0]->obj_cap());
  hs[0]->busy.store(1);
  hs[1]->busy.store(1);
  EXPECT_EQ(get_cap(), hs[2]->obj_cap());
}

TEST_F(HandlerPool, WithEveryHandlerBusyItGivesUpAfterItsPasses) {
  all_busy();
  const auto start = std::chrono::steady_clock::now();
  auto got = std::async(std::launch::async, [] { return get_cap(); });
  // 1000 passes of 5 ms kernel time: 100 ms here; far less than the 5 s
  // of real time the passes would take without the kernel's clock.
  ASSERT_EQ(got.wait_for(4s), std::future_status::ready) << "the passes are not on the kernel's clock";
  EXPECT_FALSE(got.get().is_valid());
  EXPECT_GE(std::chrono::steady_clock::now() - start,
            std::chrono::milliseconds(long(5000 / kClockScale / 2)));
}

TEST_F(HandlerPool, AHandlerThatFinishesWhileEveryOneIsBusyIsHandedOut) {
  all_busy();
  auto got = std::async(std::launch::async, [] { return get_cap(); });
  EXPECT_EQ(got.wait_for(20ms), std::future_status::timeout) << "it waits while all are busy";
  Zor_handler *freed = service_manager.handlers()[3];
  freed->busy.store(0);
  ASSERT_EQ(got.wait_for(4s), std::future_status::ready);
  EXPECT_EQ(got.get(), freed->obj_cap());
}

}  // namespace
