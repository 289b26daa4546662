// Single-threaded behaviour of ToolBox::Dict: order, head, removal, lookups.
#include <atomic>
#include <vector>

#include "test_items.h"

namespace {

using dict_test::make_uuid;
using dict_test::Uitem;
using dict_test::Uuid_item;
using dict_test::walk;
using Udict = ToolBox::Dict<Uitem, unsigned>;
using Uuid_dict = ToolBox::Dict<Uuid_item, TEE_UUID>;

// Starts each test with a, b and c inserted in that order, a being the head, and with tags 1 to 3
// to tell them apart by something other than the key. The items are declared before d and so
// outlive it.
class Three_items : public ::testing::Test {
 protected:
  void SetUp() override {
    for (auto *it : {&a, &b, &c})
      ASSERT_TRUE(d.insert(it));
  }
  Uuid_item a{make_uuid(1), 1}, b{make_uuid(2), 2}, c{make_uuid(3), 3};
  Uuid_dict d;
};

TEST(Dict, NewDictionaryIsEmpty) {
  Uuid_dict d;
  EXPECT_EQ(d.head(), nullptr);
  EXPECT_EQ(d.count(), 0);
  EXPECT_EQ(d.find(make_uuid(1)), nullptr);
}

// Links that point back to the item itself mark it as unlinked. A sole item in a dictionary looks
// the same, which several tests below rely on.
TEST(Dict, ItemInNoDictionaryIsLinkedToItself) {
  Uitem it;
  EXPECT_TRUE(it.dict_self_linked());
  EXPECT_EQ(it.dict_next(), &it);
  EXPECT_EQ(it.dict_prev(), &it);
}

TEST_F(Three_items, InsertAppendsBeforeHeadAndKeepsHead) {
  EXPECT_EQ(d.head(), &a);
  EXPECT_EQ(d.count(), 3);
  EXPECT_EQ(walk(d), (std::vector<Uuid_item *>{&a, &b, &c}));
  // The list is a circle, so the head's predecessor is the last item; appending needs no separate
  // tail pointer.
  EXPECT_EQ(a.dict_prev(), &c) << "last item must precede the head";
}

TEST_F(Three_items, RemovingHeadMakesNextTheHead) {
  EXPECT_TRUE(d.remove(&a));
  EXPECT_EQ(d.head(), &b);
  EXPECT_EQ(d.count(), 2);
  EXPECT_EQ(walk(d), (std::vector<Uuid_item *>{&b, &c}));
  EXPECT_TRUE(a.dict_self_linked());
}

TEST_F(Three_items, RemovingMiddleAndLastKeepsTheCircle) {
  EXPECT_TRUE(d.remove(&b));
  EXPECT_EQ(walk(d), (std::vector<Uuid_item *>{&a, &c}));
  EXPECT_TRUE(d.remove(&c));
  EXPECT_EQ(walk(d), (std::vector<Uuid_item *>{&a}));
  // a is now the only item: its links point to itself, yet it is still in the dictionary, as the
  // count of 1 shows.
  EXPECT_TRUE(a.dict_self_linked());
  EXPECT_EQ(d.count(), 1);
}

// The order b, a, c takes out a middle item, then the head with another item left, then the sole
// item, which must also clear the head.
TEST_F(Three_items, RemovingEveryItemEmptiesTheDictionary) {
  for (auto *it : {&b, &a, &c})
    EXPECT_TRUE(d.remove(it));
  EXPECT_EQ(d.head(), nullptr);
  EXPECT_EQ(d.count(), 0);
  for (auto *it : {&a, &b, &c})
    EXPECT_TRUE(it->dict_self_linked());
  // And it is usable again.
  EXPECT_TRUE(d.insert(&c));
  EXPECT_EQ(walk(d), (std::vector<Uuid_item *>{&c}));
}

// After b is removed, d holds a and c. Each case then offers an item that d does not hold, and
// neither d nor the other dictionary may change.
TEST_F(Three_items, RemoveOfAnItemNotInTheDictionaryChangesNothing) {
  Uuid_item stranger{make_uuid(9)};
  Uuid_dict other;
  Uuid_item elsewhere{make_uuid(8)}, elsewhere2{make_uuid(7)};
  ASSERT_TRUE(other.insert(&elsewhere));
  ASSERT_TRUE(other.insert(&elsewhere2));
  ASSERT_TRUE(d.remove(&b));

  // The cases differ in their links: b and stranger are self-linked, while the two items of
  // `other` have real neighbours, one of them being a head. Links alone therefore cannot tell
  // remove whose item it is.
  struct Case {
    const char *what;
    Uuid_item *item;
  } const cases[] = {
      {"already removed", &b},
      {"never inserted", &stranger},
      {"in another dictionary", &elsewhere2},
      {"head of another dictionary", &elsewhere},
      {"null", nullptr},
  };
  // The trailing underscore keeps the fixture's item c visible; the walk check below needs it.
  for (auto const &c_ : cases) {
    EXPECT_FALSE(d.remove(c_.item)) << c_.what;
    EXPECT_EQ(d.count(), 2) << c_.what << ": count must drop only on an unlink";
    EXPECT_EQ(walk(d), (std::vector<Uuid_item *>{&a, &c})) << c_.what;
  }
  // A remove through the wrong dictionary could damage the one that really holds the item, so that
  // one is checked as well.
  EXPECT_EQ(walk(other), (std::vector<Uuid_item *>{&elsewhere, &elsewhere2}));
  EXPECT_EQ(other.count(), 2);
}

TEST_F(Three_items, InsertingALinkedItemIsRefused) {
  EXPECT_FALSE(d.insert(&b)) << "item already linked";
  EXPECT_FALSE(d.insert(&a)) << "head";
  EXPECT_FALSE(d.insert(nullptr));
  EXPECT_EQ(d.count(), 3);
  EXPECT_EQ(walk(d), (std::vector<Uuid_item *>{&a, &b, &c}));

  // A sole item has the same links as an unlinked one, so insert must refuse it on other grounds
  // than its links.
  Uuid_dict single;
  Uuid_item only{make_uuid(5)};
  ASSERT_TRUE(single.insert(&only));
  EXPECT_FALSE(single.insert(&only)) << "sole item is self-linked but inserted";
  EXPECT_EQ(single.count(), 1);
}

TEST_F(Three_items, FindReturnsTheItemWithTheKey) {
  EXPECT_EQ(d.find(make_uuid(1)), &a);
  EXPECT_EQ(d.find(make_uuid(2)), &b);
  EXPECT_EQ(d.find(make_uuid(3)), &c);
  EXPECT_EQ(d.find(make_uuid(4)), nullptr);
}

// Keys need not be unique. Lookups go in insertion order, so the older item hides the newer one
// until it is removed.
TEST(Dict, EqualKeysFindTheFirstInserted) {
  Uuid_dict d;
  Uuid_item first{make_uuid(1), 1}, second{make_uuid(1), 2};
  ASSERT_TRUE(d.insert(&first));
  ASSERT_TRUE(d.insert(&second));
  EXPECT_EQ(d.find(make_uuid(1)), &first);
  ASSERT_TRUE(d.remove(&first));
  EXPECT_EQ(d.find(make_uuid(1)), &second);
}

// Flips the lowest bit of one key byte at a time, which always changes that byte. A comparison
// that left out any of the bytes would find the item.
TEST(Dict, UuidDifferingInAnyOneByteFindsNothing) {
  Uuid_dict d;
  Uuid_item it{make_uuid(1)};
  ASSERT_TRUE(d.insert(&it));
  for (unsigned i = 0; i < sizeof(TEE_UUID); ++i) {
    TEE_UUID k = make_uuid(1);
    reinterpret_cast<unsigned char *>(&k)[i] ^= 0x01;
    EXPECT_EQ(d.find(k), nullptr) << "byte " << i;
  }
  EXPECT_EQ(d.find(make_uuid(1)), &it);
}

TEST(Dict, UnsignedKeyFindsTheItemWithThatId) {
  Udict d;
  ToolBox::Id_counter ids;
  Uitem x, y;
  std::uint32_t const ix = d.insert_new_id(&x, ids);
  std::uint32_t const iy = d.insert_new_id(&y, ids);
  ASSERT_NE(ix, 0u);
  ASSERT_NE(iy, 0u);
  EXPECT_NE(ix, iy);
  EXPECT_EQ(x.dict_id(), ix);
  EXPECT_EQ(d.find(ix), &x);
  EXPECT_EQ(d.find(iy), &y);
  EXPECT_EQ(d.find(0), nullptr);
  // Neither id can match this key: with the ids 1 and 2 it is 0x80000003.
  EXPECT_EQ(d.find(ix ^ iy ^ 0x80000000u), nullptr);
}

// A plain insert leaves the id at 0. Looking up 0 must still fail, although it equals the stored
// id, because 0 stands for "no id".
TEST(Dict, ItemWithoutIdIsFoundByNoLookup) {
  Udict d;
  Uitem x;
  ASSERT_TRUE(d.insert(&x));
  EXPECT_EQ(x.dict_id(), 0u);
  EXPECT_EQ(d.find(0), nullptr);
}

// The return value 0 reports the refusal. If the refused call had stored a fresh id, the item
// could no longer be found under the one its owner holds.
TEST(Dict, InsertNewIdRefusesALinkedItem) {
  Udict d;
  ToolBox::Id_counter ids;
  Uitem x;
  std::uint32_t const id = d.insert_new_id(&x, ids);
  ASSERT_NE(id, 0u);
  EXPECT_EQ(d.insert_new_id(&x, ids), 0u);
  EXPECT_EQ(x.dict_id(), id) << "a refused insert must keep the id";
  EXPECT_EQ(d.count(), 1);
}

TEST_F(Three_items, FindIfWalksByAnotherField) {
  EXPECT_EQ(d.find_if([](Uuid_item &it) { return it.tag == 2; }), &b);
  // Both b and c match; the first in insertion order is returned.
  EXPECT_EQ(d.find_if([](Uuid_item &it) { return it.tag > 1; }), &b);
  EXPECT_EQ(d.find_if([](Uuid_item &it) { return it.tag == 7; }), nullptr);
}

// An agent-like item with a user count; try_get never raises it from 0.
struct Counted : ToolBox::DictItem<TEE_UUID> {
  Counted(const TEE_UUID &u, int users) : DictItem(u), users(users) {}
  std::atomic<int> users;
  // A count of 0 never enters the loop, so it is left untouched. Otherwise a failed exchange
  // reloads n and the test is made again.
  static bool try_get(Counted &c) {
    int n = c.users.load();
    while (n > 0)
      if (c.users.compare_exchange_weak(n, n + 1)) return true;
    return false;
  }
};

// `dying` and `fresh` have the same key. While only `dying` is linked the lookup finds nothing;
// once `fresh` is appended behind it, the lookup must go on past the refused item and take a user
// on `fresh`, from 1 to 2.
TEST(Dict, FindAcquireSkipsAnItemWhoseCountReachedZero) {
  ToolBox::Dict<Counted, TEE_UUID> d;
  Counted dying{make_uuid(1), 0}, fresh{make_uuid(1), 1}, other{make_uuid(2), 1};
  ASSERT_TRUE(d.insert(&dying));
  ASSERT_TRUE(d.insert(&other));
  EXPECT_EQ(d.find_acquire(make_uuid(1), Counted::try_get), nullptr);
  EXPECT_EQ(dying.users.load(), 0) << "a dead item must never be revived";
  EXPECT_EQ(other.users.load(), 1) << "items with another key are not touched";

  ASSERT_TRUE(d.insert(&fresh));
  EXPECT_EQ(d.find_acquire(make_uuid(1), Counted::try_get), &fresh);
  EXPECT_EQ(fresh.users.load(), 2);
  EXPECT_EQ(dying.users.load(), 0);
}

// Matches a and c, the head and the last item, so the head has to move to b during the walk. The
// second callback gets each item already unlinked, in insertion order.
TEST_F(Three_items, RemoveIfRemovesMatchesAndReportsThemUnlinked) {
  std::vector<Uuid_item *> removed;
  std::int64_t const n = d.remove_if([](Uuid_item &it) { return it.tag != 2; },
                                     [&](Uuid_item &it) {
                                       EXPECT_TRUE(it.dict_self_linked());
                                       removed.push_back(&it);
                                     });
  EXPECT_EQ(n, 2);
  EXPECT_EQ(removed, (std::vector<Uuid_item *>{&a, &c}));
  EXPECT_EQ(d.head(), &b);
  EXPECT_EQ(d.count(), 1);
  EXPECT_EQ(walk(d), (std::vector<Uuid_item *>{&b}));
}

// The second callback frees the item, so remove_if must not touch an item after handing it over,
// not even to find the next one.
TEST_F(Three_items, RemoveIfCanEmptyTheDictionaryAndFreeItems) {
  Uuid_dict heap_dict;
  for (int i = 0; i < 5; ++i)
    ASSERT_TRUE(heap_dict.insert(new Uuid_item(make_uuid(static_cast<std::uint8_t>(i)), i)));
  int freed = 0;
  EXPECT_EQ(heap_dict.remove_if([](Uuid_item &) { return true; },
                                [&](Uuid_item &it) {
                                  delete &it;
                                  ++freed;
                                }),
            5);
  EXPECT_EQ(freed, 5);
  EXPECT_EQ(heap_dict.head(), nullptr);
  EXPECT_EQ(heap_dict.count(), 0);
  // A predicate that matches nothing returns 0 and leaves the fixture's three items linked.
  EXPECT_EQ(d.remove_if([](Uuid_item &) { return false; }, [](Uuid_item &) {}), 0);
  EXPECT_EQ(d.count(), 3);
}

}  // namespace
