// The runtime's transport against a scripted kernel side: this test
// program adopts a task over a fake kernel connection, then every call's
// packets are checked on the kernel side.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <memory>
#include <thread>

#include <host_runtime/adopt.h>
#include <host_runtime/boot.h>
#include <host_runtime/log.h>
#include <host_runtime/sys.h>
#include <l4/re/c/util/cap_alloc.h>
#include <l4/re/env.h>
#include <l4/sys/ipc.h>
#include <l4/sys/kernel_objects.h>
#include <l4/sys/kip.h>
#include <l4/sys/thread.h>

#include "fake_kernel.h"

namespace {

using fake_kernel::Reply;
using fake_kernel::Request;
using namespace host_wire;

// Plays the client side of the runtime against a fake kernel living in the same process. The
// global environment creates the fake, lets one handshake fail and then adopts the process over a
// second connection. From there each test scripts the answers with a handler, issues IPC, threads,
// logging or raw calls, and compares what the fake recorded with what the caller got back. Tests
// share the fake, the main thread's connection and its UTCB, so the fixture resets handler and
// request list around them and checks for leaked slots and threads.
fake_kernel::Kernel *g_k;
int g_main_conn = -1;  // the main thread's connection

// Copies at most 16 bytes, so a name of exactly 16 characters gets no terminating NUL, while
// shorter ones keep the zeros of the initialiser.
l4re_env_cap_entry_t entry(l4_cap_idx_t cap, const char *name) {
  l4re_env_cap_entry_t e{cap, 0, {}};
  memcpy(e.name, name, strnlen(name, 16));
  return e;
}

uint64_t monotonic_ns() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return uint64_t(ts.tv_sec) * 1'000'000'000ULL + uint64_t(ts.tv_nsec);
}

// Keeps the outcome of the failed handshake in statics, because it can only be provoked before the
// process is adopted; afterwards a further attempt answers -L4_EEXIST.
class Fake_kernel_env : public ::testing::Environment {
 public:
  void SetUp() override {
    // Lives until the process ends, since the main thread keeps its connection to it.
    g_k = new fake_kernel::Kernel;
    g_k->boot.args = {"adopted", "--flag"};
    g_k->boot.caps = {entry(0x20000, "rom"), entry(0x21000, "exactly16chars__"), entry(0x22000, "rom2")};
    // Marker values read back by the first test. Clock base and scale stay unset, so the raw clock
    // word counts there.
    g_k->set_kip_word(L4_KIP_OFFSET_PLATFORM_FLAGS, 0x5a);
    g_k->set_kip_word(L4_KIP_OFFSET_CLOCK, 4242);
    // A hello whose answer is broken adopts nothing and leaves the
    // descriptor with the caller (checked in FailedHelloAdoptsNothing).
    g_k->cut_hello = true;
    const int bad = g_k->connect();
    g_failed_rc = host_runtime_adopt_process(bad);
    // F_GETFD fails on a closed descriptor, so this must be taken before the close below.
    g_failed_fd_open = fcntl(bad, F_GETFD) >= 0;
    g_failed_left_cap = l4re_this_thread_cap();
    close(bad);
    g_k->cut_hello = false;

    // Read before connect(), so the count is the index that the new connection gets.
    g_main_conn = int(g_k->conn_count());
    int fd = g_k->connect();
    // A fatal failure in a global environment makes GoogleTest run no tests, so none of them meets
    // an unadopted process.
    ASSERT_EQ(host_runtime_adopt_process(fd), 0);
  }
  static inline int g_failed_rc = 0;
  static inline bool g_failed_fd_open = false;
  static inline l4_cap_idx_t g_failed_left_cap = 0;
};

// Initialised before main, so the environment is registered when the tests start; GoogleTest owns
// and deletes the object.
const auto *g_env_registered = ::testing::AddGlobalTestEnvironment(new Fake_kernel_env);

// Answers every IPC by calling `fn`; other requests get the default.
class AdoptedTask : public ::testing::Test {
 protected:
  void SetUp() override {
    g_k->clear_requests();
    g_k->set_handler(nullptr);
    // The tests share one slot allocator, so TearDown compares with this baseline and not with a
    // fixed number.
    used_before_ = l4re_util_cap_used();
  }
  void TearDown() override {
    // Goes first: some handlers capture locals of the test body by reference, and those are gone
    // by now.
    g_k->set_handler(nullptr);
    // Has to precede the two checks, which count what is still held.
    host_runtime_reap_threads();
    EXPECT_EQ(l4re_util_cap_used(), used_before_) << "capability slots leaked";
    EXPECT_EQ(host_runtime_live_threads(), 0u) << "kernel threads leaked";
  }
  // Leaves out operations such as thread_connect, so tests can count IPCs exactly.
  static std::vector<Request> ipc_requests() {
    std::vector<Request> out;
    for (auto &q : g_k->requests())
      if (q.head.op == uint32_t(Sys_op::ipc)) out.push_back(q);
    return out;
  }
  unsigned used_before_ = 0;
};

