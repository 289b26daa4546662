// The mapping server's request handling against a stand-in sigma0: codes,
// page sizes, alignment, the range check, retries and the clean-up of
// every failure.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include <qv_memory_map_request.h>

#include "fake_sigma0.h"
#include "tz_memory_server.h"

namespace {

using qvmap::Served_name;
using qvmap::TZ_memory_server;
using qvmap_test::Fake_machine;

constexpr uint64_t kMiB = 1 << 20;

// The parts of an answer the tests look at. The last three fields stay 0 when the reply carries no
// message word or no typed item, so a refused request reads as all zeros there.
struct Reply {
  long label;
  unsigned words, items;
  uint64_t area = 0, item_ctl = 0, item_fp = 0;
};

// Sends the message words to the object as the server loop would.
Reply send(TZ_memory_server &s, std::vector<uint64_t> words) {
  static l4_utcb_t u;
  std::memset(&u, 0, sizeof u);
  for (size_t i = 0; i < words.size(); ++i)
    u.mrs.mr[i] = words[i];
  l4_msgtag_t t = static_cast<L4::Epiface &>(s).dispatch(l4_msgtag(0, unsigned(words.size()), 0, 0), 3, &u);
  Reply r{t.label(), t.words(), t.items()};
  if (t.words() >= 1) r.area = u.mrs.mr[0];
  if (t.items() >= 1) {
    r.item_ctl = u.mrs.mr[t.words()];
    r.item_fp = u.mrs.mr[t.words() + 1];
  }
  return r;
}
Reply map(TZ_memory_server &s, uint64_t phys, uint64_t flags, uint64_t order) {
  return send(s, {qvmap::kOpMap, phys, flags, order});
}
Reply release(TZ_memory_server &s, uint64_t area) {
  return send(s, {qvmap::kOpFree, area, 0, 0});
}

class Memory_server : public ::testing::Test {
 protected:
  // One fake plays both sigma0 and the source of address areas, hence m twice in each constructor
  // call. It is declared first because members are built in declaration order and both servers are
  // given it.
  Fake_machine m;
  TZ_memory_server drv{Served_name::map, m, m};
  TZ_memory_server ns{Served_name::map_ns, m, m};

