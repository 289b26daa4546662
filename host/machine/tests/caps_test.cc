// Capabilities: items into receive windows, map, grant, unmap, cap info,
// the factory's limit and the gate's server right.
#include "fixture.h"

#include <l4/sys/kernel_objects.h>

namespace host::test {
namespace {

// Two local tasks joined by a gate that the receiver serves.
class Caps_test : public Machine_test {
 protected:
  void SetUp() override {
    gate = m.create_gate();
    rt = local({server_gate(gate)}, "receiver");
    st = local({client_gate(gate)}, "sender");
    r = attach(rt);
    s = attach(st);
    ASSERT_EQ(bind(r, kFirst, 0x10), 0);
  }
  // s sends `items` (already in s.mr from word 0) through the gate; r
  // receives with the windows in r.br.
  l4_msgtag_t pass(unsigned items) {
    auto sent = bg([&] { return s.send(kFirst, l4_msgtag(0, 0, items, 0)); });
    l4_msgtag_t got = r.wait();
    EXPECT_TRUE(ready(sent));
    EXPECT_FALSE(sent.get().has_error());
    return got;
  }
  long map_in_task(Raw_thread &t, l4_cap_idx_t from, l4_cap_idx_t to, unsigned rights,
                   uint64_t ctrl_extra = 0) {
    t.mr[0] = L4_TASK_OP_MAP;
    t.mr[1] = (to & L4_CAP_MASK) | ctrl_extra | L4_ITEM_MAP;
    t.mr[2] = l4_obj_fpage(from, 0, rights).raw;
    t.mr[3] = L4_BASE_TASK_CAP;
    return t.result(t.call(L4_BASE_TASK_CAP, l4_msgtag(L4_PROTO_TASK, 4, 0, 0)));
  }
  long unmap(Raw_thread &t, l4_cap_idx_t c, uint64_t flags) {
    t.mr[0] = L4_TASK_OP_UNMAP;
    t.mr[1] = l4_obj_fpage(c, 0, L4_CAP_FPAGE_RWSD).raw;
    t.mr[2] = flags;
    return t.result(t.call(L4_BASE_TASK_CAP, l4_msgtag(L4_PROTO_TASK, 3, 0, 0)));
  }

