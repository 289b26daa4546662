// The image name space over real IPC: one-shot entries, key matching, the
// kept image, the refusals; open_ta_image for built-in and verified images.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include <l4/re/c/util/cap_alloc.h>
#include <l4/sys/ipc.h>
#include <l4/cxx/exceptions>
#include <l4/cxx/ipc_stream>
#include <l4/re/dataspace>
#include <l4/re/util/cap_alloc>

#include <secmgr_known_tas.h>

#include "cap_ref.h"
#include "launch_world.h"
#include "ta_name_space.h"

namespace {

using namespace launch_test;
using ZorLoader::Ta_name_space;

// Ten seconds each for sending and receiving, so a server thread that does not answer fails the
// test instead of hanging it.
constexpr l4_timeout_t kWatchdog = l4_timeout(l4_timeout_rel_us(10'000'000), l4_timeout_rel_us(10'000'000));

const TEE_UUID kUuid = {0x01020304, 0x0506, 0x0708, {0x09, 0x0a, 0x0b, 0x0c, 0x0d, 0x0e, 0x0f, 0x80}};
const TEE_UUID kUnknown = {0xdeadbeef, 0x1111, 0x2222, {3, 3, 3, 3, 3, 3, 3, 3}};
// The hex digits of kUuid in field order, lower case and without dashes, which is the form the
// name space compares with.
const std::string kKey = "0102030405060708090a0b0c0d0e0f80";

// The label is the server's answer or a negative error code. got_cap tells whether a capability
// really came along, which a label of 0 alone does not show.
struct Reply {
  long label;
  bool got_cap;
};

// A query with exactly `name` as its bytes; the image lands in `slot`.
Reply raw_query(L4::Cap<void> gate, const std::string &name, L4::Cap<void> slot,
                long label = L4RE_PROTO_NAMESPACE, std::uint32_t op = 0) {
  l4_utcb_t *u = l4_utcb();
  L4::Ipc::Iostream ios(u);
  ios << op;
  ios.put_bytes(name.data(), name.size());
  ios.add_rcv_window(L4::Ipc::Rcv_fpage::obj(slot));
  long r = l4_error_u(ios.call(gate, label, kWatchdog), u);
  L4::Ipc::Snd_fpage f;
  bool got = r >= 0 && ios.get_item(f) && f.cap_received();
  return {r, got};
}

class NameSpace : public ::testing::Test {
 protected:
  void SetUp() override {
    world().vsd->reset();
    slots_ = l4re_util_cap_used();
    ns_ = std::make_unique<Ta_name_space>();
    gate_ = world().serve(ns_.get());
    ASSERT_TRUE(gate_.is_valid());
    rcv_ = L4Re::Util::cap_alloc.alloc<void>();
  }
  void TearDown() override {
    world().unserve(ns_.get());
    ns_.reset();
    free_cap(rcv_);
    for (auto d : ds_)
      free_cap(d);
    EXPECT_EQ(l4re_util_cap_used(), slots_) << "capability slots leaked";
  }
  L4::Cap<L4Re::Dataspace> ds(unsigned long size) {
    auto d = new_ds(size);
    EXPECT_TRUE(d.is_valid());
    ds_.push_back(d);
    return d;
  }
  long size_of(L4::Cap<void> c) { return L4::cap_cast<L4Re::Dataspace>(c)->size(); }

