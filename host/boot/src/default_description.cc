#include <host_boot/default_description.h>

namespace host::boot {

namespace {
// With every program present, the first three signals start loader, sst and secmgr, the fourth
// sends 67 and the fifth 68. If the sst program is absent, the second signal goes straight on to
// secmgr. Each gate has exactly one `server` line, in the task that is to serve it; a new gate
// needs one too, or its callers find nobody there.
constexpr std::string_view kText = R"(# The platform's default start-up.

gate qvgate_vfs
gate qvgate_msg
gate qvgate_irq_state
gate qvgate_reetime
gate tee_server_s       # the loader's client gate; the gateway has it as zor_loader
gate qvmap_map
gate qvmap_map_ns
gate sst_register
gate sst_key
gate sst_inf
gate VSD
gate secmgr_rpmb        # a placeholder; the security manager's registration puts its RPMB gate there

task qvgate qVgate
  icu
  cap ned_goon_signal  signal
  cap arm_smc          platform:arm_smc
  cap icu              platform:icu
  cap qvgate_vfs       gate:qvgate_vfs       server
  cap qvgate_msg       gate:qvgate_msg       server
  cap qvgate_irq_state gate:qvgate_irq_state server
  cap qvgate_reetime   gate:qvgate_reetime   server
  cap zor_loader       gate:tee_server_s
  cap qvmap_map        gate:qvmap_map
  cap qvmap_map_ns     gate:qvmap_map_ns

task qvmap qVmap
  cap sigma0           platform:sigma0
  cap qvmap_map        gate:qvmap_map        server
  cap qvmap_map_ns     gate:qvmap_map_ns     server

task loader qVzorLoader
  icu
  cap tee_server_s     gate:tee_server_s     server
  cap rom              platform:rom
  cap arm_smc          platform:arm_smc
  cap icu              platform:icu
  cap qvgate_msg       gate:qvgate_msg
  cap qvgate_vfs       gate:qvgate_vfs
  cap qvgate_reetime   gate:qvgate_reetime
  cap qvgate_irq_state gate:qvgate_irq_state
  cap qvmap_map        gate:qvmap_map
  cap qvmap_map_ns     gate:qvmap_map_ns
  cap sst_register     gate:sst_register
  cap sst_inf          gate:sst_inf
  cap VSD              gate:VSD

task sst qVsst
  cap sst_register     gate:sst_register     server
  cap sst_key          gate:sst_key          server
  cap sst_inf          gate:sst_inf          server
  cap arm_smc          platform:arm_smc      # boot parameters, RPMB mode, root of trust
  cap qvgate_msg       gate:qvgate_msg       # its start-up report
  cap qvgate_vfs       gate:qvgate_vfs       # REE files, RPMB frames, REE properties
  cap qvmap_map        gate:qvmap_map        # the boot blocks in secure memory
  cap qvmap_map_ns     gate:qvmap_map_ns     # the REE buffer

task secmgr qVsecManager
  arg 7                # TA root selector: 6 system partition, else vendor
  cap VSD              gate:VSD              server
  cap sst_rpmb         gate:secmgr_rpmb      server  # its own placeholder, replaced by the storage registration
  cap sst_register     gate:sst_register
  cap sst_inf          gate:sst_inf
  cap rom              platform:rom
  cap arm_smc          platform:arm_smc
  cap qvgate_msg       gate:qvgate_msg
  cap qvgate_vfs       gate:qvgate_vfs
  cap qvgate_reetime   gate:qvgate_reetime
  cap qvmap_map        gate:qvmap_map
  cap qvmap_map_ns     gate:qvmap_map_ns

start qvgate
start qvmap

stage core_services
  step start loader
  step start sst
  step start secmgr
  step report qvgate_msg 67

stage core_tee
  step report qvgate_msg 68
)";
}  // namespace

std::string_view default_description_text() {
  return kText;
}

Parse_result load_description(const std::string &path) {
  if (path.empty()) return parse_description(kText);
  // A file that cannot be read gives an error result; there is no fallback to the built-in text.
  return parse_description_file(path);
}

}  // namespace host::boot
