// libqVsys: system services for secure drivers, as plain functions.
//
// Memory (page-granular and physically contiguous dataspaces, shared
// dataspaces, physical I/O ranges), data-cache maintenance by address
// range, capabilities of the environment, SMC calls to the secure monitor,
// busy waits, a locked heap, small string helpers, and a small IPC layer
// (the sys_ipc_msg record, calls, sends, waits, a server loop, IPC gates).
//
// Results are signed 32-bit values, 0 on success, unless a function says
// otherwise. Failures print a line that begins "[function][line]" on
// standard output (the I/O-memory pair logs through qv_pf_log_msg).
// Every function may be called from any thread of a driver.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>

#include <l4/sys/types.h>

// Result codes of the library.
enum : int32_t {
  QV_SYS_OK = 0,
  QV_SYS_EBADARG = -101,    // bad argument
  QV_SYS_EINVALCAP = -102,  // invalid capability
  QV_SYS_ENOCAP = -103,     // no capability of that name in the environment
  QV_SYS_EIPC = -106,       // IPC failed
  QV_SYS_EMAP = -107,       // mapping or kernel-object operation failed
  QV_SYS_ETIMEDOUT = -113,  // IPC timed out
  QV_SYS_ENOMEM = -12,      // no free capability slot; invalid dataspace for a map or unmap
  QV_SYS_ENOSMC = -17,      // no "arm_smc" capability
  QV_SYS_EREFUSED = -19,    // the kernel or the secure monitor refused the request
  QV_SYS_ENOOUT = -22,      // a required output pointer is missing
};

// ---- IPC messages ----------------------------------------------------------

enum : unsigned {
  MAX_DATA_LEN = 128,
  MAX_CAP_LEN = 8,
};

// The caller's record of one message: data bytes and capability indexes.
// In the message registers it travels as u8 data length, u8 capability
// count and the data bytes (label 0, at least one word).
struct sys_ipc_msg {
  uint8_t data_len;  // at most MAX_DATA_LEN
  uint8_t cap_len;   // at most MAX_CAP_LEN
  uint8_t data[MAX_DATA_LEN];
  uint64_t caps[MAX_CAP_LEN];  // capability indexes
};
static_assert(offsetof(sys_ipc_msg, data_len) == 0);
static_assert(offsetof(sys_ipc_msg, cap_len) == 1);
static_assert(offsetof(sys_ipc_msg, data) == 2);
static_assert(offsetof(sys_ipc_msg, caps) == 136);
static_assert(sizeof(sys_ipc_msg) == 200);

// The handler of qv_sys_ipc_wait_loop: the request's label (the gate's
// label as given to qv_sys_ipc_gate_create) and the reply record; the
// request itself is in the thread's message registers. 0: reply with the
// record; anything else: no reply.
typedef int (*qv_sys_ipc_handler)(uint64_t label, sys_ipc_msg *reply);

