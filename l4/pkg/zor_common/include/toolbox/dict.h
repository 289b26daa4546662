// ToolBox::Dict: a small intrusive keyed list of live objects, found by key
// with a linear walk.
//
// Items derive from ToolBox::DictItem<K> and embed their links and key; the
// dictionary never allocates, frees or takes references on them. The list
// is circular: the last item's next is the head, the head's previous is the
// last item.
//
// Locks (lock order: lock 2 before lock 1):
//   lock 1  guards the list structure and the count; every insert, find
//           and remove holds it for its own duration only.
//   lock 2  held by a walk that removes items as it goes (remove_if), and
//           by insertions and removals that must not overlap such a walk
//           (callers take it around their call with Pthread_guard).
// A pointer returned by a lookup is used after lock 1 is released: keeping
// the item alive is the caller's business. find_acquire lets the caller
// take its reference while lock 1 is still held, so that an object whose
// reference count already reached 0 is skipped and never revived.
#pragma once

#include <pthread.h>

#include <atomic>
#include <concepts>
#include <cstdint>
#include <type_traits>

#include "toolbox/dict_item.h"
#include "toolbox/id_counter.h"
#include "toolbox/pthread_guard.h"

namespace ToolBox {

template <typename T, typename K>
class Dict {
  using Item = DictItem<K>;
  using Links = Dict_links<Item>;
  static_assert(std::is_base_of_v<Item, T>, "T must derive from DictItem<K>");

 public:
  Dict() {
    (void)pthread_mutex_init(&lock1_, nullptr);
    (void)pthread_mutex_init(&lock2_, nullptr);
  }
  // The items are left alone; they stay linked among themselves.
  ~Dict() {
    (void)pthread_mutex_destroy(&lock2_);
    (void)pthread_mutex_destroy(&lock1_);
  }
  Dict(const Dict &) = delete;
  Dict &operator=(const Dict &) = delete;

  // Appends `item`: it becomes the last item before the head; the head
  // stays unless the dictionary was empty. Refuses (false, nothing
  // changed) an item that is linked to others or is already the head, so
  // a list can never be corrupted by a double insert.
  [[nodiscard]] bool insert(T *item) {
    Pthread_guard g(lock1_);
    return insert_locked(item);
  }

  // Gives `item` the next id from `ids` that is neither 0 nor the id of an
  // item in this dictionary, and appends it, all under lock 1. Returns the
  // id, or 0 when the item was refused (see insert) or no id is free.
  [[nodiscard]] std::uint32_t insert_new_id(T *item, Id_counter &ids) requires std::same_as<K, unsigned> {
    Pthread_guard g(lock1_);
    if (!insertable(item)) return 0;
    // Each draw is distinct and at most count_ ids are live, so one of
    // count_ + 1 draws is free.
    std::int64_t const tries = count_.load(std::memory_order_relaxed) + 1;
    for (std::int64_t i = 0; i < tries && tries <= 0xffffffffLL; ++i) {
      std::uint32_t const id = ids.draw();
      if (find_locked(id) != nullptr) continue;
      static_cast<Item *>(item)->dict_set_id(id);
      (void)insert_locked(item);
      return id;
    }
    return 0;
  }

  // The first item from the head whose key matches, or null.
  [[nodiscard]] T *find(const K &key) {
    Pthread_guard g(lock1_);
    return find_locked(key);
  }

  // The first item from the head whose key matches and for which
  // `try_acquire(T &)` returns true, or null. try_acquire runs under lock 1:
  // it raises the item's reference count unless the count is already 0.
  template <typename F>
  [[nodiscard]] T *find_acquire(const K &key, F &&try_acquire) {
    Pthread_guard g(lock1_);
    return walk_locked([&](T &it) { return static_cast<Item &>(it).dict_matches(key) && try_acquire(it); });
  }

  // The first item for which `pred(T &)` holds, a read-only walk under
  // lock 1 (searches by a field other than the key).
  template <typename F>
  [[nodiscard]] T *find_if(F &&pred) {
    Pthread_guard g(lock1_);
    return walk_locked(pred);
  }

