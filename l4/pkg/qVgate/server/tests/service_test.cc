// Message formats of the four services, called through their dispatch
// with a UTCB of our own; the out ring, the monitor and the main thread
// are test ports.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <future>
#include <mutex>
#include <vector>

#include <l4/re/util/unique_cap>

#include "service.h"
#include "t_smc_call.h"

namespace {

using namespace qvgate;
using namespace std::chrono_literals;

// ---- a request in a UTCB of our own -------------------------------------------

struct Reply {
  long label;
  unsigned words, items;
  // A copy, since the UTCB it comes from is local to Msg::to().
  l4_umword_t mr[8];
};

// Builds a request value by value, each aligned to its own size, and plays the client's side of
// the IPC without a kernel.
class Msg {
 public:
  Msg &u64(uint64_t v) { return put(&v, 8, 8); }
  Msg &u32(uint32_t v) { return put(&v, 4, 4); }
  Msg &u8(uint8_t v) { return put(&v, 1, 1); }
  // Sends the request to `o` (label, rights 3) and returns its reply.
  Reply to(L4::Epiface &o, long label) {
    // Zeroed, so registers the request does not fill read as 0.
    l4_utcb_t u{};
    std::memcpy(u.mrs.mr, bytes_, sizeof bytes_);
    // The length is rounded up to whole words: 11 bytes are sent as 2 words, an empty request as
    // 0.
    l4_msgtag_t r = o.dispatch(l4_msgtag(label, unsigned((len_ + 7) / 8), 0, 0), 3, &u);
    Reply rep{r.label(), r.words(), r.items(), {}};
    // Request and reply share these registers. Words beyond the reply's count may still hold the
    // request, so `words` and `items` say which ones mean something.
    std::memcpy(rep.mr, u.mrs.mr, sizeof rep.mr);
    return rep;
  }

