// Client-side marshalling: parameters into a TA's shared buffer, the call
// on its control gate, outputs back to the caller.
//
// The buffer is shared with the TA (and, between calls, with its other
// clients): every field the TA writes is read exactly once into a local,
// and the offsets of memory references are never read back; the client
// keeps its own copy of what it assigned.
#include <algorithm>
#include <cstring>

#include <l4/sys/ipc.h>

#include <zor_param_block.h>

#include "zor_log.h"
#include "zor_marshal.h"

namespace zor {

namespace {

constexpr char kSrc[] = "zor_control";

// Reads sizeof(T) bytes of shared memory once.
template <typename T>
T read_once(const volatile void *p) {
  T v;
  std::memcpy(&v, const_cast<const void *>(p), sizeof v);
  asm volatile("" ::: "memory");
  return v;
}

// Where the client put one memory reference: its own record, never re-read.
struct Placed {
  std::uint64_t offset = 0;
  std::uint32_t size = 0;
};

// The request words of one call (open: one word; invoke: six).
struct Request {
  l4_umword_t words[kInvokeRequestWords] = {};
  unsigned count = 0;
};

class Marshal {
 public:
  Marshal(ZorMgmt::Zor_agent &a, std::uint32_t param_types, TEE_Param *params)
      : agent_(a), types_(param_types), params_(params) {}

  // Runs the whole sequence; `reply_word` receives the reply's first word
  // (0 when it carries none).
  TEE_Result run(const Request &req, std::uint64_t *reply_word, std::uint32_t *origin);

 private:
  std::uint8_t *base() const { return reinterpret_cast<std::uint8_t *>(buf_->addr); }
  bool marshal_in(TEE_Result *res);
  TEE_Result call(const Request &req, std::uint64_t *reply_word, std::uint32_t *origin, bool *crashed);
  TEE_Result copy_back(std::uint32_t *origin);
  void scrub();

