// The main of every TA image: service thread, create entry point, the
// control gate "tee_server" served until QUIT, destroy entry point.
//
// Exit values: 0xdead after an orderly stop (also after a crash, from the
// crash handler), -1 when the service thread could not be started, -2 when
// "tee_server" is missing.
#include <cstring>
#include <new>
#include <string_view>

#include <tee_ta_api.h>
#include <l4/re/env>

#include "ta_log.h"
#include "ta_panic.h"
#include "ta_server.h"
#include "ta_service.h"
#include "zor_ctrl_obj.h"

extern "C" {
TEE_UUID zor_uuid;
zor::Tee_secure_info tee_secure_info;
}

namespace {

// Before main (and before other libraries' initialisers that may ask for
// the TA's identity): the UUID of the image's own record.
// The record's log tag names the TA in its log lines.
[[gnu::constructor(110)]] void copy_own_uuid() {
  if (_ta_cfg != nullptr) {
    std::memcpy(&zor_uuid, &_ta_cfg->uuid, sizeof zor_uuid);
    const std::string_view tag = zor::log_tag(*_ta_cfg);
    if (!tag.empty()) {
      char t[zor::kLogTagSize] = {};
      std::memcpy(t, tag.data(), tag.size());
      qv_pf_log_set_tag(t);
    }
  } else {
    std::memset(&zor_uuid, 0, sizeof zor_uuid);
  }
}

// The main loop's server and control object, in static storage so that the
// crash handler never depends on the heap and nothing is destroyed at exit.
alignas(zor::Server) unsigned char g_server[sizeof(zor::Server)];
alignas(zor::Zor_ctrl_obj) unsigned char g_ctrl[sizeof(zor::Zor_ctrl_obj)];

}  // namespace

int main() {
  (void)zor::use_alt_stack(0);
  if (zor::install_ta_panic() != 0) TA_ERR("ta_main", "failed to install the crash handler\n");
  if (zor::start_ta_service() != 0) {
    TA_ERR("ta_main", "failed to create ta service\n");
    return -1;
  }
  zor::Server *const server = new (g_server) zor::Server();
  zor::set_control_thread();
  std::memset(&tee_secure_info, 0, sizeof tee_secure_info);

  (void)TA_CreateEntryPoint();

  auto *const ctrl = new (g_ctrl) zor::Zor_ctrl_obj(*server, false);
  if (!server->registry()->register_obj(ctrl, "tee_server").is_valid()) {
    TA_ERR("ta_main", "failed to get cap: %s\n", "tee_server");
    return -2;
  }
  server->loop(zor::no_reply_tag());

  TA_DestroyEntryPoint();
  ctrl->release_buffer();
  return 0xdead;
}
