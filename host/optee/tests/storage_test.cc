// liboptee's persistent objects over the in-memory store: creation, data
// streams, seeks, truncation, renames, enumeration, deletion, the access
// and share rules, and what lands in the store.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include <utee_syscalls.h>

#include "memory_backend.h"
#include "storage.h"

namespace {

using Bytes = std::vector<uint8_t>;
using optee_test::memory_backend;
using utee::Store_result;

constexpr uint32_t R = UTEE_DATA_FLAG_ACCESS_READ, W = UTEE_DATA_FLAG_ACCESS_WRITE,
                   M = UTEE_DATA_FLAG_ACCESS_WRITE_META, SR = UTEE_DATA_FLAG_SHARE_READ,
                   SW = UTEE_DATA_FLAG_SHARE_WRITE, OVERWRITE = UTEE_DATA_FLAG_OVERWRITE;

class Storage_test : public ::testing::Test {
 protected:
  void SetUp() override { memory_backend().clear(); }
  void TearDown() override {
    for (utee_handle h : open_)
      (void)utee_cryp_obj_close(h);
    memory_backend().clear();
  }
  uint32_t create(const std::string &id, uint32_t flags, const std::string &data = "", utee_handle attrs = 0,
                  utee_handle *out = nullptr, uint32_t storage = UTEE_STORAGE_PRIVATE) {
    utee_handle h = 0;
    const uint32_t r =
        utee_storage_obj_create(storage, id.data(), id.size(), flags, attrs, data.data(), data.size(), &h);
    if (r == UTEE_SUCCESS) open_.push_back(h);
    if (out) *out = h;
    return r;
  }
  uint32_t open(const std::string &id, uint32_t flags, utee_handle *out = nullptr,
                uint32_t storage = UTEE_STORAGE_PRIVATE) {
    utee_handle h = 0;
    const uint32_t r = utee_storage_obj_open(storage, id.data(), id.size(), flags, &h);
    if (r == UTEE_SUCCESS) open_.push_back(h);
    if (out) *out = h;
    return r;
  }
  void close(utee_handle h) {
    ASSERT_EQ(utee_cryp_obj_close(h), UTEE_SUCCESS);
    std::erase(open_, h);
  }
  std::string read(utee_handle h, size_t n) {
    std::string s(n, '\0');
    uint64_t count = 0;
    EXPECT_EQ(utee_storage_obj_read(h, s.data(), n, &count), UTEE_SUCCESS);
    s.resize(count);
    return s;
  }
  utee_object_info info(utee_handle h) {
    utee_object_info i{};
    EXPECT_EQ(utee_cryp_obj_get_info(h, &i), UTEE_SUCCESS);
    return i;
  }
  std::vector<utee_handle> open_;
};

TEST_F(Storage_test, create_write_read_and_reopen) {
  utee_handle h = 0;
  ASSERT_EQ(create("note", R | W | M, "hello", 0, &h), UTEE_SUCCESS);
  EXPECT_NE(h, 0u);
  utee_object_info i = info(h);
  EXPECT_EQ(i.object_type, UTEE_TYPE_DATA);
  EXPECT_EQ(i.data_size, 5u);
  EXPECT_EQ(i.data_position, 0u);
  EXPECT_EQ(i.handle_flags, UTEE_HANDLE_FLAG_PERSISTENT | UTEE_HANDLE_FLAG_INITIALIZED | R | W | M);
  EXPECT_EQ(read(h, 100), "hello");
  ASSERT_EQ(utee_storage_obj_write(h, " world", 6), UTEE_SUCCESS);
  EXPECT_EQ(info(h).data_position, 11u);
  close(h);
  // Everything is in the store: a new open reads it back.
  ASSERT_EQ(open("note", R, &h), UTEE_SUCCESS);
  EXPECT_EQ(read(h, 4), "hell");
  EXPECT_EQ(read(h, 100), "o world");
  EXPECT_EQ(read(h, 100), "") << "at the end";
}

TEST_F(Storage_test, unknown_objects_and_storages_are_not_found_and_aliases_share_one_storage) {
  EXPECT_EQ(open("none", R), UTEE_ERROR_ITEM_NOT_FOUND);
  EXPECT_EQ(create("x", R, "", 0, nullptr, 2), UTEE_ERROR_ITEM_NOT_FOUND);
  EXPECT_EQ(open("x", R, nullptr, 0x80000001u), UTEE_ERROR_ITEM_NOT_FOUND);
  utee_handle h = 0;
  ASSERT_EQ(create("shared", R | SR, "abc", 0, &h, UTEE_STORAGE_PRIVATE_ALIAS_1), UTEE_SUCCESS);
  EXPECT_EQ(open("shared", R | SR, nullptr, UTEE_STORAGE_PRIVATE), UTEE_SUCCESS);
  EXPECT_EQ(open("shared", R | SR, nullptr, UTEE_STORAGE_PRIVATE_ALIAS_2), UTEE_SUCCESS);
}

TEST_F(Storage_test, identifiers_up_to_64_bytes_and_the_empty_one) {
  EXPECT_EQ(create(std::string(64, 'i'), R), UTEE_SUCCESS);
  EXPECT_EQ(create(std::string(65, 'i'), R), UTEE_ERROR_BAD_PARAMETERS);
  EXPECT_EQ(create("", R | W, "empty id"), UTEE_SUCCESS);
  utee_handle h = 0;
  EXPECT_EQ(utee_storage_obj_open(UTEE_STORAGE_PRIVATE, nullptr, 0, R | SR, &h), UTEE_ERROR_ACCESS_CONFLICT)
      << "the empty identifier names the open object";
}

TEST_F(Storage_test, seek_from_every_origin_and_past_the_end) {
  utee_handle h = 0;
  ASSERT_EQ(create("s", R | W, "0123456789", 0, &h), UTEE_SUCCESS);
  struct Case {
    int32_t offset;
    uint32_t whence;
    uint32_t result;
    uint32_t position;
  };
  const Case cases[] = {
      {4, UTEE_DATA_SEEK_SET, 0, 4},  {3, UTEE_DATA_SEEK_CUR, 0, 7},   {-2, UTEE_DATA_SEEK_CUR, 0, 5},
      {-1, UTEE_DATA_SEEK_END, 0, 9}, {5, UTEE_DATA_SEEK_END, 0, 15},  {-100, UTEE_DATA_SEEK_CUR, 0, 0},
      {-3, UTEE_DATA_SEEK_SET, 0, 0}, {20, UTEE_DATA_SEEK_SET, 0, 20}, {0, 7, UTEE_ERROR_BAD_PARAMETERS, 20},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(utee_storage_obj_seek(h, c.offset, c.whence), c.result) << c.offset << " " << c.whence;
    EXPECT_EQ(info(h).data_position, c.position) << c.offset << " " << c.whence;
  }
  // Writing past the end fills the gap with zeros.
  ASSERT_EQ(utee_storage_obj_seek(h, 2, UTEE_DATA_SEEK_END), UTEE_SUCCESS);
  ASSERT_EQ(utee_storage_obj_write(h, "X", 1), UTEE_SUCCESS);
  ASSERT_EQ(utee_storage_obj_seek(h, 8, UTEE_DATA_SEEK_SET), UTEE_SUCCESS);
  EXPECT_EQ(read(h, 10), std::string("89\0\0X", 5));
  EXPECT_EQ(info(h).data_size, 13u);
}

TEST_F(Storage_test, positions_stop_at_the_largest_one) {
  utee_handle h = 0;
  ASSERT_EQ(create("big", R | W, "", 0, &h), UTEE_SUCCESS);
  ASSERT_EQ(utee_storage_obj_seek(h, 0x7FFFFFFF, UTEE_DATA_SEEK_SET), UTEE_SUCCESS);
  ASSERT_EQ(utee_storage_obj_seek(h, 0x7FFFFFFF, UTEE_DATA_SEEK_CUR), UTEE_SUCCESS);
  EXPECT_EQ(info(h).data_position, 0xFFFFFFFEu);
  EXPECT_EQ(utee_storage_obj_seek(h, 2, UTEE_DATA_SEEK_CUR), UTEE_ERROR_OVERFLOW);
  EXPECT_EQ(info(h).data_position, 0xFFFFFFFEu) << "unchanged";
  EXPECT_EQ(utee_storage_obj_write(h, "ab", 2), UTEE_ERROR_OVERFLOW);
  EXPECT_EQ(info(h).data_size, 0u) << "nothing written";
}

TEST_F(Storage_test, truncate_shortens_and_lengthens_and_keeps_the_position) {
  utee_handle h = 0;
  ASSERT_EQ(create("t", R | W, "abcdefgh", 0, &h), UTEE_SUCCESS);
  ASSERT_EQ(utee_storage_obj_seek(h, 6, UTEE_DATA_SEEK_SET), UTEE_SUCCESS);
  ASSERT_EQ(utee_storage_obj_trunc(h, 3), UTEE_SUCCESS);
  EXPECT_EQ(info(h).data_size, 3u);
  EXPECT_EQ(info(h).data_position, 6u);
  EXPECT_EQ(read(h, 10), "");
  ASSERT_EQ(utee_storage_obj_trunc(h, 5), UTEE_SUCCESS);
  ASSERT_EQ(utee_storage_obj_seek(h, 0, UTEE_DATA_SEEK_SET), UTEE_SUCCESS);
  EXPECT_EQ(read(h, 10), std::string("abc\0\0", 5));
}

TEST_F(Storage_test, reading_and_writing_need_their_access_rights) {
  utee_handle h = 0;
  ASSERT_EQ(create("ro", R, "data", 0, &h), UTEE_SUCCESS);
  EXPECT_EQ(utee_storage_obj_write(h, "x", 1), UTEE_ERROR_ACCESS_DENIED);
  EXPECT_EQ(utee_storage_obj_trunc(h, 0), UTEE_ERROR_ACCESS_DENIED);
  EXPECT_EQ(utee_storage_obj_del(h), UTEE_ERROR_ACCESS_DENIED);
  EXPECT_EQ(utee_storage_obj_rename(h, "r2", 2), UTEE_ERROR_ACCESS_DENIED);
  close(h);
  ASSERT_EQ(open("ro", W, &h), UTEE_SUCCESS);
  uint64_t n = 0;
  char c;
  EXPECT_EQ(utee_storage_obj_read(h, &c, 1, &n), UTEE_ERROR_ACCESS_DENIED);
}

struct Conflict_case {
  uint32_t held;
  uint32_t want;
  bool ok;
};

TEST_F(Storage_test, opens_follow_the_access_and_share_rules) {
  const Conflict_case cases[] = {
      {R | SR, R | SR, true},
      {R, R | SR, false},
      {R | SR, R, false},
      {R | SR | SW, W | SR | SW, true},
      {R | SR, W | SR, false},
      {W | SW, W | SW, true},
      {W | SW, R | SW, false},
      {SR | SW, R | W, true},
      {M | SR | SW, R | SR | SW, false},
      {R | SR | SW, M | SR | SW, false},
      {0, 0, true},
      {SR, SR, true},
  };
  int n = 0;
  for (const Conflict_case &c : cases) {
    const std::string id = "c" + std::to_string(n++);
    utee_handle h = 0;
    ASSERT_EQ(create(id, c.held, "", 0, &h), UTEE_SUCCESS);
    EXPECT_EQ(open(id, c.want), c.ok ? UTEE_SUCCESS : UTEE_ERROR_ACCESS_CONFLICT)
        << std::hex << "held " << c.held << " want " << c.want;
    EXPECT_EQ(optee::flags_compatible(c.want, c.held), c.ok);
  }
}

TEST_F(Storage_test, create_refuses_an_existing_object_without_overwrite_and_an_open_one_always) {
  utee_handle h = 0;
  ASSERT_EQ(create("dup", R | SR, "one", 0, &h), UTEE_SUCCESS);
  EXPECT_EQ(create("dup", R | SR | OVERWRITE, "two"), UTEE_ERROR_ACCESS_CONFLICT) << "it is open";
  close(h);
  EXPECT_EQ(create("dup", R, "two"), UTEE_ERROR_ACCESS_CONFLICT);
  ASSERT_EQ(create("dup", R | OVERWRITE, "three", 0, &h), UTEE_SUCCESS);
  EXPECT_EQ(read(h, 10), "three");
  EXPECT_EQ(create("bad", R | 0x1000), UTEE_ERROR_BAD_PARAMETERS) << "unknown flag";
}

TEST_F(Storage_test, rename_needs_meta_access_and_a_free_name) {
  utee_handle a = 0, b = 0;
  ASSERT_EQ(create("a", R | M, "A", 0, &a), UTEE_SUCCESS);
  ASSERT_EQ(create("b", R, "B", 0, &b), UTEE_SUCCESS);
  EXPECT_EQ(utee_storage_obj_rename(a, "b", 1), UTEE_ERROR_ACCESS_CONFLICT);
  close(b);
  EXPECT_EQ(utee_storage_obj_rename(a, "b", 1), UTEE_ERROR_ACCESS_CONFLICT) << "b exists though closed";
  ASSERT_EQ(utee_storage_obj_rename(a, "c", 1), UTEE_SUCCESS);
  EXPECT_EQ(read(a, 5), "A") << "the handle stays usable";
  close(a);
  EXPECT_EQ(open("a", R), UTEE_ERROR_ITEM_NOT_FOUND);
  ASSERT_EQ(open("c", R, &a), UTEE_SUCCESS);
  EXPECT_EQ(read(a, 5), "A");
}

TEST_F(Storage_test, delete_removes_the_object_and_closes_the_handle) {
  utee_handle h = 0;
  ASSERT_EQ(create("gone", R | M, "x", 0, &h), UTEE_SUCCESS);
  const size_t files = memory_backend().files().size();
  ASSERT_EQ(utee_storage_obj_del(h), UTEE_SUCCESS);
  std::erase(open_, h);
  EXPECT_EQ(memory_backend().files().size(), files - 1);
  EXPECT_EQ(open("gone", R), UTEE_ERROR_ITEM_NOT_FOUND);
  EXPECT_EQ(create("gone", R), UTEE_SUCCESS) << "the identifier is free again";
}

TEST_F(Storage_test, enumeration_lists_each_object_once_with_its_identifier) {
  ASSERT_EQ(create("first", R, "1"), UTEE_SUCCESS);
  ASSERT_EQ(create("second", R, "22"), UTEE_SUCCESS);
  ASSERT_EQ(create(std::string("\0bin\xff", 5), R, "333"), UTEE_SUCCESS);
  utee_handle e = 0;
  ASSERT_EQ(utee_storage_alloc_enum(&e), UTEE_SUCCESS);
  utee_object_info i{};
  char id[64];
  uint64_t len = sizeof id;
  EXPECT_EQ(utee_storage_next_enum(e, &i, id, &len), UTEE_ERROR_ITEM_NOT_FOUND) << "not started";
  EXPECT_EQ(utee_storage_start_enum(e, 7), UTEE_ERROR_ITEM_NOT_FOUND);
  for (int round = 0; round < 2; ++round) {
    ASSERT_EQ(utee_storage_start_enum(e, UTEE_STORAGE_PRIVATE), UTEE_SUCCESS);
    std::vector<std::pair<std::string, uint32_t>> seen;
    for (;;) {
      len = sizeof id;
      const uint32_t r = utee_storage_next_enum(e, &i, id, &len);
      if (r == UTEE_ERROR_ITEM_NOT_FOUND) break;
      ASSERT_EQ(r, UTEE_SUCCESS);
      EXPECT_EQ(i.handle_flags, UTEE_HANDLE_FLAG_PERSISTENT | UTEE_HANDLE_FLAG_INITIALIZED);
      seen.emplace_back(std::string(id, len), i.data_size);
    }
    std::sort(seen.begin(), seen.end());
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0], std::make_pair(std::string("\0bin\xff", 5), 3u));
    EXPECT_EQ(seen[1], std::make_pair(std::string("first"), 1u));
    EXPECT_EQ(seen[2], std::make_pair(std::string("second"), 2u));
    ASSERT_EQ(utee_storage_reset_enum(e), UTEE_SUCCESS);
  }
  ASSERT_EQ(utee_storage_free_enum(e), UTEE_SUCCESS);
  memory_backend().clear();
  ASSERT_EQ(utee_storage_alloc_enum(&e), UTEE_SUCCESS);
  EXPECT_EQ(utee_storage_start_enum(e, UTEE_STORAGE_PRIVATE), UTEE_ERROR_ITEM_NOT_FOUND) << "no objects";
  ASSERT_EQ(utee_storage_free_enum(e), UTEE_SUCCESS);
}