  // Nothing is left behind after a refused request.
  void expect_clean() {
    // Both servers share m, so a leftover of either one shows up here. A test with a successful
    // map has to release the area and clear m.mapped before calling this.
    EXPECT_TRUE(m.reserved.empty()) << m.reserved.size() << " areas still reserved";
    EXPECT_TRUE(m.mapped.empty()) << m.mapped.size() << " pages still mapped";
    EXPECT_EQ(drv.areas() + ns.areas(), 0u);
  }
};

TEST_F(Memory_server, RequestCodeFollowsCacheAndWorldBits) {
  struct Case {
    uint64_t flags;
    // Starting from -128, flag 0x80 takes off 16 and flag 0x40 takes off 48, so 0xC6 gives -128 -
    // 16 - 48 = -192. The last two cases show that the low rights bits and bit 0x100 leave the
    // code alone.
    l4_mword_t code;
  } cases[] = {
      {0x6, -128}, {0x86, -144}, {0x46, -176}, {0xC6, -192}, {0x4, -128}, {0x100 | 0x6, -128},
  };
  for (auto const &c : cases) {
    m.requests.clear();
    Reply r = map(drv, m.mem_base, c.flags, 12);
    ASSERT_EQ(r.label, 0) << "flags " << std::hex << c.flags;
    ASSERT_EQ(m.map_requests(), 1u);
    EXPECT_EQ(m.requests[0].code, c.code) << "flags " << std::hex << c.flags;
    // Sigma0 is asked for full rights whatever the caller wants; the caller's rights are applied
    // only in the item of the reply.
    EXPECT_EQ(l4_fpage_rights(m.requests[0].page), unsigned(L4_FPAGE_RWX));
    // The grant item carries the caller's rights on our area.
    EXPECT_EQ(r.words, 1u);
    EXPECT_EQ(r.items, 1u);
    // 8 marks a map item and 2 turns it into a grant.
    EXPECT_EQ(r.item_ctl, 0xAu);
    // The flexpage word is area, order from bit 6, memory type 0x10 and rights. For flags 0x86 and
    // order 12 that is area | 0x300 | 0x10 | 0x6, or area + 0x316.
    EXPECT_EQ(r.item_fp, r.area | (12u << 6) | 0x10 | (c.flags & 0xf));
    EXPECT_EQ(release(drv, r.area).label, 0);
    // No kernel carries out the grant here, so the test drops the pages from the fake's record
    // itself.
    m.mapped.clear();  // granted away
  }
  expect_clean();
}

TEST_F(Memory_server, PageSizeIsTwoMegabytesOnlyWhenEverythingIsAligned) {
  struct Case {
    uint64_t phys;
    unsigned order;
    size_t requests;
    unsigned page_order;
  } cases[] = {
      {0x80000000, 21, 1, 21},                               // one 2 MiB page
      {0x80001000, 21, 512, 12},                             // aligned to 4 KiB only: 512 pages
      {0x80000000, 22, 2, 21},                               // two 2 MiB pages
      {0x80000000, 20, 256, 12},                             // smaller than 2 MiB
      {0x80003000, 12, 1, 12},   {0x80000000, 30, 512, 21},  // 1 GiB
  };
  for (auto const &c : cases) {
    m.requests.clear();
    Reply r = map(drv, c.phys, 0x6, c.order);
    ASSERT_EQ(r.label, 0) << std::hex << c.phys << " order " << std::dec << c.order;
    ASSERT_EQ(m.map_requests(), c.requests) << std::hex << c.phys << " order " << std::dec << c.order;
    // Page by page, each into the area page at the same offset.
    const uint64_t step = uint64_t(1) << c.page_order;
    for (size_t i = 0; i < c.requests; ++i) {
      auto const &q = m.requests[i];
      ASSERT_EQ(l4_fpage_order(q.page), c.page_order);
      ASSERT_EQ(l4_fpage_page(q.page), c.phys + i * step);
      ASSERT_EQ(l4_fpage_page(q.window), r.area + i * step);
      ASSERT_EQ(l4_fpage_order(q.window), c.page_order);
    }
    EXPECT_EQ(r.area % (uint64_t(1) << c.order), 0u) << "area aligned to the order";
    EXPECT_EQ(release(drv, r.area).label, 0);
    m.mapped.clear();  // granted away
  }
  expect_clean();
}

TEST_F(Memory_server, MisalignedRequestsAreRefusedWithNothingLeft) {
  struct Case {
    uint64_t phys;
    unsigned order;
  } cases[] = {
      {0x80000010, 12},  // not a page address
      {0x80000000, 11},  // less than a page
      {0x80000000, 0},
  };
  for (auto const &c : cases) {
    m.requests.clear();
    EXPECT_EQ(map(drv, c.phys, 0x6, c.order).label, -L4_EACCESS)
        << std::hex << c.phys << " order " << c.order;
    EXPECT_EQ(m.requests.size(), 0u) << "sigma0 must not be asked";
    expect_clean();
  }
}

// With fewer than four words the operation in the message is not used. The first message names
// kOpFree, yet it is answered like a refused map; a real free of an unknown area would return 0.
TEST_F(Memory_server, ShortMessageIsAnEmptyMapRequestAndFails) {
  EXPECT_EQ(send(drv, {qvmap::kOpFree, 0x1000, 0}).label, -L4_EACCESS);  // 24 bytes: operation 0, size 1
  EXPECT_EQ(send(drv, {}).label, -L4_EACCESS);
  EXPECT_EQ(m.requests.size(), 0u);
  expect_clean();
}

TEST_F(Memory_server, FailureInTheMiddleUnmapsWhatArrived) {
  // Pages 0 and 1 arrive, page 2 comes without an item.
  m.inject = [](size_t i, auto const &) { return qvmap::Sigma0_answer{0, i == 2 ? 0u : 1u}; };
  EXPECT_EQ(map(drv, 0x80000000, 0x6, 14).label, -L4_EACCESS);
  // Order 14 is four pages. The third request fails and page 3 is never asked for, while pages 0
  // and 1 have to be unmapped again.
  EXPECT_EQ(m.map_requests(), 3u);
  expect_clean();

  // A range beyond modelled memory fails the same way.
  m.inject = nullptr;
  m.requests.clear();
  // Two pages starting at the last page of the fake's memory: the first exists, the second does
  // not.
  EXPECT_EQ(map(drv, m.mem_base + m.mem_size - 0x1000, 0x6, 13).label, -L4_EACCESS);
  expect_clean();
}

TEST_F(Memory_server, FailedRangeCheckUnmapsEverything) {
  // Every page arrives and only the check that follows gets no item, so the whole range is mapped
  // when the failure is noticed.
  m.inject = [](size_t, qvmap_test::S0_request const &q) {
    return qvmap::Sigma0_answer{0, q.code == qvmap::kSigma0CheckRange ? 0u : 1u};
  };
  EXPECT_EQ(map(drv, 0x80000000, 0x6, 21).label, -L4_EACCESS);
  // The 2 MiB range is checked with one request of order 21.
  EXPECT_EQ(m.check_orders(), std::vector<unsigned>{21});
  expect_clean();
}

TEST_F(Memory_server, CancelledAndAbortedRequestsAreRepeatedForTheSamePage) {
  for (l4_umword_t err : {L4_IPC_SECANCELED, L4_IPC_SEABORTED}) {
    m.requests.clear();
    // The index counts attempts, not pages: 0 is page 0, 1 and 2 are the failed tries for page 1,
    // and 3 is the try that succeeds.
    m.inject = [err](size_t i, auto const &) {
      return i == 1 || i == 2 ? qvmap::Sigma0_answer{err, 0} : qvmap::Sigma0_answer{0, 1};
    };
    Reply r = map(drv, 0x80000000, 0x6, 13);
    ASSERT_EQ(r.label, 0) << "error " << err;
    ASSERT_EQ(m.map_requests(), 4u);  // page 0, page 1 three times
    EXPECT_EQ(m.requests[1].page.raw, m.requests[2].page.raw);
    EXPECT_EQ(m.requests[2].page.raw, m.requests[3].page.raw);
    EXPECT_NE(m.requests[0].page.raw, m.requests[1].page.raw);
    EXPECT_EQ(release(drv, r.area).label, 0);
    m.mapped.clear();
  }
  expect_clean();
}

TEST_F(Memory_server, RetriesAreBoundedAndOtherErrorsAreNotRetried) {
  struct Case {
    l4_umword_t err;
    size_t attempts;
  } cases[] = {
      {L4_IPC_SECANCELED, qvmap::kSigma0Retries + 1},
      {L4_IPC_SEABORTED, qvmap::kSigma0Retries + 1},
      {L4_IPC_ENOT_EXISTENT, 1},
      {L4_IPC_RETIMEOUT, 1},
  };
  for (auto const &c : cases) {
    m.requests.clear();
    m.inject = [&c](size_t, auto const &) { return qvmap::Sigma0_answer{c.err, 0}; };
    EXPECT_EQ(map(drv, 0x80000000, 0x6, 12).label, -L4_EACCESS) << "error " << c.err;
    EXPECT_EQ(m.requests.size(), c.attempts) << "error " << c.err;
    expect_clean();
  }
}

TEST_F(Memory_server, NonSecureNameRefusesSecureRequestsBeforeAskingSigma0) {
  // Without flag 0x40 a request is secure, cached (0x6) or uncached (0x86). The same address is
  // accepted below once the flag is set.
  EXPECT_EQ(map(ns, 0x80000000, 0x6, 12).label, -L4_EACCESS);
  EXPECT_EQ(map(ns, 0x80000000, 0x86, 12).label, -L4_EACCESS);
  EXPECT_EQ(m.requests.size(), 0u);
  expect_clean();

  Reply r = map(ns, 0x80000000, 0x46, 12);
  ASSERT_EQ(r.label, 0);
  EXPECT_EQ(m.requests[0].code, -176);
  EXPECT_EQ(release(ns, r.area).label, 0);
  m.mapped.clear();
  expect_clean();
}

TEST_F(Memory_server, OrdersAbove30AreRefusedBeforeReserving) {
  // The order has to be compared as a full 64-bit number before it is used in a shift, since
  // shifting a 64-bit value by 64 or more is undefined. Order 30, 1 GiB, is the largest one
  // served.
  for (uint64_t order : {31ull, 32ull, 63ull, 64ull, ~0ull}) {
    EXPECT_EQ(map(drv, 0x80000000, 0x6, order).label, -L4_EINVAL) << order;
  }
  EXPECT_EQ(m.requests.size(), 0u);
  expect_clean();
}

TEST_F(Memory_server, NoAreaIsAnsweredNotSupported) {
  // The area is reserved before sigma0 is asked, so a refusal here must leave the request record
  // empty.
  m.refuse_reserve = true;
  EXPECT_EQ(map(drv, 0x80000000, 0x6, 12).label, -L4_ENOSYS);
  EXPECT_EQ(m.requests.size(), 0u);
}

TEST_F(Memory_server, FreeTakesOnlyAreasItHandedOut) {
  Reply a = map(drv, 0x80000000, 0x6, 12);
  ASSERT_EQ(a.label, 0);
  m.mapped.clear();
  EXPECT_EQ(release(drv, a.area + 0x1000).label, 0);  // unknown: answered 0
  EXPECT_EQ(release(ns, a.area).label, 0);            // the other name's object
  // Both calls above answered 0, so the label cannot tell whether anything was freed. The count
  // does: the area is still reserved, and each server knows only the areas it handed out itself.
  EXPECT_EQ(m.reserved.size(), 1u);
  EXPECT_EQ(release(drv, a.area).label, 0);
  EXPECT_EQ(release(drv, a.area).label, 0);  // twice
  expect_clean();
}

TEST_F(Memory_server, UnknownOperationsAreNotServed) {
  // Both messages have the full four words, so the operation really is read and refused.
  EXPECT_EQ(send(drv, {2, 0x80000000, 0x6, 12}).label, -L4_ENOSYS);
  EXPECT_EQ(send(drv, {0xffffffff, 0, 0, 0}).label, -L4_ENOSYS);
  EXPECT_EQ(m.requests.size(), 0u);
}

TEST_F(Memory_server, WithoutSigma0EveryMapFails) {
  qvmap::Sigma0_ipc_port none(L4_INVALID_CAP);
  // Areas still come from m, so the one reserved for this request has to be given back when the
  // sigma0 call fails.
  TZ_memory_server s(Served_name::map, none, m);
  EXPECT_EQ(map(s, 0x80000000, 0x6, 12).label, -L4_EACCESS);
  expect_clean();
}

// In these cases a chunk is the largest power of two that divides both the current address and the
// size left. For 3 MiB at 0x80100000 that is 1 MiB, then 2 MiB at 0x80200000; at 0x80000000 the
// second chunk starts at 0x80100000 and can only be 1 MiB again.
TEST(Sigma0_check, ChunksAreTheLargestPowersThatDivideTheRest) {
  struct Case {
    uint64_t phys, size;
    std::vector<unsigned> orders;
  } cases[] = {
      {0x80100000, 3 * kMiB, {20, 21}},
      {0x80000000, uint64_t(3) << 30, {30, 30, 30}},
      {0x80000000, 0x1000, {12}},
      {0x80001000, 0x3000, {12, 13}},
      {0x80000000, 2 * kMiB, {21}},
      // Never a chunk that is not aligned to its size: it would name
      // another range.
      {0x80000000, 3 * kMiB, {20, 20, 20}},
      {0x80001000, 2 * kMiB, std::vector<unsigned>(512, 12)},
  };
  for (auto const &c : cases) {
    Fake_machine m;
    ASSERT_EQ(qvmap::sigma0_check_phys(m, c.phys, c.size), 0);
    EXPECT_EQ(m.check_orders(), c.orders) << "size " << c.size;
    // Follows the chunks from the start address: each has to begin where the previous one ended,
    // without gap or overlap.
    uint64_t at = c.phys;
    for (auto const &q : m.requests) {
      EXPECT_EQ(l4_fpage_page(q.page), at);
      EXPECT_EQ(at % (uint64_t(1) << l4_fpage_order(q.page)), 0u);
      EXPECT_EQ(q.window.raw, 0u) << "no receive window for the check";
      at += uint64_t(1) << l4_fpage_order(q.page);
    }
  }
}

// -1 is a range refused before any request, -2 an IPC error, and -3 an answer without an item. The
// server turns each of them into -L4_EACCESS for its client.
TEST(Sigma0_map, ResultCodes) {
  Fake_machine m;
  EXPECT_EQ(qvmap::sigma0_map_phys(m, 0x80000800, 0x100000000, 0x1000, true, false), -1);
  EXPECT_EQ(qvmap::sigma0_map_phys(m, 0x80000000, 0x100000800, 0x1000, true, false), -1);
  EXPECT_EQ(qvmap::sigma0_map_phys(m, 0x80000000, 0x100000000, 0x1800, true, false), -1);
  // The start is 0xfffffffffffff000, so adding 0x2000 passes the end of the address space and
  // yields 0x1000.
  EXPECT_EQ(qvmap::sigma0_map_phys(m, ~0ull & ~0xfffull, 0x100000000, 0x2000, true, false), -1);  // wraps
  EXPECT_EQ(m.requests.size(), 0u);
  m.inject = [](size_t, auto const &) { return qvmap::Sigma0_answer{L4_IPC_ENOT_EXISTENT, 0}; };
  EXPECT_EQ(qvmap::sigma0_map_phys(m, 0x80000000, 0x100000000, 0x1000, true, false), -2);
  m.inject = [](size_t, auto const &) { return qvmap::Sigma0_answer{0, 0}; };
  EXPECT_EQ(qvmap::sigma0_map_phys(m, 0x80000000, 0x100000000, 0x1000, true, false), -3);
  EXPECT_EQ(qvmap::sigma0_check_phys(m, 0x80000000, 0x1000), -3);
}

}  // namespace
