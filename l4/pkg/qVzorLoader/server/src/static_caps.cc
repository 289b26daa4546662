#include "static_caps.h"

#include <cstring>

#include <qv_pf_log.h>

namespace ZorLoader {

const Initial_cap_entry ta_initial_caps_common[] = {
    {"tee_server", kServedGateRights},
    {"ta_service", kServedGateRights},
    {"rom", 0},
    {"arm_smc", 0},
    {"qvgate_reetime", 0},
    {"ta_manager", 0},
    {"ta_mutex", 0},
    {"ta_ns", 0},
    {"sst_inf", 0},
    {"qvmap_map_ns", 0},
    {"qvgate_vfs", 0},
    {nullptr, 0},
};

const Initial_cap_entry ta_initial_caps_driver[] = {
    {"icu", 0},
    {"qvgate_irq_state", 0},
    {"qvmap_map", 0},
    {nullptr, 0},
};

const Initial_cap_entry ta_initial_caps_file[] = {{"sst_vfs", 0}, {nullptr, 0}};
const Initial_cap_entry ta_initial_caps_rpmb[] = {{"sst_rpmb", 0}, {nullptr, 0}};

namespace {

constexpr TEE_UUID kEndRow = {
    0xffffffffu, 0xffffu, 0xffffu, {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff}};

void append(std::vector<Initial_cap_entry> &out, const Initial_cap_entry *list, std::size_t max) {
  for (std::size_t i = 0; i < max && list[i].name; ++i)
    out.push_back(list[i]);
}

}  // namespace

const Static_ta_caps static_ta_caps[] = {
    {kEndRow, {}},
};

const Static_ta_caps *find_static_caps(const TEE_UUID &uuid, const Static_ta_caps *table) {
  for (const Static_ta_caps *r = table; r && !zor::uuid_equal(r->uuid, kEndRow); ++r) {
    if (zor::uuid_equal(r->uuid, uuid)) {
      qv_pf_log_msg(QV_LOG_DETAIL, "static ta caps was found\n");
      return r;
    }
  }
  qv_pf_log_msg(QV_LOG_DETAIL, "static ta caps not found\n");
  return nullptr;
}

std::vector<Initial_cap_entry> initial_cap_names(const zor::Ta_config &cfg, bool file_registered,
                                                 bool rpmb_registered, const Static_ta_caps *row) {
  std::vector<Initial_cap_entry> out;
  constexpr std::size_t kAll = ~std::size_t{0};
  append(out, ta_initial_caps_common, kAll);
  if (!zor::registers_as_app(cfg)) append(out, ta_initial_caps_driver, kAll);
  if (file_registered) append(out, ta_initial_caps_file, kAll);
  if (rpmb_registered) append(out, ta_initial_caps_rpmb, kAll);
  if (row) append(out, row->caps, std::size(row->caps));
  return out;
}

bool cap_name_equal(const char *a, const char *b) {
  return a && b && std::strncmp(a, b, kCapNameBytes) == 0;
}

}  // namespace ZorLoader