TEST_F(Storage_test, key_objects_keep_their_attributes_and_usage) {
  utee_handle key = 0;
  ASSERT_EQ(utee_cryp_obj_alloc(UTEE_TYPE_AES, 256, &key), UTEE_SUCCESS);
  ASSERT_EQ(utee_cryp_obj_generate_key(key, 256, nullptr, 0), UTEE_SUCCESS);
  ASSERT_EQ(utee_cryp_obj_restrict_usage(key, UTEE_USAGE_EXTRACTABLE | UTEE_USAGE_ENCRYPT), UTEE_SUCCESS);
  uint8_t secret[32];
  uint64_t size = sizeof secret;
  ASSERT_EQ(utee_cryp_obj_get_attr(key, UTEE_ATTR_SECRET_VALUE, secret, &size), UTEE_SUCCESS);
  utee_handle h = 0;
  ASSERT_EQ(create("key", R | M, "", key, &h), UTEE_SUCCESS);
  ASSERT_EQ(utee_cryp_obj_close(key), UTEE_SUCCESS);
  close(h);
  ASSERT_EQ(open("key", R | SR, &h), UTEE_SUCCESS);
  const utee_object_info i = info(h);
  EXPECT_EQ(i.object_type, UTEE_TYPE_AES);
  EXPECT_EQ(i.object_size, 256u);
  EXPECT_EQ(i.object_usage, UTEE_USAGE_EXTRACTABLE | UTEE_USAGE_ENCRYPT);
  uint8_t again[32];
  size = sizeof again;
  ASSERT_EQ(utee_cryp_obj_get_attr(h, UTEE_ATTR_SECRET_VALUE, again, &size), UTEE_SUCCESS);
  EXPECT_EQ(std::memcmp(secret, again, 32), 0);
  // Restricting a persistent object's usage is stored and seen by every handle.
  utee_handle h2 = 0;
  ASSERT_EQ(open("key", R | SR, &h2), UTEE_SUCCESS);
  ASSERT_EQ(utee_cryp_obj_restrict_usage(h, UTEE_USAGE_ENCRYPT), UTEE_SUCCESS);
  size = sizeof again;
  EXPECT_EQ(utee_cryp_obj_get_attr(h2, UTEE_ATTR_SECRET_VALUE, again, &size), UTEE_ERROR_ACCESS_DENIED);
  close(h);
  close(h2);
  ASSERT_EQ(open("key", R, &h), UTEE_SUCCESS);
  EXPECT_EQ(info(h).object_usage, UTEE_USAGE_ENCRYPT);
  EXPECT_EQ(utee_cryp_obj_reset(h), UTEE_ERROR_BAD_STATE) << "no transient object";
}