TEST_F(AdoptedTask, HelloSetsUpEnvironmentKipAndBootArguments) {
  const l4re_env_t *e = l4re_env();
  EXPECT_EQ(e->parent, L4_BASE_PARENT_CAP);
  EXPECT_EQ(e->factory, L4_BASE_FACTORY_CAP);
  EXPECT_EQ(e->main_thread, L4_BASE_THREAD_CAP);
  EXPECT_EQ(e->task, L4_BASE_TASK_CAP);
  EXPECT_EQ(e->first_free_cap, 32u);
  EXPECT_EQ(l4re_env_get_cap("rom"), 0x20000u);
  EXPECT_EQ(l4re_env_get_cap("rom2"), 0x22000u);
  EXPECT_EQ(l4re_env_get_cap("exactly16chars__"), 0x21000u);
  // The first 16 characters equal an existing entry, so a lookup that compared no more than the
  // field would wrongly find it.
  EXPECT_EQ(l4re_env_get_cap("exactly16chars__x"), L4_INVALID_CAP) << "17 characters never match";
  EXPECT_EQ(l4re_env_get_cap("ro"), L4_INVALID_CAP) << "prefixes do not match";
  EXPECT_EQ(l4re_this_thread_cap(), L4_BASE_THREAD_CAP);
  EXPECT_EQ(pthread_l4_cap(pthread_self()), L4_BASE_THREAD_CAP);

  int argc = 0;
  char **argv = host_boot_args(&argc);
  ASSERT_EQ(argc, 2);
  EXPECT_STREQ(argv[0], "adopted");
  EXPECT_STREQ(argv[1], "--flag");
  EXPECT_STREQ(host_boot_env()[0], "FAKE=1");

#if !defined(__SANITIZE_ADDRESS__)  // its shadow gap covers the address
  EXPECT_EQ(l4_kip(), reinterpret_cast<const volatile uint8_t *>(L4_KIP_ADDR));
#endif
  EXPECT_EQ(l4_kip_platform_flags(), 0x5au);
  EXPECT_EQ(l4_kip_clock(), 4242u) << "without base and scale the clock word is used";
}

TEST_F(AdoptedTask, FailedHelloAdoptsNothing) {
  EXPECT_EQ(Fake_kernel_env::g_failed_rc, -L4_EINVAL);
  EXPECT_TRUE(Fake_kernel_env::g_failed_fd_open);
  EXPECT_EQ(Fake_kernel_env::g_failed_left_cap, L4_INVALID_CAP);
}

