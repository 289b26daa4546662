// Object functions: information, usage, attributes, transient objects and
// key generation.
#include <cstring>

#include <tee_internal_api.h>
#include <utee_syscalls.h>

#include "attributes.h"
#include "gp_internal.h"

using gp::from_utee;
using gp::panic_if;
using gp::pass_or_panic;
using gp::to_utee;

namespace {

constexpr TEE_Result kCorrupt = TEE_ERROR_CORRUPT_OBJECT;
constexpr TEE_Result kNoStorage = TEE_ERROR_STORAGE_NOT_AVAILABLE;

utee_object_info *as_utee(TEE_ObjectInfo *i) {
  return reinterpret_cast<utee_object_info *>(i);
}

// The object's information; any failure ends the TA.
TEE_ObjectInfo info_or_panic(TEE_ObjectHandle object) {
  TEE_ObjectInfo info{};
  const TEE_Result r = utee_cryp_obj_get_info(to_utee(object), as_utee(&info));
  if (r != TEE_SUCCESS) TEE_Panic(r);
  return info;
}

// Reads the information first as the attribute, copy and transient
// functions do: storage results come back, anything else ends the TA.
TEE_Result info_first(TEE_ObjectHandle object, TEE_ObjectInfo &info) {
  return pass_or_panic(utee_cryp_obj_get_info(to_utee(object), as_utee(&info)), kCorrupt, kNoStorage);
}

}  // namespace