  ZorMgmt::Zor_agent &agent_;
  Zor_ipc_buffer *buf_ = nullptr;
  std::uint32_t types_;
  TEE_Param *params_;
  Placed placed_[kParamCount];
  std::uint64_t used_end_ = kParamDataOffset;  // end of the data area written
};

bool Marshal::marshal_in(TEE_Result *res) {
  std::uint8_t *const b = base();
  std::uint64_t const size = buf_->size;
  std::uint64_t cursor = kParamDataOffset;
  std::uint64_t space = size - kParamDataOffset;
  std::memcpy(b + offsetof(Zor_param_block, param_types), &types_, sizeof types_);
  for (std::size_t i = 0; i < kParamCount; ++i) {
    std::uint32_t const t = param_type(types_, i);
    std::uint8_t *const slot = b + i * sizeof(Zor_param_slot);
    if (!is_memref(t)) {
      if (params_ != nullptr)
        std::memcpy(slot, &params_[i], sizeof(Zor_param_slot));
      else
        std::memset(slot, 0, sizeof(Zor_param_slot));
      continue;
    }
    std::uint32_t const n = params_[i].memref.size;
    void *const src = params_[i].memref.buffer;
    if (n > space) {
      ZOR_ERR(kSrc, "Out of shared memory, available(%d), input size(%d)\n", static_cast<int>(space),
              static_cast<int>(n));
      *res = TEE_ERROR_SHORT_BUFFER;
      return false;
    }
    if (n != 0 && src == nullptr) {
      *res = TEE_ERROR_BAD_PARAMETERS;
      return false;
    }
    if (t == kParamMemrefOutput)
      std::memset(b + cursor, 0, n);
    else if (n != 0)
      std::memcpy(b + cursor, src, n);
    Zor_memref_slot const s{cursor, n, 0};
    std::memcpy(slot, &s, offsetof(Zor_memref_slot, unused));  // the last 4 bytes stay as they are
    placed_[i] = Placed{cursor, n};
    used_end_ = cursor + n;
    std::uint64_t const next = next_memref_offset(cursor, n);
    cursor = next;
    space = next <= size ? size - next : 0;
  }
  return true;
}

TEE_Result Marshal::call(const Request &req, std::uint64_t *reply_word, std::uint32_t *origin,
                         bool *crashed) {
  l4_utcb_t *u = l4_utcb();
  u->brs.bdr = 0;
  u->brs.br[0] = 0;  // no capability is expected back
  for (unsigned i = 0; i < req.count; ++i)
    u->mrs.mr[i] = req.words[i];
  l4_msgtag_t const t = l4_ipc_call(agent_.gate().cap(), u, l4_msgtag(0, req.count, 0, 0), L4_IPC_NEVER);
  *origin = TEE_ORIGIN_TEE;
  if (t.has_error()) return TEE_ERROR_COMMUNICATION;
  if (t.label() == kCtrlPanic) {
    *crashed = true;
    return TEE_ERROR_TARGET_DEAD;
  }
  if (t.label() != 0) return TEE_ERROR_COMMUNICATION;
  if (reply_word != nullptr) *reply_word = t.words() >= 1 ? u->mrs.mr[0] : 0;
  return copy_back(origin);
}

TEE_Result Marshal::copy_back(std::uint32_t *origin) {
  std::uint8_t *const b = base();
  for (std::size_t i = 0; i < kParamCount; ++i) {
    std::uint32_t const t = param_type(types_, i);
    std::uint8_t const *const slot = b + i * sizeof(Zor_param_slot);
    if (t == kParamValueOutput || t == kParamValueInout) {
      auto const v = read_once<Zor_param_slot>(slot);
      std::memcpy(&params_[i], &v, sizeof v);
      continue;
    }
    if (t != kParamMemrefOutput && t != kParamMemrefInout) continue;
    auto const m = read_once<std::uint32_t>(slot + offsetof(Zor_memref_slot, size));
    std::uint32_t const n = placed_[i].size;
    if (m > n) {
      ZOR_ERR(kSrc, "This should not happen, it might be a bug in TA. src size(%d), dst size(%d)\n",
              static_cast<int>(m), static_cast<int>(n));
      params_[i].memref.size = m;  // the size needed; the data stay untouched
      *origin = TEE_ORIGIN_TEE;
      return TEE_ERROR_SHORT_BUFFER;
    }
    if (m != 0) std::memcpy(params_[i].memref.buffer, b + placed_[i].offset, m);
    params_[i].memref.size = m;
  }
  *origin = TEE_ORIGIN_TRUSTED_APP;
  return read_once<std::uint32_t>(b + offsetof(Zor_param_block, result));
}

void Marshal::scrub() {
  std::uint8_t *const b = base();
  std::memset(b, 0, kParamDataOffset);
  if (used_end_ > kParamDataOffset) std::memset(b + kParamDataOffset, 0, used_end_ - kParamDataOffset);
}

TEE_Result Marshal::run(const Request &req, std::uint64_t *reply_word, std::uint32_t *origin_out) {
  std::uint32_t origin = TEE_ORIGIN_TEE;
  TEE_Result res = TEE_ERROR_COMMUNICATION;
  bool crashed = false;
  buf_ = agent_.buffer();
  if (agent_.target_gone()) {
    res = TEE_ERROR_TARGET_DEAD;
  } else if (buf_ == nullptr || buf_->addr == 0 || buf_->size <= kParamDataOffset) {
    res = TEE_ERROR_COMMUNICATION;
  } else if (params_ == nullptr && types_ != 0) {
    res = TEE_ERROR_BAD_PARAMETERS;
  } else if (sem_down(buf_->sem) != 0) {
    res = TEE_ERROR_COMMUNICATION;
  } else {
    if (marshal_in(&res)) res = call(req, reply_word, &origin, &crashed);
    scrub();
    sem_up(buf_->sem);
  }
  if (origin_out != nullptr) *origin_out = origin;
  // After the buffer is given back: the agent may go with the reference.
  if (crashed && agent_.should_keep_alive()) {
    ZOR_ERR(kSrc, "keep alive ta crash,enable to reboot\n");
    (void)agent_.give_up_keep_alive();
  }
  return res;
}

}  // namespace

TEE_Result OpenSession(ZorMgmt::Zor_agent &a, std::uint32_t param_types, TEE_Param params[4],
                       std::uint64_t *session_ctx, std::uint32_t *origin) {
  Request req;
  req.words[0] = ZOR_CTRL_OPEN_SESSION;
  req.count = 1;
  std::uint64_t ctx = 0;
  TEE_Result const r = Marshal(a, param_types, params).run(req, &ctx, origin);
  if (session_ctx != nullptr) *session_ctx = r == TEE_SUCCESS ? ctx : 0;
  return r;
}

TEE_Result InvokeCommand(ZorMgmt::Zor_agent &a, std::uint64_t session_ctx, std::uint32_t command,
                         const Tee_secure_info &caller, std::uint32_t param_types, TEE_Param params[4],
                         std::uint32_t *origin) {
  Zor_invoke_request const m{ZOR_CTRL_INVOKE_COMMAND, 0, session_ctx, command, 0, caller};
  Request req;
  std::memcpy(req.words, &m, sizeof m);
  req.count = kInvokeRequestWords;
  return Marshal(a, param_types, params).run(req, nullptr, origin);
}

void CloseSession(ZorMgmt::Zor_agent &a, std::uint64_t session_ctx) {
  if (a.target_gone()) return;
  l4_utcb_t *u = l4_utcb();
  u->brs.bdr = 0;
  u->brs.br[0] = 0;
  u->mrs.mr[0] = ZOR_CTRL_CLOSE_SESSION;
  u->mrs.mr[1] = session_ctx;
  (void)l4_ipc_call(a.gate().cap(), u, l4_msgtag(0, 2, 0, 0), L4_IPC_NEVER);
}

}  // namespace zor