 private:
  Msg &put(const void *p, size_t n, size_t align) {
    // After u64(69) a u32 lands at byte 8 and the length becomes 12. Single bytes are packed
    // without gaps.
    len_ = (len_ + align - 1) / align * align;
    std::memcpy(bytes_ + len_, p, n);
    len_ += n;
    return *this;
  }
  unsigned char bytes_[L4_UTCB_GENERIC_DATA_SIZE * 8] = {};
  size_t len_ = 0;
};

uint32_t lo32(l4_umword_t w) {
  return uint32_t(w);
}

// ---- ports ------------------------------------------------------------------

struct Smc_seen {
  uint32_t id;
  uint64_t x1, x2;
};
std::mutex g_smc_lock;
std::vector<Smc_seen> g_smc;  // guarded by g_smc_lock
// Reports success and leaves the arguments as they were. The lock allows calls from request
// threads.
int fake_smc(uint32_t id, uint64_t *a1, uint64_t *a2, uint64_t *) {
  std::lock_guard<std::mutex> g(g_smc_lock);
  g_smc.push_back({id, a1 ? *a1 : 0, a2 ? *a2 : 0});
  return 0;
}
// Empties the list while reading it, so each check sees just the calls made since the previous
// one.
std::vector<Smc_seen> take_smc() {
  std::lock_guard<std::mutex> g(g_smc_lock);
  return std::exchange(g_smc, {});
}

class GatewayServices : public ::testing::Test {
 protected:
  std::mutex lock;
  std::vector<Nq_entry> posted;                   // guarded by lock
  std::vector<uint64_t> reported;                 // guarded by lock
  // Runs on the requesting thread, before post returns. It has no lock of its own and is changed
  // only while no request is running.
  std::function<void(const Nq_entry &)> on_post;  // the normal world's reaction
  Service_ports ports{
      [this](const Nq_entry &e) {
        {
          // Released before on_post is called, so the reaction may use posts() without a deadlock.
          std::lock_guard<std::mutex> g(lock);
          posted.push_back(e);
        }
        if (on_post) on_post(e);
        return true;
      },
      fake_smc,
      [this](uint64_t v) {
        std::lock_guard<std::mutex> g(lock);
        reported.push_back(v);
        return 0L;
      },
  };
  Server_thread vfs_rec, time_rec;
  // Declared after a request's future: answers until the request has
  // returned, so that a failed expectation cannot hang the test.
  struct Finish {
    std::future<Reply> &f;
    GatewayServices &t;
    ~Finish() {
      // Nothing happens once get() has emptied the future. Otherwise this tries for about 10 s,
      // answering again each round because an answer that comes before the request waits has no
      // effect.
      for (int i = 0; i < 10000 && f.valid() && f.wait_for(1ms) != std::future_status::ready; ++i) {
        agent_answer(t.vfs_rec);
        agent_answer(t.time_rec);
      }
    }
  };
  void SetUp() override {
    // Different tokens show in a posted entry which of the two servers sent it.
    vfs_rec.token = 1;
    time_rec.token = 4;
    // The call list is global, so leftovers of an earlier test are dropped here.
    take_smc();
  }
  std::vector<Nq_entry> posts() {
    std::lock_guard<std::mutex> g(lock);
    return posted;
  }
  std::vector<uint64_t> reports() {
    std::lock_guard<std::mutex> g(lock);
    return reported;
  }
};

// ---- qvgate_vfs ---------------------------------------------------------------

TEST_F(GatewayServices, VfsHandsOutTheFirstBufferWithItsSemaphoreOnlyOnceItIsKnown) {
  auto sem = L4Re::Util::make_unique_cap<L4::Semaphore>();
  ASSERT_TRUE(sem.is_valid());
  // Saved now, because the capability is moved into the server on the next line.
  l4_cap_idx_t sem_idx = sem.cap();
  TZ_vfs_server vfs(&vfs_rec, ports, std::move(sem));

  EXPECT_EQ(Msg().u32(0).to(vfs, 69).label, -L4_ENODEV);  // before command 65

  set_vfs_buffer(&vfs_rec, Nq_entry{65, 7, 0, 0x1000, 0x2000});  // wrong sub-type
  EXPECT_EQ(Msg().u32(0).to(vfs, 69).label, -L4_ENODEV);

  // Sub-type 8 is the accepted one. The size has bit 32 set to show that the reply carries its low
  // half alone.
  set_vfs_buffer(&vfs_rec, Nq_entry{65, 8, 0, 0x80001000, 0x1'0000'2000});
  Reply r = Msg().u32(0).to(vfs, 69);
  ASSERT_EQ(r.label, 0);
  EXPECT_EQ(r.mr[0], 0x80001000u);
  EXPECT_EQ(lo32(r.mr[1]), 0x2000u);  // the size's low 32 bits
  // The mapped item follows two plain words, address and size, so it is found in registers 2 and
  // 3.
  ASSERT_EQ(r.items, 1u);
  EXPECT_EQ(r.mr[2], l4_umword_t(L4_ITEM_MAP));  // control word 8
  EXPECT_EQ(r.mr[3], l4_obj_fpage(sem_idx, 0, 0x5).raw);

  // A second buffer is ignored, and the client keeps getting the first one.
  set_vfs_buffer(&vfs_rec, Nq_entry{65, 8, 0, 0x90000000, 0x4000});
  r = Msg().u32(0).to(vfs, 69);
  EXPECT_EQ(r.mr[0], 0x80001000u);
  EXPECT_EQ(lo32(r.mr[1]), 0x2000u);
}

TEST_F(GatewayServices, VfsWithoutSemaphoreIsNeverReady) {
  // An empty capability. A known buffer alone is not enough, as the reply would have no semaphore
  // to map.
  TZ_vfs_server vfs(&vfs_rec, ports, L4Re::Util::Unique_cap<L4::Semaphore>());
  set_vfs_buffer(&vfs_rec, Nq_entry{65, 8, 0, 0x1000, 0x2000});
  EXPECT_EQ(Msg().u32(0).to(vfs, 69).label, -L4_ENODEV);
}

TEST_F(GatewayServices, VfsRefusesOtherProtocolsOpcodesAndEmptyMessages) {
  TZ_vfs_server vfs(&vfs_rec, ports, L4Re::Util::Unique_cap<L4::Semaphore>());
  // Label 70 is refused for its protocol, an empty message for its length, and opcode 2 as
  // unknown. None of them may reach the out ring.
  EXPECT_EQ(Msg().u32(0).to(vfs, 70).label, -L4_EBADPROTO);
  EXPECT_EQ(Msg().to(vfs, 69).label, -L4_EMSGTOOSHORT);
  EXPECT_EQ(Msg().u32(2).to(vfs, 69).label, -L4_ENOSYS);
  EXPECT_TRUE(posts().empty());
}

TEST_F(GatewayServices, VfsRequestWaitsForTheAgentsAnswer) {
  TZ_vfs_server vfs(&vfs_rec, ports, L4Re::Util::Unique_cap<L4::Semaphore>());
  // dispatch() blocks until the agent answers, so it needs a thread of its own.
  auto call = std::async(std::launch::async, [&] { return Msg().u32(1).to(vfs, 69); });
  Finish finish{call, *this};
  // The time-out proves that the request is waiting, and it also gives the thread time to post its
  // entry before the list is read.
  EXPECT_EQ(call.wait_for(100ms), std::future_status::timeout);
  auto p = posts();
  ASSERT_EQ(p.size(), 1u);
  EXPECT_EQ(p[0].w0, 68u);
  EXPECT_EQ(p[0].w1, 8u);
  EXPECT_EQ(p[0].w2, vfs_rec.token);
  // The answer must match the server's sub-type, 8 for this one. A 9 leaves the request waiting.
  wake_waiting_server(&vfs_rec, &time_rec, Nq_entry{68, 9});  // another sub-type
  EXPECT_EQ(call.wait_for(50ms), std::future_status::timeout);
  wake_waiting_server(&vfs_rec, &time_rec, Nq_entry{68, 8});
  ASSERT_EQ(call.wait_for(10s), std::future_status::ready);
  Reply r = call.get();
  EXPECT_EQ(r.label, 0);
  EXPECT_EQ(r.words, 0u);
}

TEST_F(GatewayServices, AnAnswerBeforeTheSecondWaitStillReleasesTheRequest) {
  // The answer arrives from inside post, before the service has begun to wait for it. It must be
  // remembered, or the request would wait for an answer that has already gone by.
  on_post = [this](const Nq_entry &) { wake_waiting_server(&vfs_rec, &time_rec, Nq_entry{68, 8}); };
  TZ_vfs_server vfs(&vfs_rec, ports, L4Re::Util::Unique_cap<L4::Semaphore>());
  auto call = std::async(std::launch::async, [&] { return Msg().u32(1).to(vfs, 69); });
  Finish finish{call, *this};
  ASSERT_EQ(call.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(call.get().label, 0);
  // A stray answer while nothing waits does not let the next request through.
  wake_waiting_server(&vfs_rec, &time_rec, Nq_entry{68, 8});
  // Without the automatic answer the next request can be released only by the calls below, which
  // shows that the stray one was not saved up.
  on_post = nullptr;
  auto next = std::async(std::launch::async, [&] { return Msg().u32(1).to(vfs, 69); });
  Finish finish_next{next, *this};
  EXPECT_EQ(next.wait_for(100ms), std::future_status::timeout);
  wake_waiting_server(&vfs_rec, &time_rec, Nq_entry{68, 8});
  ASSERT_EQ(next.wait_for(10s), std::future_status::ready);
}

TEST_F(GatewayServices, RequestThatCannotBePostedFailsInsteadOfWaiting) {
  // A copy, so the fixture's own ports stay intact. Only the post is replaced.
  Service_ports broken = ports;
  broken.post = [](const Nq_entry &) { return false; };
  TZ_vfs_server vfs(&vfs_rec, broken, L4Re::Util::Unique_cap<L4::Semaphore>());
  auto call = std::async(std::launch::async, [&] { return Msg().u32(1).to(vfs, 69); });
  Finish finish{call, *this};
  ASSERT_EQ(call.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(call.get().label, -L4_EIO);
  // The failed request must reopen the lock it had closed, otherwise the next request would find
  // it closed.
  EXPECT_TRUE(vfs_rec.wait_lock.try_acquire());  // left open
}

// ---- qvgate_reetime -----------------------------------------------------------

TEST_F(GatewayServices, ReeTimeAsksTheAgentAndAnswersSecondsAndMicroseconds) {
  TZ_reetime_server t(&time_rec, ports);
  struct Case {
    uint32_t op;
    uint64_t w3;
  } cases[] = {{0, 1}, {1, 0}};
  for (const Case &c : cases) {
    auto call = std::async(std::launch::async, [&] { return Msg().u32(c.op).to(t, 70); });
    Finish finish{call, *this};
    // Besides showing that the request waits, this keeps the answer from coming too early, when it
    // would be lost.
    EXPECT_EQ(call.wait_for(50ms), std::future_status::timeout);
    wake_waiting_server(&vfs_rec, &time_rec, Nq_entry{68, 7, 0, 0, 12, 345678});
    ASSERT_EQ(call.wait_for(10s), std::future_status::ready);
    Reply r = call.get();
    EXPECT_EQ(r.label, 0);
    EXPECT_EQ(r.words, 2u);
    EXPECT_EQ(r.mr[0], 12u);
    // The answer's last word is divided by 1000 and the remainder dropped: 345678 becomes 345.
    EXPECT_EQ(r.mr[1], 345u);
    // Both rounds add to the same list, so the newest entry is the one to check.
    Nq_entry req = posts().back();
    EXPECT_EQ(req.w0, 68u);
    EXPECT_EQ(req.w1, 7u);
    EXPECT_EQ(req.w2, time_rec.token);
    EXPECT_EQ(req.w3, c.w3) << c.op;
  }
  EXPECT_EQ(Msg().u32(2).to(t, 70).label, -L4_ENOSYS);
  EXPECT_EQ(Msg().u32(0).to(t, 69).label, -L4_EBADPROTO);
  EXPECT_EQ(Msg().to(t, 70).label, -L4_EMSGTOOSHORT);
}

// ---- qvgate_msg ---------------------------------------------------------------

TEST_F(GatewayServices, MessageCodesReportValuesAndIssueMessage69Calls) {
  TZ_msg_server m(nullptr, ports);
  struct Case {
    const char *what;
    Msg msg;
    long label;
    unsigned words;
    std::vector<uint64_t> reports;
    std::vector<uint32_t> smcs;
  } cases[] = {
      {"65 with status 7", Msg().u64(65).u64(7), 0, 1, {7}, {}},
      {"65 without status", Msg().u64(65), 0, 1, {0}, {}},
      {"66", Msg().u64(66).u64(9), 0, 1, {0}, {}},
      {"67", Msg().u64(67), 0, 1, {0xAA55}, {}},
      {"68", Msg().u64(68), 0, 1, {0x55AA}, {}},
      {"69 value 1", Msg().u64(69).u32(1), 0, 1, {}, {0xB2000003}},
      {"69 value 0", Msg().u64(69).u32(0), 0, 1, {}, {0xB2000004}},
      {"69 without value", Msg().u64(69), 0, 1, {}, {0xB2000004}},
      {"69 value 2", Msg().u64(69).u32(2), 0, 0, {}, {}},
      {"70", Msg().u64(70), -L4_ENOSYS, 0, {}, {}},
      {"empty", Msg(), -L4_ENOSYS, 0, {}, {}},
  };
  for (Case &c : cases) {
    {
      std::lock_guard<std::mutex> g(lock);
      reported.clear();
    }
    Reply r = c.msg.to(m, 0x1234);  // the label is not examined
    EXPECT_EQ(r.label, c.label) << c.what;
    EXPECT_EQ(r.words, c.words) << c.what;
    if (c.words) {
      EXPECT_EQ(lo32(r.mr[0]), 0u) << c.what;
    }
    EXPECT_EQ(reports(), c.reports) << c.what;
    std::vector<uint32_t> ids;
    for (const Smc_seen &s : take_smc())
      ids.push_back(s.id);
    EXPECT_EQ(ids, c.smcs) << c.what;
  }
}

// ---- qvgate_irq_state ---------------------------------------------------------

Msg irq_request(uint8_t len, uint8_t op, uint32_t irq, uint32_t arg) {
  Msg m;
  m.u8(len).u8(0).u8(op);
  for (int i = 0; i < 4; ++i)
    m.u8(uint8_t(irq >> (8 * i)));
  for (int i = 0; i < 4; ++i)
    m.u8(uint8_t(arg >> (8 * i)));
  return m;
}

TEST_F(GatewayServices, InterruptStateOperationsBecomeMonitorCalls) {
  TZ_drm_server d(nullptr, ports);
  struct Case {
    uint8_t op;
    uint32_t id;
    uint64_t x1, x2;
  } cases[] = {{1, 0xB200000D, 40, 7},
               {2, 0xB200000E, 40, 7},
               {3, 0xB2000012, 40, 0},
               {4, 0xB2000013, 40, 0},
               {5, 0xB2000014, 40, 0}};
  for (const Case &c : cases) {
    Reply r = irq_request(9, c.op, 40, 7).to(d, 0);
    ASSERT_EQ(r.label, 0) << int(c.op);
    ASSERT_EQ(r.words, 1u) << int(c.op);
    uint8_t b[8];
    std::memcpy(b, &r.mr[0], 8);
    EXPECT_EQ(b[0], 4u);
    EXPECT_EQ(b[1], 0u);
    uint32_t status;
    std::memcpy(&status, b + 4, 4);
    EXPECT_EQ(status, 0u);
    auto s = take_smc();
    ASSERT_EQ(s.size(), 1u) << int(c.op);
    EXPECT_EQ(s[0].id, c.id);
    EXPECT_EQ(s[0].x1, c.x1);
    EXPECT_EQ(s[0].x2, c.x2);
  }
}

TEST_F(GatewayServices, InterruptStateRequestsAreReadWithinTheirLength) {
  TZ_drm_server d(nullptr, ports);
  // Operation 6: refused without a monitor call.
  EXPECT_EQ(irq_request(9, 6, 1, 1).to(d, 0).label, -L4_ENOSYS);
  EXPECT_TRUE(take_smc().empty());
  // Length 3: the operation and two bytes of the number; the rest reads 0.
  ASSERT_EQ(irq_request(3, 1, 0x44332211, 0x55).to(d, 0).label, 0);
  auto s = take_smc();
  ASSERT_EQ(s.size(), 1u);
  // The bytes that count are 0x11 and 0x22, lowest first, which gives 0x2211.
  EXPECT_EQ(s[0].x1, 0x2211u);
  EXPECT_EQ(s[0].x2, 0u);
  // Length 40: cut to 32 (the message carries only 11 bytes; nothing beyond is read).
  ASSERT_EQ(irq_request(40, 2, 9, 3).to(d, 0).label, 0);
  s = take_smc();
  ASSERT_EQ(s.size(), 1u);
  EXPECT_EQ(s[0].id, 0xB200000Eu);
  EXPECT_EQ(s[0].x1, 9u);
  // The argument arrives whole, so an overlong length does not disturb the fields that were sent.
  EXPECT_EQ(s[0].x2, 3u);
  // An empty message is operation 0.
  EXPECT_EQ(Msg().to(d, 0).label, -L4_ENOSYS);
}

// ---- the monitor call's reply -------------------------------------------------

TEST(GatewaySmcReply, OnlyAReplyWithFourWordsAndLabelZeroIsUsable) {
  l4_msgtag_t ipc_error = l4_msgtag(0, 0, 0, L4_MSGTAG_ERROR);
  struct Case {
    const char *what;
    l4_msgtag_t tag;
    l4_umword_t code;
    long want;
  } cases[] = {
      {"four words", l4_msgtag(0, 4, 0, 0), 0, 0},
      {"eight words", l4_msgtag(0, 8, 0, 0), 0, 0},
      {"three words", l4_msgtag(0, 3, 0, 0), 0, -L4_EMSGTOOSHORT},
      {"items beyond the registers", l4_msgtag(0, 4, 30, 0), 0, -L4_EMSGTOOSHORT},
      {"negative label", l4_msgtag(-22, 4, 0, 0), 0, -22},
      {"positive label", l4_msgtag(5, 4, 0, 0), 0, 5},
      {"IPC error", ipc_error, L4_IPC_ENOT_EXISTENT, -2004},
  };
  for (const Case &c : cases)
    EXPECT_EQ(smc_reply_error(c.tag, c.code), c.want) << c.what;
}

}  // namespace
