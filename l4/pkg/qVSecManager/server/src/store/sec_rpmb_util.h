// The security manager's RPMB access: its own region through the storage
// client library's RPMB functions on its "sst_rpmb" gate. Block numbers are
// numbers inside the region; no call is retried here.
#pragma once

#include "rpmb_access.h"

namespace secmgr {

class Sec_rpmb_util final : public Rpmb_access {
 public:
  std::int32_t block_size() override;
  std::int32_t block_count() override;
  std::uint32_t read_blocks(std::uint32_t block, void *buf, std::uint32_t bytes) override;
  std::uint32_t write_blocks(std::uint32_t block, const void *buf, std::uint32_t bytes) override;
  std::uint32_t key_status() override;
};

// The program's RPMB access.
[[nodiscard]] Rpmb_access &live_rpmb();

}  // namespace secmgr
