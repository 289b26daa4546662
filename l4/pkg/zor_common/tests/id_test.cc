// Ids for the unsigned-keyed dictionaries: never 0, never one still live.
#include "test_items.h"

namespace {

using dict_test::Uitem;
using Udict = ToolBox::Dict<Uitem, unsigned>;

// The constructor takes the last id given out, not the next one. From 0xfffffffe the first draw is
// 0xffffffff; the next would wrap to 0 and gives 1 instead.
TEST(IdCounter, WrapSkipsZero) {
  ToolBox::Id_counter ids(0xfffffffeu);
  EXPECT_EQ(ids.draw(), 0xffffffffu);
  EXPECT_EQ(ids.draw(), 1u);
  EXPECT_EQ(ids.draw(), 2u);
}

TEST(IdCounter, FreshCounterStartsAtOne) {
  ToolBox::Id_counter ids;
  EXPECT_EQ(ids.draw(), 1u);
}

// insert_new_id draws again while the drawn id belongs to an item in the dictionary, so a wrapped
// counter cannot create duplicates. A removed item's id may be used again.
TEST(IdCounter, InsertSkipsIdsStillLive) {
  Udict d;
  ToolBox::Id_counter ids;
  Uitem one, two, three, later;
  ASSERT_EQ(d.insert_new_id(&one, ids), 1u);
  ASSERT_EQ(d.insert_new_id(&two, ids), 2u);
  ASSERT_EQ(d.insert_new_id(&three, ids), 3u);
  ASSERT_TRUE(d.remove(&two));

  // A counter that has wrapped hands out 1, 2, 3 again: 1 and 3 are live.
  ToolBox::Id_counter wrapped(0xffffffffu);
  EXPECT_EQ(d.insert_new_id(&later, wrapped), 2u) << "1 is live, 2 is free again";
  Uitem next;
  EXPECT_EQ(d.insert_new_id(&next, wrapped), 4u) << "3 is live";
  EXPECT_EQ(d.find(2), &later);
  EXPECT_EQ(d.find(4), &next);
  EXPECT_EQ(d.count(), 4);
}

// Sharing the counter keeps ids distinct across dictionaries, so an id used with the wrong one
// finds nothing.
TEST(IdCounter, OneCounterServesSeveralDictionaries) {
  Udict d1, d2;
  ToolBox::Id_counter ids;
  Uitem a, b;
  std::uint32_t const ia = d1.insert_new_id(&a, ids);
  std::uint32_t const ib = d2.insert_new_id(&b, ids);
  EXPECT_NE(ia, ib);
  EXPECT_EQ(d1.find(ib), nullptr);
  EXPECT_EQ(d2.find(ia), nullptr);
}

}  // namespace