  // Takes `item` out if it is in this dictionary: if it was the head, the
  // next item becomes the head (null if it was the only one); the item is
  // linked to itself afterwards and the count drops by one. An item that
  // is not in this dictionary changes nothing. Returns whether it unlinked.
  [[nodiscard]] bool remove(T *item) {
    Pthread_guard g(lock1_);
    if (item == nullptr || !contains_locked(item)) return false;
    unlink_locked(item);
    return true;
  }

  // Removes every item for which `pred(T &)` holds, under lock 2 for the
  // whole walk, then calls `on_removed(T &)` for each removed item (already
  // linked to itself, lock 1 released, lock 2 still held) in list order.
  // Returns how many were removed.
  template <typename P, typename R>
  std::int64_t remove_if(P &&pred, R &&on_removed) {
    Pthread_guard g2(lock2_);
    Links *chain = nullptr;  // removed items, chained through next_
    Links *chain_tail = nullptr;
    std::int64_t n = 0;
    {
      Pthread_guard g1(lock1_);
      T *it = head_;
      std::int64_t left = count_.load(std::memory_order_relaxed);
      while (it != nullptr && left-- > 0) {
        T *const next = as_t(static_cast<Links *>(it)->next_);
        if (pred(*it)) {
          unlink_locked(it);
          Links *l = it;
          l->next_ = nullptr;
          if (chain_tail)
            chain_tail->next_ = l;
          else
            chain = l;
          chain_tail = l;
          ++n;
        }
        it = head_ == nullptr ? nullptr : next;
      }
    }
    while (chain != nullptr) {
      Links *const next = chain->next_;
      chain->link_self();
      on_removed(*as_t(chain));
      chain = next;
    }
    return n;
  }

  // For callers that walk the list themselves (under lock 1, or lock 2
  // when every writer takes it too).
  [[nodiscard]] T *head() const { return head_; }
  [[nodiscard]] std::int64_t count() const { return count_.load(std::memory_order_relaxed); }
  [[nodiscard]] pthread_mutex_t &lock1() { return lock1_; }
  [[nodiscard]] pthread_mutex_t &lock2() { return lock2_; }

 private:
  static T *as_t(Links *l) { return static_cast<T *>(static_cast<Item *>(l)); }

  bool insertable(T *item) const {
    return item != nullptr && item != head_ && static_cast<const Links *>(item)->dict_self_linked();
  }

  bool insert_locked(T *item) {
    if (!insertable(item)) return false;
    Links *const l = item;
    if (head_ == nullptr) {
      head_ = item;
    } else {
      Links *const h = head_;
      l->next_ = h;
      l->prev_ = h->prev_;
      h->prev_->next_ = l;
      h->prev_ = l;
    }
    count_.fetch_add(1, std::memory_order_relaxed);
    return true;
  }

  template <typename F>
  T *walk_locked(F &&pred) const {
    T *it = head_;
    while (it != nullptr) {
      if (pred(*it)) return it;
      it = as_t(static_cast<Links *>(it)->next_);
      if (it == head_) return nullptr;
    }
    return nullptr;
  }

  T *find_locked(const K &key) const {
    return walk_locked([&](T &it) { return static_cast<Item &>(it).dict_matches(key); });
  }

  bool contains_locked(T *item) const {
    return walk_locked([&](T &it) { return &it == item; }) != nullptr;
  }

  void unlink_locked(T *item) {
    Links *const l = item;
    if (item == head_) head_ = l->next_ == l ? nullptr : as_t(l->next_);
    if (l->next_ != l) {
      l->prev_->next_ = l->next_;
      l->next_->prev_ = l->prev_;
    }
    l->link_self();
    count_.fetch_sub(1, std::memory_order_relaxed);
  }

  T *head_ = nullptr;                   // guarded by lock1_
  std::atomic<std::int64_t> count_{0};  // written under lock1_
  pthread_mutex_t lock1_;
  pthread_mutex_t lock2_;
};

}  // namespace ToolBox
