// sst_test_ta: a trusted application that reaches the storage server
// through libqVsst, and sends it raw requests (commands in
// sst_test_ta_cmds.h). Built twice: with and without RPMB space.
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <utility>
#include <vector>

#include <l4/sys/ipc.h>
#include <qv_sst.h>
#include <tee_ta_api.h>
#include <tee_uuid.h>
#include <l4/re/env>
#include <l4/re/util/cap_alloc>

#include "sst_test_ta_cmds.h"

namespace {

using namespace sst_test_ta;

alignas(0x1000) std::uint8_t g_rw[0x2000];
alignas(0x1000) const std::uint8_t g_ro[0x1000] = {1};
std::uint8_t *g_absent = nullptr;  // a page this TA does not have

std::uint8_t g_loop_buf[0x40000];
std::atomic<std::uint32_t> g_loop_count{0};
std::atomic<std::int32_t> g_loop_last{0};

volatile std::uintptr_t g_nowhere = 0;
[[gnu::noinline, gnu::no_sanitize("undefined")]] void crash() {
  *reinterpret_cast<volatile std::uint8_t *>(g_nowhere) = 1;
}

bool has(const char *name) {
  return L4Re::Env::env()->get_cap<void>(name).is_valid();
}

struct Out {
  TEE_Param *p;
  std::uint32_t t1;
  void *buf() const { return p[1].memref.buffer; }
  std::uint32_t size() const { return t1 ? p[1].memref.size : 0; }
  void set_size(std::uint64_t n) {
    if (t1) p[1].memref.size = std::uint32_t(n);
  }
};

// fd kLoopRpmb reads RPMB blocks from block 0 instead of a file.
void start_loop(std::int32_t fd, std::uint32_t bytes) {
  if (bytes > sizeof g_loop_buf) bytes = sizeof g_loop_buf;
  std::thread([fd, bytes] {
    for (;;) {
      if (std::uint32_t(fd) == kLoopRpmb) {
        g_loop_last = sst_rpmb_read_blocks(0, g_loop_buf, bytes);
      } else {
        (void)sst_vfs_lseek(fd, 0, 0);
        g_loop_last = sst_vfs_read(fd, g_loop_buf, bytes);
      }
      ++g_loop_count;
    }
  }).detach();
}

std::uint64_t ns_per(std::uint32_t rounds, auto &&f) {
  auto const t0 = std::chrono::steady_clock::now();
  for (std::uint32_t i = 0; i < rounds; ++i)
    f();
  auto const ns = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - t0);
  return rounds ? std::uint64_t(ns.count()) / rounds : 0;
}

TEE_Result raw(std::uint32_t gate, std::int64_t label, Out &o) {
  static char const *const names[] = {"sst_vfs", "sst_rpmb", "sst_inf"};
  if (gate > kGateInf || o.size() > 504) return TEE_ERROR_BAD_PARAMETERS;
  L4::Cap<void> g = L4Re::Env::env()->get_cap<void>(names[gate]);
  l4_utcb_t *u = l4_utcb();
  std::memset(u->mrs.mr, 0, sizeof u->mrs.mr);
  std::memcpy(u->mrs.mr, o.buf(), o.size());
  u->brs.bdr = 0;
  u->brs.br[0] = 0;
  unsigned const words = (o.size() + 7) / 8;
  l4_msgtag_t t = l4_ipc_call(g.cap(), u, l4_msgtag(label, words, 0, 0), L4_IPC_NEVER);
  long const r = t.has_error() ? -(2000 + long(l4_ipc_error_code(u))) : t.label();
  o.p[0].value.a = std::uint32_t(r);
  o.p[0].value.b = t.has_error() ? 0 : t.words();
  return TEE_SUCCESS;
}

}  // namespace