  Obj_ref gate;
  Task_ref rt, st;
  Raw_thread r, s;
};

TEST_F(Caps_test, ItemsLandInWindowsInOrderAndInvalidOnesLeaveTheWindowEmpty) {
  const l4_cap_idx_t sem = slot_cap(50);
  ASSERT_EQ(factory(s, L4_PROTO_SEMAPHORE, sem), 0);
  // An item takes two words, so the three items start at words 0, 2 and 4.
  s.put_cap(0, sem, L4_CAP_FPAGE_RW);
  s.put_cap(2, slot_cap(999));  // names nothing
  s.put_cap(4, sem);            // no window left for it
  r.br[0] = slot_cap(60) | L4_RCV_ITEM_SINGLE_CAP;
  r.br[1] = slot_cap(61) | L4_RCV_ITEM_SINGLE_CAP;
  // A zero ends the list of windows, leaving two windows for three items.
  r.br[2] = 0;
  l4_msgtag_t got = pass(3);
  ASSERT_FALSE(got.has_error());
  EXPECT_EQ(got.items(), 3u);
  // The low bit is set in an item that delivered a capability and clear in one that did not. The
  // second item uses up its window at slot 61 all the same.
  EXPECT_EQ(r.mr[0], L4_ITEM_MAP | 1);
  EXPECT_EQ(r.mr[1], l4_obj_fpage(slot_cap(60), 0, L4_CAP_FPAGE_RW).raw) << "rights are the sender's at most";
  EXPECT_EQ(r.mr[2], L4_ITEM_MAP) << "an invalid capability lands nothing";
  EXPECT_EQ(r.mr[4], L4_ITEM_MAP) << "items beyond the windows are not delivered";
  EXPECT_EQ(cap_valid(r, slot_cap(60)), 1);
  EXPECT_EQ(cap_valid(r, slot_cap(61)), 0);
  EXPECT_EQ(cap_valid(s, sem), 1) << "a map keeps the sender's capability";
}

TEST_F(Caps_test, GrantMovesTheCapability) {
  const l4_cap_idx_t sem = slot_cap(50);
  ASSERT_EQ(factory(s, L4_PROTO_SEMAPHORE, sem), 0);
  // The grant flag makes this a move: the sender's slot is empty afterwards, where a plain map
  // would have kept it.
  s.put_cap(0, sem, L4_CAP_FPAGE_RWS, L4_ITEM_MAP | L4_MAP_ITEM_GRANT);
  r.rcv_cap(slot_cap(70));
  ASSERT_FALSE(pass(1).has_error());
  EXPECT_EQ(r.mr[0], L4_ITEM_MAP | 1);
  EXPECT_EQ(cap_valid(r, slot_cap(70)), 1);
  EXPECT_EQ(cap_valid(s, sem), 0);
}

TEST_F(Caps_test, UnmapOfOtherSpacesRevokesWhatWasMappedFromTheCapability) {
  const l4_cap_idx_t sem = slot_cap(50);
  ASSERT_EQ(factory(s, L4_PROTO_SEMAPHORE, sem), 0);
  s.put_cap(0, sem);
  r.rcv_cap(slot_cap(70));
  ASSERT_FALSE(pass(1).has_error());
  // r passes it on inside its own task; that copy derives from r's.
  ASSERT_EQ(map_in_task(r, slot_cap(70), slot_cap(71), L4_CAP_FPAGE_RWS), 0);
  EXPECT_EQ(cap_valid(r, slot_cap(71)), 1);
  // The chain is slot 50 of s, then slot 70 of r, then slot 71 of r. Revoking from its head clears
  // both of r's slots and leaves slot 50 in place.
  ASSERT_EQ(unmap(s, sem, L4_FP_OTHER_SPACES), 0);
  EXPECT_EQ(cap_valid(r, slot_cap(70)), 0);
  EXPECT_EQ(cap_valid(r, slot_cap(71)), 0) << "revocation is recursive";
  EXPECT_EQ(cap_valid(s, sem), 1) << "other spaces only";
  ASSERT_EQ(unmap(s, sem, L4_FP_ALL_SPACES), 0);
  EXPECT_EQ(cap_valid(s, sem), 0);
}

TEST_F(Caps_test, LastCapabilityGoingDeletesTheObject) {
  const l4_cap_idx_t sem = slot_cap(50);
  // The checks compare against this count, so semaphores that already exist do not matter.
  auto before = m.kernel().stats();
  ASSERT_EQ(factory(s, L4_PROTO_SEMAPHORE, sem), 0);
  ASSERT_EQ(map_in_task(s, sem, slot_cap(51), L4_CAP_FPAGE_RWS), 0);
  EXPECT_EQ(m.kernel().stats().semaphores, before.semaphores + 1);
  // Only slot 50 is cleared, though slot 51 was mapped from it, so the semaphore lives on through
  // the copy until that goes too.
  ASSERT_EQ(unmap(s, sem, 0), 0);
  EXPECT_EQ(m.kernel().stats().semaphores, before.semaphores + 1) << "a copy remains";
  ASSERT_EQ(unmap(s, slot_cap(51), 0), 0);
  EXPECT_EQ(m.kernel().stats().semaphores, before.semaphores);
}

TEST_F(Caps_test, GateCopyWithoutObjectRightsCannotBeBound) {
  // The sender's gate copy came without the object rights.
  EXPECT_EQ(bind(s, kFirst, 0x20), -L4_EPERM);
  // Mapping with the object rights cannot add what the source lacks.
  ASSERT_EQ(map_in_task(s, kFirst, slot_cap(52), L4_CAP_FPAGE_RWS, L4_FPAGE_C_OBJ_RIGHTS), 0);
  // The map itself succeeds; the missing right shows only when the copy is used to bind.
  EXPECT_EQ(bind(s, slot_cap(52), 0x20), -L4_EPERM);
  // The receiver's copy has them, and a copy it maps with 0xe0 keeps them.
  ASSERT_EQ(map_in_task(r, kFirst, slot_cap(52), L4_CAP_FPAGE_RWS, L4_FPAGE_C_OBJ_RIGHTS), 0);
  // The gate is already bound to r, and binding it again through another copy is allowed.
  EXPECT_EQ(bind(r, slot_cap(52), 0x20), 0);
  ASSERT_EQ(map_in_task(r, kFirst, slot_cap(53), L4_CAP_FPAGE_RWS), 0);
  // This copy was mapped without asking for the object rights, so it lacks them although its
  // source has them.
  EXPECT_EQ(bind(r, slot_cap(53), 0x20), -L4_EPERM);
}

TEST_F(Caps_test, RebindRelabelsTheGate) {
  // Replaces the label 0x10 given in SetUp, and the next message must arrive with the new one.
  ASSERT_EQ(bind(r, kFirst, 0x300), 0);
  auto sent = bg([&] { return s.send(kFirst, l4_msgtag(0, 0, 0, 0)); });
  ASSERT_FALSE(r.wait().has_error());
  // The low two bits can carry the sender's rights, so they are masked off; 0x300 has them clear.
  EXPECT_EQ(r.label & ~3ull, 0x300u);
  ASSERT_TRUE(ready(sent));
}

TEST_F(Caps_test, CapInfoAnswersForTheCallersTask) {
  EXPECT_EQ(cap_valid(s, L4_BASE_TASK_CAP), 1);
  EXPECT_EQ(cap_valid(s, L4_BASE_FACTORY_CAP), 1);
  EXPECT_EQ(cap_valid(s, kFirst), 1);
  EXPECT_EQ(cap_valid(s, L4_BASE_LOG_CAP), 0) << "an empty standard slot";
  EXPECT_EQ(cap_valid(s, slot_cap(4000)), 0);
}

TEST(Factory_limit, ExhaustionAnswersNoMemory) {
  Machine_config c = quiet_config();
  // The limit counts objects made through the factory; the task and its thread do not use it up.
  c.max_objects = 5;
  Machine m(c);
  Task_ref t = m.create_local_task(Task_spec{});
  auto lt = m.attach_current_thread(t);
  ASSERT_TRUE(lt);
  Raw_thread a(lt->fd, lt->cap);
  long r = 0;
  unsigned made = 0;
  // Stops at the first refusal. Tries 0 to 4 succeed and try 5 fails, which leaves made at 5 and
  // the error in r.
  for (unsigned i = 0; i < 10 && r == 0; ++i) {
    r = Machine_test::factory(a, L4_PROTO_SEMAPHORE, slot_cap(100 + i));
    if (r == 0) ++made;
  }
  EXPECT_EQ(made, 5u);
  EXPECT_EQ(r, -L4_ENOMEM);
  // Without a capability window the factory refuses.
  a.br[0] = 0;
  a.mr[0] = uint64_t(L4_PROTO_SEMAPHORE);
  EXPECT_EQ(a.result(a.call(L4_BASE_FACTORY_CAP, l4_msgtag(L4_PROTO_FACTORY, 1, 0, 0))), -L4_EINVAL);
}

}  // namespace
}  // namespace host::test
