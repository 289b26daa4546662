// The normal world and the secure side each keep their own copy of the
// notification-queue and OP-TEE message formats, so that neither builds
// against the other. This file pins the two copies to the same sizes,
// offsets and numbers: it only compiles while they agree.
#include <cstddef>
#include <cstdint>

#include "nq_wire.h"    // the gateway's
#include "optee_msg.h"  // the loader's
#include "ree_driver/nq_wire.h"
#include "ree_driver/optee_msg_wire.h"

namespace {

namespace nw_nq = ree_driver::nq;
namespace nw_op = ree_driver::optee;

// ---- notification queues -----------------------------------------------------

static_assert(nw_nq::kHeaderSize == qvgate::kNqHeaderSize);
static_assert(nw_nq::kEntrySize == qvgate::kNqEntrySize);
static_assert(sizeof(nw_nq::Header) == sizeof(qvgate::Nq_header));
static_assert(offsetof(nw_nq::Header, capacity) == offsetof(qvgate::Nq_header, capacity));
static_assert(offsetof(nw_nq::Header, producer) == offsetof(qvgate::Nq_header, producer));

static_assert(sizeof(nw_nq::Entry) == sizeof(qvgate::Nq_entry));
static_assert(offsetof(nw_nq::Entry, code) == offsetof(qvgate::Nq_entry, w0));
static_assert(offsetof(nw_nq::Entry, sub) == offsetof(qvgate::Nq_entry, w1));
static_assert(offsetof(nw_nq::Entry, token) == offsetof(qvgate::Nq_entry, w2));
static_assert(offsetof(nw_nq::Entry, arg1) == offsetof(qvgate::Nq_entry, w3));
static_assert(offsetof(nw_nq::Entry, arg2) == offsetof(qvgate::Nq_entry, w4));
static_assert(offsetof(nw_nq::Entry, arg3) == offsetof(qvgate::Nq_entry, w5));
static_assert(offsetof(nw_nq::Entry, unused6) == offsetof(qvgate::Nq_entry, w6));
static_assert(offsetof(nw_nq::Entry, unused7) == offsetof(qvgate::Nq_entry, w7));

// Command codes.
static_assert(nw_nq::kNotifyService == qvgate::NQ_NOTIFY_SERVICE);
static_assert(nw_nq::kReeBuffer == qvgate::NQ_SET_VFS_BUFFER);
static_assert(nw_nq::kCoreTeeStage == qvgate::NQ_CORE_TEE_START);
static_assert(nw_nq::kClientApi == qvgate::NQ_CLIENT_API);
static_assert(nw_nq::kAgentRequest == qvgate::NQ_AGENT);
static_assert(nw_nq::kSignalService == qvgate::NQ_SIGNAL_SERVICE);
static_assert(nw_nq::kNop == qvgate::NQ_NOP);
static_assert(nw_nq::kLogLevel == qvgate::NQ_CONFIG);

// Sub-types and arguments.
static_assert(nw_nq::kReeBufferSub == qvgate::kNqVfsBufferSub);
static_assert(nw_nq::kClientApiRunMessage == qvgate::kNqClientRun);
static_assert(nw_nq::kClientApiRegisterPool == qvgate::kNqClientRegisterPool);
static_assert(nw_nq::kLogLevelSub == qvgate::kNqConfigLogLevel);
static_assert(nw_nq::kMaxLogLevel == qvgate::kNqMaxLogLevel);
static_assert(nw_nq::kAgentTime == qvgate::kNqAgentTime);
static_assert(nw_nq::kAgentFile == qvgate::kNqAgentFile);
static_assert(nw_nq::kTimeUptime == qvgate::kNqTimeUptime);
static_assert(nw_nq::kTimeWallClock == qvgate::kNqTimeSystem);

// The version record: the normal world reads at least what the gateway
// can write.
static_assert(nw_nq::kVersionTextOffset == qvgate::kVersionTextOffset);
static_assert(nw_nq::kMaxVersionText >= qvgate::kVersionTextMax);

// ---- OP-TEE message records --------------------------------------------------

using Sec_arg = ZorLoader::Optee_msg_arg;
using Sec_param = ZorLoader::Optee_msg_param;

static_assert(sizeof(nw_op::Msg_arg) == sizeof(Sec_arg));
static_assert(offsetof(nw_op::Msg_arg, cmd) == offsetof(Sec_arg, cmd));
static_assert(offsetof(nw_op::Msg_arg, func) == offsetof(Sec_arg, func));
static_assert(offsetof(nw_op::Msg_arg, session) == offsetof(Sec_arg, session));
static_assert(offsetof(nw_op::Msg_arg, cancel_id) == offsetof(Sec_arg, cancel_id));
static_assert(offsetof(nw_op::Msg_arg, ret) == offsetof(Sec_arg, ret));
static_assert(offsetof(nw_op::Msg_arg, ret_origin) == offsetof(Sec_arg, ret_origin));
static_assert(offsetof(nw_op::Msg_arg, num_params) == offsetof(Sec_arg, num_params));

static_assert(sizeof(nw_op::Msg_param) == sizeof(Sec_param));
static_assert(offsetof(nw_op::Msg_param, attr) == offsetof(Sec_param, attr));
static_assert(offsetof(nw_op::Msg_param, a) == offsetof(Sec_param, a));
static_assert(offsetof(nw_op::Msg_param, b) == offsetof(Sec_param, b));
static_assert(offsetof(nw_op::Msg_param, c) == offsetof(Sec_param, c));
static_assert(nw_op::record_size(3) == sizeof(Sec_arg) + 3 * sizeof(Sec_param));

static_assert(nw_op::kCmdOpenSession == ZorLoader::kMsgCmdOpenSession);
static_assert(nw_op::kCmdInvoke == ZorLoader::kMsgCmdInvokeCommand);
static_assert(nw_op::kCmdCloseSession == ZorLoader::kMsgCmdCloseSession);

static_assert(nw_op::kAttrTypeMask == ZorLoader::kMsgAttrTypeMask);
static_assert(nw_op::kAttrNone == ZorLoader::kMsgAttrNone);
static_assert(nw_op::kAttrValueInput == ZorLoader::kMsgAttrValueInput);
static_assert(nw_op::kAttrValueOutput == ZorLoader::kMsgAttrValueOutput);
static_assert(nw_op::kAttrValueInout == ZorLoader::kMsgAttrValueInout);
static_assert(nw_op::kAttrTmemInput == ZorLoader::kMsgAttrTmemInput);
static_assert(nw_op::kAttrTmemOutput == ZorLoader::kMsgAttrTmemOutput);
static_assert(nw_op::kAttrTmemInout == ZorLoader::kMsgAttrTmemInout);
static_assert(nw_op::kAttrMeta == ZorLoader::kMsgAttrMeta);
static_assert(nw_op::kAttrMetaValueInput == ZorLoader::kMsgAttrMetaValueIn);
static_assert(nw_op::kMaxParams == ZorLoader::kMaxTeeParams);

}  // namespace
