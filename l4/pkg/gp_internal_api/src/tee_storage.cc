// Persistent objects, their data streams and enumerators.
#include <tee_internal_api.h>
#include <utee_syscalls.h>

#include "gp_internal.h"

using gp::from_utee;
using gp::panic_if;
using gp::pass_or_panic;
using gp::to_utee;

namespace {

constexpr TEE_Result kCorrupt = TEE_ERROR_CORRUPT_OBJECT;
constexpr TEE_Result kNoStorage = TEE_ERROR_STORAGE_NOT_AVAILABLE;

// Steps shared by open and create: a null identifier is not found, a long
// one ends the TA. Returns false when the call is to be made.
bool refuse_id(const void *objectID, uint32_t objectIDLen, TEE_ObjectHandle *object, TEE_Result &r) {
  panic_if(object == nullptr);
  if (objectID == nullptr) {
    *object = TEE_HANDLE_NULL;
    r = TEE_ERROR_ITEM_NOT_FOUND;
    return true;
  }
  panic_if(objectIDLen > TEE_OBJECT_ID_MAX_LEN);
  return false;
}

}  // namespace

extern "C" {

TEE_Result TEE_OpenPersistentObject(uint32_t storageID, const void *objectID, uint32_t objectIDLen,
                                    uint32_t flags, TEE_ObjectHandle *object) {
  TEE_Result r = TEE_SUCCESS;
  if (refuse_id(objectID, objectIDLen, object, r)) return r;
  utee_handle h = 0;
  r = utee_storage_obj_open(storageID, objectID, objectIDLen, flags, &h);
  *object = r == TEE_SUCCESS ? from_utee<TEE_ObjectHandle>(h) : TEE_HANDLE_NULL;
  return pass_or_panic(r, TEE_ERROR_ACCESS_CONFLICT, TEE_ERROR_ITEM_NOT_FOUND, TEE_ERROR_OUT_OF_MEMORY,
                       kCorrupt, kNoStorage);
}

TEE_Result TEE_CreatePersistentObject(uint32_t storageID, const void *objectID, uint32_t objectIDLen,
                                      uint32_t flags, TEE_ObjectHandle attributes, const void *initialData,
                                      uint32_t initialDataLen, TEE_ObjectHandle *object) {
  TEE_Result r = TEE_SUCCESS;
  if (refuse_id(objectID, objectIDLen, object, r)) return r;
  panic_if(initialData == nullptr && initialDataLen != 0);
  utee_handle h = 0;
  r = utee_storage_obj_create(storageID, objectID, objectIDLen, flags, to_utee(attributes), initialData,
                              initialDataLen, &h);
  *object = r == TEE_SUCCESS ? from_utee<TEE_ObjectHandle>(h) : TEE_HANDLE_NULL;
  return pass_or_panic(r, TEE_ERROR_ACCESS_CONFLICT, TEE_ERROR_ITEM_NOT_FOUND, TEE_ERROR_OUT_OF_MEMORY,
                       kCorrupt, kNoStorage, TEE_ERROR_STORAGE_NO_SPACE);
}

TEE_Result TEE_CloseAndDeletePersistentObject1(TEE_ObjectHandle object) {
  if (object == TEE_HANDLE_NULL) return kNoStorage;
  return pass_or_panic(utee_storage_obj_del(to_utee(object)), kNoStorage);
}

void TEE_CloseAndDeletePersistentObject(TEE_ObjectHandle object) {
  if (object == TEE_HANDLE_NULL) return;
  const TEE_Result r = TEE_CloseAndDeletePersistentObject1(object);
  if (r != TEE_SUCCESS) TEE_Panic(r);
}

TEE_Result TEE_RenamePersistentObject(TEE_ObjectHandle object, const void *newObjectID,
                                      uint32_t newObjectIDLen) {
  panic_if(object == TEE_HANDLE_NULL, TEE_ERROR_ITEM_NOT_FOUND);
  panic_if(newObjectID == nullptr || newObjectIDLen > TEE_OBJECT_ID_MAX_LEN);
  return pass_or_panic(utee_storage_obj_rename(to_utee(object), newObjectID, newObjectIDLen),
                       TEE_ERROR_ACCESS_CONFLICT, kCorrupt, kNoStorage);
}

TEE_Result TEE_AllocatePersistentObjectEnumerator(TEE_ObjectEnumHandle *objectEnumerator) {
  if (objectEnumerator == nullptr) return TEE_ERROR_BAD_PARAMETERS;
  utee_handle h = 0;
  const TEE_Result r = utee_storage_alloc_enum(&h);
  *objectEnumerator = r == TEE_SUCCESS ? from_utee<TEE_ObjectEnumHandle>(h) : TEE_HANDLE_NULL;
  return pass_or_panic(r, TEE_ERROR_ACCESS_CONFLICT, TEE_ERROR_BAD_PARAMETERS);
}

void TEE_FreePersistentObjectEnumerator(TEE_ObjectEnumHandle objectEnumerator) {
  if (objectEnumerator == TEE_HANDLE_NULL) return;
  const TEE_Result r = utee_storage_free_enum(to_utee(objectEnumerator));
  if (r != TEE_SUCCESS) TEE_Panic(r);
}

void TEE_ResetPersistentObjectEnumerator(TEE_ObjectEnumHandle objectEnumerator) {
  if (objectEnumerator == TEE_HANDLE_NULL) return;
  const TEE_Result r = utee_storage_reset_enum(to_utee(objectEnumerator));
  if (r != TEE_SUCCESS) TEE_Panic(r);
}

TEE_Result TEE_StartPersistentObjectEnumerator(TEE_ObjectEnumHandle objectEnumerator, uint32_t storageID) {
  panic_if(objectEnumerator == TEE_HANDLE_NULL);
  return pass_or_panic(utee_storage_start_enum(to_utee(objectEnumerator), storageID),
                       TEE_ERROR_ITEM_NOT_FOUND, kCorrupt, kNoStorage);
}

TEE_Result TEE_GetNextPersistentObject(TEE_ObjectEnumHandle objectEnumerator, TEE_ObjectInfo *objectInfo,
                                       void *objectID, uint32_t *objectIDLen) {
  panic_if(objectEnumerator == TEE_HANDLE_NULL || objectIDLen == nullptr);
  // The call always has somewhere to write the information.
  TEE_ObjectInfo unused{};
  TEE_ObjectInfo *info = objectInfo != nullptr ? objectInfo : &unused;
  uint64_t len = *objectIDLen;
  const TEE_Result r = utee_storage_next_enum(to_utee(objectEnumerator),
                                              reinterpret_cast<utee_object_info *>(info), objectID, &len);
  if (r == TEE_SUCCESS) *objectIDLen = uint32_t(len);
  return pass_or_panic(r, TEE_ERROR_ITEM_NOT_FOUND, kCorrupt, kNoStorage);
}

TEE_Result TEE_ReadObjectData(TEE_ObjectHandle object, void *buffer, uint32_t size, uint32_t *count) {
  panic_if(object == TEE_HANDLE_NULL || count == nullptr || (buffer == nullptr && size != 0));
  uint64_t n = 0;
  const TEE_Result r = utee_storage_obj_read(to_utee(object), buffer, size, &n);
  *count = r == TEE_SUCCESS ? uint32_t(n) : 0;
  return pass_or_panic(r, kCorrupt, kNoStorage);
}

TEE_Result TEE_WriteObjectData(TEE_ObjectHandle object, const void *buffer, uint32_t size) {
  panic_if(object == TEE_HANDLE_NULL || (buffer == nullptr && size != 0));
  return pass_or_panic(utee_storage_obj_write(to_utee(object), buffer, size), TEE_ERROR_STORAGE_NO_SPACE,
                       TEE_ERROR_OVERFLOW, kCorrupt, kNoStorage);
}

TEE_Result TEE_TruncateObjectData(TEE_ObjectHandle object, uint32_t size) {
  panic_if(object == TEE_HANDLE_NULL);
  return pass_or_panic(utee_storage_obj_trunc(to_utee(object), size), TEE_ERROR_STORAGE_NO_SPACE, kCorrupt,
                       kNoStorage);
}

TEE_Result TEE_SeekObjectData(TEE_ObjectHandle object, int32_t offset, TEE_Whence whence) {
  panic_if(object == TEE_HANDLE_NULL);
  TEE_ObjectInfo info{};
  const TEE_Result ri = utee_cryp_obj_get_info(to_utee(object), reinterpret_cast<utee_object_info *>(&info));
  pass_or_panic(ri, TEE_ERROR_OVERFLOW, kCorrupt, kNoStorage);
  if (ri != TEE_SUCCESS) return ri;
  switch (whence) {
    case TEE_DATA_SEEK_SET:
      break;
    case TEE_DATA_SEEK_CUR:
      if (offset > 0 && uint64_t(info.dataPosition) + uint64_t(offset) > TEE_DATA_MAX_POSITION)
        return TEE_ERROR_OVERFLOW;
      break;
    case TEE_DATA_SEEK_END:
      if (offset > 0 && uint64_t(info.dataSize) + uint64_t(offset) > TEE_DATA_MAX_POSITION)
        return TEE_ERROR_OVERFLOW;
      break;
    default:
      TEE_Panic(TEE_ERROR_ITEM_NOT_FOUND);
  }
  return pass_or_panic(utee_storage_obj_seek(to_utee(object), offset, uint32_t(whence)), TEE_ERROR_OVERFLOW,
                       kCorrupt, kNoStorage);
}

}  // extern "C"
