// The loader's process-wide registries and objects.
#include "global.h"

#include "qvzor.h"
#include "session.h"
#include "zor_bridge.h"

namespace Global {

// Constructed in this order: contexts, sessions, agents, bridges.
ToolBox::Dict<ZorMgmt::Context, unsigned> context_list;
ToolBox::Dict<ZorMgmt::Session, unsigned> session_list;
ToolBox::Dict<ZorMgmt::qVzor, TEE_UUID> zor_list;
ToolBox::Dict<ZorMgmt::Zor_bridge, unsigned> zor_bridge_list;

ZorLoader::Server exception_server;
l4_umword_t l4re_aux = 0;
ToolBox::Id_counter ids;

}  // namespace Global