TEST_F(AdoptedTask, ClockIsComputedFromBaseAndScale) {
  // The expected clock is in microseconds: one second is 1,000,000, times ten (10,000,000 ppm)
  // gives at least 10,000,000. The upper bound would be reached ten real seconds after the base,
  // which leaves about nine for a slow machine.
  g_k->set_kip_word(L4_KIP_OFFSET_CLOCK_BASE_NS, monotonic_ns() - 1'000'000'000ULL);  // a second ago
  g_k->set_kip_word(L4_KIP_OFFSET_CLOCK_SCALE_PPM, 10'000'000);                       // ten times fast
  const uint64_t c = l4_kip_clock();
  // Zero again, the state in which the first test expects the raw clock word.
  g_k->set_kip_word(L4_KIP_OFFSET_CLOCK_BASE_NS, 0);
  g_k->set_kip_word(L4_KIP_OFFSET_CLOCK_SCALE_PPM, 0);
  EXPECT_GE(c, 10'000'000u);
  EXPECT_LT(c, 100'000'000u);
}

TEST_F(AdoptedTask, CallSendsWordsAndWindowsAndTakesTheReply) {
  g_k->set_handler([](const Request &q) {
    Reply r;
    r.tag = l4_msgtag(3, 2, 0, 0);
    // With the 10 and 21 sent below, the reply carries 11 and 42, so both directions of the word
    // transfer are checked.
    r.words = {q.words.at(0) + 1, q.words.at(1) * 2};
    r.label = 0x999;  // ignored by a call
    return r;
  });
  l4_utcb_t *u = l4_utcb();
  u->mrs.mr[0] = 10;
  u->mrs.mr[1] = 21;
  u->brs.br[0] = 0x40000 | L4_RCV_ITEM_SINGLE_CAP;
  // The zero ends the buffer list and is itself sent, which is why the request is expected to hold
  // two words.
  u->brs.br[1] = 0;
  // A stale error code that a successful call has to clear.
  u->trs.error = 0x77;
  // Send and receive halves differ, so swapping or dropping one would show in the raw comparison.
  const l4_timeout_t to = l4_timeout(l4_timeout_rel_us(1000), L4_IPC_TIMEOUT_NEVER_16);
  l4_msgtag_t t = l4_ipc_call(0x30000, u, l4_msgtag(0x4001, 2, 0, 0), to);
  ASSERT_FALSE(t.has_error()) << l4_ipc_error_code(u);
  EXPECT_EQ(t.label(), 3);
  EXPECT_EQ(t.words(), 2u);
  EXPECT_EQ(u->mrs.mr[0], 11u);
  EXPECT_EQ(u->mrs.mr[1], 42u);
  EXPECT_EQ(u->trs.error, 0u);

  auto qs = ipc_requests();
  ASSERT_EQ(qs.size(), 1u);
  EXPECT_EQ(qs[0].conn, g_main_conn);
  EXPECT_EQ(qs[0].head.flags, uint32_t(ipc_send | ipc_recv));
  EXPECT_EQ(qs[0].head.dest, 0x30000u);
  EXPECT_EQ(qs[0].head.timeout, to.raw);
  EXPECT_EQ(qs[0].head.tag.label(), 0x4001);
  EXPECT_EQ(qs[0].br, (std::vector<uint64_t>{0x40000 | L4_RCV_ITEM_SINGLE_CAP, 0}));
}

TEST_F(AdoptedTask, EveryOperationAsksForItsPhases) {
  g_k->set_handler([](const Request &) {
    Reply r;
    r.label = 0x1235;
    return r;
  });
  l4_utcb_t *u = l4_utcb();
  u->brs.br[0] = 0;
  l4_umword_t label = 0;
  const l4_timeout_t to0 = L4_IPC_BOTH_TIMEOUT_0;
  // One row per IPC entry point: the flags and destination the kernel side must see, and whether
  // the reply's label reaches the caller. Operations that name no partner carry L4_INVALID_CAP.
  const struct {
    const char *name;
    std::function<l4_msgtag_t()> op;
    uint32_t flags;
    l4_cap_idx_t dest;
    bool gets_label;
  } cases[] = {
      {"call", [&] { return l4_ipc_call(0x31000, u, l4_msgtag(1, 0, 0, 0), to0); }, ipc_send | ipc_recv,
       0x31000, false},
      {"send", [&] { return l4_ipc_send(0x32000, u, l4_msgtag(1, 0, 0, 0), to0); }, ipc_send, 0x32000, false},
      {"wait", [&] { return l4_ipc_wait(u, &label, to0); }, ipc_recv | ipc_open_wait, L4_INVALID_CAP, true},
      {"receive", [&] { return l4_ipc_receive(0x33000, u, to0); }, ipc_recv, 0x33000, false},
      {"reply and wait", [&] { return l4_ipc_reply_and_wait(u, l4_msgtag(0, 0, 0, 0), &label, to0); },
       ipc_reply | ipc_send | ipc_recv | ipc_open_wait, L4_INVALID_CAP, true},
      {"reply", [&] { return l4_ipc_reply(u, l4_msgtag(0, 0, 0, 0), to0); }, ipc_reply | ipc_send,
       L4_INVALID_CAP, false},
      {"sleep", [&] { return l4_ipc_sleep(to0); }, ipc_recv, L4_INVALID_CAP, false},
  };
  for (const auto &c : cases) {
    g_k->clear_requests();
    // Cleared so that a label left by the previous row cannot pass for a fresh one.
    label = 0;
    l4_msgtag_t t = c.op();
    EXPECT_FALSE(t.has_error()) << c.name;
    auto qs = ipc_requests();
    ASSERT_EQ(qs.size(), 1u) << c.name;
    EXPECT_EQ(qs[0].head.flags, c.flags) << c.name;
    EXPECT_EQ(qs[0].head.dest, c.dest) << c.name;
    EXPECT_EQ(qs[0].head.timeout, to0.raw) << c.name;
    // Buffer registers travel only with a receive phase. Even the empty list set up above sends
    // its ending zero, so a receiving request is never without them.
    EXPECT_EQ(qs[0].br.empty(), !(c.flags & ipc_recv)) << c.name;
    if (c.gets_label) {
      EXPECT_EQ(label, 0x1235u) << c.name;
    }
  }
}

TEST_F(AdoptedTask, ErrorRepliesLeaveTheMessageRegistersAlone) {
  g_k->set_handler([](const Request &) {
    Reply r;
    r.error = L4_IPC_RETIMEOUT;
    // The tag only flags the failure; the code travels in the reply's error field and is read back
    // through the UTCB.
    r.tag = l4_msgtag(0, 0, 0, L4_MSGTAG_ERROR);
    return r;
  });
  l4_utcb_t *u = l4_utcb();
  // Marker that must survive, because a failed call delivers no message.
  u->mrs.mr[0] = 0xabc;
  l4_msgtag_t t = l4_ipc_call(0x31000, u, l4_msgtag(1, 1, 0, 0), L4_IPC_NEVER);
  ASSERT_TRUE(t.has_error());
  EXPECT_EQ(l4_ipc_error(t, u), L4_IPC_RETIMEOUT);
  EXPECT_EQ(l4_error(t), -(L4_EIPC_LO + long(L4_IPC_RETIMEOUT)));
  EXPECT_EQ(u->mrs.mr[0], 0xabcu);
}

TEST_F(AdoptedTask, OverlongMessagesAreRefusedBeforeSending) {
  l4_utcb_t *u = l4_utcb();
  // 62 words plus one item of two words make 64, one more than the 63 message registers. The error
  // is a send error and nothing goes out, so the connection stays in step.
  l4_msgtag_t t = l4_ipc_call(0x31000, u, l4_msgtag(1, 62, 1, 0), L4_IPC_NEVER);
  ASSERT_TRUE(t.has_error());
  EXPECT_EQ(l4_ipc_error(t, u), L4_IPC_SEMSGCUT);
  EXPECT_TRUE(ipc_requests().empty());
}

TEST_F(AdoptedTask, MalformedRepliesFailTheCallButNotTheThread) {
  const std::vector<std::vector<uint8_t>> bad = {
      {1, 2, 3},                                   // too short
      std::vector<uint8_t>(sizeof(Sys_reply), 0),  // no magic
  };
  l4_utcb_t *u = l4_utcb();
  for (const auto &raw : bad) {
    g_k->set_handler([&](const Request &) {
      Reply r;
      r.raw = raw;
      return r;
    });
    l4_msgtag_t t = l4_ipc_call(0x31000, u, l4_msgtag(1, 0, 0, 0), L4_IPC_NEVER);
    ASSERT_TRUE(t.has_error());
    // A receive error, since the request had already gone out when the answer proved unusable.
    EXPECT_EQ(l4_ipc_error(t, u), L4_IPC_REMSGCUT);
  }
  g_k->set_handler(nullptr);
  // Each bad packet must have been consumed whole; otherwise this call would read a leftover
  // instead of its own reply.
  EXPECT_FALSE(l4_ipc_call(0x31000, u, l4_msgtag(1, 0, 0, 0), L4_IPC_NEVER).has_error());
}

// A page of this process that a reply maps RAM over.
struct Window_page {
  Window_page() {
    // PROT_NONE reserves the address but makes any access fault until a reply maps RAM there.
    p = static_cast<uint8_t *>(mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
  }
  // Removes whatever lies at the address by then, the reservation or mapped RAM.
  ~Window_page() { munmap(p, 4096); }
  uint64_t addr() const { return reinterpret_cast<uint64_t>(p); }
  uint8_t *p;
};

TEST_F(AdoptedTask, RepliesMapAndUnmapRam) {
  Window_page w;
  ASSERT_NE(w.p, MAP_FAILED);
  // 13 bytes include the NUL that the string comparison below relies on.
  memcpy(g_k->ram() + 0x5000, "shared bytes", 13);
  g_k->set_handler([&](const Request &) {
    Reply r;
    // In order: target address, offset into the fake's RAM, size, protection, and a last field
    // that is 1 for an unmap, as in the second handler.
    r.maps = {Map_insn{w.addr(), 0x5000, 4096, PROT_READ | PROT_WRITE, 0}};
    return r;
  });
  l4_utcb_t *u = l4_utcb();
  ASSERT_FALSE(l4_ipc_call(0x31000, u, l4_msgtag(1, 0, 0, 0), L4_IPC_NEVER).has_error());
  EXPECT_STREQ(reinterpret_cast<const char *>(w.p), "shared bytes");
  w.p[0] = 'S';
  EXPECT_EQ(g_k->ram()[0x5000], 'S') << "the mapping is the RAM itself";

  g_k->set_handler([&](const Request &) {
    Reply r;
    r.maps = {Map_insn{w.addr(), 0, 4096, 0, 1}};
    return r;
  });
  ASSERT_FALSE(l4_ipc_call(0x31000, u, l4_msgtag(1, 0, 0, 0), L4_IPC_NEVER).has_error());
  // Unmapped: the RAM is gone from the address, which stays reserved for
  // the task (no other mapping lands there behind its region map's back).
  EXPECT_EQ(g_k->ram()[0x5000], 'S');
  // MAP_FIXED_NOREPLACE refuses an occupied range, so failure here proves the address is still
  // reserved.
  void *again = mmap(w.p, 4096, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
  EXPECT_EQ(again, MAP_FAILED);
  unsigned char resident = 0;
  // mincore fails on an unmapped range, so success confirms the reservation, and the low bit tells
  // whether a page is behind it.
  EXPECT_EQ(mincore(w.p, 4096, &resident), 0);
  EXPECT_EQ(resident & 1, 0) << "nothing behind the address";
}

TEST_F(AdoptedTask, MappingsOutsideRamFailTheCall) {
  Window_page w;
  g_k->set_handler([&](const Request &) {
    Reply r;
    // The offset equals the RAM size, the first byte past its end, so no part of the page is
    // inside.
    r.maps = {Map_insn{w.addr(), fake_kernel::Kernel::kRamSize, 4096, PROT_READ, 0}};
    return r;
  });
  l4_utcb_t *u = l4_utcb();
  l4_msgtag_t t = l4_ipc_call(0x31000, u, l4_msgtag(1, 0, 0, 0), L4_IPC_NEVER);
  ASSERT_TRUE(t.has_error());
  EXPECT_EQ(l4_ipc_error(t, u), L4_IPC_REMAPFAILED);
}

// The page-fault path: a SIGSEGV handler asks the "pager" by IPC, whose
// reply maps RAM at the faulting page; the access then succeeds.
std::atomic<unsigned> g_faults{0};

// Runs on the faulting thread and uses that thread's UTCB and connection. This works here because
// the fault comes from a plain load, outside any IPC in progress.
void on_segv(int, siginfo_t *si, void *) {
  ++g_faults;
  l4_utcb_t *u = l4_utcb();
  // Rounded down to the page, since the handler's reply maps a whole page at the address it is
  // sent.
  u->mrs.mr[0] = reinterpret_cast<uint64_t>(si->si_addr) & ~0xfffULL;
  l4_msgtag_t t = l4_ipc_call(0x34000, u, l4_msgtag(L4_PROTO_PAGE_FAULT, 1, 0, 0), L4_IPC_NEVER);
  // Returning without a mapping would restart the load and fault forever; _exit may be called from
  // a signal handler.
  if (t.has_error()) _exit(99);
}

TEST_F(AdoptedTask, SignalHandlerCanResolveAFaultByIpc) {
  Window_page w;
  // Offset 5 in the RAM page matches the load from w.p + 5.
  g_k->ram()[0x7000 + 5] = 0x42;
  g_k->set_handler([](const Request &q) {
    Reply r;
    if (q.head.tag.label() == L4_PROTO_PAGE_FAULT)
      r.maps = {Map_insn{q.words.at(0), 0x7000, 4096, PROT_READ, 0}};
    return r;
  });
  struct sigaction sa {
  }, old{};
  sa.sa_sigaction = on_segv;
  sa.sa_flags = SA_SIGINFO;
  ASSERT_EQ(sigaction(SIGSEGV, &sa, &old), 0);
  errno = 1234;
  // Volatile keeps the load in place between setting and reading errno. It faults once and is
  // restarted after the handler returns.
  const uint8_t v = *reinterpret_cast<volatile uint8_t *>(w.p + 5);
  const int e = errno;
  // Restored before the checks, so a later crash is not taken for a page fault.
  sigaction(SIGSEGV, &old, nullptr);
  EXPECT_EQ(v, 0x42);
  EXPECT_EQ(g_faults.load(), 1u);
  EXPECT_EQ(e, 1234) << "the IPC in the handler keeps errno";
}

// Kernel side of thread creation: the factory makes threads, unmaps are
// recorded.
struct Thread_kernel {
  std::mutex m;
  std::vector<l4_cap_idx_t> created;
  std::vector<uint64_t> unmapped;  // flexpages
  // Sent back as the reply's label: 0 grants the thread, a negative error code refuses it.
  long factory_answer = 0;
  fake_kernel::Kernel::Handler extra;
  Reply operator()(const Request &q) {
    Reply r;
    // Held during `extra` as well, so that function must not call back into this object.
    std::lock_guard<std::mutex> g(m);
    if (q.head.tag.label() == L4_PROTO_FACTORY && q.words.at(0) == l4_umword_t(L4_PROTO_THREAD)) {
      r.tag = l4_msgtag(factory_answer, 0, 0, 0);
      // The first buffer register names the slot that receives the new capability; the mask strips
      // flag bits such as L4_RCV_ITEM_SINGLE_CAP.
      if (factory_answer == 0) created.push_back(q.br.at(0) & L4_CAP_MASK);
    } else if (q.head.tag.label() == L4_PROTO_TASK && q.words.at(0) == L4_TASK_OP_UNMAP) {
      // The capability must also vanish from this task itself, or the slot could not be reused.
      EXPECT_EQ(q.words.at(2), L4_FP_ALL_SPACES);
      unmapped.push_back(q.words.at(1));
    } else if (extra) {
      return extra(q);
    }
    return r;
  }
};

TEST_F(AdoptedTask, PthreadsGetKernelThreadsThatEndWithThem) {
  // Shared, because the handler stores a copy of its lambda: with a plain object the records would
  // end up in that copy.
  auto tk = std::make_shared<Thread_kernel>();
  tk->extra = [](const Request &q) {
    Reply r;
    r.tag = l4_msgtag(0, 1, 0, 0);
    // Answers with the connection's index, so the new thread learns which connection carried its
    // call.
    r.words = {uint64_t(q.conn)};
    return r;
  };
  g_k->set_handler([tk](const Request &q) { return (*tk)(q); });
  const unsigned conns_before = g_k->conn_count();

  std::atomic<l4_cap_idx_t> inside{0};
  // All ones means that no call succeeded, as 0 could be a real connection index.
  std::atomic<uint64_t> served_on{~0ULL};
  std::thread t([&] {
    inside = l4re_this_thread_cap();
    l4_utcb_t *u = l4_utcb();
    if (!l4_ipc_call(0x31000, u, l4_msgtag(1, 0, 0, 0), L4_IPC_NEVER).has_error()) served_on = u->mrs.mr[0];
  });
  // Taken before join(), after which the std::thread no longer refers to the pthread.
  const l4_cap_idx_t seen_by_creator = pthread_l4_cap(t.native_handle());
  t.join();

  ASSERT_EQ(tk->created.size(), 1u);
  const l4_cap_idx_t cap = tk->created[0];
  EXPECT_GE(l4_cap_slot(cap), 32u) << "slots come from first_free_cap on";
  EXPECT_EQ(inside.load(), cap);
  EXPECT_EQ(seen_by_creator, cap);
  ASSERT_EQ(g_k->conn_count(), conns_before + 1);
  const int conn = int(conns_before);
  EXPECT_EQ(served_on.load(), uint64_t(conn)) << "the thread calls over its own connection";
  EXPECT_TRUE(g_k->wait_closed(conn)) << "the connection closes when the thread ends";

  // thread_connect named the new thread; the join unmapped it.
  bool connected = false;
  for (auto &q : g_k->requests())
    if (q.head.op == uint32_t(Sys_op::thread_connect))
      connected = q.head.dest == cap && q.conn == g_main_conn;
  EXPECT_TRUE(connected);
  ASSERT_EQ(tk->unmapped.size(), 1u);
  // The record is a flexpage, whose low bits hold size and rights, so slots are compared and not
  // raw values.
  EXPECT_EQ(l4_cap_slot(tk->unmapped[0]), l4_cap_slot(cap));
  EXPECT_EQ(l4_fpage_type(l4_fpage_t{tk->unmapped[0]}), unsigned(L4_FPAGE_OBJ));
  EXPECT_EQ(pthread_l4_cap(t.native_handle()), L4_INVALID_CAP);
}

// Creating a thread itself sends IPC through the caller's UTCB. A caller may be halfway through
// building a message, so message registers, buffer registers and error code must all come back
// unchanged.
TEST_F(AdoptedTask, PthreadCreateKeepsTheCallersUtcb) {
  g_k->set_handler([tk = std::make_shared<Thread_kernel>()](const Request &q) { return (*tk)(q); });
  l4_utcb_t *u = l4_utcb();
  for (unsigned i = 0; i < 8; ++i)
    u->mrs.mr[i] = 0x100 + i;
  u->brs.br[0] = 0x77000 | L4_RCV_ITEM_SINGLE_CAP;
  u->trs.error = 5;
  l4_utcb_t before;
  memcpy(&before, u, sizeof before);
  std::thread t([] {});
  t.join();
  EXPECT_EQ(memcmp(&before, u, sizeof before), 0);
}

TEST_F(AdoptedTask, RefusedKernelThreadFailsPthreadCreate) {
  auto tk = std::make_shared<Thread_kernel>();
  // The refusal reaches the caller as EAGAIN, the code POSIX gives pthread_create for lacking
  // resources. TearDown also checks that the reserved slot was returned.
  tk->factory_answer = -L4_ENOMEM;
  g_k->set_handler([tk](const Request &q) { return (*tk)(q); });
  pthread_t t;
  bool ran = false;
  // The unary plus turns the lambda, which captures nothing, into the plain function pointer
  // pthread_create needs.
  auto fn = +[](void *p) -> void * {
    *static_cast<bool *>(p) = true;
    return nullptr;
  };
  EXPECT_EQ(pthread_create(&t, nullptr, fn, &ran), EAGAIN);
  EXPECT_FALSE(ran);
  for (auto &q : g_k->requests())
    EXPECT_NE(q.head.op, uint32_t(Sys_op::thread_connect));
}

TEST_F(AdoptedTask, PlainThreadsGetNoKernelThread) {
  g_k->set_handler([tk = std::make_shared<Thread_kernel>()](const Request &q) { return (*tk)(q); });
  pthread_t t;
  // Starts as 0, which differs from L4_INVALID_CAP, so the check also proves that the thread ran.
  l4_cap_idx_t cap = 0;
  auto fn = +[](void *p) -> void * {
    *static_cast<l4_cap_idx_t *>(p) = l4re_this_thread_cap();
    return nullptr;
  };
  ASSERT_EQ(host_runtime_pthread_create_plain(&t, nullptr, fn, &cap), 0);
  pthread_join(t, nullptr);
  EXPECT_EQ(cap, L4_INVALID_CAP);
  EXPECT_TRUE(ipc_requests().empty());
}

TEST_F(AdoptedTask, AdoptionReplacesAThreadsOwnConnection) {
  auto tk = std::make_shared<Thread_kernel>();
  g_k->set_handler([tk](const Request &q) { return (*tk)(q); });
  const unsigned own_conn = g_k->conn_count();  // made by pthread_create
  std::atomic<l4_cap_idx_t> after{0};
  int adopted_fd = -1;
  std::thread t([&] {
    // Connects from inside the thread, after pthread_create made its own connection, so this one
    // gets index own_conn + 1.
    adopted_fd = g_k->connect();
    if (host_runtime_adopt_thread(adopted_fd, 0x55000) == 0) after = l4re_this_thread_cap();
  });
  t.join();
  EXPECT_EQ(after.load(), 0x55000u);
  EXPECT_TRUE(g_k->wait_closed(int(own_conn))) << "the pthread's own connection was closed";
  EXPECT_TRUE(g_k->wait_closed(int(own_conn) + 1)) << "the adopted one closes with the thread";
  ASSERT_EQ(tk->created.size(), 1u);
  ASSERT_EQ(tk->unmapped.size(), 1u);
  // The thread made by the factory is still unmapped at the end, though its pthread went on under
  // another capability. The single unmap shows that the adopted one is left alone.
  EXPECT_EQ(l4_cap_slot(tk->unmapped[0]), l4_cap_slot(tk->created[0]));
}

TEST_F(AdoptedTask, LostConnectionFailsAnAdoptedThreadsIpc) {
  pthread_t t;
  struct Ctx {
    int conn;
    int fd;
    l4_umword_t first, second;
  } ctx{};
  ctx.conn = int(g_k->conn_count());
  ctx.fd = g_k->connect();
  // Closed before the thread starts. Adoption must still succeed, and the loss shows in the first
  // IPC.
  g_k->close_conn(ctx.conn);
  auto fn = +[](void *p) -> void * {
    auto *c = static_cast<Ctx *>(p);
    if (host_runtime_adopt_thread(c->fd, 0x56000) != 0) return nullptr;
    l4_utcb_t *u = l4_utcb();
    // The call fails in its send phase, hence an SE code; the wait below has only a receive phase
    // and yields an RE code. Both have infinite timeouts, so a runtime that waited would hang the
    // test.
    c->first = l4_ipc_error(l4_ipc_call(0x31000, u, l4_msgtag(1, 0, 0, 0), L4_IPC_NEVER), u);
    c->second = l4_ipc_error(l4_ipc_wait(u, nullptr, L4_IPC_NEVER), u);
    return nullptr;
  };
  ASSERT_EQ(host_runtime_pthread_create_plain(&t, nullptr, fn, &ctx), 0);
  pthread_join(t, nullptr);
  EXPECT_EQ(ctx.first, L4_IPC_SEABORTED);
  EXPECT_EQ(ctx.second, L4_IPC_REABORTED) << "and stays failed without blocking";
}

TEST_F(AdoptedTask, ReleasedConnectionGoesBackToTheCaller) {
  pthread_t t;
  struct Ctx {
    int fd, back;
    l4_cap_idx_t cap_after;
  } ctx{};
  ctx.fd = g_k->connect();
  auto fn = +[](void *p) -> void * {
    auto *c = static_cast<Ctx *>(p);
    if (host_runtime_adopt_thread(c->fd, 0x57000) != 0) return nullptr;
    c->back = host_runtime_release_thread();
    c->cap_after = l4re_this_thread_cap();
    return nullptr;
  };
  ASSERT_EQ(host_runtime_pthread_create_plain(&t, nullptr, fn, &ctx), 0);
  pthread_join(t, nullptr);
  EXPECT_EQ(ctx.back, ctx.fd);
  EXPECT_EQ(ctx.cap_after, L4_INVALID_CAP);
  // F_GETFD returns the descriptor's flags, so this one comparison shows that it is open and still
  // close-on-exec.
  EXPECT_EQ(fcntl(ctx.fd, F_GETFD), FD_CLOEXEC) << "still open: the caller owns it";
  close(ctx.fd);
}

TEST_F(AdoptedTask, LogLinesReachTheKernelWithoutTheirNewline) {
  host_log_line("first line\n");
  host_log_line("second");
  auto lines = g_k->log_lines();
  // Earlier output may precede these lines, so only the last two are compared. Nothing waits in
  // between: a line must have arrived when host_log_line returns.
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[lines.size() - 2], "first line");
  EXPECT_EQ(lines.back(), "second");
}

TEST_F(AdoptedTask, RawSystemCallCarriesPayloadBothWays) {
  g_k->set_handler([](const Request &q) {
    Reply r;
    r.tag = l4_msgtag(5, 0, 0, 0);
    r.payload = "<" + q.payload + ">";
    return r;
  });
  char buf[4];
  size_t len = 0;
  // The reply "<abcd>" has 6 bytes and the buffer 4, so the call stores "<abc" and reports 6; its
  // result 5 is the reply's label.
  EXPECT_EQ(host_sys_call(uint32_t(Sys_op::map_report), 9, "abcd", 4, buf, sizeof buf, &len), 5);
  EXPECT_EQ(len, 6u) << "the full length, even when cut";
  EXPECT_EQ(std::string(buf, 4), "<abc");
  // The handler would answer 5, so -L4_EINVAL here and below comes from the runtime itself.
  EXPECT_EQ(host_sys_call(uint32_t(Sys_op::ipc), 0, nullptr, 0, nullptr, 0, nullptr), -L4_EINVAL);
  EXPECT_EQ(host_sys_call(uint32_t(Sys_op::thread_connect), 0, nullptr, 0, nullptr, 0, nullptr), -L4_EINVAL);
}

TEST_F(AdoptedTask, SecondAdoptionIsRefused) {
  l4re_env_t e = *l4re_env();
  EXPECT_EQ(host_runtime_adopt_env(&e), -L4_EEXIST);
  int fd = g_k->connect();
  EXPECT_EQ(host_runtime_adopt_process(fd), -L4_EEXIST);
  close(fd);
  // An invalid descriptor is reported as such even when the process is already adopted.
  EXPECT_EQ(host_runtime_adopt_process(-1), -L4_EINVAL);
}

// Last: the exit report is made once per process.
TEST_F(AdoptedTask, ExitReportSignalsTheParentThenTheKernel) {
  g_k->set_handler([](const Request &q) {
    Reply r;
    // Different labels for exit and the rest let the final call notice a leftover answer: it would
    // get 0 instead of 9.
    r.tag = l4_msgtag(q.head.op == uint32_t(Sys_op::exit) ? 0 : 9, 0, 0, 0);
    return r;
  });
  host_runtime_report_exit(0xdead);
  host_runtime_report_exit(1);  // only once
  auto qs = g_k->requests();
  ASSERT_EQ(qs.size(), 2u);
  const Request &sig = qs[0];
  EXPECT_EQ(sig.head.op, uint32_t(Sys_op::ipc));
  EXPECT_EQ(sig.head.flags, uint32_t(ipc_send));
  EXPECT_EQ(sig.head.dest, L4_BASE_PARENT_CAP);
  EXPECT_EQ(sig.head.tag.label(), L4RE_PROTO_PARENT);
  EXPECT_EQ(sig.words, (std::vector<uint64_t>{0, 0, 0xdead}));
  // The send timeout is the upper half of the word. Its format is a 10-bit mantissa and a power of
  // two, so one second is not exact: 977 * 1024 gives 1,000,448, within the bounds.
  const uint64_t snd_us = l4_timeout_us(uint16_t(sig.head.timeout >> 16));
  EXPECT_GE(snd_us, 1'000'000u);
  EXPECT_LT(snd_us, 1'002'000u);
  EXPECT_EQ(qs[1].head.op, uint32_t(Sys_op::exit));
  EXPECT_EQ(qs[1].head.dest, 0xdeadu);
  // The connection is still in step: the exit answer was taken.
  l4_utcb_t *u = l4_utcb();
  EXPECT_EQ(l4_ipc_call(0x31000, u, l4_msgtag(1, 0, 0, 0), L4_IPC_NEVER).label(), 9);
}

}  // namespace
