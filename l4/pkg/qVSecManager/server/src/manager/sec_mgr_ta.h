// The three TA managers: system TAs (the system or vendor partition),
// third TAs (a directory per TA under /data/vendor/pyx/ta) and legacy TAs
// (by name; none is ever registered).
#pragma once

#include "sec_ta_mgr.h"

namespace secmgr {

class Sec_system_ta_mgr final : public Sec_ta_mgr_base {
 public:
  using Sec_ta_mgr_base::Sec_ta_mgr_base;
  int query_ta_content(const TEE_UUID *uuid, const char *name, Ta_query_record *rec) override;

 protected:
  const char *log_source() const override { return "sec_mgr_ta_system"; }
};

class Sec_third_ta_mgr final : public Sec_ta_mgr_base {
 public:
  using Sec_ta_mgr_base::Sec_ta_mgr_base;
  int query_ta_content(const TEE_UUID *uuid, const char *name, Ta_query_record *rec) override;

 protected:
  const char *log_source() const override { return "sec_mgr_ta_third"; }
};

class Sec_legacy_ta_mgr final : public Sec_ta_mgr_base {
 public:
  using Sec_ta_mgr_base::Sec_ta_mgr_base;
  int query_ta_content(const TEE_UUID *uuid, const char *name, Ta_query_record *rec) override;

 protected:
  const char *log_source() const override { return "sec_mgr_ta_legacy"; }
};

}  // namespace secmgr
