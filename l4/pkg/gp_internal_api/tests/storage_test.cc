// Persistent-object functions: identifier limits, results that reach the
// TA, misuse that ends it and the seek guards.
#include <cstdint>
#include <cstring>
#include <string>

#include "fakes.h"

namespace gp_test {
namespace {

using utee_scripted::script;

class Storage_test : public Gp_test {
 protected:
  TEE_ObjectHandle h = reinterpret_cast<TEE_ObjectHandle>(uintptr_t(0x55));
  TEE_ObjectEnumHandle e = reinterpret_cast<TEE_ObjectEnumHandle>(uintptr_t(0x66));
};

TEST_F(Storage_test, identifiers_of_64_bytes_reach_the_platform_longer_ones_panic_null_ones_are_not_found) {
  const std::string id64(64, 'x'), id65(65, 'x');
  TEE_ObjectHandle o = h;
  EXPECT_EQ(TEE_OpenPersistentObject(TEE_STORAGE_PRIVATE, id64.data(), 64, TEE_DATA_FLAG_ACCESS_READ, &o),
            TEE_SUCCESS);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(o), 0x100u);
  EXPECT_EQ(utee_scripted::last("storage_obj_open").args[2], 64u);
  EXPECT_PANIC((void)TEE_OpenPersistentObject(TEE_STORAGE_PRIVATE, id65.data(), 65, 0, &o),
               TEE_ERROR_BAD_PARAMETERS);
  EXPECT_PANIC(
      (void)TEE_CreatePersistentObject(TEE_STORAGE_PRIVATE, id65.data(), 65, 0, nullptr, nullptr, 0, &o),
      TEE_ERROR_BAD_PARAMETERS);
  o = h;
  EXPECT_EQ(TEE_OpenPersistentObject(TEE_STORAGE_PRIVATE, nullptr, 3, 0, &o), TEE_ERROR_ITEM_NOT_FOUND);
  EXPECT_EQ(o, nullptr);
  o = h;
  EXPECT_EQ(TEE_CreatePersistentObject(TEE_STORAGE_PRIVATE, nullptr, 3, 0, nullptr, nullptr, 0, &o),
            TEE_ERROR_ITEM_NOT_FOUND);
  EXPECT_EQ(o, nullptr);
  EXPECT_EQ(utee_scripted::count("storage_obj_open"), 1u);
  EXPECT_EQ(utee_scripted::count("storage_obj_create"), 0u);
}

TEST_F(Storage_test, a_null_out_pointer_of_open_or_create_panics) {
  EXPECT_PANIC((void)TEE_OpenPersistentObject(TEE_STORAGE_PRIVATE, "a", 1, 0, nullptr),
               TEE_ERROR_BAD_PARAMETERS);
  EXPECT_PANIC((void)TEE_CreatePersistentObject(TEE_STORAGE_PRIVATE, "a", 1, 0, nullptr, nullptr, 0, nullptr),
               TEE_ERROR_BAD_PARAMETERS);
}

TEST_F(Storage_test, open_and_create_results) {
  const uint32_t open_ok[] = {TEE_ERROR_ACCESS_CONFLICT, TEE_ERROR_ITEM_NOT_FOUND, TEE_ERROR_OUT_OF_MEMORY,
                              TEE_ERROR_CORRUPT_OBJECT, TEE_ERROR_STORAGE_NOT_AVAILABLE};
  TEE_ObjectHandle o = h;
  for (uint32_t r : open_ok) {
    script().storage_obj_open = [r](uint32_t, const void *, size_t, uint32_t, utee_handle *) { return r; };
    script().storage_obj_create = [r](uint32_t, const void *, size_t, uint32_t, utee_handle, const void *,
                                      size_t, utee_handle *) { return r; };
    o = h;
    EXPECT_EQ(TEE_OpenPersistentObject(1, "a", 1, 0, &o), r);
    EXPECT_EQ(o, nullptr);
    o = h;
    EXPECT_EQ(TEE_CreatePersistentObject(1, "a", 1, 0, nullptr, nullptr, 0, &o), r);
    EXPECT_EQ(o, nullptr);
  }
  script().storage_obj_open = [](uint32_t, const void *, size_t, uint32_t, utee_handle *) {
    return UTEE_ERROR_STORAGE_NO_SPACE;
  };
  script().storage_obj_create = [](uint32_t, const void *, size_t, uint32_t, utee_handle, const void *,
                                   size_t, utee_handle *) { return UTEE_ERROR_STORAGE_NO_SPACE; };
  EXPECT_PANIC((void)TEE_OpenPersistentObject(1, "a", 1, 0, &o), TEE_ERROR_STORAGE_NO_SPACE);
  EXPECT_EQ(TEE_CreatePersistentObject(1, "a", 1, 0, nullptr, nullptr, 0, &o), TEE_ERROR_STORAGE_NO_SPACE);
  script().storage_obj_create = [](uint32_t, const void *, size_t, uint32_t, utee_handle, const void *,
                                   size_t, utee_handle *) { return UTEE_ERROR_BAD_PARAMETERS; };
  EXPECT_PANIC((void)TEE_CreatePersistentObject(1, "a", 1, 0x8000, nullptr, nullptr, 0, &o),
               TEE_ERROR_BAD_PARAMETERS);
}

TEST_F(Storage_test, create_passes_the_attribute_object_and_initial_data) {
  TEE_ObjectHandle attrs = reinterpret_cast<TEE_ObjectHandle>(uintptr_t(0x77)), o = nullptr;
  ASSERT_EQ(
      TEE_CreatePersistentObject(TEE_STORAGE_PRIVATE_ALIAS_2, "id", 2,
                                 TEE_DATA_FLAG_ACCESS_WRITE | TEE_DATA_FLAG_OVERWRITE, attrs, "data", 4, &o),
      TEE_SUCCESS);
  const utee_scripted::Call c = utee_scripted::last("storage_obj_create");
  EXPECT_EQ(c.args[0], TEE_STORAGE_PRIVATE_ALIAS_2);
  EXPECT_EQ(c.args[3], TEE_DATA_FLAG_ACCESS_WRITE | TEE_DATA_FLAG_OVERWRITE);
  EXPECT_EQ(c.args[4], 0x77u);
  EXPECT_EQ(c.args[6], 4u);
}

TEST_F(Storage_test, close_and_delete_of_null) {
  EXPECT_EQ(TEE_CloseAndDeletePersistentObject1(TEE_HANDLE_NULL), TEE_ERROR_STORAGE_NOT_AVAILABLE);
  TEE_CloseAndDeletePersistentObject(TEE_HANDLE_NULL);
  EXPECT_EQ(utee_scripted::count("storage_obj_del"), 0u);
  script().storage_obj_del = [](utee_handle) { return UTEE_ERROR_STORAGE_NOT_AVAILABLE; };
  EXPECT_EQ(TEE_CloseAndDeletePersistentObject1(h), TEE_ERROR_STORAGE_NOT_AVAILABLE);
  EXPECT_PANIC(TEE_CloseAndDeletePersistentObject(h), TEE_ERROR_STORAGE_NOT_AVAILABLE);
  script().storage_obj_del = [](utee_handle) { return UTEE_ERROR_ACCESS_DENIED; };
  EXPECT_PANIC((void)TEE_CloseAndDeletePersistentObject1(h), TEE_ERROR_ACCESS_DENIED);
}

TEST_F(Storage_test, rename_checks_its_arguments) {
  EXPECT_PANIC((void)TEE_RenamePersistentObject(TEE_HANDLE_NULL, "n", 1), TEE_ERROR_ITEM_NOT_FOUND);
  EXPECT_PANIC((void)TEE_RenamePersistentObject(h, nullptr, 1), TEE_ERROR_BAD_PARAMETERS);
  EXPECT_PANIC((void)TEE_RenamePersistentObject(h, std::string(65, 'n').data(), 65),
               TEE_ERROR_BAD_PARAMETERS);
  EXPECT_EQ(TEE_RenamePersistentObject(h, std::string(64, 'n').data(), 64), TEE_SUCCESS);
  script().storage_obj_rename = [](utee_handle, const void *, size_t) { return UTEE_ERROR_ACCESS_CONFLICT; };
  EXPECT_EQ(TEE_RenamePersistentObject(h, "n", 1), TEE_ERROR_ACCESS_CONFLICT);
}

TEST_F(Storage_test, enumerators) {
  EXPECT_EQ(TEE_AllocatePersistentObjectEnumerator(nullptr), TEE_ERROR_BAD_PARAMETERS)
      << "returned, no panic";
  TEE_ObjectEnumHandle en = nullptr;
  ASSERT_EQ(TEE_AllocatePersistentObjectEnumerator(&en), TEE_SUCCESS);
  EXPECT_NE(en, nullptr);
  TEE_FreePersistentObjectEnumerator(TEE_HANDLE_NULL);
  TEE_ResetPersistentObjectEnumerator(TEE_HANDLE_NULL);
  EXPECT_EQ(utee_scripted::count("storage_free_enum") + utee_scripted::count("storage_reset_enum"), 0u);
  script().storage_start_enum = [](utee_handle, uint32_t) { return UTEE_ERROR_ITEM_NOT_FOUND; };
  EXPECT_EQ(TEE_StartPersistentObjectEnumerator(e, TEE_STORAGE_PRIVATE), TEE_ERROR_ITEM_NOT_FOUND);
  script().storage_start_enum = [](utee_handle, uint32_t) { return UTEE_ERROR_GENERIC; };
  EXPECT_PANIC((void)TEE_StartPersistentObjectEnumerator(e, TEE_STORAGE_PRIVATE), TEE_ERROR_GENERIC);
}

TEST_F(Storage_test, next_object_always_gives_the_platform_an_information_record) {
  script().storage_next_enum = [](utee_handle, utee_object_info *i, void *id, uint64_t *len) {
    EXPECT_NE(i, nullptr);
    i->object_type = TEE_TYPE_DATA;
    EXPECT_GE(*len, 3u);
    std::memcpy(id, "abc", 3);
    *len = 3;
    return UTEE_SUCCESS;
  };
  char id[64];
  uint32_t len = sizeof id;
  ASSERT_EQ(TEE_GetNextPersistentObject(e, nullptr, id, &len), TEE_SUCCESS);
  EXPECT_EQ(len, 3u);
  TEE_ObjectInfo info{};
  len = sizeof id;
  ASSERT_EQ(TEE_GetNextPersistentObject(e, &info, id, &len), TEE_SUCCESS);
  EXPECT_EQ(info.objectType, TEE_TYPE_DATA);
  EXPECT_PANIC((void)TEE_GetNextPersistentObject(e, &info, id, nullptr), TEE_ERROR_BAD_PARAMETERS);
}

TEST_F(Storage_test, data_stream_results) {
  uint32_t count = 99;
  char buf[8];
  script().storage_obj_read = [](utee_handle, void *, size_t, uint64_t *c) {
    *c = 5;
    return UTEE_SUCCESS;
  };
  EXPECT_EQ(TEE_ReadObjectData(h, buf, sizeof buf, &count), TEE_SUCCESS);
  EXPECT_EQ(count, 5u);
  script().storage_obj_read = [](utee_handle, void *, size_t, uint64_t *) {
    return UTEE_ERROR_ACCESS_DENIED;
  };
  EXPECT_PANIC((void)TEE_ReadObjectData(h, buf, sizeof buf, &count), TEE_ERROR_ACCESS_DENIED);
  for (uint32_t r : {TEE_ERROR_STORAGE_NO_SPACE, TEE_ERROR_OVERFLOW, TEE_ERROR_CORRUPT_OBJECT}) {
    script().storage_obj_write = [r](utee_handle, const void *, size_t) { return r; };
    EXPECT_EQ(TEE_WriteObjectData(h, buf, 1), r);
  }
  script().storage_obj_trunc = [](utee_handle, size_t) { return UTEE_ERROR_OVERFLOW; };
  EXPECT_PANIC((void)TEE_TruncateObjectData(h, 1), TEE_ERROR_OVERFLOW);
  script().storage_obj_trunc = [](utee_handle, size_t) { return UTEE_ERROR_STORAGE_NO_SPACE; };
  EXPECT_EQ(TEE_TruncateObjectData(h, 1), TEE_ERROR_STORAGE_NO_SPACE);
}

TEST_F(Storage_test, seek_guards_against_32_bit_overflow_before_the_call) {
  script().obj_get_info = [](utee_handle, utee_object_info *i) {
    *i = utee_object_info{TEE_TYPE_DATA, 0, 0, 0, 0xFFFFFF00u, 0xFFFFFFF0u, TEE_HANDLE_FLAG_PERSISTENT};
    return UTEE_SUCCESS;
  };
  EXPECT_EQ(TEE_SeekObjectData(h, 0x20, TEE_DATA_SEEK_CUR), TEE_ERROR_OVERFLOW);
  EXPECT_EQ(TEE_SeekObjectData(h, 0x100, TEE_DATA_SEEK_END), TEE_ERROR_OVERFLOW);
  EXPECT_EQ(utee_scripted::count("storage_obj_seek"), 0u);
  EXPECT_EQ(TEE_SeekObjectData(h, 0x0F, TEE_DATA_SEEK_CUR), TEE_SUCCESS) << "ends at the largest position";
  EXPECT_EQ(TEE_SeekObjectData(h, -0x7FFFFFFF, TEE_DATA_SEEK_CUR), TEE_SUCCESS)
      << "no test for negative offsets";
  EXPECT_EQ(TEE_SeekObjectData(h, 0x7FFFFFFF, TEE_DATA_SEEK_SET), TEE_SUCCESS) << "none from the start";
  EXPECT_EQ(utee_scripted::count("storage_obj_seek"), 3u);
  EXPECT_PANIC((void)TEE_SeekObjectData(h, 0, static_cast<TEE_Whence>(3)), TEE_ERROR_ITEM_NOT_FOUND);
  script().obj_get_info = [](utee_handle, utee_object_info *) { return UTEE_ERROR_CORRUPT_OBJECT; };
  EXPECT_EQ(TEE_SeekObjectData(h, 0, TEE_DATA_SEEK_SET), TEE_ERROR_CORRUPT_OBJECT);
  script().obj_get_info = [](utee_handle, utee_object_info *) { return UTEE_ERROR_BAD_STATE; };
  EXPECT_PANIC((void)TEE_SeekObjectData(h, 0, TEE_DATA_SEEK_SET), TEE_ERROR_BAD_STATE);
}

}  // namespace
}  // namespace gp_test
