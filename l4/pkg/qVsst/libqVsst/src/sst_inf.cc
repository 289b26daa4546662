// The identity queries on "sst_inf" (protocol 72) and the device
// information built on them.
#include <qv_sst.h>

#include <cstdlib>
#include <cstring>

#include "sst_call.h"

using namespace sst_lib;

#define INF_ERR(fmt, ...) SST_LIB_ERR("sst_inf", fmt __VA_OPT__(, ) __VA_ARGS__)

namespace {

// One identity request: 0 with the reply in `ios`, -2 no "sst_inf", -3
// failed (logged with `fn`'s line).
int inf_call(const char *fn, L4::Ipc::Iostream &ios, unsigned min_words) {
  L4::Cap<void> gate = find("sst_inf");
  if (!gate.is_valid()) {
    QV_PF_LOG_ERR_AT("sst_inf", fn, " failed ! query 'sst_inf' capability\n");
    return -2;
  }
  long const r = call(ios, gate, sst::kProtoSstInf, min_words);
  if (r != 0) {
    QV_PF_LOG_ERR_AT("sst_inf", fn, " failed ! %s return %d\n", fn, int(r < 0 ? r : -r));
    return -3;
  }
  return 0;
}

// A byte-array query: copies min(n, capacity); the number copied, or a
// negative result as inf_call.
long bytes_query(const char *fn, std::uint32_t op, std::uint32_t index, bool with_index, void *buf,
                 std::uint64_t capacity) {
  L4::Ipc::Iostream ios(l4_utcb());
  ios << op;
  if (with_index) ios << index;
  if (int r = inf_call(fn, ios, 1); r != 0) return r;
  long const n = take_bytes(ios, buf, capacity);
  if (n < 0) {
    QV_PF_LOG_ERR_AT("sst_inf", fn, " failed ! %s return %d\n", fn, int(n));
    return -3;
  }
  return n;
}

bool ok_args(const char *fn, bool ok) {
  if (!ok) QV_PF_LOG_ERR_AT("sst_inf", fn, " failed ! invalid parameters\n");
  return ok;
}

}  // namespace

int sst_query_unique_id(void *buf, std::uint64_t *len) {
  if (!ok_args(__func__, buf && len)) return -1;
  long const n = bytes_query(__func__, sst::kOpUniqueId, 0, false, buf, cap16(*len));
  if (n < 0) return int(n);
  *len = std::uint64_t(n);
  return 0;
}

int sst_query_chip_id(std::uint32_t *id) {
  if (!ok_args(__func__, id != nullptr)) return -1;
  L4::Ipc::Iostream ios(l4_utcb());
  ios << std::uint32_t(sst::kOpChipId);
  if (int r = inf_call(__func__, ios, 1); r != 0) return r;
  (void)ios.get(*id);
  return 0;
}

int sst_query_rotinfo(void *buf, std::uint64_t size) {
  if (!ok_args(__func__, buf && size == sst::kRotInfoBytes)) return -1;
  long const n = bytes_query(__func__, sst::kOpRotInfo, 0, false, buf, size);
  return n < 0 ? int(n) : 0;
}

int sst_query_teedev(std::uint32_t index, void *buf, std::uint64_t size) {
  if (!ok_args(__func__, buf && size >= sst::kTeedevBytes)) return -1;
  long const n = bytes_query(__func__, sst::kOpTeedev, index, true, buf, cap16(size));
  return n < 0 ? int(n) : 0;
}

int qv_pf_info_get_deviceinfo(device_info_record **out) {
  if (!ok_args(__func__, out != nullptr)) return -1;
  std::uint8_t id[64];
  std::uint64_t len = sizeof id;
  if (int r = sst_query_unique_id(id, &len); r != 0) {
    INF_ERR(" failed ! sst_query_unique_id return %d\n", r);
    return -1;
  }
  std::uint32_t chip = 0;
  if (int r = sst_query_chip_id(&chip); r != 0) {
    INF_ERR(" failed ! sst_query_chip_id return %d\n", r);
    return -1;
  }
  std::size_t const bytes = sizeof(device_info_record) + len;
  auto *rec = static_cast<device_info_record *>(std::malloc(bytes));
  if (!rec) {
    INF_ERR(" failed ! malloc(%ld) return NULL\n", long(bytes));
    return -1;
  }
  rec->tag = 9;
  rec->chip_id = chip;
  rec->id_len = static_cast<std::uint32_t>(len);
  std::memcpy(rec->id, id, len);
  *out = rec;
  return 0;
}

int qv_pf_get_dev_para(void *out) {
  return sst_query_teedev(4, out, sst::kTeedevBytes);
}
