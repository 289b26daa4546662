// The TA's service thread: "ta_service" hands out the user-map dataspace,
// whose map requests answer with the TA's own pages.
#include <gtest/gtest.h>

#include <cstring>

#include <l4/re/c/util/cap_alloc.h>
#include <l4/re/protocols.h>
#include <l4/sys/ipc.h>
#include <l4/re/dataspace>
#include <l4/re/env>
#include <l4/re/rm>
#include <l4/re/util/cap_alloc>
#include <l4/sys/task>

#include "ta_world.h"
#include "test_zor_cmds.h"

namespace {

using namespace qvzor_test;
using namespace test_zor;

// Talks to the TA's service thread and to the dataspace it hands out, with raw messages so that
// label, length and rights can be varied. start_with_pages comes first: it opens a session, learns
// the addresses of a writable and a read-only page from CMD_PAGES and stores the dataspace in
// usermap_. map_raw uses such addresses as dataspace offsets and records its window in
// last_window_, which has room for one, so unmap_window has to run before the next successful
// map_raw. fill_pages and read_pages reach the same memory through the parameter buffer, which
// lets a test compare both views.
constexpr l4_addr_t kPage = 0x1000;

class TaService : public Ta_test {
 protected:
  void TearDown() override {
    // Freed before the base class compares the used slots with the count from SetUp. It is still
    // invalid in a test that did not call start_with_pages.
    if (usermap_.is_valid()) L4Re::Util::cap_alloc.free(usermap_, L4Re::This_task);
    Ta_test::TearDown();
  }

  // ta_service request `words` long with a receive window; the label.
  long ask_service(std::uint32_t op, unsigned words, L4::Cap<L4Re::Dataspace> *got) {
    // The slot has to exist before the call, as the receive window names it. It passes to the
    // caller only on success and is freed otherwise, so a refused request leaves *got untouched
    // and no slot in use.
    auto slot = L4::Cap<L4Re::Dataspace>(l4re_util_cap_alloc());
    l4_utcb_t *u = l4_utcb();
    u->brs.bdr = 0;
    u->brs.br[0] = (slot.cap() & L4_CAP_MASK) | L4_RCV_ITEM_SINGLE_CAP;
    u->brs.br[1] = 0;
    u->mrs.mr[0] = op;
    l4_msgtag_t t = l4_ipc_call(ta->svc.cap(), u, l4_msgtag(0, words, 0, 0), kWatchdog);
    // Closes the receive window again, so that a later IPC on this UTCB does not receive into the
    // slot.
    u->brs.br[0] = 0;
    long r = l4_error_u(t, u);
    // Label 0 alone is not enough: exactly one item must have arrived and the slot must hold a
    // capability that validates in this task. If either is missing, the result is -1 instead of 0.
    if (r == 0 && t.items() == 1 && slot.validate().label() == 1) {
      *got = slot;
      return 0;
    }
    L4Re::Util::cap_alloc.free(slot, L4Re::This_task);
    return r == 0 ? -1 : r;
  }

  // A running test_zor with a session, the addresses of its pages and the
  // user-map dataspace.
  void start_with_pages() {
    start(TEST_ZOR);
    ctx_ = open();
    fill_pages(nullptr, 0);
    ASSERT_EQ(ask_service(0, 1, &usermap_), 0);
  }
  // CMD_PAGES: with data, copies it into the TA's buffer first.
  void fill_pages(const void *data, std::uint32_t n) {
    buf.block()->param_types = TEE_PARAM_TYPES(kValOut, kValOut, data ? kMemIn : 0, 0);
    if (data) {
      // 72 is the lowest offset a memref may have. test_zor's buffer has 4096 bytes, so n can be
      // at most 4024.
      std::memcpy(buf.bytes() + 72, data, n);
      buf.memref(2, 72, n);
    }
    ASSERT_EQ(invoke(ta->ctl_s, ctx_, CMD_PAGES, nullptr).label, 0);
    ASSERT_EQ(buf.result(), 0u);
    // The address comes as two 32-bit halves, the low one in a and the high one in b. The cast
    // widens b before the shift; without it the high half would be lost.
    rw_ = buf.block()->slots[0].value.a | std::uint64_t(buf.block()->slots[0].value.b) << 32;
    ro_ = buf.block()->slots[1].value.a | std::uint64_t(buf.block()->slots[1].value.b) << 32;
  }
  // The TA's buffer as the TA sees it now.
  std::vector<std::uint8_t> read_pages(std::uint32_t n) {
    buf.block()->param_types = TEE_PARAM_TYPES(kValOut, kValOut, kMemOut, 0);
    buf.memref(2, 72, n);
    EXPECT_EQ(invoke(ta->ctl_s, ctx_, CMD_PAGES, nullptr).label, 0);
    return std::vector<std::uint8_t>(buf.bytes() + 72, buf.bytes() + 72 + n);
  }

