// The loader's process-wide registries and objects.
#pragma once

#include <l4/sys/types.h>

#include <tee_uuid.h>
#include <toolbox/dict.h>
#include <toolbox/id_counter.h>

#include "zor_server.h"

namespace ZorMgmt {
class Context;
class Session;
class qVzor;
class Zor_bridge;
}  // namespace ZorMgmt

namespace Global {

// Client contexts, client sessions, agents of running TAs and TA-to-TA
// links. Keys of the unsigned dictionaries come from `ids`.
extern ToolBox::Dict<ZorMgmt::Context, unsigned> context_list;
extern ToolBox::Dict<ZorMgmt::Session, unsigned> session_list;
extern ToolBox::Dict<ZorMgmt::qVzor, TEE_UUID> zor_list;
extern ToolBox::Dict<ZorMgmt::Zor_bridge, unsigned> zor_bridge_list;

// The thread on which every TA's task record is served as the TA's parent.
extern ZorLoader::Server exception_server;

// Address of the loader's own auxiliary record (auxiliary vector type
// 0xf0), found by main.
extern l4_umword_t l4re_aux;

// One counter for context, session and bridge ids.
extern ToolBox::Id_counter ids;

}  // namespace Global
