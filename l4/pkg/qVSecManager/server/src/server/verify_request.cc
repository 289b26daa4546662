/*
 * Turns a message into a Verify_request: label, opcode, name, then the UUID text unless the name
 * is a legacy one. The first check that fails sets refusal and ends the reading, so the later
 * fields keep their defaults.
 */
#include "verify_request.h"

#include <cstdio>
#include <cstring>

#include <l4/sys/types.h>

#include "../manager/ta_lists.h"
#include "../util/sec_log.h"

#define VSD_ERR(fmt, ...) SEC_ERR_IN("sec_verify_server", "dispatch", fmt __VA_OPT__(, ) __VA_ARGS__)

namespace secmgr {

// The text must be NUL-terminated. Scanning stops at the first field that does not match.
// "0123456789abcdef0011223344556677" gives timeLow 0x01234567, timeMid 0x89ab, timeHiAndVersion
// 0xcdef and the bytes 00 to 77.
TEE_UUID parse_uuid_text(const char *text) {
  unsigned int tl = 0;
  unsigned short tm = 0, th = 0;
  unsigned char n[8] = {};
  (void)std::sscanf(text, "%08x%04hx%04hx%02hhx%02hhx%02hhx%02hhx%02hhx%02hhx%02hhx%02hhx", &tl, &tm, &th,
                    &n[0], &n[1], &n[2], &n[3], &n[4], &n[5], &n[6], &n[7]);
  TEE_UUID u{};
  u.timeLow = tl;
  u.timeMid = tm;
  u.timeHiAndVersion = th;
  std::memcpy(u.clockSeqAndNode, n, sizeof n);
  return u;
}

Verify_request read_verify_request(L4::Ipc::Iostream &ios) {
  Verify_request rq;
  if (ios.label() != sec_ipc::kProtoVerify) {
    rq.refusal = -L4_EBADPROTO;
    return rq;
  }
  std::uint32_t op = sec_ipc::kOpQuery;  // a message without the word is a query
  (void)ios.get(op);
  if (op != sec_ipc::kOpQuery) {
    rq.refusal = -L4_ENOSYS;
    return rq;
  }
  const void *p1 = nullptr;
  unsigned long len1 = 0;
  if (!ios.get_bytes(p1, len1) || len1 > sec_ipc::kStringMax) {
    VSD_ERR("no name in the request\n");
    rq.refusal = -L4_ENOENT;
    return rq;
  }
  // The name up to its NUL within the received length.
  const std::size_t n = strnlen(static_cast<const char *>(p1), len1);
  // A name of kNameMax bytes is refused too, since the buffer needs one byte for the NUL.
  if (n >= sec_ipc::kNameMax) {
    VSD_ERR("name of %u bytes refused\n", unsigned(n));
    rq.refusal = -L4_ENOENT;
    return rq;
  }
  std::memcpy(rq.name, p1, n);
  rq.name[n] = '\0';
  rq.name_len = std::uint32_t(n);
  rq.legacy = is_legacy_name(rq.name);
  if (rq.legacy) {
    SEC_PROGRESS("lookup ta: name '%s' (%d)\n", rq.name, int(n));
    return rq;
  }
  const void *p2 = nullptr;
  unsigned long len2 = 0;
  if (!ios.get_bytes(p2, len2) || len2 > sec_ipc::kStringMax) {
    VSD_ERR("no UUID in the request of '%s'\n", rq.name);
    rq.refusal = -L4_ENOENT;
    return rq;
  }
  // Longer text is cut off. The buffer has one byte more than is copied and starts zeroed, so the
  // text is always terminated for the parser.
  std::memcpy(rq.uuid_text, p2, len2 < sec_ipc::kUuidTextMax ? len2 : sec_ipc::kUuidTextMax);
  rq.uuid = parse_uuid_text(rq.uuid_text);
  return rq;
}

}  // namespace secmgr