extern "C" {

TEE_Result TEE_GetObjectInfo1(TEE_ObjectHandle object, TEE_ObjectInfo *objectInfo) {
  panic_if(object == TEE_HANDLE_NULL || objectInfo == nullptr);
  return pass_or_panic(utee_cryp_obj_get_info(to_utee(object), as_utee(objectInfo)), kCorrupt, kNoStorage);
}

void TEE_GetObjectInfo(TEE_ObjectHandle object, TEE_ObjectInfo *objectInfo) {
  panic_if(object == TEE_HANDLE_NULL || objectInfo == nullptr);
  const TEE_Result r = utee_cryp_obj_get_info(to_utee(object), as_utee(objectInfo));
  if (r != TEE_SUCCESS) TEE_Panic(r);
  if (objectInfo->objectType == TEE_TYPE_CORRUPTED_OBJECT) {
    const uint32_t type = objectInfo->objectType;
    std::memset(objectInfo, 0, sizeof *objectInfo);
    objectInfo->objectType = type;
  }
}

TEE_Result TEE_RestrictObjectUsage1(TEE_ObjectHandle object, uint32_t objectUsage) {
  panic_if(object == TEE_HANDLE_NULL);
  return pass_or_panic(utee_cryp_obj_restrict_usage(to_utee(object), objectUsage), kCorrupt, kNoStorage);
}

void TEE_RestrictObjectUsage(TEE_ObjectHandle object, uint32_t objectUsage) {
  panic_if(object == TEE_HANDLE_NULL);
  TEE_ObjectInfo info{};
  const TEE_Result r = utee_cryp_obj_get_info(to_utee(object), as_utee(&info));
  if (r == TEE_SUCCESS && info.objectType == TEE_TYPE_CORRUPTED_OBJECT) return;
  if (r != TEE_SUCCESS) TEE_Panic(r);
  const TEE_Result r2 = TEE_RestrictObjectUsage1(object, objectUsage);
  if (r2 != TEE_SUCCESS) TEE_Panic(r2);
}

TEE_Result TEE_GetObjectBufferAttribute(TEE_ObjectHandle object, uint32_t attributeID, void *buffer,
                                        uint32_t *size) {
  panic_if(object == TEE_HANDLE_NULL || size == nullptr);
  TEE_ObjectInfo info{};
  const TEE_Result ri = info_first(object, info);
  if (ri != TEE_SUCCESS) return ri;
  panic_if((attributeID & TEE_ATTR_FLAG_VALUE) != 0);
  uint64_t len = *size;
  const TEE_Result r = utee_cryp_obj_get_attr(to_utee(object), attributeID, buffer, &len);
  if (r == TEE_SUCCESS || r == TEE_ERROR_SHORT_BUFFER) *size = uint32_t(len);
  return pass_or_panic(r, TEE_ERROR_ITEM_NOT_FOUND, TEE_ERROR_SHORT_BUFFER, kCorrupt, kNoStorage);
}

TEE_Result TEE_GetObjectValueAttribute(TEE_ObjectHandle object, uint32_t attributeID, uint32_t *a,
                                       uint32_t *b) {
  panic_if(object == TEE_HANDLE_NULL);
  TEE_ObjectInfo info{};
  const TEE_Result ri = info_first(object, info);
  if (ri != TEE_SUCCESS) return ri;
  panic_if((attributeID & TEE_ATTR_FLAG_VALUE) == 0);
  uint32_t value[2] = {};
  uint64_t len = sizeof value;
  const TEE_Result r = utee_cryp_obj_get_attr(to_utee(object), attributeID, value, &len);
  pass_or_panic(r, TEE_ERROR_ITEM_NOT_FOUND, kCorrupt, kNoStorage);
  if (r != TEE_SUCCESS) return r;
  panic_if(len != sizeof value);
  if (a != nullptr) *a = value[0];
  if (b != nullptr) *b = value[1];
  return TEE_SUCCESS;
}

void TEE_CloseObject(TEE_ObjectHandle object) {
  if (object == TEE_HANDLE_NULL) return;
  const TEE_Result r = utee_cryp_obj_close(to_utee(object));
  if (r != TEE_SUCCESS) TEE_Panic(r);
}

TEE_Result TEE_AllocateTransientObject(uint32_t objectType, uint32_t maxObjectSize,
                                       TEE_ObjectHandle *object) {
  panic_if(object == nullptr);
  utee_handle h = 0;
  const TEE_Result r = utee_cryp_obj_alloc(objectType, maxObjectSize, &h);
  pass_or_panic(r, TEE_ERROR_NOT_SUPPORTED, TEE_ERROR_OUT_OF_MEMORY);
  *object = r == TEE_SUCCESS ? from_utee<TEE_ObjectHandle>(h) : TEE_HANDLE_NULL;
  return r;
}

void TEE_FreeTransientObject(TEE_ObjectHandle object) {
  if (object == TEE_HANDLE_NULL) return;
  const TEE_ObjectInfo info = info_or_panic(object);
  panic_if((info.handleFlags & TEE_HANDLE_FLAG_PERSISTENT) != 0);
  const TEE_Result r = utee_cryp_obj_close(to_utee(object));
  if (r != TEE_SUCCESS) TEE_Panic(r);
}

void TEE_ResetTransientObject(TEE_ObjectHandle object) {
  if (object == TEE_HANDLE_NULL) return;
  const TEE_ObjectInfo info = info_or_panic(object);
  panic_if((info.handleFlags & TEE_HANDLE_FLAG_PERSISTENT) != 0);
  const TEE_Result r = utee_cryp_obj_reset(to_utee(object));
  if (r != TEE_SUCCESS) TEE_Panic(r);
}

TEE_Result TEE_PopulateTransientObject(TEE_ObjectHandle object, const TEE_Attribute *attrs,
                                       uint32_t attrCount) {
  panic_if(object == TEE_HANDLE_NULL);
  const TEE_ObjectInfo info = info_or_panic(object);
  panic_if((info.handleFlags & (TEE_HANDLE_FLAG_PERSISTENT | TEE_HANDLE_FLAG_INITIALIZED)) != 0);
  const std::vector<utee_attribute> recs = gp::to_records(attrs, attrCount);
  return pass_or_panic(utee_cryp_obj_populate(to_utee(object), recs.data(), attrCount),
                       TEE_ERROR_BAD_PARAMETERS);
}

void TEE_InitRefAttribute(TEE_Attribute *attr, uint32_t attributeID, const void *buffer, uint32_t length) {
  panic_if(attr == nullptr || (attributeID & TEE_ATTR_FLAG_VALUE) != 0);
  attr->attributeID = attributeID;
  attr->content.ref.buffer = const_cast<void *>(buffer);
  attr->content.ref.length = length;
}

void TEE_InitValueAttribute(TEE_Attribute *attr, uint32_t attributeID, uint32_t a, uint32_t b) {
  panic_if(attr == nullptr || (attributeID & TEE_ATTR_FLAG_VALUE) == 0);
  attr->attributeID = attributeID;
  attr->content.value.a = a;
  attr->content.value.b = b;
}

TEE_Result TEE_CopyObjectAttributes1(TEE_ObjectHandle destObject, TEE_ObjectHandle srcObject) {
  panic_if(destObject == TEE_HANDLE_NULL || srcObject == TEE_HANDLE_NULL);
  TEE_ObjectInfo src{}, dst{};
  TEE_Result r = info_first(srcObject, src);
  if (r != TEE_SUCCESS) return r;
  r = info_first(destObject, dst);
  if (r != TEE_SUCCESS) return r;
  panic_if((src.handleFlags & TEE_HANDLE_FLAG_INITIALIZED) == 0);
  panic_if((dst.handleFlags & (TEE_HANDLE_FLAG_PERSISTENT | TEE_HANDLE_FLAG_INITIALIZED)) != 0);
  return pass_or_panic(utee_cryp_obj_copy(to_utee(destObject), to_utee(srcObject)), kCorrupt, kNoStorage);
}

void TEE_CopyObjectAttributes(TEE_ObjectHandle destObject, TEE_ObjectHandle srcObject) {
  panic_if(srcObject == TEE_HANDLE_NULL);
  TEE_ObjectInfo src{};
  const TEE_Result ri = utee_cryp_obj_get_info(to_utee(srcObject), as_utee(&src));
  if (ri == TEE_SUCCESS && src.objectType == TEE_TYPE_CORRUPTED_OBJECT) return;
  if (ri != TEE_SUCCESS) TEE_Panic(ri);
  const TEE_Result r = TEE_CopyObjectAttributes1(destObject, srcObject);
  if (r != TEE_SUCCESS) TEE_Panic(r);
}

TEE_Result TEE_GenerateKey(TEE_ObjectHandle object, uint32_t keySize, const TEE_Attribute *params,
                           uint32_t paramCount) {
  panic_if(object == TEE_HANDLE_NULL);
  const std::vector<utee_attribute> recs = gp::to_records(params, paramCount);
  return pass_or_panic(utee_cryp_obj_generate_key(to_utee(object), keySize, recs.data(), paramCount),
                       TEE_ERROR_BAD_PARAMETERS);
}

}  // extern "C"
