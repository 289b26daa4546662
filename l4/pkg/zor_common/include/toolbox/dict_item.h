// The item of a keyed dictionary: intrusive links plus the key.
//
// An item that is in no dictionary is linked to itself in both directions.
// Items are neither copyable nor movable: their address is their identity
// in the list.
//
// Key kinds:
//   TEE_UUID  the 16 bytes of the UUID, given when the item is made; a
//             lookup matches when all 16 bytes are equal.
//   unsigned  a 64-bit word holding a 32-bit id handed out by an
//             Id_counter when the item is inserted (Dict::insert_new_id);
//             a lookup matches when the word equals the key widened with
//             zeros. 0 is never an id: an item that has none yet is found
//             by no lookup.
#pragma once

#include <cstdint>
#include <cstring>

#include "tee_uuid.h"

namespace ToolBox {

template <typename T, typename K>
class Dict;

// Links shared by every key kind.
template <typename Self>
class Dict_links {
 public:
  Dict_links() : next_(this), prev_(this) {}
  Dict_links(const Dict_links &) = delete;
  Dict_links &operator=(const Dict_links &) = delete;

  [[nodiscard]] Self *dict_next() const { return static_cast<Self *>(next_); }
  [[nodiscard]] Self *dict_prev() const { return static_cast<Self *>(prev_); }
  // True when linked to itself in both directions (in no list, or the only
  // item of one).
  [[nodiscard]] bool dict_self_linked() const { return next_ == this && prev_ == this; }

 protected:
  ~Dict_links() = default;

 private:
  template <typename, typename>
  friend class Dict;

  void link_self() { next_ = prev_ = this; }

  Dict_links *next_;
  Dict_links *prev_;
};

template <typename K>
class DictItem;

template <>
class DictItem<TEE_UUID> : public Dict_links<DictItem<TEE_UUID>> {
 public:
  explicit DictItem(const TEE_UUID &key) : key_(key) {}

  [[nodiscard]] const TEE_UUID &dict_key() const { return key_; }
  [[nodiscard]] bool dict_matches(const TEE_UUID &key) const {
    return std::memcmp(&key_, &key, sizeof key_) == 0;
  }

 protected:
  ~DictItem() = default;

 private:
  TEE_UUID key_;
};

template <>
class DictItem<unsigned> : public Dict_links<DictItem<unsigned>> {
 public:
  DictItem() = default;

  // The id callers see; 0 while the item has none.
  [[nodiscard]] std::uint32_t dict_id() const { return static_cast<std::uint32_t>(key_); }
  [[nodiscard]] bool dict_matches(unsigned key) const {
    return key != 0 && key_ == static_cast<std::uint64_t>(key);
  }
  // Sets the id directly. Only for items not in a dictionary: ids of
  // inserted items come from Dict::insert_new_id.
  void dict_set_id(std::uint32_t id) { key_ = id; }

 protected:
  ~DictItem() = default;

 private:
  std::uint64_t key_ = 0;
};

static_assert(sizeof(unsigned) == 4, "ids are 32-bit");

}  // namespace ToolBox
