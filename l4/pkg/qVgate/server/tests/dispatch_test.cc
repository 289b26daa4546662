// The dispatcher over plain memory: which entries run which handler, what
// is echoed into the out ring and when, and the command table the gateway
// registers.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <semaphore>
#include <set>
#include <thread>
#include <vector>

#include "commands.h"
#include "dispatch.h"
#include "ring_memory.h"

namespace {

using namespace qvgate;
using namespace std::chrono_literals;
using qvgate_test::entry;

// A 64-byte header plus eight 64-byte entries, 576 bytes, so the largest capacity used here, 8,
// just fits.
constexpr uint64_t kRegion = 64 + 8 * 64;

class GatewayDispatch : public ::testing::Test {
 protected:
  std::vector<uint64_t> mem = std::vector<uint64_t>(3 * kRegion / 8);
  std::atomic<int> doorbells{0};
  Nq_dispatcher d{[this] { doorbells++; }};
  std::mutex seen_lock;
  std::vector<uint64_t> seen;  // codes handled, in order; guarded by seen_lock

  uint64_t *region(unsigned i) { return mem.data() + i * kRegion / 8; }
  void init(uint64_t capacity = 4) {
    auto r = split_queue_memory(reinterpret_cast<uint64_t>(mem.data()), 3 * kRegion);
    ASSERT_TRUE(r.has_value());
    ASSERT_EQ(d.init(4, *r), 0);
    for (unsigned i = 0; i < 3; ++i)
      region(i)[1] = capacity;
  }
  Nq_dispatcher::Handler_fn record() {
    return [this](const Nq_entry &e) {
      std::lock_guard<std::mutex> g(seen_lock);
      seen.push_back(e.w0);
    };
  }
  void push(unsigned ring, const Nq_entry &e) {
    uint64_t *r = region(ring);
    uint64_t p = r[2];
    std::memcpy(&r[8 + 8 * p], &e, sizeof e);
    r[2] = (p + 1) % r[1];
  }
  uint64_t out_producer() { return std::atomic_ref<uint64_t>(region(1)[2]).load(); }
  Nq_entry out_entry(uint64_t i) {
    Nq_entry e;
    std::memcpy(static_cast<void *>(&e), &region(1)[8 + 8 * i], sizeof e);
    return e;
  }
  // Waits until the out ring's producer index reaches `p`.
  bool wait_out(uint64_t p, std::chrono::milliseconds limit = 5s) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (out_producer() != p) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(1ms);
    }
    return true;
  }
  std::vector<uint64_t> handled() {
    std::lock_guard<std::mutex> g(seen_lock);
    return seen;
  }
};

TEST_F(GatewayDispatch, BeforeInitAWakeUpChangesNothing) {
  d.add_sync(68, 0, record());
  d.drain();  // logs the not-ready line
  EXPECT_FALSE(d.append_out_entry(entry(70)));
  EXPECT_EQ(doorbells.load(), 0);
  EXPECT_TRUE(handled().empty());
}

// An entry without a handler is still echoed. Of the four codes only 65 stays silent, because its
// row has reply flag 0.
TEST_F(GatewayDispatch, CommandsRunTheirHandlerAndAreEchoedByReplyFlag) {
  d.add_async(64, 1, record());
  d.add_async(65, 0, record());  // no echo
  d.add_async(64, 0, record());  // shadowed: the first row wins
  // With capacity 8 neither the four pushes nor the three echoes wrap, so echo n stays in slot n -
  // 1.
  init(8);
  struct Case {
    uint64_t code;
    bool handled, echoed;
  } cases[] = {{64, true, true}, {65, true, false}, {70, false, true}, {12345, false, true}};
  uint64_t echoes = 0;
  for (const Case &c : cases) {
    Nq_entry e{c.code, 9, 0x70ce, 3, 4, 5, 6, 7};
    {
      std::lock_guard<std::mutex> g(seen_lock);
      seen.clear();
    }
    push(0, e);
    d.drain();
    if (c.echoed) {
      ASSERT_TRUE(wait_out(++echoes)) << c.code;
      EXPECT_EQ(out_entry(echoes - 1), e) << c.code;  // unchanged
    } else {
      // A missing echo cannot be waited for. The pause gives a wrong one time to appear and lets
      // the handler of 65 record its code before the check below.
      std::this_thread::sleep_for(50ms);
      EXPECT_EQ(out_producer(), echoes) << c.code;
    }
    EXPECT_EQ(handled().size(), c.handled ? 1u : 0u) << c.code;
    EXPECT_EQ(doorbells.load(), int(echoes)) << c.code;
  }
}

TEST_F(GatewayDispatch, ABatchUnderOneWakeUpIsAllHandled) {
  d.add_async(64, 1, record());
  init(4);
  push(0, entry(64));
  push(0, entry(70));
  push(0, entry(64));
  d.drain();
  ASSERT_TRUE(wait_out(3));
  std::multiset<uint64_t> echoed;
  for (uint64_t i = 0; i < 3; ++i)
    echoed.insert(out_entry(i).w0);
  EXPECT_EQ(echoed, (std::multiset<uint64_t>{64, 64, 70}));
  EXPECT_EQ(doorbells.load(), 3);
}

