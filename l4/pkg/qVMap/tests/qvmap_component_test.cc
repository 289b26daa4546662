// qVmap as a task of the emulated machine with the machine's sigma0, and
// this test process as its client: the protocol under both names, and
// libqVmap's calls mapping the machine's RAM into this process.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <optional>

#include <host_machine/machine.h>
#include <host_machine/test_process.h>
#include <l4/re/c/util/cap_alloc.h>
#include <qv_memory_map_request.h>
#include <qv_pf_mm.h>
#include <l4/cxx/ipc_stream>
#include <l4/re/env>
#include <l4/re/rm>
#include <l4/sys/task>

namespace {

using namespace std::chrono_literals;
constexpr uint64_t kPage = 0x1000;
constexpr uint64_t k2M = 0x200000;

// Twenty seconds each for sending and receiving, so a server that hangs fails the test instead of
// blocking it forever.
const l4_timeout_t kWatchdog = l4_timeout(l4_timeout_rel_us(20'000'000), l4_timeout_rel_us(20'000'000));

// The machine and its two tasks, shared by all tests of this program. It is built in SetUp of the
// environment, not during static initialisation.
struct World {
  host::Machine m{[] {
    host::Machine_config c;
    c.echo_log = false;
    c.ram_size = 64ull << 20;
    return c;
  }()};
  host::Task_ref server, self;
};
World *g = nullptr;

// Boots the machine once, before the first test. The gates have to exist first because both tasks
// receive them in their capability lists; the server is started before this process joins as its
// client.
class Machine_env : public ::testing::Environment {
 public:
  void SetUp() override {
    g = new World;
    host::Machine &m = g->m;
    host::Obj_ref map = m.create_gate(), map_ns = m.create_gate();
    host::Task_spec s;
    s.program = QVMAP_PROGRAM;
    s.tag = "qVmap";
    s.caps = {{"sigma0", m.sigma0()},
              {"qvmap_map", map, L4_CAP_FPAGE_RWS, L4_FPAGE_C_OBJ_RIGHTS},
              {"qvmap_map_ns", map_ns, L4_CAP_FPAGE_RWS, L4_FPAGE_C_OBJ_RIGHTS}};
    g->server = m.create_task(s);
    ASSERT_TRUE(g->server.valid());
    ASSERT_TRUE(m.start(g->server));

    host::Task_spec me;
    me.tag = "qvmap_client";
    // The same two gates under the same names, but with read and write only, without the server's
    // S and object rights. request() later looks them up in the environment by these names.
    me.caps = {{"qvmap_map", map, L4_CAP_FPAGE_RW}, {"qvmap_map_ns", map_ns, L4_CAP_FPAGE_RW}};
    std::string why;
    g->self = host::adopt_test_process(m, me, &why);
    ASSERT_TRUE(g->self.valid()) << why;
  }
  void TearDown() override {
    delete g;
    g = nullptr;
  }
};
// Registration has to happen before the tests run, so it hangs on the initialiser of a global that
// nobody reads. GoogleTest takes ownership of the object and deletes it.
[[maybe_unused]] ::testing::Environment *const g_env = ::testing::AddGlobalTestEnvironment(new Machine_env);

class Qvmap : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(g, nullptr);
    ASSERT_TRUE(g->m.alive(g->server));
    caps_ = l4re_util_cap_used();
    server_pages_ = pages(g->server);
    own_pages_ = pages(g->self);
  }
  void TearDown() override {
    for (auto const &r : ns_)
      mem().free_nonsecure(r);
    for (auto const &r : sec_)
      mem().free_secure(r);
    EXPECT_EQ(l4re_util_cap_used(), caps_) << "capability slots leaked";
    EXPECT_EQ(pages(g->server), server_pages_) << "qVmap kept pages";
    EXPECT_EQ(pages(g->self), own_pages_) << "pages left mapped here";
    EXPECT_TRUE(g->m.alive(g->server));
  }
  static host::memory::Memory &mem() { return g->m.memory(); }
  static size_t pages(host::Task_ref t) { return g->m.kernel().task_pages(t.cap); }
  static bool mapped(uint64_t va) {
    return g->m.kernel().task_page_ram(g->self.cap, va & ~(kPage - 1)).has_value();
  }

  // The range is remembered in ns_, so TearDown frees it even if the test stops at a failed
  // ASSERT. Secure ranges have their own list because they go back through a different call.
  host::memory::Ram_range nonsecure(uint64_t size, unsigned align = 12) {
    auto r = mem().alloc_nonsecure(size, align);
    EXPECT_TRUE(r.valid());
    ns_.push_back(r);
    return r;
  }
  host::memory::Ram_range secure(uint64_t size, unsigned align = 12) {
    auto r = mem().alloc_secure(size, align);
    EXPECT_TRUE(r.valid());
    sec_.push_back(r);
    return r;
  }

  std::vector<host::memory::Ram_range> ns_, sec_;
  unsigned caps_ = 0;
  size_t server_pages_ = 0, own_pages_ = 0;
};