  // A raw map request of `bytes` bytes into a one-page window of ours.
  struct Mapped {
    // The reply label; fp is the received flexpage and stays invalid unless the label is 0 and
    // exactly one item came.
    long label;
    l4_fpage_t fp;
  };
  Mapped map_raw(std::uint64_t offset, std::uint64_t flags, unsigned bytes, long label = L4RE_PROTO_DATASPACE,
                 std::uint32_t op = L4RE_DS_OP_MAP) {
    l4_addr_t win = 0;
    EXPECT_EQ(L4Re::Env::env()->rm()->reserve_area(&win, kPage, L4Re::Rm::F::Search_addr, 12), 0);
    // The hot spot lies 0x80 into the window, so a test can see that the page is placed at the
    // start of the window and not at the hot spot itself.
    l4re_ds_map_request req{op, 0, offset, win + 0x80, flags};
    l4_utcb_t *u = l4_utcb();
    std::memcpy(u->mrs.mr, &req, sizeof req);
    u->brs.bdr = 0;
    u->brs.br[0] = L4_ITEM_MAP;
    u->brs.br[1] = l4_fpage(win, 12, L4_FPAGE_RWX).raw;
    u->brs.br[2] = 0;
    // The length is rounded up to whole words and decides which fields are sent: 32 bytes are the
    // full request, 24 leave out the flags, 8 carry only the opcode and the word's other half, 0
    // nothing.
    l4_msgtag_t t = l4_ipc_call(usermap_.cap(), u, l4_msgtag(label, (bytes + 7) / 8, 0, 0), kWatchdog);
    u->brs.br[0] = 0;
    Mapped m{l4_error_u(t, u), l4_fpage_invalid()};
    // The item follows the untyped words and takes two words, of which the second is the flexpage;
    // hence the + 1.
    if (m.label == 0 && t.items() == 1) m.fp = l4_fpage_t{u->mrs.mr[t.words() + 1]};
    // A window is kept only for label 0. After a refusal it is given back at once and last_window_
    // does not change.
    if (m.label == 0)
      last_window_ = win;
    else
      (void)L4Re::Env::env()->rm()->free_area(win);
    return m;
  }
  void unmap_window() {
    // Lets the refusal loop call this after every case, mapped or not. The page is unmapped before
    // the area is freed, so the address range is empty when the region manager hands it out again.
    if (!last_window_) return;
    (void)L4Re::Env::env()->task()->unmap(l4_fpage(last_window_, 12, L4_FPAGE_RWX), L4_FP_ALL_SPACES);
    (void)L4Re::Env::env()->rm()->free_area(last_window_);
    last_window_ = 0;
  }