TEST_F(GatewayDispatch, EchoComesOnlyAfterTheHandlerHasReturned) {
  std::binary_semaphore go{0};
  // The wait is bounded so that a failing test still ends. Its 10 s exceed the 5 s of wait_out(),
  // so a handler that merely times out cannot make the last check pass.
  d.add_async(67, 1, [&](const Nq_entry &) { (void)go.try_acquire_for(10s); });
  init();
  push(0, entry(67));
  d.drain();
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(out_producer(), 0u);
  go.release();
  EXPECT_TRUE(wait_out(1));
}

TEST_F(GatewayDispatch, SynchronousEntriesRunInlineAndUnknownOnesAreDropped) {
  d.add_sync(68, 0, record());
  init();
  push(2, entry(68, 7));
  push(2, entry(99));
  push(2, entry(68, 8));
  d.drain();
  // No waiting here: the codes must already be recorded on the draining thread. The unknown 99
  // between them does not stop the drain.
  EXPECT_EQ(handled(), (std::vector<uint64_t>{68, 68}));  // before drain() returned
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(out_producer(), 0u);  // never echoed
  EXPECT_EQ(doorbells.load(), 0);
}

TEST_F(GatewayDispatch, BadOutRingLosesTheEchoWithoutDoorbell) {
  init();
  region(1)[1] = 0;  // the normal world broke its out ring
  EXPECT_FALSE(d.append_out_entry(entry(70)));
  EXPECT_EQ(doorbells.load(), 0);
  // Repairing the header is enough, as the dispatcher looks at it anew for each append.
  region(1)[1] = 4;
  EXPECT_TRUE(d.append_out_entry(entry(70)));
  EXPECT_EQ(doorbells.load(), 1);
}

TEST_F(GatewayDispatch, HostileCommandRingIsIgnoredUntilItIsValidAgain) {
  d.add_async(64, 1, record());
  init();
  push(0, entry(64));
  region(0)[1] = 0;  // capacity 0
  d.drain();
  region(0)[1] = 4;
  region(0)[2] = 9;  // producer beyond capacity
  d.drain();
  std::this_thread::sleep_for(50ms);
  EXPECT_TRUE(handled().empty());
  // The index that push() left. The entry in slot 0 is still found because neither bad look moved
  // the consumer index.
  region(0)[2] = 1;
  d.drain();
  EXPECT_TRUE(wait_out(1));
  EXPECT_EQ(handled(), std::vector<uint64_t>{64});
}

TEST(GatewayCommandTable, CodesAndReplyFlagsOfTheGateway) {
  Nq_dispatcher d{[] {}};
  register_handlers(d);
  std::vector<std::pair<uint64_t, int>> async, sync;
  for (const auto &h : d.async_table())
    async.push_back({h.code, h.reply});
  for (const auto &h : d.sync_table())
    sync.push_back({h.code, h.reply});
  EXPECT_EQ(async,
            (std::vector<std::pair<uint64_t, int>>{{64, 1}, {65, 1}, {66, 1}, {67, 1}, {69, 1}, {71, 1}}));
  EXPECT_EQ(sync, (std::vector<std::pair<uint64_t, int>>{{68, 0}}));
}

TEST(GatewayCommandTable, ServiceTableNamesTheFiveServices) {
  struct Case {
    uint64_t id;
    const char *name;
  } cases[] = {{102, "km_server_sta"}, {110, "gp_server"}, {160, "tui_display_c"}, {161, "tui_notice_c"},
               {200, "tester_server"}, {103, nullptr},     {~0ull, nullptr},       {0, nullptr}};
  for (const Case &c : cases) {
    const char *n = service_name(c.id);
    if (c.name)
      EXPECT_STREQ(n, c.name) << c.id;
    else
      EXPECT_EQ(n, nullptr) << c.id;
  }
}

std::vector<std::pair<uint32_t, uint64_t>> g_smc;
// Keeps the call id and the first argument, with a null pointer recorded as 0. Being a plain
// function it cannot capture a fixture, hence the global list.
int fake_smc(uint32_t id, uint64_t *a1, uint64_t *, uint64_t *) {
  g_smc.push_back({id, a1 ? *a1 : 0});
  return 0;
}

TEST(GatewayConfigCommand, PassesLevelsUpToSevenToTheMonitor) {
  struct Case {
    uint64_t w1, w3;
    bool reaches_monitor;
  } cases[] = {{16, 7, true},      {16, 0, true},  {16, 8, false},
               {16, ~0ull, false}, {15, 3, false}, {0, 0, false}};
  for (const Case &c : cases) {
    g_smc.clear();
    Nq_entry e = entry(71, c.w1, c.w3);
    handle_config_request(&e, fake_smc);
    if (c.reaches_monitor) {
      ASSERT_EQ(g_smc.size(), 1u) << c.w1 << "/" << c.w3;
      EXPECT_EQ(g_smc[0], (std::pair<uint32_t, uint64_t>{0x10, c.w3}));
    } else {
      EXPECT_TRUE(g_smc.empty()) << c.w1 << "/" << c.w3;
    }
  }
  g_smc.clear();
  handle_config_request(nullptr, fake_smc);
  EXPECT_TRUE(g_smc.empty());
}

}  // namespace