extern "C" {

TEE_Result TA_CreateEntryPoint(void) {
  // A page with no access, kept so that nothing else lands there.
  void *p = mmap(nullptr, 0x1000, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p != MAP_FAILED) g_absent = static_cast<std::uint8_t *>(p);
  return TEE_SUCCESS;
}

void TA_DestroyEntryPoint(void) {}

TEE_Result TA_OpenSessionEntryPoint(std::uint32_t, TEE_Param[4], void **ctx) {
  *ctx = nullptr;
  return TEE_SUCCESS;
}

void TA_CloseSessionEntryPoint(void *) {}

TEE_Result TA_InvokeCommandEntryPoint(void *, std::uint32_t cmd, std::uint32_t pt, TEE_Param params[4]) {
  if (TEE_PARAM_TYPE_GET(pt, 0) != TEE_PARAM_TYPE_VALUE_INOUT) return TEE_ERROR_BAD_PARAMETERS;
  std::uint32_t const t1 = TEE_PARAM_TYPE_GET(pt, 1);
  if (t1 != TEE_PARAM_TYPE_NONE && t1 != TEE_PARAM_TYPE_MEMREF_INPUT && t1 != TEE_PARAM_TYPE_MEMREF_OUTPUT &&
      t1 != TEE_PARAM_TYPE_MEMREF_INOUT)
    return TEE_ERROR_BAD_PARAMETERS;
  Out o{params, t1};
  std::uint32_t &a = params[0].value.a;
  std::uint32_t &b = params[0].value.b;
  std::uint32_t const in_a = a, in_b = b;
  auto set = [&](long r) { a = std::uint32_t(r); };

  switch (cmd) {
    case CMD_CAPS:
      a = 0;
      for (auto [name, bit] :
           {std::pair{"sst_vfs", kCapVfs}, std::pair{"sst_rpmb", kCapRpmb}, std::pair{"sst_inf", kCapInf},
            std::pair{"sst_register", kCapRegister}, std::pair{"sst_key", kCapKey}})
        if (has(name)) a |= bit;
      return TEE_SUCCESS;
    case CMD_UNIQUE_ID: {
      std::uint64_t len = in_a;
      set(sst_query_unique_id(o.buf(), &len));
      b = std::uint32_t(len);
      o.set_size(len);
      return TEE_SUCCESS;
    }
    case CMD_CHIP_ID: {
      std::uint32_t id = 0;
      set(sst_query_chip_id(&id));
      b = id;
      return TEE_SUCCESS;
    }
    case CMD_ROTINFO:
      set(sst_query_rotinfo(o.buf(), in_a));
      return TEE_SUCCESS;
    case CMD_TEEDEV:
      set(sst_query_teedev(in_a, o.buf(), in_b));
      return TEE_SUCCESS;
    case CMD_DEVICEINFO: {
      device_info_record *rec = nullptr;
      set(qv_pf_info_get_deviceinfo(&rec));
      if (rec) {
        std::size_t const n = sizeof *rec + rec->id_len;
        if (n <= o.size()) std::memcpy(o.buf(), rec, n);
        o.set_size(n);
        std::free(rec);
      }
      return TEE_SUCCESS;
    }
    case CMD_DEV_PARA:
      set(qv_pf_get_dev_para(o.buf()));
      return TEE_SUCCESS;
    case CMD_DERIVED_KEY: {
      std::uint64_t len = in_a;
      set(sst_query_derived_key(o.buf(), &len));
      b = std::uint32_t(len);
      return TEE_SUCCESS;
    }
    case CMD_REGISTER: {
      TEE_UUID self{};
      L4::Cap<void> slot = L4Re::Util::cap_alloc.alloc<void>();
      set(sst_register_client(self, 1, 0, L4Re::Env::env()->get_cap<void>("ta_service"), slot));
      b = std::uint32_t(sst_unregister_client(self, 1));
      L4Re::Util::cap_alloc.free(slot);
      return TEE_SUCCESS;
    }
    case CMD_RPMB_KEY_STATUS:
      set(sst_rpmb_get_key_status(&b));
      return TEE_SUCCESS;
    case CMD_RPMB_BLOCK_SIZE:
      set(sst_rpmb_get_block_size(&b));
      return TEE_SUCCESS;
    case CMD_RPMB_BLOCK_COUNT:
      set(sst_rpmb_get_block_count(&b));
      return TEE_SUCCESS;
    case CMD_RPMB_WRITE:
      set(sst_rpmb_write_blocks(in_a, o.buf(), o.size()));
      return TEE_SUCCESS;
    case CMD_RPMB_READ:
      set(sst_rpmb_read_blocks(in_a, o.buf(), o.size()));
      return TEE_SUCCESS;
    case CMD_RPMB_CONFIG_KEY:
      set(sst_rpmb_config_key());
      return TEE_SUCCESS;
    case CMD_RPMB_CLEAR:
      set(sst_rpmb_clear_data());
      return TEE_SUCCESS;
    case CMD_VFS_OPEN:
      set(sst_vfs_open(static_cast<const char *>(o.buf()), in_a, in_b));
      return TEE_SUCCESS;
    case CMD_VFS_WRITE: {
      std::vector<std::uint8_t> before(static_cast<std::uint8_t *>(o.buf()),
                                       static_cast<std::uint8_t *>(o.buf()) + o.size());
      set(sst_vfs_write(std::int32_t(in_a), o.buf(), o.size()));
      b = std::memcmp(before.data(), o.buf(), before.size()) == 0 ? 1 : 0;
      return TEE_SUCCESS;
    }
    case CMD_VFS_READ: {
      int const r = sst_vfs_read(std::int32_t(in_a), o.buf(), o.size());
      set(r);
      if (r >= 0) o.set_size(std::uint32_t(r));
      return TEE_SUCCESS;
    }
    case CMD_VFS_LSEEK:
      set(sst_vfs_lseek(std::int32_t(in_a), std::int64_t(in_b), 0));
      return TEE_SUCCESS;
    case CMD_VFS_CLOSE:
      set(sst_vfs_close(std::int32_t(in_a)));
      return TEE_SUCCESS;
    case CMD_VFS_SIZE:
      set(sst_vfs_size(std::int32_t(in_a)));
      return TEE_SUCCESS;
    case CMD_VFS_UNLINK:
      set(sst_vfs_unlink(static_cast<const char *>(o.buf())));
      return TEE_SUCCESS;
    case CMD_VFS_EXIST:
      set(sst_vfs_exist(static_cast<const char *>(o.buf())));
      return TEE_SUCCESS;
    case CMD_VFS_PATTERN: {
      std::uint32_t const n = in_b < sizeof g_loop_buf ? in_b : std::uint32_t(sizeof g_loop_buf);
      std::vector<std::uint8_t> back(n);
      for (std::uint32_t i = 0; i < n; ++i)
        g_loop_buf[i] = kPattern(i);
      (void)sst_vfs_lseek(std::int32_t(in_a), 0, 0);
      set(sst_vfs_write(std::int32_t(in_a), g_loop_buf, n));
      (void)sst_vfs_lseek(std::int32_t(in_a), 0, 0);
      int const r = sst_vfs_read(std::int32_t(in_a), back.data(), n);
      b = r == int(n) && std::memcmp(back.data(), g_loop_buf, n) == 0 ? 1 : 0;
      return TEE_SUCCESS;
    }
    case CMD_RAW:
      return raw(in_a, std::int32_t(in_b), o);
    case CMD_ADDRS: {
      auto const rw = reinterpret_cast<std::uint64_t>(g_rw);
      a = std::uint32_t(rw);
      b = std::uint32_t(rw >> 32);
      if (o.size() < 16) return TEE_ERROR_SHORT_BUFFER;
      std::uint64_t const v[2] = {reinterpret_cast<std::uint64_t>(g_ro),
                                  reinterpret_cast<std::uint64_t>(g_absent)};
      std::memcpy(o.buf(), v, sizeof v);
      o.set_size(sizeof v);
      return TEE_SUCCESS;
    }
    case CMD_PID:
      a = std::uint32_t(getpid());
      return TEE_SUCCESS;
    case CMD_READ_LOOP:
      start_loop(std::int32_t(in_a), in_b);
      return TEE_SUCCESS;
    case CMD_LOOP_COUNT:
      a = g_loop_count;
      b = std::uint32_t(g_loop_last.load());
      return TEE_SUCCESS;
    case CMD_DIE_IN_REQUEST: {
      start_loop(std::int32_t(in_a), in_b);
      while (g_loop_count < 2)
        std::this_thread::yield();
      std::this_thread::sleep_for(std::chrono::microseconds(300));
      crash();
      return TEE_ERROR_GENERIC;
    }
    case CMD_BENCH: {
      if (o.size() < 16) return TEE_ERROR_SHORT_BUFFER;
      std::uint32_t id = 0;
      L4::Cap<void> svc = L4Re::Env::env()->get_cap<void>("ta_service");
      std::uint64_t v[2];
      v[0] = ns_per(in_a, [&] { (void)sst_query_chip_id(&id); });
      v[1] = ns_per(in_a, [&] {
        l4_utcb_t *u = l4_utcb();
        u->mrs.mr[0] = 1;  // an opcode the service does not serve: answered at once
        u->brs.bdr = 0;
        u->brs.br[0] = 0;
        (void)l4_ipc_call(svc.cap(), u, l4_msgtag(0, 1, 0, 0), L4_IPC_NEVER);
      });
      std::memcpy(o.buf(), v, sizeof v);
      o.set_size(sizeof v);
      b = 0;
      return TEE_SUCCESS;
    }
    default:
      return TEE_ERROR_BAD_PARAMETERS;
  }
}

}  // extern "C"