TEST_F(Storage_test, a_tampered_file_is_a_corrupt_object) {
  utee_handle h = 0;
  ASSERT_EQ(create("victim", R, "payload", 0, &h), UTEE_SUCCESS);
  close(h);
  for (auto [name, data] : memory_backend().files()) {
    if (!name.starts_with("o_")) continue;
    data[data.size() / 2] ^= 1;
    memory_backend().put(name, data);
  }
  EXPECT_EQ(open("victim", R), UTEE_ERROR_CORRUPT_OBJECT);
  for (auto [name, data] : memory_backend().files())
    if (name.starts_with("o_")) memory_backend().put(name, Bytes(data.begin(), data.begin() + 10));
  EXPECT_EQ(open("victim", R), UTEE_ERROR_CORRUPT_OBJECT) << "cut short";
  utee_handle e = 0;
  ASSERT_EQ(utee_storage_alloc_enum(&e), UTEE_SUCCESS);
  ASSERT_EQ(utee_storage_start_enum(e, UTEE_STORAGE_PRIVATE), UTEE_SUCCESS);
  utee_object_info i{};
  char id[64];
  uint64_t len = sizeof id;
  EXPECT_EQ(utee_storage_next_enum(e, &i, id, &len), UTEE_ERROR_CORRUPT_OBJECT);
  (void)utee_storage_free_enum(e);
  memory_backend().clear();
}

