// test_zor_client: a TA that calls other TAs (commands in
// test_zor_client_cmds.h), through the TA-to-TA client API and through raw
// "ta_manager" messages.
#include <cstring>

#include <l4/sys/ipc.h>
#include <l4/sys/kernel_objects.h>
#include <l4/re/env>
#include <l4/re/util/cap_alloc>

#include <tee_ta_api.h>
#include <tee_uuid.h>
#include <zor_agent.h>
#include <zor_marshal.h>

#include "test_zor_client_cmds.h"
#include "test_zor_cmds.h"

namespace {

using namespace test_zor_client;

constexpr std::uint32_t kNone = TEE_PARAM_TYPE_NONE;
constexpr std::uint32_t kValIn = TEE_PARAM_TYPE_VALUE_INPUT;
constexpr std::uint32_t kValOut = TEE_PARAM_TYPE_VALUE_OUTPUT;
constexpr std::uint32_t kMemIn = TEE_PARAM_TYPE_MEMREF_INPUT;
constexpr std::uint32_t kMemOut = TEE_PARAM_TYPE_MEMREF_OUTPUT;
constexpr std::uint32_t kMemInout = TEE_PARAM_TYPE_MEMREF_INOUT;

TEE_UUID callee() {
  return *zor::uuid_from_hex(test_zor::kUuidTestZor);
}

void report(TEE_Param &p3, std::uint32_t origin, std::uint32_t stage) {
  p3.value = {origin, stage};
}

// ---- through the client API ---------------------------------------------------------

// Opens a session to test_zor, runs one command with `pt`/`p`, closes it.
TEE_Result call_once(std::uint32_t cmd, std::uint32_t pt, TEE_Param p[4], TEE_Param &p3) {
  TEE_UUID const u = callee();
  TEE_TASessionHandle s = nullptr;
  std::uint32_t origin = 0;
  TEE_Result r = TEE_OpenTASession(&u, 0, 0, nullptr, &s, &origin);
  if (r != TEE_SUCCESS) {
    report(p3, origin, kStageOpen);
    return r;
  }
  // `p3` may be p[3] of this same array; the callers' `pt` leaves slot 3 empty, so the report
  // written after the call doesn't collide with a parameter.
  r = TEE_InvokeTACommand(s, 0, cmd, pt, p, &origin);
  report(p3, origin, kStageInvoke);
  // Reached after a failed invoke too, so the session doesn't outlive this call.
  TEE_CloseTASession(s);
  return r;
}

// A null entry is a free slot: hold_open demands one, hold_counters and hold_close demand a filled
// one. The array outlives the invoke, so a later command finds the session again.
TEE_TASessionHandle g_held[kSlots] = {};

TEE_Result hold_open(std::uint32_t slot, TEE_Param &p3) {
  if (slot >= kSlots || g_held[slot] != nullptr) return TEE_ERROR_BAD_PARAMETERS;
  TEE_UUID const u = callee();
  std::uint32_t origin = 0;
  TEE_Result const r = TEE_OpenTASession(&u, 0, 0, nullptr, &g_held[slot], &origin);
  report(p3, origin, kStageOpen);
  return r;
}

TEE_Result hold_counters(std::uint32_t slot, TEE_Param &out, TEE_Param &p3) {
  if (slot >= kSlots || g_held[slot] == nullptr) return TEE_ERROR_BAD_PARAMETERS;
  // COUNTERS answers in its parameter 0 while this command returns the pair in parameter 1, hence
  // the local array. It starts zeroed and is copied out whatever the result.
  TEE_Param p[4] = {};
  std::uint32_t origin = 0;
  TEE_Result const r = TEE_InvokeTACommand(g_held[slot], 0, test_zor::CMD_COUNTERS,
                                           TEE_PARAM_TYPES(kValOut, kNone, kNone, kNone), p, &origin);
  out.value = p[0].value;
  report(p3, origin, kStageInvoke);
  return r;
}

TEE_Result hold_close(std::uint32_t slot) {
  if (slot >= kSlots || g_held[slot] == nullptr) return TEE_ERROR_BAD_PARAMETERS;
  TEE_CloseTASession(g_held[slot]);
  g_held[slot] = nullptr;
  return TEE_SUCCESS;
}

// ---- raw "ta_manager" messages --------------------------------------------------------

// Opcodes of "ta_manager".
constexpr l4_umword_t kMgrOpenBridge = 0;
constexpr l4_umword_t kMgrCloseBridge = 1;
constexpr l4_umword_t kMgrGetTaService = 3;

struct Mgr_reply {
  long label = 0;  // reply label, or -2000 minus the IPC error
  std::uint64_t word0 = 0;
};

Mgr_reply mgr_call(const l4_umword_t *w, unsigned n, L4::Cap<void> rcv = L4::Cap<void>()) {
  l4_utcb_t *u = l4_utcb();
  u->brs.bdr = 0;
  u->brs.br[0] = rcv.is_valid() ? ((rcv.cap() & L4_CAP_MASK) | L4_RCV_ITEM_SINGLE_CAP) : 0;
  u->brs.br[1] = 0;
  for (unsigned i = 0; i < n; ++i)
    u->mrs.mr[i] = w[i];
  L4::Cap<void> const mgr = L4Re::Env::env()->get_cap<void>("ta_manager");
  l4_msgtag_t const t = l4_ipc_call(mgr.cap(), u, l4_msgtag(0, n, 0, 0), L4_IPC_NEVER);
  u->brs.br[0] = 0;
  Mgr_reply r;
  r.label = l4_error_u(t, u);
  if (!t.has_error() && t.words() >= 1) r.word0 = u->mrs.mr[0];
  return r;
}

Mgr_reply open_bridge(const TEE_UUID &source, const TEE_UUID &target, L4::Cap<void> gate) {
  // Word 0 is the opcode, words 1 and 2 the source, words 3 and 4 the target: each 16-byte UUID
  // fills two 8-byte words.
  l4_umword_t w[5] = {kMgrOpenBridge, 0, 0, 0, 0};
  std::memcpy(&w[1], &source, sizeof source);
  std::memcpy(&w[3], &target, sizeof target);
  return mgr_call(w, 5, gate);
}

long close_bridge(std::uint64_t handle) {
  l4_umword_t const w[2] = {kMgrCloseBridge, handle};
  return mgr_call(w, 2).label;
}

std::uint32_t as_u32(long label) {
  return static_cast<std::uint32_t>(static_cast<std::int32_t>(label));
}

// The gate, not the handle, tells whether a slot is in use, since the handle outlives the close.
struct Raw_bridge {
  std::uint64_t handle = 0;
  L4::Cap<void> gate;
};
Raw_bridge g_bridges[kSlots];

TEE_Result bridge_open(std::uint32_t slot, TEE_Param &out) {
  if (slot >= kSlots || g_bridges[slot].gate.is_valid()) return TEE_ERROR_BAD_PARAMETERS;
  // The slot has to exist before the call, as the reply delivers the gate into it. On success
  // g_bridges takes it over, otherwise it is freed below.
  L4::Cap<void> const gate = L4Re::Util::cap_alloc.alloc<void>();
  Mgr_reply const r = open_bridge(zor_uuid, callee(), gate);
  if (r.label == 0) {
    g_bridges[slot] = Raw_bridge{r.word0, gate};
  } else {
    L4Re::Util::cap_alloc.free(gate, L4Re::This_task);
  }
  // A refusal by the manager is a result to report, not a failure of the command. The caller sees
  // the low 32 bits of the handle; the slot keeps all 64.
  out.value = {as_u32(r.label), static_cast<std::uint32_t>(r.word0)};
  return TEE_SUCCESS;
}

TEE_Result bridge_close(std::uint32_t slot, TEE_Param &out) {
  // Only the range is checked, not whether the slot is open, so a repeated close still reaches the
  // manager and its label can be observed.
  if (slot >= kSlots) return TEE_ERROR_BAD_PARAMETERS;
  Raw_bridge &b = g_bridges[slot];
  out.value = {as_u32(close_bridge(b.handle)), 0};
  L4Re::Util::cap_alloc.free(b.gate, L4Re::This_task);
  b.gate = L4::Cap<void>();  // the handle stays: closing again answers -2
  return TEE_SUCCESS;
}

TEE_Result probe_foreign_source(TEE_Param &out) {
  L4::Cap<void> const gate = L4Re::Util::cap_alloc.alloc<void>();
  Mgr_reply const r = open_bridge(callee(), callee(), gate);
  // Should the manager grant the bridge after all, the probe doesn't leave it open.
  if (r.label == 0) (void)close_bridge(r.word0);
  L4Re::Util::cap_alloc.free(gate, L4Re::This_task);
  out.value = {as_u32(r.label), 0};
  return TEE_SUCCESS;
}

TEE_Result probe_get_ta_service(TEE_Param &out) {
  TEE_UUID const u = callee();
  l4_umword_t w[3] = {kMgrGetTaService, 0, 0};
  std::memcpy(&w[1], &u, sizeof u);
  L4::Cap<void> const slot = L4Re::Util::cap_alloc.alloc<void>();
  out.value = {as_u32(mgr_call(w, 3, slot).label), 0};
  L4Re::Util::cap_alloc.free(slot, L4Re::This_task);
  return TEE_SUCCESS;
}

TEE_Result probe_bind(TEE_Param &out) {
  L4::Cap<void> const gate = L4Re::Util::cap_alloc.alloc<void>();
  Mgr_reply const r = open_bridge(zor_uuid, callee(), gate);
  long bind = 0;
  if (r.label == 0) {
    l4_msgtag_t const t = l4_ipc_gate_bind_thread(gate.cap(), L4Re::Env::env()->main_thread().cap(), 0x1000);
    bind = l4_error(t);
    (void)close_bridge(r.word0);
  }
  L4Re::Util::cap_alloc.free(gate, L4Re::This_task);
  out.value = {as_u32(r.label), as_u32(bind)};
  return TEE_SUCCESS;
}

// An INVOKE straight to test_zor whose caller record claims the normal
// world.
TEE_Result raw_invoke_kind0(TEE_Param &info, TEE_Param &out) {
  L4::Cap<void> const gate = L4Re::Util::cap_alloc.alloc<void>();
  Mgr_reply const r = open_bridge(zor_uuid, callee(), gate);
  if (r.label != 0) {
    L4Re::Util::cap_alloc.free(gate, L4Re::This_task);
    // Without a bridge the second value is the manager's label, not an origin.
    out.value = {TEE_ERROR_COMMUNICATION, as_u32(r.label)};
    return TEE_SUCCESS;
  }
  // This pair is what the caller gets if mapping the buffer fails, as nothing later sets it.
  TEE_Result res = TEE_ERROR_COMMUNICATION;
  std::uint32_t origin = TEE_ORIGIN_TEE;
  {
    ZorMgmt::Zor_agent a;
    a.set_gate(gate);
    zor::Zor_ipc_buffer *b = nullptr;
    if (zor::map_target_buffer(gate, &b) == 0) {
      a.set_buffer(b);
      std::uint64_t ctx = 0;
      res = zor::OpenSession(a, 0, nullptr, &ctx, &origin);
      if (res == TEE_SUCCESS) {
        zor::Tee_secure_info claim{};
        claim.caller_kind = zor::kCallerNormalWorld;
        TEE_Param p[4] = {};
        // The copy points at the caller's buffer, so the record ends up there, but its size field
        // is separate and has to be copied back after the call.
        p[0] = info;
        res = zor::InvokeCommand(a, ctx, test_zor::CMD_CALLER_INFO, claim,
                                 TEE_PARAM_TYPES(kMemOut, kNone, kNone, kNone), p, &origin);
        info.memref.size = p[0].memref.size;
        zor::CloseSession(a, ctx);
      }
    }
  }  // the buffer mapping goes with the agent
  (void)close_bridge(r.word0);
  L4Re::Util::cap_alloc.free(gate, L4Re::This_task);
  out.value = {res, origin};
  return TEE_SUCCESS;
}

// Trailing slots default to none, so comparing with types(kValIn, kValOut) also demands that slots
// 2 and 3 are unused. With four bits per slot that is 0x21; a value output in slot 3 makes it
// 0x2021.
constexpr std::uint32_t types(std::uint32_t t0, std::uint32_t t1 = kNone, std::uint32_t t2 = kNone,
                              std::uint32_t t3 = kNone) {
  return TEE_PARAM_TYPES(t0, t1, t2, t3);
}

// Each case compares the whole type word before it touches p, because the type decides whether a
// slot holds a value or a memref. A mismatch ends in the shared TEE_ERROR_BAD_PARAMETERS.
TEE_Result invoke(std::uint32_t cmd, std::uint32_t pt, TEE_Param p[4]) {
  switch (cmd) {
    case CMD_NULL:
      return pt == 0 ? TEE_SUCCESS : TEE_ERROR_BAD_PARAMETERS;
    case CMD_CALL_VALUE_ADD:
      if (pt != types(kValIn, kValOut, kNone, kValOut)) break;
      return call_once(test_zor::CMD_VALUE_ADD, types(kValIn, kValOut), p, p[3]);
    case CMD_CALL_MEMREF_ECHO:
      if (pt != types(kMemIn, kMemOut, kNone, kValOut)) break;
      return call_once(test_zor::CMD_MEMREF_ECHO, types(kMemIn, kMemOut), p, p[3]);
    case CMD_CALL_MEMREF_REVERSE:
      if (pt != types(kMemInout, kNone, kNone, kValOut)) break;
      return call_once(test_zor::CMD_MEMREF_REVERSE, types(kMemInout), p, p[3]);
    case CMD_CALL_CALLER_INFO:
      if (pt != types(kMemOut, kNone, kNone, kValOut)) break;
      return call_once(test_zor::CMD_CALLER_INFO, types(kMemOut), p, p[3]);
    case CMD_OWN_CALLER_INFO: {
      if (pt != types(kMemOut)) break;
      if (p[0].memref.size < sizeof(zor::Tee_secure_info)) {
        p[0].memref.size = sizeof(zor::Tee_secure_info);
        return TEE_ERROR_SHORT_BUFFER;
      }
      zor::Tee_secure_info info;
      if (TEE_Result const r = TEE_GetCallerInfo(&info); r != TEE_SUCCESS) return r;
      std::memcpy(p[0].memref.buffer, &info, sizeof info);
      p[0].memref.size = sizeof info;
      return TEE_SUCCESS;
    }
    case CMD_CALL_CRASH: {
      if (pt != types(kNone, kNone, kNone, kValOut)) break;
      TEE_Param q[4] = {};
      return call_once(test_zor::CMD_CRASH, 0, q, p[3]);
    }
    case CMD_OPEN_UUID: {
      // The size is read only once slot 0 is known to be a memref, and has to match exactly for
      // the copy to fill u.
      if (pt != types(kMemIn, kNone, kNone, kValOut) || p[0].memref.size != sizeof(TEE_UUID)) break;
      TEE_UUID u;
      std::memcpy(&u, p[0].memref.buffer, sizeof u);
      TEE_TASessionHandle s = nullptr;
      std::uint32_t origin = 0;
      TEE_Result const r = TEE_OpenTASession(&u, 0, 0, nullptr, &s, &origin);
      report(p[3], origin, kStageOpen);
      if (r == TEE_SUCCESS) TEE_CloseTASession(s);
      return r;
    }
    case CMD_HOLD_OPEN:
      if (pt != types(kValIn, kNone, kNone, kValOut)) break;
      return hold_open(p[0].value.a, p[3]);
    case CMD_HOLD_COUNTERS:
      if (pt != types(kValIn, kValOut, kNone, kValOut)) break;
      return hold_counters(p[0].value.a, p[1], p[3]);
    case CMD_HOLD_CLOSE:
      if (pt != types(kValIn)) break;
      return hold_close(p[0].value.a);
    case CMD_BRIDGE_OPEN:
      if (pt != types(kValIn, kValOut)) break;
      return bridge_open(p[0].value.a, p[1]);
    case CMD_BRIDGE_CLOSE:
      if (pt != types(kValIn, kValOut)) break;
      return bridge_close(p[0].value.a, p[1]);
    case CMD_PROBE_FOREIGN_SOURCE:
      if (pt != types(kValOut)) break;
      return probe_foreign_source(p[0]);
    case CMD_PROBE_CLOSE_HANDLE: {
      if (pt != types(kValIn, kValOut)) break;
      // Widening comes before the shift, as shifting a 32-bit value by 32 is undefined. {5, 1}
      // gives 0x100000005.
      std::uint64_t const h = p[0].value.a | (std::uint64_t{p[0].value.b} << 32);
      p[1].value = {as_u32(close_bridge(h)), 0};
      return TEE_SUCCESS;
    }
    case CMD_PROBE_GET_TA_SERVICE:
      if (pt != types(kValOut)) break;
      return probe_get_ta_service(p[0]);
    case CMD_PROBE_UNKNOWN_OP: {
      if (pt != types(kValOut)) break;
      l4_umword_t const w[1] = {kUnknownMgrOp};
      p[0].value = {as_u32(mgr_call(w, 1).label), 0};
      return TEE_SUCCESS;
    }
    case CMD_PROBE_BIND:
      if (pt != types(kValOut)) break;
      return probe_bind(p[0]);
    case CMD_RAW_INVOKE_KIND0:
      if (pt != types(kMemOut, kValOut)) break;
      return raw_invoke_kind0(p[0], p[1]);
    default:
      break;
  }
  return TEE_ERROR_BAD_PARAMETERS;
}

}  // namespace

extern "C" {

TEE_Result TA_CreateEntryPoint(void) {
  return TEE_SUCCESS;
}

// Held sessions and bridges are not closed here: the loader releases the
// bridges of a TA it stops, and a request to "ta_manager" from here could
// wait for the very thread that is stopping this TA.
void TA_DestroyEntryPoint(void) {}

// Held sessions and bridges live in globals rather than in a session context, so a slot filled
// through one session can be used from another.
TEE_Result TA_OpenSessionEntryPoint(std::uint32_t, TEE_Param[4], void **ctx) {
  *ctx = nullptr;
  return TEE_SUCCESS;
}

void TA_CloseSessionEntryPoint(void *) {}

TEE_Result TA_InvokeCommandEntryPoint(void *, std::uint32_t cmd, std::uint32_t pt, TEE_Param p[4]) {
  return invoke(cmd, pt, p);
}

}  // extern "C"
