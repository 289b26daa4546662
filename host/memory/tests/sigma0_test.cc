// sigma0, the address-space controller and memory items between tasks.
#include <setjmp.h>
#include <signal.h>

#include <cstring>

#include "fixture.h"

namespace host::memory::test {
namespace {

constexpr uint64_t kMiB = 1ull << 20;
constexpr long kCached = -128, kUncached = -144, kNsCached = -176, kNsUncached = -192, kCheck = -32;

// The default layout of the fixture's 64 MiB: non-secure [0, 16 MiB),
// secure [16 MiB, 63 MiB), I/O the last MiB; RAM at 0x40000000.
constexpr uint64_t kBase = 0x40000000;
constexpr uint64_t kNs = kBase + 4 * kMiB;
constexpr uint64_t kSecure = kBase + 32 * kMiB;
constexpr uint64_t kIo = kBase + 63 * kMiB;
constexpr uint64_t kOutside = 0x10000000;

struct Reply {
  long label = 0;
  unsigned items = 0;
  l4_umword_t item0 = 0;
  l4_fpage_t got = l4_fpage_invalid();
  l4_umword_t ipc_error = 0;
};

// One sigma0 request with a receive window at `window` (order `worder`).
Reply sigma0(long code, uint64_t phys, unsigned order, l4_addr_t window, unsigned worder) {
  l4_utcb_t *u = l4_utcb();
  u->mrs.mr[0] = l4_umword_t(code);
  u->mrs.mr[1] = l4_fpage(phys, order, L4_FPAGE_RWX).raw;
  u->brs.bdr = 0;
  u->brs.br[0] = L4_ITEM_MAP;
  u->brs.br[1] = l4_fpage(window, worder, L4_FPAGE_RWX).raw;
  u->brs.br[2] = 0;
  l4_msgtag_t t = l4_ipc_call(kSigma0, u, l4_msgtag(L4_PROTO_SIGMA0, 2, 0, 0), L4_IPC_NEVER);
  u->brs.br[0] = 0;
  Reply r;
  r.ipc_error = l4_ipc_error(t, u);
  r.label = t.label();
  r.items = t.items();
  if (r.items) {
    r.item0 = u->mrs.mr[t.words()];
    r.got = l4_fpage_t{u->mrs.mr[t.words() + 1]};
  }
  return r;
}

class Sigma0_test : public Mem_test {
 protected:
  // An area for receive windows, revoked and freed at the end.
  l4_addr_t area(unsigned order) {
    l4_addr_t a = 0;
    EXPECT_EQ(own_rm()->reserve_area(&a, 1ul << order, L4Re::Rm::F::Search_addr, order), 0);
    areas_.emplace_back(a, order);
    return a;
  }
  void TearDown() override {
    for (auto [a, o] : areas_) {
      (void)l4_task_unmap(L4_BASE_TASK_CAP, l4_fpage(a, o, L4_FPAGE_RWX), L4_FP_ALL_SPACES);
      EXPECT_EQ(own_rm()->free_area(a), 0);
    }
    Mem_test::TearDown();
  }
  std::vector<std::pair<l4_addr_t, unsigned>> areas_;
};

TEST_F(Sigma0_test, MapCodesDeliverModelledPagesWithTheirAttributes) {
  struct Case {
    const char *what;
    long code;
    uint64_t phys;
    unsigned order;
    bool lands;
  } cases[] = {
      {"secure cached", kCached, kSecure, 12, true},
      {"secure uncached", kUncached, kSecure + 0x5000, 12, true},
      {"non-secure cached", kNsCached, kNs, 12, true},
      {"non-secure uncached", kNsUncached, kNs + 0x3000, 12, true},
      {"secure code on non-secure memory", kCached, kNs + 0x8000, 12, true},
      {"non-secure on I/O", kNsUncached, kIo, 12, true},
      {"2 MiB non-secure", kNsCached, kBase + 8 * kMiB, 21, true},
      {"non-secure on secure memory", kNsCached, kSecure, 12, false},
      {"non-secure uncached on secure memory", kNsUncached, kSecure + 0x1000, 12, false},
      {"non-secure range reaching into secure memory", kNsCached, kBase, 25, false},
      {"outside RAM", kCached, kOutside, 12, false},
      {"past the end of RAM", kCached, kBase + 64 * kMiB, 12, false},
      {"misaligned for its order", kCached, kSecure + 0x1000, 13, false},
  };
  for (auto &c : cases) {
    l4_addr_t w = area(c.order);
    Reply r = sigma0(c.code, c.phys, c.order, w, c.order);
    ASSERT_EQ(r.ipc_error, 0u) << c.what;
    EXPECT_EQ(r.label, 0) << c.what;
    EXPECT_EQ(r.items, c.lands ? 1u : 0u) << c.what;
    if (!c.lands || !r.items) continue;
    EXPECT_EQ(r.item0, L4_ITEM_MAP | 1) << c.what;
    EXPECT_EQ(l4_fpage_page(r.got), w) << c.what;
    EXPECT_EQ(l4_fpage_order(r.got), c.order) << c.what;
    // The window is the physical memory.
    uint8_t *phys = m().memory().bytes(c.phys, 1ull << c.order);
    ASSERT_NE(phys, nullptr);
    volatile char *v = reinterpret_cast<char *>(w);
    v[0] = 'a';
    v[(1ull << c.order) - 1] = 'z';
    EXPECT_EQ(phys[0], 'a') << c.what;
    EXPECT_EQ(phys[(1ull << c.order) - 1], 'z') << c.what;
    phys[0] = 0;
    phys[(1ull << c.order) - 1] = 0;
  }
}

TEST_F(Sigma0_test, CheckAnswersOneItemForModelledMemoryOnly) {
  struct Case {
    const char *what;
    uint64_t phys;
    unsigned order;
    unsigned items;
  } cases[] = {
      {"non-secure page", kNs, 12, 1},  {"secure 1 MiB", kSecure, 20, 1}, {"all of RAM", kBase, 26, 1},
      {"outside RAM", kOutside, 12, 0}, {"beyond RAM", kBase, 27, 0},
  };
  l4_addr_t w = area(12);
  for (auto &c : cases) {
    Reply r = sigma0(kCheck, c.phys, c.order, w, 12);
    ASSERT_EQ(r.ipc_error, 0u) << c.what;
    EXPECT_EQ(r.items, c.items) << c.what;
    if (r.items) {
      EXPECT_EQ(r.item0, L4_ITEM_MAP) << c.what << ": nothing lands";
    }
  }
  EXPECT_EQ(m().kernel().task_pages(local_.cap), base_pages_) << "a check maps nothing";
  EXPECT_EQ(sigma0(-100, kNs, 12, w, 12).label, -L4_ENOSYS) << "unknown code";
}

TEST_F(Sigma0_test, InjectedErrorsFailTheNextRequestsWithTheIpcError) {
  l4_addr_t w = area(12);
  m().memory().inject_sigma0_errors(2, L4_IPC_SECANCELED);
  EXPECT_EQ(sigma0(kCached, kSecure, 12, w, 12).ipc_error, L4_IPC_SECANCELED);
  EXPECT_EQ(sigma0(kCached, kSecure, 12, w, 12).ipc_error, L4_IPC_SECANCELED);
  Reply r = sigma0(kCached, kSecure, 12, w, 12);
  EXPECT_EQ(r.ipc_error, 0u);
  EXPECT_EQ(r.items, 1u) << "the third request is served";
}

TEST_F(Sigma0_test, NonSecureMappingOfSecureMemoryIsRefusedInMemoryItemsToo) {
  l4_addr_t w = area(13);
  ASSERT_EQ(sigma0(kCached, kSecure, 12, w, 12).items, 1u);
  ASSERT_EQ(sigma0(kNsCached, kNs, 12, w + 0x1000, 12).items, 1u);
  std::strcpy(reinterpret_cast<char *>(w), "secure");
  std::strcpy(reinterpret_cast<char *>(w + 0x1000), "normal");
  l4_addr_t dst = area(13);
  auto map = [&](l4_addr_t from, l4_addr_t to, unsigned attr) {
    return l4_error(l4_task_map(L4_BASE_TASK_CAP, L4_BASE_TASK_CAP, l4_fpage(from, 12, L4_FPAGE_RW),
                                l4_map_control(to, attr, 0)));
  };
  EXPECT_EQ(map(w, dst, L4_FPAGE_NONSECURE), -L4_EINVAL) << "secure page as non-secure";
  EXPECT_EQ(map(w + 0x1000, dst + 0x1000, L4_FPAGE_NONSECURE), 0);
  EXPECT_STREQ(reinterpret_cast<char *>(dst + 0x1000), "normal");
  EXPECT_EQ(map(w, dst, 0), 0) << "as secure it may be mapped";
  EXPECT_STREQ(reinterpret_cast<char *>(dst), "secure");
}

TEST_F(Sigma0_test, GrantRemovesThePageFromTheSender) {
  Task_proc &t = task(true);
  l4_cap_idx_t gate = cmd_cap(t);
  l4_addr_t w = area(12);
  L4::Ipc::Iostream ios(l4_utcb());
  ios << uint32_t(7) << int64_t(kCached) << uint64_t(kSecure + 0x7000) << uint64_t(12);
  ios.add_rcv_window(L4::Ipc::Rcv_fpage::mem(w, 12, L4_FPAGE_RW));
  ASSERT_EQ(l4_error(ios.call(L4::Cap<void>(gate), 0)), 0);
  L4::Ipc::Snd_fpage item;
  ASSERT_TRUE(ios.get_item(item));
  ASSERT_TRUE(item.cap_received()) << "the granted page landed";
  EXPECT_EQ(l4_fpage_page(item.fpage()), w);
  EXPECT_STREQ(reinterpret_cast<char *>(w), "sigma0") << "what the task wrote";
  EXPECT_EQ(m().kernel().task_pages(t.task().cap), 0u) << "the sender has the page no more";
  EXPECT_EQ(m().kernel().task_page_ram(local_.cap, w), kSecure + 0x7000 - kBase);
  // The sender's own mapping is gone too: it applies that with its next
  // kernel reply, which the probe command is.
  uint64_t where = 0;
  ios >> where;
  ASSERT_NE(where, 0u);
  Cmd c{gate};
  EXPECT_EQ(c.probe(where), 0) << "the sender cannot read the granted page";
}

}  // namespace
}  // namespace host::memory::test