TEST_F(Qvmap, NonSecureRangeIsMappedExactlyAndShared) {
  auto r = nonsecure(4 * kPage);
  std::memset(r.bytes, 0, r.size);
  uint64_t v = 0;
  // 0x2000 bytes from offset 0x1010: three pages, the first one untouched.
  ASSERT_EQ(qv_pf_mm_map(r.phys + 0x1010, 0x2000, 5, &v), 0);
  EXPECT_EQ(v & (kPage - 1), 0x10u) << "the address keeps the offset in the page";
  // v lies 0x10 into the second page of r, so v - 0x1000 falls into its first page, which was not
  // asked for.
  EXPECT_FALSE(mapped(v - 0x1000)) << "the page before the range";
  EXPECT_TRUE(mapped(v) && mapped(v + 0x1fff));
  // v - 0x10 is the start of the first mapped page. The range touches three pages, so offset
  // 0x3000 is the first address behind them.
  EXPECT_FALSE(mapped(v - 0x10 + 0x3000)) << "the page after the range";

  auto *p = reinterpret_cast<uint8_t *>(v);
  std::memcpy(p, "secure side", 12);
  EXPECT_EQ(std::memcmp(r.bytes + 0x1010, "secure side", 12), 0);
  // 0x1010 + 0x1ff0 = 0x3000, the start of the last mapped page. The 13 bytes include the NUL and
  // end at 0x1ffd, just inside the 0x2000 asked for.
  std::memcpy(r.bytes + 0x1010 + 0x1ff0, "normal world", 13);
  EXPECT_EQ(std::memcmp(p + 0x1ff0, "normal world", 13), 0);

  EXPECT_EQ(qv_pf_mm_unmap(v, r.phys + 0x1010), 0);
  EXPECT_FALSE(mapped(v));
}

TEST_F(Qvmap, TwoMegabyteRange) {
  // Aligned to 2 MiB, so the range can be served as a single large page.
  auto r = nonsecure(k2M, 21);
  uint64_t v = 0;
  ASSERT_EQ(qv_pf_mm_map(r.phys, uint32_t(k2M), 5, &v), 0);
  // volatile keeps the compiler from dropping or merging the stores, which are checked through
  // another mapping of the same RAM.
  auto *p = reinterpret_cast<volatile uint8_t *>(v);
  p[0] = 0x11;
  p[k2M - 1] = 0x22;
  EXPECT_EQ(r.bytes[0], 0x11);
  EXPECT_EQ(r.bytes[k2M - 1], 0x22);
  EXPECT_EQ(qv_pf_mm_unmap(v, r.phys), 0);
}

TEST_F(Qvmap, SecureMemoryOnlyThroughTheSecureCalls) {
  auto r = secure(2 * kPage);
  uint64_t v = 0;
  EXPECT_EQ(qv_pf_mm_map(r.phys, 0x1000, 5, &v), -L4_EACCESS) << "a normal-world range is non-secure";
  ASSERT_EQ(qv_pf_mm_map_s(r.phys, 0x1000, 5, &v), 0);
  reinterpret_cast<volatile uint8_t *>(v)[5] = 0x5e;
  EXPECT_EQ(r.bytes[5], 0x5e);
  // The refused unmap must leave the mapping in place: the matching call on the next line still
  // finds it.
  EXPECT_EQ(qv_pf_mm_unmap(v, r.phys), -L4_EINVAL) << "not a mapping of qv_pf_mm_map";
  EXPECT_EQ(qv_pf_mm_unmap_s(v), 0);

  ASSERT_EQ(qv_pf_mm_map_s_drm(r.phys + kPage, 0x1000, 0x85, &v), 0);
  reinterpret_cast<volatile uint8_t *>(v)[1] = 0x77;
  EXPECT_EQ(r.bytes[kPage + 1], 0x77);
  // The drm variant compares the physical address with the one given to map. r.phys is one page
  // too low and is refused; r.phys + kPage is accepted.
  EXPECT_EQ(qv_pf_mm_unmap_s_drm(v, r.phys), -L4_EINVAL) << "another physical address";
  EXPECT_EQ(qv_pf_mm_unmap_s_drm(v, r.phys + kPage), 0);
}

TEST_F(Qvmap, CancelledSigma0RequestsAreRetriedAndTheRetriesBounded) {
  auto r = nonsecure(kPage);
  uint64_t v = 0;
  mem().inject_sigma0_errors(3, L4_IPC_SECANCELED);
  ASSERT_EQ(qv_pf_mm_map(r.phys, 0x1000, 5, &v), 0);
  EXPECT_EQ(qv_pf_mm_unmap(v, r.phys), 0);
  // More errors in a row than the server asks again: refused.
  mem().inject_sigma0_errors(17, L4_IPC_SEABORTED);
  EXPECT_EQ(qv_pf_mm_map(r.phys, 0x1000, 5, &v), -L4_EACCESS);
  // The refused request must leave nothing behind that hinders a later one for the same page.
  ASSERT_EQ(qv_pf_mm_map(r.phys, 0x1000, 5, &v), 0);
  EXPECT_EQ(qv_pf_mm_unmap(v, r.phys), 0);
}