  std::unique_ptr<Ta_name_space> ns_;
  L4::Cap<void> gate_, rcv_;
  std::vector<L4::Cap<L4Re::Dataspace>> ds_;
  unsigned slots_ = 0;
};

TEST_F(NameSpace, EachImageIsHandedOutOnce) {
  ASSERT_TRUE(ns_->add_entry(kUuid, ds(4096)));
  EXPECT_EQ(ns_->entries(), 1u);
  Reply r = raw_query(gate_, kKey + std::string(1, '\0'), rcv_);
  EXPECT_EQ(r.label, 0);
  EXPECT_TRUE(r.got_cap);
  EXPECT_EQ(size_of(rcv_), 4096);
  EXPECT_EQ(ns_->entries(), 0u);
  // The entry is gone, but the name space holds on to the image it just sent; the next successful
  // query replaces it.
  EXPECT_TRUE(ns_->kept().is_valid());
  EXPECT_EQ(raw_query(gate_, kKey + std::string(1, '\0'), rcv_).label, -L4_ENOENT);
}

TEST_F(NameSpace, KeyWithoutNulMatchesToo) {
  ASSERT_TRUE(ns_->add_entry(kUuid, ds(4096)));
  EXPECT_EQ(raw_query(gate_, kKey, rcv_).label, 0);
}

TEST_F(NameSpace, RefusedNamesLeaveTheEntry) {
  ASSERT_TRUE(ns_->add_entry(kUuid, ds(4096)));
  // The name space expects the bare key, so the full path with its "ta_ns/" prefix is refused like
  // a key that is too short or too long.
  for (const std::string &bad : {"ta_ns/" + kKey + std::string(1, '\0'), kKey + "x", kKey.substr(0, 31),
                                 kKey + std::string(2, '\0'), std::string()}) {
    EXPECT_EQ(raw_query(gate_, bad, rcv_).label, -L4_ENOENT) << bad;
  }
  EXPECT_EQ(ns_->entries(), 1u);
}

TEST_F(NameSpace, LengthBeyondTheMessageMatchesNothing) {
  ASSERT_TRUE(ns_->add_entry(kUuid, ds(4096)));
  // The length word claims 33 bytes; only 16 are sent.
  l4_utcb_t *u = l4_utcb();
  u->mrs.mr[0] = 0;
  // Raw registers are needed here because put_bytes would write the true length. The tag counts 4
  // words: opcode, length and two words for the 16 bytes.
  u->mrs.mr[1] = 33;
  std::memcpy(&u->mrs.mr[2], kKey.data(), 16);
  u->brs.bdr = 0;
  u->brs.br[0] = 0;
  l4_msgtag_t t = l4_ipc_call(gate_.cap(), u, l4_msgtag(L4RE_PROTO_NAMESPACE, 4, 0, 0), kWatchdog);
  EXPECT_EQ(l4_error_u(t, u), -L4_ENOENT);
  EXPECT_EQ(ns_->entries(), 1u);
}

TEST_F(NameSpace, WrongLabelAndOpcodeAreRefused) {
  ASSERT_TRUE(ns_->add_entry(kUuid, ds(4096)));
  // The label is refused with its own error before the name matters, and an unknown opcode with
  // another; the key is valid in both queries, yet the entry stays.
  EXPECT_EQ(raw_query(gate_, kKey, rcv_, L4RE_PROTO_DATASPACE).label, -L4_EBADPROTO);
  EXPECT_EQ(raw_query(gate_, kKey, rcv_, L4RE_PROTO_NAMESPACE, 1).label, -L4_ENOSYS);
  EXPECT_EQ(ns_->entries(), 1u);
}

TEST_F(NameSpace, SameKeyTwiceOldestFirst) {
  ASSERT_TRUE(ns_->add_entry(kUuid, ds(4096)));
  // The same UUID may be queued twice. The sizes 4096 and 8192 show that the entries leave in the
  // order they came.
  ASSERT_TRUE(ns_->add_entry(kUuid, ds(8192)));
  ASSERT_EQ(raw_query(gate_, kKey, rcv_).label, 0);
  EXPECT_EQ(size_of(rcv_), 4096);
  ASSERT_EQ(raw_query(gate_, kKey, rcv_).label, 0);
  EXPECT_EQ(size_of(rcv_), 8192);
  EXPECT_EQ(raw_query(gate_, kKey, rcv_).label, -L4_ENOENT);
}

TEST_F(NameSpace, KeptImageIsReplacedByTheNextQuery) {
  ASSERT_TRUE(ns_->add_entry(kUuid, ds(4096)));
  ASSERT_EQ(raw_query(gate_, kKey, rcv_).label, 0);
  L4::Cap<L4Re::Dataspace> first = ns_->kept();
  ASSERT_TRUE(first.is_valid());
  // Taken while the first image is kept, so the count already includes that slot, and replacing
  // the kept image must not raise it.
  unsigned used = l4re_util_cap_used();
  // A failed query keeps it.
  EXPECT_EQ(raw_query(gate_, kKey, rcv_).label, -L4_ENOENT);
  EXPECT_EQ(ns_->kept(), first);
  EXPECT_EQ(size_of(ns_->kept()), 4096);
  ASSERT_TRUE(ns_->add_entry(kUuid, ds(8192)));
  ASSERT_EQ(raw_query(gate_, kKey, rcv_).label, 0);
  EXPECT_EQ(size_of(ns_->kept()), 8192);
  // One new dataspace slot of the test, the entry's copy became the kept one.
  EXPECT_EQ(l4re_util_cap_used(), used + 1);
}

TEST_F(NameSpace, ImageNameAndDrop) {
  auto img = ds(4096);
  const std::uint64_t entry = ns_->add_entry(kUuid, img);
  ASSERT_NE(entry, 0u);
  char name[ZorLoader::kImagePathSize];
  std::memset(name, 'x', sizeof name);
  ns_->image_name(entry, name);
  EXPECT_STREQ(name, ("ta_ns/" + kKey).c_str());
  for (std::uint64_t other : {std::uint64_t{0}, entry + 1}) {
    try {
      ns_->image_name(other, name);
      ADD_FAILURE() << "no entry " << other;
    } catch (const L4::Element_not_found &e) {
      EXPECT_EQ(e.err_no(), -L4_ENOENT);
      EXPECT_STREQ(e.extra_str(), "TA is not loaded yet");
    }
    ns_->drop_image(other);
  }
  EXPECT_EQ(ns_->entries(), 1u);
  ns_->drop_image(entry);
  EXPECT_EQ(ns_->entries(), 0u);
  EXPECT_EQ(raw_query(gate_, kKey, rcv_).label, -L4_ENOENT);
}

// The launch lets its image slot go when it returns, before the TA has
// asked for its image; the next launch may get the same slot. Each entry
// keeps its own name all the same.
TEST_F(NameSpace, AnEntryKeepsItsNameWhenTheImageSlotIsReused) {
  const TEE_UUID second = {0x0a0b0c0d, 0x0e0f, 0x1011, {1, 2, 3, 4, 5, 6, 7, 8}};
  ZorLoader::Cap_ref<L4Re::Dataspace> first_ref(new_ds(4096));
  const L4::Cap<L4Re::Dataspace> first_img = first_ref.get();
  ASSERT_TRUE(first_img.is_valid());
  const std::uint64_t first = ns_->add_entry(kUuid, first_img);
  ASSERT_NE(first, 0u);
  first_ref.reset();  // the first launch has returned: its slot is free
  L4::Cap<L4Re::Dataspace> second_img = new_ds(8192);
  ASSERT_TRUE(second_img.is_valid());
  ds_.push_back(second_img);
  EXPECT_EQ(second_img, first_img) << "the allocator should hand the same slot out again";
  const std::uint64_t next = ns_->add_entry(second, second_img);
  ASSERT_NE(next, 0u);
  EXPECT_NE(next, first);
  char name[ZorLoader::kImagePathSize];
  ns_->image_name(next, name);
  EXPECT_STREQ(name, "ta_ns/0a0b0c0d0e0f10110102030405060708");
  ns_->image_name(first, name);
  EXPECT_STREQ(name, ("ta_ns/" + kKey).c_str());
  // Dropping the second launch's entry leaves the first one's.
  ns_->drop_image(next);
  ASSERT_EQ(ns_->entries(), 1u);
  ASSERT_EQ(raw_query(gate_, kKey, rcv_).label, 0);
  EXPECT_EQ(size_of(rcv_), 4096);
}

TEST_F(NameSpace, BuiltinImageComesFromTheBootRom) {
  // "rom/test_zor" of this world; the verify server is not asked.
  if (!world().have_test_zor) GTEST_SKIP() << "no test_zor image in this build";
  std::uint64_t entry = 0;
  auto img = ns_->open_ta_image(kUuid, &entry);
  ASSERT_TRUE(img.is_valid());
  EXPECT_NE(entry, 0u);
  EXPECT_EQ(ns_->entries(), 1u);
  EXPECT_TRUE(world().vsd->calls().empty());
  ns_->drop_image(entry);
  EXPECT_EQ(ns_->entries(), 0u);
}

TEST_F(NameSpace, OtherImagesComeFromTheVerifyServer) {
  // Refused: no image, no entry.
  auto none = ns_->open_ta_image(kUnknown);
  EXPECT_FALSE(none.is_valid());
  EXPECT_EQ(ns_->entries(), 0u);
  auto calls = world().vsd->calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].label, L4RE_PROTO_NAMESPACE);
  EXPECT_EQ(calls[0].op, 0u);
  // The owner is sent with its terminating NUL, so the size limit checked next includes that byte.
  EXPECT_EQ(calls[0].owner, std::string(ZorLoader::kVerifyOwner) + std::string(1, '\0'));
  EXPECT_LT(calls[0].owner.size(), 40u);
  EXPECT_NE(calls[0].owner.substr(0, 3), "tee");
  EXPECT_EQ(calls[0].uuid_text, "deadbeef111122220303030303030303" + std::string(1, '\0'));
  // Accepted: the image arrives and is queued.
  world().vsd->image = ds(12288);
  auto img = ns_->open_ta_image(kUnknown);
  ASSERT_TRUE(img.is_valid());
  EXPECT_EQ(size_of(img.get()), 12288);
  EXPECT_EQ(ns_->entries(), 1u);
  // The fake verify server outlives this test while the dataspace is freed in TearDown(), so the
  // pointer is cleared. The query that follows is served from the queued entry.
  world().vsd->image = L4::Cap<L4Re::Dataspace>::invalid();
  ASSERT_EQ(raw_query(gate_, "deadbeef111122220303030303030303", rcv_).label, 0);
  EXPECT_EQ(size_of(rcv_), 12288);
}

TEST_F(NameSpace, TheSecurityManagersStorageIdentityIsNoTa) {
  // Not even asked of the verify server, whatever it would answer.
  world().vsd->image = ds(12288);
  std::uint64_t entry = 7;
  auto img = ns_->open_ta_image(secmgr::kSecmgrUuid, &entry);
  EXPECT_FALSE(img.is_valid());
  EXPECT_EQ(entry, 7u);
  EXPECT_EQ(ns_->entries(), 0u);
  EXPECT_TRUE(world().vsd->calls().empty());
  world().vsd->image = L4::Cap<L4Re::Dataspace>::invalid();
}

}  // namespace