TEST_F(Storage_test, the_store_holds_neither_identifiers_nor_paths_in_its_names) {
  const std::string ids[] = {"../../etc/passwd", "/abs", "a/b", "plain-name"};
  for (const std::string &id : ids)
    ASSERT_EQ(create(id, R), UTEE_SUCCESS);
  for (const auto &[name, data] : memory_backend().files()) {
    if (name == optee::kNameKeyFile) continue;
    ASSERT_TRUE(name.starts_with("o_")) << name;
    EXPECT_EQ(name.size(), 66u);
    EXPECT_EQ(name.find_first_not_of("o_0123456789abcdef"), std::string::npos) << name;
    EXPECT_EQ(name.find("706c61696e"), std::string::npos) << "no identifier in hex either";
  }
}

TEST_F(Storage_test, store_failures_reach_the_caller_and_lose_nothing) {
  utee_handle h = 0;
  ASSERT_EQ(create("f", R | W, "keep", 0, &h), UTEE_SUCCESS);
  memory_backend().set_space(0);
  EXPECT_EQ(utee_storage_obj_write(h, "more", 4), UTEE_ERROR_STORAGE_NO_SPACE);
  EXPECT_EQ(utee_storage_obj_trunc(h, 100), UTEE_ERROR_STORAGE_NO_SPACE);
  EXPECT_EQ(info(h).data_size, 4u) << "the object is as it was";
  EXPECT_EQ(info(h).data_position, 0u);
  EXPECT_EQ(create("g", R), UTEE_ERROR_STORAGE_NO_SPACE);
  memory_backend().set_space(std::nullopt);
  memory_backend().fail_all(Store_result::Unavailable);
  EXPECT_EQ(open("f2", R), UTEE_ERROR_STORAGE_NOT_AVAILABLE);
  EXPECT_EQ(utee_storage_obj_write(h, "x", 1), UTEE_ERROR_STORAGE_NOT_AVAILABLE);
  memory_backend().fail_all(Store_result::Ok);
  EXPECT_EQ(read(h, 10), "keep");
}