// ---- the protocol itself -----------------------------------------------------

struct Answer {
  // `landed` tells whether pages really arrived in the window and `order` is the size of the
  // received item; both are filled in only for a successful map.
  long label;
  uint64_t area = 0;
  bool landed = false;
  unsigned order = 0;
};

// One request under `name` with a receive window at an area of our own.
Answer request(char const *name, uint32_t op, uint64_t phys, uint64_t flags, uint64_t order) {
  L4::Cap<void> gate = L4Re::Env::env()->get_cap<void>(name);
  l4_addr_t win = 0;
  // The window needs a valid order even when the request does not have one: 11 and 31 both get a 4
  // KiB window, 21 gets 2 MiB.
  const unsigned o = order < 12 || order > 30 ? 12 : unsigned(order);
  EXPECT_EQ(L4Re::Env::env()->rm()->reserve_area(&win, 1UL << o, L4Re::Rm::F::Search_addr, o), 0);
  L4::Ipc::Iostream ios(l4_utcb());
  // The types matter. The stream aligns each value to its size, so the 32-bit op is padded to 8
  // bytes and the message is 32 bytes, the four words the server expects.
  ios << op << phys << flags << order;
  ios >> L4::Ipc::Rcv_fpage::mem(win, o, L4_FPAGE_RWX);
  Answer a{l4_error(ios.call(gate, 0, kWatchdog))};
  // Only a successful map carries an area and an item; a free answers with the label alone.
  if (a.label == 0 && op == 0) {
    L4::Ipc::Snd_fpage f;
    ios >> a.area >> f;
    a.landed = f.is_received();
    a.order = l4_fpage_order(f.fpage());
    // Give the pages and both areas back.
    (void)L4Re::Env::env()->task()->unmap(l4_fpage(win, o, L4_FPAGE_RWX), L4_FP_ALL_SPACES);
    L4::Ipc::Iostream fr(l4_utcb());
    // The two zeros fill the message up to four words, because a shorter one is not taken as a
    // free.
    fr << uint32_t(1) << a.area << uint64_t(0) << uint64_t(0);
    EXPECT_EQ(l4_error(fr.call(gate, 0, kWatchdog)), 0);
  }
  // This is the window in our own address space; a.area, released above, belongs to the server.
  EXPECT_EQ(L4Re::Env::env()->rm()->free_area(win), 0);
  return a;
}

TEST_F(Qvmap, ProtocolMatrix) {
  auto ns = nonsecure(k2M, 21);
  auto sec = secure(4 * kPage);
  // Each row is one request with the label expected back. Rows that differ only in the name, the
  // flags or the kind of memory show which of these decides the answer.
  struct Case {
    char const *what, *name;
    uint32_t op;
    uint64_t phys, flags, order;
    long label;
  } cases[] = {
      {"2 MiB page", "qvmap_map_ns", 0, ns.phys, 0x46, 21, 0},
      {"4 KiB pages of a 2 MiB block", "qvmap_map_ns", 0, ns.phys + kPage, 0x46, 20, 0},
      {"uncached non-secure", "qvmap_map_ns", 0, ns.phys, 0xC6, 12, 0},
      {"secure on qvmap_map", "qvmap_map", 0, sec.phys, 0x06, 13, 0},
      {"non-secure on qvmap_map", "qvmap_map", 0, ns.phys, 0x46, 12, 0},
      {"secure request on qvmap_map_ns", "qvmap_map_ns", 0, sec.phys, 0x06, 12, -L4_EACCESS},
      {"secure range as non-secure", "qvmap_map_ns", 0, sec.phys, 0x46, 12, -L4_EACCESS},
      {"misaligned", "qvmap_map_ns", 0, ns.phys + 0x800, 0x46, 12, -L4_EACCESS},
      {"below a page", "qvmap_map_ns", 0, ns.phys, 0x46, 11, -L4_EACCESS},
      {"order 31", "qvmap_map_ns", 0, ns.phys, 0x46, 31, -L4_EINVAL},
      {"not memory", "qvmap_map", 0, 0x1000, 0x06, 12, -L4_EACCESS},
      {"free of an unknown area", "qvmap_map", 1, 0x12345000, 0, 0, 0},
      {"operation 2", "qvmap_map", 2, ns.phys, 0x46, 12, -L4_ENOSYS},
  };
  for (auto const &c : cases) {
    Answer a = request(c.name, c.op, c.phys, c.flags, c.order);
    EXPECT_EQ(a.label, c.label) << c.what;
    if (c.op == 0 && c.label == 0) {
      EXPECT_TRUE(a.landed) << c.what;
      // The range arrives as one item however it was fetched: the order 20 row consists of 4 KiB
      // pages but is received as a single flexpage of 1 MiB.
      EXPECT_EQ(a.order, c.order) << c.what;
    }
    // Checked after every row so that a leak names its case; TearDown would only see the sum.
    EXPECT_EQ(pages(g->server), server_pages_) << c.what << ": qVmap kept pages";
  }
}

}  // namespace
