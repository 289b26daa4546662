// Object functions: the results of the platform that reach the TA, the
// misuse that ends it, and the attribute records handed down.
#include <cstdint>
#include <cstring>
#include <vector>

#include "fakes.h"

namespace gp_test {
namespace {

using utee_scripted::script;

// Fixture for calls on one made-up handle. Most object functions ask the platform for the object's
// record first, so a test sets type and flags through info() before the call it examines.
class Object_test : public Gp_test {
 protected:
  // The platform's answer to get_info: this record and result.
  void info(uint32_t type, uint32_t flags, uint32_t r = 0) {
    // Captured by value, because the script runs after info() has returned and its parameters are
    // gone.
    script().obj_get_info = [=](utee_handle, utee_object_info *i) {
      *i = utee_object_info{type, 128, 256, 0xFFFFFFFF, 10, 2, flags};
      return r;
    };
  }
  // Only a number that travels to the scripted platform; the tests never dereference it.
  TEE_ObjectHandle h = reinterpret_cast<TEE_ObjectHandle>(uintptr_t(0x123));
};

TEST_F(Object_test, info1_returns_storage_results_and_panics_on_others) {
  TEE_ObjectInfo i{};
  // These three results come back to the caller as they are. The bad state set after the loop is
  // outside that set and ends the TA with the same code.
  for (uint32_t r : {TEE_SUCCESS, TEE_ERROR_CORRUPT_OBJECT, TEE_ERROR_STORAGE_NOT_AVAILABLE}) {
    info(TEE_TYPE_AES, 0, r);
    EXPECT_EQ(TEE_GetObjectInfo1(h, &i), r);
  }
  info(TEE_TYPE_AES, 0, TEE_ERROR_BAD_STATE);
  EXPECT_PANIC((void)TEE_GetObjectInfo1(h, &i), TEE_ERROR_BAD_STATE);
  EXPECT_PANIC((void)TEE_GetObjectInfo1(TEE_HANDLE_NULL, &i), TEE_ERROR_BAD_PARAMETERS);
  // The last recorded query still carries 0x123, so the null handle in the line before panicked
  // without reaching the platform.
  EXPECT_EQ(utee_scripted::last("cryp_obj_get_info").args[0], 0x123u) << "the handle passes through";
}

TEST_F(Object_test, info_of_a_corrupted_object_keeps_only_its_type) {
  // The persistent flag is set on purpose: handleFlags must come back as 0, which shows that the
  // flags are dropped along with the sizes.
  info(TEE_TYPE_CORRUPTED_OBJECT, TEE_HANDLE_FLAG_PERSISTENT);
  TEE_ObjectInfo i{};
  TEE_GetObjectInfo(h, &i);
  EXPECT_EQ(i.objectType, TEE_TYPE_CORRUPTED_OBJECT);
  EXPECT_EQ(i.objectSize, 0u);
  EXPECT_EQ(i.maxObjectSize, 0u);
  EXPECT_EQ(i.objectUsage, 0u);
  EXPECT_EQ(i.dataSize, 0u);
  EXPECT_EQ(i.dataPosition, 0u);
  EXPECT_EQ(i.handleFlags, 0u);
  // TEE_GetObjectInfo has no return value, so the corrupt-object result that TEE_GetObjectInfo1
  // hands back becomes a panic here.
  info(TEE_TYPE_AES, 0, TEE_ERROR_CORRUPT_OBJECT);
  EXPECT_PANIC(TEE_GetObjectInfo(h, &i), TEE_ERROR_CORRUPT_OBJECT);
}

TEST_F(Object_test, restrict_usage_leaves_a_corrupted_object_alone) {
  info(TEE_TYPE_CORRUPTED_OBJECT, 0);
  TEE_RestrictObjectUsage(h, TEE_USAGE_ENCRYPT);
  EXPECT_EQ(utee_scripted::count("cryp_obj_restrict_usage"), 0u);
  // The same call on a sound object does reach the platform, so the zero count above comes from
  // the corrupted type alone.
  info(TEE_TYPE_AES, 0);
  TEE_RestrictObjectUsage(h, TEE_USAGE_ENCRYPT);
  EXPECT_EQ(utee_scripted::last("cryp_obj_restrict_usage").args[1], TEE_USAGE_ENCRYPT);
  script().obj_restrict_usage = [](utee_handle, uint32_t) { return UTEE_ERROR_CORRUPT_OBJECT; };
  // One platform failure, two outcomes: the form with a result returns it, the void form panics
  // with it.
  EXPECT_EQ(TEE_RestrictObjectUsage1(h, 1), TEE_ERROR_CORRUPT_OBJECT);
  EXPECT_PANIC(TEE_RestrictObjectUsage(h, 1), TEE_ERROR_CORRUPT_OBJECT);
}

TEST_F(Object_test, buffer_attribute_gives_the_size_needed_and_refuses_value_identifiers) {
  info(TEE_TYPE_AES, TEE_HANDLE_FLAG_INITIALIZED);
  script().obj_get_attr = [](utee_handle, uint32_t, void *, uint64_t *size) {
    // Read before the size is overwritten, since the same variable carries the caller's room in
    // and the needed size out. Room 16 gives a short buffer, room 64 succeeds, and both report 32.
    const bool enough = *size >= 32;
    *size = 32;
    return enough ? UTEE_SUCCESS : UTEE_ERROR_SHORT_BUFFER;
  };
  uint8_t buf[64];
  uint32_t size = 16;
  EXPECT_EQ(TEE_GetObjectBufferAttribute(h, TEE_ATTR_SECRET_VALUE, buf, &size), TEE_ERROR_SHORT_BUFFER);
  EXPECT_EQ(size, 32u);
  // The earlier call left 32 here. Starting from 64 shows that success also lowers the size to
  // what was written.
  size = sizeof buf;
  EXPECT_EQ(TEE_GetObjectBufferAttribute(h, TEE_ATTR_SECRET_VALUE, buf, &size), TEE_SUCCESS);
  EXPECT_EQ(size, 32u);
  // The curve is a value attribute, so asking for it as a buffer is misuse and ends the TA, even
  // with a valid buffer.
  EXPECT_PANIC((void)TEE_GetObjectBufferAttribute(h, TEE_ATTR_ECC_CURVE, buf, &size),
               TEE_ERROR_BAD_PARAMETERS);
  // Access denied from the platform panics, whereas the item-not-found scripted next is an
  // ordinary answer that the TA receives.
  script().obj_get_attr = [](utee_handle, uint32_t, void *, uint64_t *) { return UTEE_ERROR_ACCESS_DENIED; };
  EXPECT_PANIC((void)TEE_GetObjectBufferAttribute(h, TEE_ATTR_SECRET_VALUE, buf, &size),
               TEE_ERROR_ACCESS_DENIED);
  script().obj_get_attr = [](utee_handle, uint32_t, void *, uint64_t *) { return UTEE_ERROR_ITEM_NOT_FOUND; };
  EXPECT_EQ(TEE_GetObjectBufferAttribute(h, TEE_ATTR_SECRET_VALUE, buf, &size), TEE_ERROR_ITEM_NOT_FOUND);
}

TEST_F(Object_test, value_attribute_is_a_then_b_in_eight_bytes) {
  info(TEE_TYPE_ECDSA_KEYPAIR, TEE_HANDLE_FLAG_INITIALIZED);
  // Captured by reference below, so changing it later alters the scripted answer without
  // installing a new script.
  uint64_t answer_size = 8;
  script().obj_get_attr = [&](utee_handle, uint32_t, void *buf, uint64_t *size) {
    const uint32_t v[2] = {3, 0x77};
    // The first four bytes become a and the next four b, giving 3 and 0x77. Different values would
    // expose a swap.
    std::memcpy(buf, v, 8);
    *size = answer_size;
    return UTEE_SUCCESS;
  };
  uint32_t a = 0, b = 0;
  EXPECT_EQ(TEE_GetObjectValueAttribute(h, TEE_ATTR_ECC_CURVE, &a, &b), TEE_SUCCESS);
  EXPECT_EQ(a, 3u);
  EXPECT_EQ(b, 0x77u);
  EXPECT_EQ(TEE_GetObjectValueAttribute(h, TEE_ATTR_ECC_CURVE, nullptr, &b), TEE_SUCCESS) << "a not wanted";
  // The reverse of the buffer test: the private value is a buffer attribute and cannot be read as
  // a pair of numbers.
  EXPECT_PANIC((void)TEE_GetObjectValueAttribute(h, TEE_ATTR_ECC_PRIVATE_VALUE, &a, &b),
               TEE_ERROR_BAD_PARAMETERS);
  // Four bytes hold only one of the two numbers, so a success of this size is not accepted and the
  // TA ends.
  answer_size = 4;
  EXPECT_PANIC((void)TEE_GetObjectValueAttribute(h, TEE_ATTR_ECC_CURVE, &a, &b), TEE_ERROR_BAD_PARAMETERS);
}

TEST_F(Object_test, allocation_stores_the_handle_or_null_and_a_null_out_pointer_panics) {
  // Starts as another handle, so that the check below proves the call stored a new one.
  TEE_ObjectHandle o = h;
  EXPECT_EQ(TEE_AllocateTransientObject(TEE_TYPE_AES, 256, &o), TEE_SUCCESS);
  // With no obj_alloc script set, the scripted platform hands out 0x100.
  EXPECT_EQ(reinterpret_cast<uintptr_t>(o), 0x100u);
  const utee_scripted::Call c = utee_scripted::last("cryp_obj_alloc");
  EXPECT_EQ(c.args[0], TEE_TYPE_AES);
  EXPECT_EQ(c.args[1], 256u);
  for (uint32_t r : {TEE_ERROR_NOT_SUPPORTED, TEE_ERROR_OUT_OF_MEMORY}) {
    script().obj_alloc = [r](uint32_t, uint32_t, utee_handle *) { return r; };
    // Set back to a non-null handle in each round; otherwise the null left by the round before
    // would satisfy the check.
    o = h;
    EXPECT_EQ(TEE_AllocateTransientObject(TEE_TYPE_AES, 100, &o), r);
    EXPECT_EQ(o, nullptr);
  }
  script().obj_alloc = [](uint32_t, uint32_t, utee_handle *) { return UTEE_ERROR_GENERIC; };
  EXPECT_PANIC((void)TEE_AllocateTransientObject(TEE_TYPE_AES, 128, &o), TEE_ERROR_GENERIC);
  EXPECT_PANIC((void)TEE_AllocateTransientObject(TEE_TYPE_AES, 128, nullptr), TEE_ERROR_BAD_PARAMETERS);
}

TEST_F(Object_test, free_and_reset_ignore_null_and_refuse_persistent_objects) {
  TEE_FreeTransientObject(TEE_HANDLE_NULL);
  TEE_ResetTransientObject(TEE_HANDLE_NULL);
  TEE_CloseObject(TEE_HANDLE_NULL);
  // Null handles return before anything is asked, so not even a query for the object's record is
  // logged.
  EXPECT_TRUE(utee_scripted::calls().empty());
  // Both functions depend on the persistent flag in this record; the object is initialized too, as
  // in the accepted case below, so that flag is the only difference.
  info(TEE_TYPE_AES, TEE_HANDLE_FLAG_PERSISTENT | TEE_HANDLE_FLAG_INITIALIZED);
  EXPECT_PANIC(TEE_FreeTransientObject(h), TEE_ERROR_BAD_PARAMETERS);
  EXPECT_PANIC(TEE_ResetTransientObject(h), TEE_ERROR_BAD_PARAMETERS);
  info(TEE_TYPE_AES, TEE_HANDLE_FLAG_INITIALIZED);
  TEE_ResetTransientObject(h);
  TEE_FreeTransientObject(h);
  // One reset and one close after two attempts at each: the attempts that panicked got no further
  // than the record query. Freeing reaches the platform as a close.
  EXPECT_EQ(utee_scripted::count("cryp_obj_reset"), 1u);
  EXPECT_EQ(utee_scripted::count("cryp_obj_close"), 1u);
}

TEST_F(Object_test, populate_hands_down_24_byte_records_and_refuses_initialized_objects) {
  info(TEE_TYPE_ECDSA_PUBLIC_KEY, 0);
  uint8_t x[32] = {}, y[32] = {};
  TEE_Attribute attrs[3];
  TEE_InitRefAttribute(&attrs[0], TEE_ATTR_ECC_PUBLIC_VALUE_X, x, sizeof x);
  // One byte less than x, so a length taken from the wrong attribute, or a fixed 32, would show up
  // in the records.
  TEE_InitRefAttribute(&attrs[1], TEE_ATTR_ECC_PUBLIC_VALUE_Y, y, 31);
  // The 9 has no meaning for the curve; it is there to show that b is carried down as well as a.
  TEE_InitValueAttribute(&attrs[2], TEE_ATTR_ECC_CURVE, TEE_ECC_CURVE_NIST_P256, 9);
  std::vector<utee_attribute> seen;
  script().obj_populate = [&](utee_handle, const utee_attribute *a, uint32_t n) {
    // Copied inside the callback, so the checks do not rely on the record array outliving the
    // platform call.
    seen.assign(a, a + n);
    return UTEE_SUCCESS;
  };
  ASSERT_EQ(TEE_PopulateTransientObject(h, attrs, 3), TEE_SUCCESS);
  ASSERT_EQ(seen.size(), 3u);
  // For a reference attribute the record holds the buffer's address in a and its length in b; for
  // a value attribute it holds the two numbers themselves.
  EXPECT_EQ(seen[0].a, reinterpret_cast<uintptr_t>(x));
  EXPECT_EQ(seen[0].b, 32u);
  EXPECT_EQ(seen[1].b, 31u);
  EXPECT_EQ(seen[2].attribute_id, TEE_ATTR_ECC_CURVE);
  EXPECT_EQ(seen[2].a, TEE_ECC_CURVE_NIST_P256);
  EXPECT_EQ(seen[2].b, 9u);
  // Bad parameters from the platform are returned to the TA, while the bad state scripted next
  // ends it.
  script().obj_populate = [](utee_handle, const utee_attribute *, uint32_t) {
    return UTEE_ERROR_BAD_PARAMETERS;
  };
  EXPECT_EQ(TEE_PopulateTransientObject(h, attrs, 3), TEE_ERROR_BAD_PARAMETERS);
  script().obj_populate = [](utee_handle, const utee_attribute *, uint32_t) { return UTEE_ERROR_BAD_STATE; };
  EXPECT_PANIC((void)TEE_PopulateTransientObject(h, attrs, 3), TEE_ERROR_BAD_STATE);
  // Initialized and persistent are tried one at a time, so each is shown to be refused by itself.
  info(TEE_TYPE_ECDSA_PUBLIC_KEY, TEE_HANDLE_FLAG_INITIALIZED);
  EXPECT_PANIC((void)TEE_PopulateTransientObject(h, attrs, 3), TEE_ERROR_BAD_PARAMETERS);
  info(TEE_TYPE_ECDSA_PUBLIC_KEY, TEE_HANDLE_FLAG_PERSISTENT);
  EXPECT_PANIC((void)TEE_PopulateTransientObject(h, attrs, 3), TEE_ERROR_BAD_PARAMETERS);
}

TEST_F(Object_test, init_attribute_checks_the_kind_of_identifier) {
  TEE_Attribute a{};
  // The identifier alone decides the kind, so the curve is refused as a reference and the secret
  // value as a number pair.
  EXPECT_PANIC(TEE_InitRefAttribute(&a, TEE_ATTR_ECC_CURVE, nullptr, 0), TEE_ERROR_BAD_PARAMETERS);
  EXPECT_PANIC(TEE_InitValueAttribute(&a, TEE_ATTR_SECRET_VALUE, 1, 2), TEE_ERROR_BAD_PARAMETERS);
  // The identifier now suits the function, which leaves the null attribute pointer as the only
  // reason for the panic.
  EXPECT_PANIC(TEE_InitRefAttribute(nullptr, TEE_ATTR_SECRET_VALUE, nullptr, 0), TEE_ERROR_BAD_PARAMETERS);
  EXPECT_PANIC(TEE_InitValueAttribute(nullptr, TEE_ATTR_ECC_CURVE, 1, 2), TEE_ERROR_BAD_PARAMETERS);
}

TEST_F(Object_test, copy_needs_an_initialized_source_and_a_fresh_transient_destination) {
  TEE_ObjectHandle src = reinterpret_cast<TEE_ObjectHandle>(uintptr_t(0x200));
  TEE_ObjectHandle dst = reinterpret_cast<TEE_ObjectHandle>(uintptr_t(0x300));
  uint32_t src_flags = TEE_HANDLE_FLAG_INITIALIZED, dst_flags = 0, src_type = TEE_TYPE_AES;
  // One script answers for both objects, telling them apart by handle. It reads the flags and type
  // by reference, so the assignments below change what the next call sees.
  script().obj_get_info = [&](utee_handle o, utee_object_info *i) {
    *i = utee_object_info{o == 0x200 ? src_type : TEE_TYPE_AES, 0, 256, 0, 0, 0,
                          o == 0x200 ? src_flags : dst_flags};
    return UTEE_SUCCESS;
  };
  EXPECT_EQ(TEE_CopyObjectAttributes1(dst, src), TEE_SUCCESS);
  // The destination goes down first, then the source, in the same order as the public call.
  EXPECT_EQ(utee_scripted::last("cryp_obj_copy").args[0], 0x300u);
  EXPECT_EQ(utee_scripted::last("cryp_obj_copy").args[1], 0x200u);
  // From here one condition is broken at a time, and the others are put back before the next, so
  // each panic has a single cause.
  dst_flags = TEE_HANDLE_FLAG_INITIALIZED;
  EXPECT_PANIC((void)TEE_CopyObjectAttributes1(dst, src), TEE_ERROR_BAD_PARAMETERS);
  dst_flags = TEE_HANDLE_FLAG_PERSISTENT;
  EXPECT_PANIC((void)TEE_CopyObjectAttributes1(dst, src), TEE_ERROR_BAD_PARAMETERS);
  dst_flags = 0;
  src_flags = 0;
  EXPECT_PANIC((void)TEE_CopyObjectAttributes1(dst, src), TEE_ERROR_BAD_PARAMETERS);
  // A corrupted source is left alone by the older form.
  src_type = TEE_TYPE_CORRUPTED_OBJECT;
  // The first copy is already counted, so the check compares with this number and not with zero.
  // The source is still uninitialized, yet the older form returns quietly because of the corrupted
  // type.
  const size_t copies = utee_scripted::count("cryp_obj_copy");
  TEE_CopyObjectAttributes(dst, src);
  EXPECT_EQ(utee_scripted::count("cryp_obj_copy"), copies);
  src_type = TEE_TYPE_AES;
  src_flags = TEE_HANDLE_FLAG_INITIALIZED;
  // With valid flags again the copy reaches the platform, and its failure is returned by the newer
  // form and turned into a panic by the older.
  script().obj_copy = [](utee_handle, utee_handle) { return UTEE_ERROR_CORRUPT_OBJECT; };
  EXPECT_EQ(TEE_CopyObjectAttributes1(dst, src), TEE_ERROR_CORRUPT_OBJECT);
  EXPECT_PANIC(TEE_CopyObjectAttributes(dst, src), TEE_ERROR_CORRUPT_OBJECT);
}

TEST_F(Object_test, generate_key_returns_bad_parameters_and_panics_on_others) {
  TEE_Attribute p;
  TEE_InitValueAttribute(&p, TEE_ATTR_ECC_CURVE, TEE_ECC_CURVE_NIST_P256, 0);
  EXPECT_EQ(TEE_GenerateKey(h, 256, &p, 1), TEE_SUCCESS);
  const utee_scripted::Call c = utee_scripted::last("cryp_obj_generate_key");
  EXPECT_EQ(c.args[1], 256u);
  // The fourth argument is the number of parameter attributes.
  EXPECT_EQ(c.args[3], 1u);
  script().obj_generate_key = [](utee_handle, uint32_t, const utee_attribute *, uint32_t) {
    return UTEE_ERROR_BAD_PARAMETERS;
  };
  // The refusal comes from the script and not from the size 257; what matters is that it is
  // returned and does not end the TA.
  EXPECT_EQ(TEE_GenerateKey(h, 257, nullptr, 0), TEE_ERROR_BAD_PARAMETERS);
  script().obj_generate_key = [](utee_handle, uint32_t, const utee_attribute *, uint32_t) {
    return UTEE_ERROR_BAD_STATE;
  };
  EXPECT_PANIC((void)TEE_GenerateKey(h, 256, nullptr, 0), TEE_ERROR_BAD_STATE);
  EXPECT_PANIC((void)TEE_GenerateKey(TEE_HANDLE_NULL, 256, nullptr, 0), TEE_ERROR_BAD_PARAMETERS);
}

TEST_F(Object_test, a_handle_wider_than_the_platforms_ends_the_ta) {
  TEE_ObjectInfo i{};
  // Cut to 32 bits this would be 0x123, the handle of another object. The call must panic instead
  // of acting on that one.
  TEE_ObjectHandle wide = reinterpret_cast<TEE_ObjectHandle>(uintptr_t(0x100000123ull));
  EXPECT_PANIC((void)TEE_GetObjectInfo1(wide, &i), TEE_ERROR_BAD_PARAMETERS);
  EXPECT_EQ(utee_scripted::count("cryp_obj_get_info"), 0u) << "it never names the object 0x123";
}

}  // namespace
}  // namespace gp_test
