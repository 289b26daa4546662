// Client requests from the normal world (OP-TEE message argument records
// in the shared-memory pool).
#include "client_request.h"

#include <cstring>

#include <zor_log.h>

#include "session.h"

namespace ZorLoader {

Shm_pool shm_pool;

bool Shm_pool::publish(std::uint64_t pa, std::uint32_t size, std::uint64_t va) {
  if (size == 0 || registered()) return false;
  pa_.store(pa, std::memory_order_relaxed);
  va_.store(va, std::memory_order_relaxed);
  size_.store(size, std::memory_order_release);
  return true;
}

Shm_pool_view Shm_pool::load() const {
  Shm_pool_view v;
  v.size = size_.load(std::memory_order_acquire);
  if (v.size == 0) return v;
  v.pa = pa_.load(std::memory_order_relaxed);
  v.va = va_.load(std::memory_order_relaxed);
  return v;
}

Session_ops loader_session_ops() {
  return Session_ops{&ZorMgmt::TEE_OpenSession, &ZorMgmt::InvokeCommand, &ZorMgmt::TEE_CloseSession,
                     ZorMgmt::normal_world_context ? ZorMgmt::normal_world_context->id() : 0};
}

bool is_range_inside(std::uint64_t address, std::uint32_t size, std::uint64_t base, std::uint32_t length) {
  std::uint64_t const len = length;
  if (size == 0) {
    if (address == 0) return false;
    // base <= address <= base + length, written without overflow.
    return base <= address && address - base <= len;
  }
  std::uint64_t const last = address + size - 1;
  if (last < address || length == 0) return false;
  std::uint64_t const pool_last = base + len - 1;
  if (pool_last < base) return false;
  return base <= address && last <= pool_last;
}

TEE_UUID uuid_from_msg(std::uint64_t a, std::uint64_t b) {
  std::uint8_t o[16];
  std::memcpy(o, &a, 8);  // the record is little-endian, as this machine
  std::memcpy(o + 8, &b, 8);
  TEE_UUID u;
  u.timeLow = std::uint32_t(o[0]) << 24 | std::uint32_t(o[1]) << 16 | std::uint32_t(o[2]) << 8 | o[3];
  u.timeMid = std::uint16_t(o[4] << 8 | o[5]);
  u.timeHiAndVersion = std::uint16_t(o[6] << 8 | o[7]);
  std::memcpy(u.clockSeqAndNode, o + 8, 8);
  return u;
}

TEE_Result set_mem_param(const Optee_msg_param *params, std::uint32_t n, const Shm_pool_view &pool,
                         TEE_Param out[4], std::uint32_t *param_types) {
  std::memset(out, 0, sizeof(TEE_Param) * kMaxTeeParams);
  std::uint32_t codes[kMaxTeeParams] = {};
  *param_types = 0;
  if (n > kMaxTeeParams) return TEE_ERROR_BAD_PARAMETERS;
  for (std::uint32_t i = 0; i < n; ++i) {
    Optee_msg_param const &p = params[i];
    if (p.attr & (kMsgAttrMeta | kMsgAttrRefused)) return TEE_ERROR_BAD_PARAMETERS;
    std::uint32_t const type = std::uint32_t(p.attr & 0xff);
    switch (type) {
      case 0:
        break;
      case 1:
      case 2:
      case 3:
        codes[i] = type;
        out[i].value.a = std::uint32_t(p.a);
        out[i].value.b = std::uint32_t(p.b);
        break;
      case 9:
      case 10:
      case 11: {
        std::uint32_t const size = std::uint32_t(p.b);
        if (!is_range_inside(p.a, size, pool.pa, pool.size)) {
          ZOR_ERR("main", "bad memref buffer pa 0x%llx size 0x%x\n", static_cast<unsigned long long>(p.a),
                  size);
          return TEE_ERROR_BAD_PARAMETERS;
        }
        codes[i] = type - 4;
        out[i].memref.buffer = reinterpret_cast<void *>(pool.va + (p.a - pool.pa));
        out[i].memref.size = size;
        break;
      }
      default:
        return TEE_ERROR_BAD_PARAMETERS;
    }
  }
  *param_types = TEE_PARAM_TYPES(codes[0], codes[1], codes[2], codes[3]);
  return TEE_SUCCESS;
}

namespace {

void put64(void *dst, std::uint64_t v) {
  std::memcpy(dst, &v, sizeof v);
}
void put32(unsigned char *rec, std::size_t off, std::uint32_t v) {
  std::memcpy(rec + off, &v, sizeof v);
}

}  // namespace

void copy_out_params(const TEE_Param params[4], std::uint32_t param_types, std::uint32_t n,
                     Optee_msg_param *out) {
  if (n > kMaxTeeParams) n = kMaxTeeParams;
  auto *base = reinterpret_cast<unsigned char *>(out);
  for (std::uint32_t i = 0; i < n; ++i) {
    unsigned char *const p = base + i * sizeof(Optee_msg_param);
    switch (TEE_PARAM_TYPE_GET(param_types, i)) {
      case TEE_PARAM_TYPE_VALUE_OUTPUT:
      case TEE_PARAM_TYPE_VALUE_INOUT:
        put64(p + offsetof(Optee_msg_param, a), params[i].value.a);
        put64(p + offsetof(Optee_msg_param, b), params[i].value.b);
        break;
      case TEE_PARAM_TYPE_MEMREF_OUTPUT:
      case TEE_PARAM_TYPE_MEMREF_INOUT:
        put64(p + offsetof(Optee_msg_param, b), params[i].memref.size);
        break;
      default:
        break;
    }
  }
}

namespace {

// Private copies of up to `n` parameters of the record (each read once).
void read_params(const unsigned char *rec_params, std::uint32_t n, Optee_msg_param *copy) {
  for (std::uint32_t i = 0; i < n; ++i)
    std::memcpy(&copy[i], rec_params + i * sizeof(Optee_msg_param), sizeof(Optee_msg_param));
}

void do_invoke(unsigned char *rec, const Optee_msg_arg &h, const Shm_pool_view &pool,
               const Session_ops &ops) {
  std::uint32_t origin = TEE_ORIGIN_TEE;
  std::uint32_t types = 0;
  TEE_Result ret;
  unsigned char *const rp = rec + sizeof(Optee_msg_arg);
  if (h.num_params > kMaxTeeParams) {
    ret = TEE_ERROR_BAD_PARAMETERS;
  } else {
    Optee_msg_param p[kMaxTeeParams];
    read_params(rp, h.num_params, p);
    TEE_Param tp[kMaxTeeParams];
    ret = set_mem_param(p, h.num_params, pool, tp, &types);
    if (ret == TEE_SUCCESS) {
      ret = ops.invoke(h.session, h.func, types, tp, &origin);
      copy_out_params(tp, types, h.num_params, reinterpret_cast<Optee_msg_param *>(rp));
    }
  }
  put32(rec, offsetof(Optee_msg_arg, ret), ret);
  put32(rec, offsetof(Optee_msg_arg, ret_origin), origin);
}

void do_open(unsigned char *rec, const Optee_msg_arg &h, const Shm_pool_view &pool, const Session_ops &ops) {
  std::uint32_t origin = TEE_ORIGIN_TEE;
  std::uint32_t types = 0;
  std::uint32_t session = 0;
  TEE_Result ret = TEE_ERROR_BAD_PARAMETERS;
  unsigned char *const rp = rec + sizeof(Optee_msg_arg);
  std::uint32_t const n = h.num_params;
  if (n >= 2 && n - 2 <= kMaxTeeParams) {
    Optee_msg_param p[2 + kMaxTeeParams];
    read_params(rp, n, p);
    if (p[0].attr == kMsgAttrMetaValueIn && p[1].attr == kMsgAttrMetaValueIn &&
        login_accepted(std::uint32_t(p[1].c))) {
      TEE_UUID const uuid = uuid_from_msg(p[0].a, p[0].b);
      TEE_Param tp[kMaxTeeParams];
      ret = set_mem_param(p + 2, n - 2, pool, tp, &types);
      if (ret == TEE_SUCCESS) {
        ret = ops.open(ops.context_id, &uuid, types, tp, &session, &origin);
        if (ret != TEE_SUCCESS) session = 0;
        copy_out_params(tp, types, n - 2,
                        reinterpret_cast<Optee_msg_param *>(rp + 2 * sizeof(Optee_msg_param)));
      }
    }
  }
  put32(rec, offsetof(Optee_msg_arg, session), session);
  put32(rec, offsetof(Optee_msg_arg, ret), ret);
  put32(rec, offsetof(Optee_msg_arg, ret_origin), origin);
}

void do_close(unsigned char *rec, const Optee_msg_arg &h, const Session_ops &ops) {
  TEE_Result ret = TEE_ERROR_BAD_PARAMETERS;
  if (h.num_params == 0) {
    ops.close(h.session);
    ret = TEE_SUCCESS;
  }
  put32(rec, offsetof(Optee_msg_arg, ret), ret);
  put32(rec, offsetof(Optee_msg_arg, ret_origin), TEE_ORIGIN_TEE);
}

}  // namespace

void handle_client_request(std::uint64_t pa, const Shm_pool_view &pool, const Session_ops &ops) {
  if (!is_range_inside(pa, sizeof(Optee_msg_arg), pool.pa, pool.size) || (pa & 7) != 0) {
    ZOR_ERR("main", "Bad arg address 0x%llx\n", static_cast<unsigned long long>(pa));
    return;
  }
  auto *const rec = reinterpret_cast<unsigned char *>(pool.va + (pa - pool.pa));
  Optee_msg_arg h;
  std::memcpy(&h, rec, sizeof h);  // the one read of the header
  std::uint64_t const bytes = sizeof(Optee_msg_param) * (std::uint64_t(h.num_params) + 1);
  if (bytes > 0xffffffffULL || !is_range_inside(pa, std::uint32_t(bytes), pool.pa, pool.size)) {
    ZOR_ERR("main", "Bad arg address 0x%llx\n", static_cast<unsigned long long>(pa));
    return;
  }
  switch (h.cmd) {
    case kMsgCmdInvokeCommand:
      do_invoke(rec, h, pool, ops);
      break;
    case kMsgCmdOpenSession:
      do_open(rec, h, pool, ops);
      break;
    case kMsgCmdCloseSession:
      do_close(rec, h, ops);
      break;
    default:
      ZOR_ERR("main", "Unknown client request cmd 0x%x\n\n", h.cmd);
      break;
  }
}

}  // namespace ZorLoader
