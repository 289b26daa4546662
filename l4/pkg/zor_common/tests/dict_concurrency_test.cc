// ToolBox::Dict under several threads: single operations stay atomic, a
// dead item is never revived, and a remove raced by two threads unlinks
// (and lowers the count) once.
#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "test_items.h"

namespace {

using namespace std::chrono_literals;
using dict_test::make_uuid;
using dict_test::Uitem;
using dict_test::Watchdog;
using Udict = ToolBox::Dict<Uitem, unsigned>;

// The reader's walk limit below depends on this too: it must stay above three items per thread.
constexpr int kThreads = 6;
constexpr int kRounds = 20000;

// Each worker cycles three items of its own through one shared dictionary while a reader checks
// the links. All threads add their failures to one atomic, which is judged after the joins.
TEST(DictConcurrency, InsertFindRemoveFromSeveralThreads) {
  Watchdog wd(60s);
  Udict d;
  ToolBox::Id_counter ids;
  std::atomic<bool> stop{false};
  std::atomic<int> errors{0};

  // A reader that walks under lock 1 and checks the circle against count.
  std::thread reader([&] {
    while (!stop.load()) {
      // Held for the whole walk and the comparison with count, so that neither can change in
      // between. It is released at the end of each pass, which lets the workers go on.
      ToolBox::Pthread_guard g(d.lock1());
      std::int64_t n = 0;
      Uitem *h = d.head();
      if (h != nullptr) {
        Uitem *it = h;
        do {
          if (it->dict_next()->dict_prev() != it) errors.fetch_add(1);
          it = static_cast<Uitem *>(it->dict_next());
          // At most 6 * 3 = 18 items are linked at once. A walk that has not come back to the head
          // stops at 25, and the count comparison then reports it.
          ++n;
        } while (it != h && n <= kThreads * 4);
      }
      if (n != d.count()) errors.fetch_add(1);
    }
  });

  std::vector<std::thread> workers;
  for (int t = 0; t < kThreads; ++t) {
    workers.emplace_back([&, t] {
      Uitem own[3];
      for (auto &o : own)
        o.tag = t;
      for (int r = 0; r < kRounds; ++r) {
        std::uint32_t id[3];
        for (int i = 0; i < 3; ++i) {
          id[i] = d.insert_new_id(&own[i], ids);
          if (id[i] == 0) errors.fetch_add(1);
        }
        for (int i = 0; i < 3; ++i)
          if (d.find(id[i]) != &own[i]) errors.fetch_add(1);
        // Removes out of insertion order, so unlinking is not limited to the oldest item.
        for (int i : {1, 0, 2}) {
          if (!d.remove(&own[i])) errors.fetch_add(1);
          // The old id must find nothing, also while other threads insert. The run draws about
          // 360000 ids from one counter, far too few to wrap and hand an id out again.
          if (d.find(id[i]) != nullptr) errors.fetch_add(1);
          if (!own[i].dict_self_linked()) errors.fetch_add(1);
        }
      }
    });
  }
  // The workers are joined before the reader is told to stop, so the links are checked for as long
  // as they change.
  for (auto &w : workers)
    w.join();
  stop.store(true);
  reader.join();
  EXPECT_EQ(errors.load(), 0);
  EXPECT_EQ(d.count(), 0);
  EXPECT_EQ(d.head(), nullptr);
}

// `keep` stays linked throughout, so the head and a count of 1 are known after every round, and a
// second decrement would show as 0.
TEST(DictConcurrency, RacingRemovesOfOneItemUnlinkOnce) {
  Watchdog wd(60s);
  Udict d;
  Uitem keep, contested;
  ASSERT_TRUE(d.insert(&keep));
  for (int r = 0; r < 300; ++r) {
    ASSERT_TRUE(d.insert(&contested));
    std::atomic<int> unlinked{0};
    std::atomic<int> ready{0};
    std::vector<std::thread> ts;
    for (int t = 0; t < 3; ++t)
      ts.emplace_back([&] {
        ready.fetch_add(1);
        // Holds each thread until all three have started, so that the removes really compete.
        while (ready.load() < 3)
          std::this_thread::yield();
        if (d.remove(&contested)) unlinked.fetch_add(1);
      });
    for (auto &t : ts)
      t.join();
    ASSERT_EQ(unlinked.load(), 1) << "round " << r;
    ASSERT_EQ(d.count(), 1) << "round " << r;
    ASSERT_EQ(d.head(), &keep);
    ASSERT_TRUE(keep.dict_self_linked());
  }
}

// An agent as the loader keeps them: a user count, the dictionary's
// lookups take a user only while the count is above 0, the last user
// unlinks and frees it.
struct Agent : ToolBox::DictItem<TEE_UUID> {
  explicit Agent(const TEE_UUID &u) : DictItem(u) {}
  std::atomic<int> users{1};  // held by the creator
  std::atomic<bool> dead{false};
  // A failed exchange reloads n, so the loop always decides on the current count. If n was 1 and
  // the last user leaves first, the exchange fails, n becomes 0 and the lookup is refused.
  static bool try_get(Agent &a) {
    int n = a.users.load();
    while (n > 0)
      if (a.users.compare_exchange_weak(n, n + 1)) return true;
    return false;
  }
};

using Agent_dict = ToolBox::Dict<Agent, TEE_UUID>;

// fetch_sub returns the count before the decrement, so only the caller that sees 1 goes on to
// unlink and free. Until the remove below, the agent can still be met by lookups, and try_get has
// to refuse it.
void put(Agent_dict &d, Agent *a, std::atomic<int> &errors) {
  if (a->users.fetch_sub(1) != 1) return;
  a->dead.store(true);
  // Must come before the delete, or the dictionary would keep a link to freed memory.
  if (!d.remove(a)) errors.fetch_add(1);
  delete a;
}

// All agents share one key. A looker may still hold the previous agent when the creator inserts
// the next, so a lookup can meet a dying agent and a live one with the same key.
TEST(DictConcurrency, AgentAtZeroIsNeverRevived) {
  Watchdog wd(60s);
  Agent_dict d;
  TEE_UUID const key = make_uuid(3);
  std::atomic<bool> stop{false};
  std::atomic<int> errors{0};
  std::atomic<long> found{0};

  std::vector<std::thread> lookers;
  for (int t = 0; t < 4; ++t)
    lookers.emplace_back([&] {
      while (!stop.load()) {
        // On success the looker already owns a user, so the agent cannot be freed before the
        // matching put below.
        Agent *a = d.find_acquire(key, Agent::try_get);
        if (a == nullptr) continue;
        found.fetch_add(1);
        if (a->dead.load()) errors.fetch_add(1);
        std::this_thread::yield();
        put(d, a, errors);
      }
    });

  // Go on until the lookers have really raced the creator.
  for (int r = 0; r < 5000 || found.load() < 200; ++r) {
    auto *a = new Agent(key);
    if (!d.insert(a)) {
      errors.fetch_add(1);
      // A refused agent was never linked, so it is deleted directly; put would try to remove it
      // and count a second error.
      delete a;
      continue;
    }
    std::this_thread::yield();
    put(d, a, errors);  // the creator's keep-alive reference, given up once
  }
  stop.store(true);
  for (auto &t : lookers)
    t.join();
  EXPECT_EQ(errors.load(), 0);
  EXPECT_EQ(d.count(), 0);
  EXPECT_EQ(d.head(), nullptr);
  RecordProperty("lookups_that_found", static_cast<int>(found.load()));
}

// Writers that take lock 2 around their step never overlap a removing walk.
TEST(DictConcurrency, RemoveIfWithWritersUnderLockTwo) {
  Watchdog wd(60s);
  Udict d;
  ToolBox::Id_counter ids;
  std::atomic<bool> stop{false};
  std::atomic<int> errors{0};
  std::atomic<long> inserted{0}, removed{0};

  std::thread writer([&] {
    while (!stop.load()) {
      auto *it = new Uitem;
      it->tag = 1;
      // Taken anew in each pass and held to its end, so the insert and the counting after it form
      // one step. Once it is released a removing walk may free the item, so `it` must not be used
      // later.
      ToolBox::Pthread_guard g(d.lock2());
      if (d.insert_new_id(it, ids) == 0) {
        errors.fetch_add(1);
        delete it;
      } else {
        inserted.fetch_add(1);
      }
    }
  });
  for (int r = 0; r < 2000 || inserted.load() < 2000; ++r)
    removed += d.remove_if([](Uitem &it) { return it.tag == 1; }, [](Uitem &it) { delete &it; });
  stop.store(true);
  writer.join();
  // Collects what the writer inserted after the last walk; without it `removed` could fall short
  // of `inserted`.
  removed += d.remove_if([](Uitem &) { return true; }, [](Uitem &it) { delete &it; });
  EXPECT_EQ(errors.load(), 0);
  EXPECT_EQ(removed.load(), inserted.load());
  EXPECT_EQ(d.count(), 0);
}

}  // namespace