  L4::Cap<L4Re::Dataspace> usermap_ = L4::Cap<L4Re::Dataspace>::invalid();
  std::uint64_t ctx_ = 0, rw_ = 0, ro_ = 0;
  l4_addr_t last_window_ = 0;
};

TEST_F(TaService, OpcodeZeroGivesTheUsermapGateOthersMinus38) {
  start(TEST_ZOR);
  L4::Cap<L4Re::Dataspace> a, b;
  ASSERT_EQ(ask_service(0, 1, &a), 0);
  ASSERT_EQ(ask_service(0, 0, &b), 0) << "an empty message is opcode 0";
  L4::Cap<L4Re::Dataspace> none;
  EXPECT_EQ(ask_service(1, 1, &none), -38);
  EXPECT_EQ(ask_service(0x4000, 1, &none), -38);
  // TearDown frees only usermap_, so slots received into local variables have to be freed here or
  // the slot count would not match.
  L4Re::Util::cap_alloc.free(a, L4Re::This_task);
  L4Re::Util::cap_alloc.free(b, L4Re::This_task);
}

TEST_F(TaService, MapRequestSendsTheWholePageAtTheHotSpot) {
  start_with_pages();
  const char text[] = "written by the TA";
  fill_pages(text, sizeof text);

  Mapped m = map_raw(rw_ + 0x123, L4RE_DS_MAP_WRITE, sizeof(l4re_ds_map_request));
  ASSERT_EQ(m.label, 0);
  EXPECT_EQ(l4_fpage_page(m.fp), last_window_) << "placed at the hot spot's page";
  EXPECT_EQ(l4_fpage_order(m.fp), 12u);
  EXPECT_EQ(l4_fpage_rights(m.fp) & L4_FPAGE_RW, unsigned(L4_FPAGE_RW));
  auto *p = reinterpret_cast<volatile char *>(last_window_);
  // The request named offset 0x123, yet the text starts at byte 0 of the window: the offset is
  // rounded down to its page.
  EXPECT_EQ(std::memcmp(const_cast<const char *>(p), text, sizeof text), 0);
  // Written here, seen by the TA.
  p[1] = 'W';
  EXPECT_EQ(read_pages(4)[1], 'W');
  unmap_window();

  // Without the flags word: read-only.
  m = map_raw(rw_, 0, 24);
  ASSERT_EQ(m.label, 0);
  EXPECT_EQ(l4_fpage_rights(m.fp) & L4_FPAGE_W, 0u);
  EXPECT_EQ(reinterpret_cast<volatile char *>(last_window_)[1], 'W');
  unmap_window();

  // The read-only page reads; writing it is refused.
  m = map_raw(ro_ + 5, 0, 32);
  ASSERT_EQ(m.label, 0);
  EXPECT_EQ(reinterpret_cast<volatile std::uint8_t *>(last_window_)[3], kPattern(3));
  unmap_window();
  // No unmap_window here, as map_raw has already freed the window of a refused request.
  EXPECT_EQ(map_raw(ro_, L4RE_DS_MAP_WRITE, 32).label, -13);
}

TEST_F(TaService, RefusedMapRequests) {
  start_with_pages();
  struct Case {
    const char *what;
    std::uint64_t offset, flags;
    unsigned bytes;
    long label;
    std::uint32_t op;
    long expect;
  };
  // Expected labels by group: -39 for a foreign protocol label, -38 for an opcode other than map,
  // -22 for a message too short or an address that cannot be mapped, -13 for write access to a
  // read-only page.
  const Case cases[] = {
      {"another protocol", rw_, 0, 32, L4RE_PROTO_NAMESPACE, L4RE_DS_OP_MAP, -39},
      {"the meta protocol", rw_, 0, 32, L4_PROTO_META, L4RE_DS_OP_MAP, -39},
      {"dataspace clear", rw_, 0, 32, L4RE_PROTO_DATASPACE, L4RE_DS_OP_CLEAR, -38},
      {"dataspace info", rw_, 0, 32, L4RE_PROTO_DATASPACE, L4RE_DS_OP_INFO, -38},
      {"no offset word", rw_, 0, 8, L4RE_PROTO_DATASPACE, L4RE_DS_OP_MAP, -22},
      {"empty message", rw_, 0, 0, L4RE_PROTO_DATASPACE, L4RE_DS_OP_MAP, -22},
      {"page 0", 0x10, L4RE_DS_MAP_WRITE, 32, L4RE_PROTO_DATASPACE, L4RE_DS_OP_MAP, -22},
      {"an address nothing is mapped at", 0x1000, 0, 32, L4RE_PROTO_DATASPACE, L4RE_DS_OP_MAP, -22},
      {"the kernel info page", 0xb0000000 + 0x140, 0, 32, L4RE_PROTO_DATASPACE, L4RE_DS_OP_MAP, -22},
      {"a kernel address", 0xffff'8000'0000'0000ull, 0, 32, L4RE_PROTO_DATASPACE, L4RE_DS_OP_MAP, -22},
      {"writing a read-only page", ro_, L4RE_DS_MAP_WRITE, 32, L4RE_PROTO_DATASPACE, L4RE_DS_OP_MAP, -13},
  };
  for (auto const &c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(map_raw(c.offset, c.flags, c.bytes, c.label, c.op).label, c.expect);
    unmap_window();
  }
  EXPECT_TRUE(machine().alive(ta->task)) << "no request faulted the TA";
  quit_and_expect_orderly_end();
}

TEST_F(TaService, AnotherTaskAttachesTheTasPagesAcrossAPageBoundary) {
  start_with_pages();
  std::vector<std::uint8_t> data(4000);
  for (std::size_t i = 0; i < data.size(); ++i)
    data[i] = kPattern(i);
  fill_pages(data.data(), std::uint32_t(data.size()));

  // A two-page window at the TA's address: one map request per page.
  l4_addr_t at = 0;
  // rw_ is the offset into the dataspace, so byte i of the window is the TA's byte at rw_ + i.
  ASSERT_EQ(L4Re::Env::env()->rm()->attach(&at, 2 * kPage, L4Re::Rm::F::Search_addr | L4Re::Rm::F::RW,
                                           usermap_, rw_),
            0);
  auto *p = reinterpret_cast<volatile std::uint8_t *>(at);
  // All 4000 bytes lie in the first page; the second is reached only by the write at kPage + 5.
  for (std::size_t i : {std::size_t(0), std::size_t(1000), std::size_t(3999)})
    EXPECT_EQ(p[i], kPattern(i)) << i;
  p[5] = 0x24;          // first page
  p[kPage + 5] = 0x42;  // second page
  L4::Cap<L4Re::Dataspace> back;
  // Detached before the checks, so that they read through the TA's buffer and through a new
  // mapping, not through this window.
  EXPECT_EQ(L4Re::Env::env()->rm()->detach(at, &back), 0);

  EXPECT_EQ(read_pages(8)[5], 0x24) << "the TA sees what was written into its page";
  Mapped m = map_raw(rw_ + kPage + 5, 0, 32);
  ASSERT_EQ(m.label, 0);
  EXPECT_EQ(reinterpret_cast<volatile std::uint8_t *>(last_window_)[5], 0x42)
      << "the second page is the TA's own";
  unmap_window();
}

TEST_F(TaService, WriteMappingNeedsTheWRight) {
  start_with_pages();
  // A read-only copy of the user-map gate, made in this task.
  L4::Cap<L4Re::Dataspace> ro(l4re_util_cap_alloc());
  ASSERT_EQ(l4_error(L4Re::Env::env()->task()->map(L4Re::Env::env()->task(), usermap_.fpage(L4_CAP_FPAGE_RO),
                                                   ro.snd_base())),
            0);
  // map_raw sends to usermap_, so the read-only capability has to take its place for the two
  // requests.
  std::swap(ro, usermap_);
  EXPECT_EQ(map_raw(rw_, L4RE_DS_MAP_WRITE, 32).label, -13);
  Mapped m = map_raw(rw_, 0, 32);
  EXPECT_EQ(m.label, 0) << "reading needs no W";
  unmap_window();
  // Swapped back before the free, so that the copy is freed here and TearDown frees the original.
  std::swap(ro, usermap_);
  L4Re::Util::cap_alloc.free(ro, L4Re::This_task);
}

}  // namespace