extern "C" {

// ---- caches (end is exclusive, not a length) --------------------------------

// Clean to the point of coherency, line by line.
void qv_sys_cache_clean(l4_addr_t start, l4_addr_t end);
// Clean and invalidate, line by line.
void qv_sys_cache_flush(l4_addr_t start, l4_addr_t end);
// The same operation as qv_sys_cache_flush.
void qv_sys_cache_inv(l4_addr_t start, l4_addr_t end);

// ---- capabilities ---------------------------------------------------------------

// 0, or -102 when the index is invalid or names nothing in the own task.
int32_t qv_sys_cap_verify(l4_cap_idx_t cap);
// The initial capability `name` (at most 16 bytes): 0, -101, -103.
int32_t qv_sys_cap_get(const char *name, l4_cap_idx_t *out);
// Releases the slot through the capability allocator (unmapping it): 0.
int32_t qv_sys_cap_del(l4_cap_idx_t cap);
l4_cap_idx_t qv_sys_main_thread_cap_get(void);

// ---- memory (addresses and sizes in bytes; sizes round up to pages) --------------

// flag 1: contiguous and pinned. 0, -22, -12 or the platform's error.
int32_t qv_sys_4k_mem_alloc(uint64_t size, l4_addr_t *addr, uint32_t flag, l4_cap_idx_t *ds);
int32_t qv_sys_mem_alloc(uint64_t size, l4_addr_t *addr, uint32_t flag, l4_cap_idx_t *ds);
// Detaches the region that holds addr and releases its dataspace's slot.
int32_t qv_sys_4k_mem_free(l4_cap_idx_t ds, l4_addr_t addr);
int32_t qv_sys_mem_free(l4_cap_idx_t ds, l4_addr_t addr);
// Physically contiguous, uncached: 0, -22, -12, -19 or the platform's error.
int32_t qv_sys_continuous_mem_alloc(uint64_t size, l4_cap_idx_t *ds, l4_addr_t *va, uint64_t *pa);
int32_t qv_sys_phy_mem_alloc(uint64_t size, l4_cap_idx_t *ds, l4_addr_t *va, uint64_t *pa);
int32_t qv_sys_continuous_mem_free(l4_cap_idx_t ds, l4_addr_t addr);
int32_t qv_sys_phy_mem_free(l4_cap_idx_t ds, l4_addr_t addr);
// Attaches a whole dataspace: 0, -22, -12 or the region map's error.
int32_t qv_sys_shared_mem_map(l4_cap_idx_t ds, l4_addr_t *addr, uint64_t *size);
int32_t qv_sys_shared_mem_unmap(l4_cap_idx_t ds, l4_addr_t addr);
// The physical address behind a virtual one: 0, -22, -19 (*pa is written
// in every case but -22).
int32_t qv_sys_virt_to_phys(l4_addr_t va, uint64_t *pa);
// Reads and writes back one byte per page of [addr, addr + size).
void qv_sys_l4_touch_rw(l4_addr_t addr, uint32_t size);
// A physical I/O range, uncached and read-write: 0 or -107.
int32_t qv_sys_phy_iomem_map(uint64_t pa, uint32_t size, l4_addr_t *out);
int32_t qv_sys_phy_iomem_unmap(l4_addr_t va, uint64_t pa);

// ---- secure monitor ----------------------------------------------------------------

// Calls function `fid` with a1..a3 (zero-extended); *out (optional) gets
// the low 32 bits of x0. 0, -17, -19.
int32_t qv_sys_smc_call(uint32_t fid, uint32_t a1, uint32_t a2, uint32_t a3, uint32_t *out);

// ---- time -------------------------------------------------------------------------------

// Busy waits on the kernel's timer counter; the thread never sleeps.
void qv_sys_msleep(uint32_t ms);
void qv_sys_usleep(uint32_t us);
// A time-out word of `ms` milliseconds for sending and for receiving
// (send time-out in the upper 16 bits); it saturates at the longest
// time-out the encoding has.
uint32_t qv_util_micros2l4to(uint32_t ms);

// ---- heap (one lock for all three) ---------------------------------------------------

void *qv_sys_malloc(size_t size);
void *qv_sys_realloc(void *p, size_t size);
void qv_sys_free(void *p);

// ---- helpers ----------------------------------------------------------------------------

uint32_t qv_sys_strlen(const char *s);
// Byte by byte; null when dst or src is null.
void *qv_sys_memcpy(void *dst, const void *src, size_t n);
void *qv_sys_memset(void *dst, int byte, size_t n);
// Formats into 200 bytes (at most 199 characters) and prints them: 0.
int32_t qv_sys_log_va(const char *format, va_list ap);

// ---- IPC ----------------------------------------------------------------------------------

// Calls `gate` with the record; timeout 2000 (ms) or -1 (none). The reply
// stays in the message registers; the record's lengths become 0.
// 0, -101, -102, -106, -113.
int32_t qv_sys_ipc_call(l4_cap_idx_t gate, sys_ipc_msg *msg, int32_t timeout);
// Sends the record (no capability) with a time-out word: 0, -101, -102, -106.
int32_t qv_sys_ipc_send(l4_cap_idx_t gate, sys_ipc_msg *msg, uint32_t timeout);
// Open wait with a time-out word; *label gets the gate's label. The
// message stays in the message registers. 0, -101, -106.
int32_t qv_sys_ipc_wait(uint32_t timeout, sys_ipc_msg *msg, uint64_t *label);
// Serves requests with `handler` for ever.
[[noreturn]] void qv_sys_ipc_wait_loop(qv_sys_ipc_handler handler);
// A new IPC gate bound to `thread` with `label`: 0, -101, -102, -107.
int32_t qv_sys_ipc_gate_create(l4_cap_idx_t thread, uint64_t label, l4_cap_idx_t *out);
// Binds `gate` to `thread` with `label`: 0, -102, -107.
int32_t qv_sys_ipc_gate_bind(l4_cap_idx_t gate, l4_cap_idx_t thread, uint64_t label);

}  // extern "C"