TEST(Object_file, encoding_round_trips_and_every_cut_fails) {
  optee::Persistent_object o;
  o.id = {1, 2, 3};
  o.type = UTEE_TYPE_HMAC_SHA256;
  o.key_size = 256;
  o.usage = 0x18;
  optee::Attribute a;
  a.id = UTEE_ATTR_SECRET_VALUE;
  a.bytes = Bytes(32, 9);
  o.attrs.push_back(a);
  o.data = {'d', 'a', 't', 'a'};
  optee::Persistent_object empty;
  const Bytes small = optee::encode_object(empty);
  EXPECT_EQ(small.size(), 36u + 32u);
  EXPECT_TRUE(optee::decode_object(small)) << "no identifier, attributes or data";
  const Bytes rec = optee::encode_object(o);
  const auto back = optee::decode_object(rec);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->id, o.id);
  EXPECT_EQ(back->type, o.type);
  EXPECT_EQ(back->usage, o.usage);
  ASSERT_EQ(back->attrs.size(), 1u);
  EXPECT_EQ(back->attrs[0].bytes, a.bytes);
  EXPECT_EQ(back->data, o.data);
  for (size_t n = 0; n < rec.size(); ++n)
    EXPECT_FALSE(optee::decode_object(std::span<const uint8_t>(rec.data(), n))) << n;
  Bytes longer = rec;
  longer.push_back(0);
  EXPECT_FALSE(optee::decode_object(longer));
}

}  // namespace
