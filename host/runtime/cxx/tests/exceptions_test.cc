// Runtime errors and the helpers that turn results into them.
#include <l4/cxx/exceptions>
#include <l4/re/error_helper>
#include <l4/re/util/unique_cap>
#include <l4/sys/semaphore>

#include <gtest/gtest.h>

#include <string>

#include "fake_runtime.h"

namespace {

// The number keeps its sign, so -L4_ENOMEM reads back as -12. what() joins the error's name and
// the extra text with ": ".
TEST(RuntimeError, CarriesNumberNameAndText) {
  L4::Runtime_error e(-L4_ENOMEM, "creating server thread");
  EXPECT_EQ(e.err_no(), -12);
  EXPECT_STREQ(e.str(), "Out of memory");
  EXPECT_STREQ(e.extra_str(), "creating server thread");
  EXPECT_STREQ(e.what(), "Out of memory: creating server thread");

  // With no extra text, extra_str() is an empty string rather than null, and what() drops the
  // separator as well.
  L4::Runtime_error bare(-L4_EBADPROTO);
  EXPECT_STREQ(bare.extra_str(), "");
  EXPECT_STREQ(bare.what(), "Unsupported protocol");
}

TEST(RuntimeError, TextIsCopiedAndCut) {
  // 300 characters exceed the buffer, so the copy is cut to Extra_max - 1, which leaves one byte
  // for the terminating zero.
  std::string long_text(300, 'y');
  L4::Runtime_error e(-L4_EINVAL, long_text.c_str());
  // The new text has the same length and overwrites the old characters; an exception holding just
  // the pointer would now show 'z'.
  long_text.assign(300, 'z');  // the exception keeps its own copy
  EXPECT_EQ(std::string(e.extra_str()), std::string(L4::Runtime_error::Extra_max - 1, 'y'));
}

TEST(RuntimeError, NotFoundDefaultsToENOENT) {
  try {
    // Thrown as the derived type and caught as the base, so one handler for Runtime_error covers
    // it with number and text intact.
    throw L4::Element_not_found(-L4_ENOENT, "TA is not loaded yet");
  } catch (L4::Runtime_error const &e) {
    EXPECT_EQ(e.err_no(), -2);
    EXPECT_STREQ(e.extra_str(), "TA is not loaded yet");
  }
  EXPECT_EQ(L4::Element_not_found().err_no(), -L4_ENOENT);
  EXPECT_EQ(L4::Out_of_memory().err_no(), -L4_ENOMEM);
}

TEST(RuntimeError, IpcErrorsHaveNames) {
  EXPECT_STREQ(L4::error_str(-(long(L4_EIPC_LO) + long(L4_IPC_RETIMEOUT))), "IPC error: receive timeout");
  EXPECT_STREQ(L4::error_str(-(long(L4_EIPC_LO) + long(L4_IPC_ENOT_EXISTENT))),
               "IPC error: partner does not exist");
  EXPECT_STREQ(L4::error_str(-4242), "Unknown error");
}

TEST(Chksys, ThrowsOnNegativeResultsOnly) {
  EXPECT_EQ(L4Re::chksys(0L, "x"), 0);
  EXPECT_EQ(L4Re::chksys(5L, "x"), 5);
  // On success a nonzero third argument takes the place of the result: 0 goes in, 7 comes out.
  EXPECT_EQ(L4Re::chksys(0L, "x", 7), 7);
  try {
    L4Re::chksys(-L4_EPERM, "refused");
    FAIL() << "no exception";
  } catch (L4::Runtime_error const &e) {
    EXPECT_EQ(e.err_no(), -L4_EPERM);
    EXPECT_STREQ(e.extra_str(), "refused");
  }
}

TEST(Chksys, TagsCountIpcErrorsAndNegativeLabels) {
  l4_utcb_t u{};
  // Set for all cases on purpose: the first three tags lack L4_MSGTAG_ERROR, so this code must not
  // affect them.
  u.trs.error = L4_IPC_SETIMEOUT;
  struct Case {
    l4_msgtag_t tag;
    long thrown;  // 0: none
  } cases[] = {
      {l4_msgtag(0, 0, 0, 0), 0},
      {l4_msgtag(1, 0, 0, 0), 0},
      {l4_msgtag(-L4_ENOMEM, 0, 0, 0), -L4_ENOMEM},
      {l4_msgtag(0, 0, 0, L4_MSGTAG_ERROR), -(long(L4_EIPC_LO) + long(L4_IPC_SETIMEOUT))},
  };
  for (Case const &c : cases) {
    // Starts at 0 for each case, so a tag that throws nothing compares equal to the "none" marker.
    long thrown = 0;
    try {
      L4Re::chksys(c.tag, "op", &u);
    } catch (L4::Runtime_error const &e) {
      thrown = e.err_no();
    }
    EXPECT_EQ(thrown, c.thrown) << c.tag.label();
  }
}

TEST(Chkcap, ThrowsForInvalidCapabilities) {
  L4::Cap<void> good(l4_cap_from_slot(20));
  EXPECT_EQ(L4Re::chkcap(good, "x"), good);
  try {
    L4Re::chkcap(L4::Cap<void>::invalid(), "registering handler");
    FAIL() << "no exception";
  } catch (L4::Runtime_error const &e) {
    EXPECT_EQ(e.err_no(), -L4_ENOMEM);
  }
  EXPECT_THROW(L4Re::chkcap(L4::Cap<void>::invalid(), "x", -L4_ENOENT), L4::Runtime_error);
}

TEST(UniqueCap, FreesAndUnmapsItsSlot) {
  fake::Kernel &k = fake::Kernel::get();
  // The fake kernel is one object for the whole process, so slots left over from another test
  // would spoil the counts.
  k.reset();
  l4_cap_idx_t kept;
  {
    auto a = L4Re::Util::make_unique_cap<L4::Semaphore>();
    ASSERT_TRUE(a.is_valid());
    kept = a.cap();
    // A move hands over the slot without allocating: a turns invalid and the count stays at 1.
    auto b = std::move(a);
    EXPECT_FALSE(a.is_valid());
    EXPECT_EQ(k.caps_used(), 1u);
    auto c = L4Re::chkcap(std::move(b), "x");
    EXPECT_EQ(c.cap(), kept);
  }
  EXPECT_EQ(k.caps_used(), 0u);
  // Three handles held the slot in turn, yet it is unmapped once, by c, the last owner.
  EXPECT_EQ(k.unmapped(), std::vector<l4_cap_idx_t>{kept});

  auto r = L4Re::Util::make_unique_cap<void>();
  // After release() the handle no longer frees the slot, so it stays in use until the explicit
  // free below.
  L4::Cap<void> raw = r.release();
  EXPECT_EQ(k.caps_used(), 1u);
  L4Re::Util::cap_alloc.free(raw);
  EXPECT_EQ(k.caps_used(), 0u);

  k.set_cap_limit(0);
  EXPECT_FALSE(L4Re::Util::make_unique_cap<void>().is_valid());
  EXPECT_THROW(L4Re::chkcap(L4Re::Util::make_unique_cap<void>(), "x"), L4::Runtime_error);
  // Brings back the limit of 64 slots; otherwise later users of the allocator would get none.
  k.reset();
}

}  // namespace
