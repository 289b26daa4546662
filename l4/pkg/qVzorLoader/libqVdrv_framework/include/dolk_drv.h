// The secure-driver framework (libqVdrv_framework): what a driver image
// and the framework offer each other.
//
// The image defines one object, `dolk_drv_module`, that names the driver
// and points to its callbacks, and links the framework, which supplies the
// TA entry points (the TA runtime's `main` calls them) and the dolk_*
// driver API. Callbacks run on the driver task's main thread, one request
// at a time; an interrupt handler runs on the interrupt thread.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>

#include <l4/irq/irq.h>
#include <l4/sys/types.h>

// The driver's record: the layout is the interface between image and
// framework. Any callback may be null.
struct dolk_drv_module_t {
  char name[32];       // zero-terminated (a name of 32 characters is taken as it is)
  uint32_t driver_id;  // written in hex to the normal world by dolk_notify_ree
  uint32_t pad;
  int (*init)(dolk_drv_module_t *module);                               // from TA_CreateEntryPoint
  int (*invoke_command)(uint32_t session, uint32_t cmd, uint64_t arg);  // command 5 (ioctl)
  int (*ree_command)(uint32_t cmd, void *dci_buf);                      // command 3 (REE notice)
  int (*open_session)(uint32_t session, uint64_t arg);                  // command 4
  int (*close_session)(uint32_t session);                               // command 6
};
static_assert(offsetof(dolk_drv_module_t, driver_id) == 32);
static_assert(offsetof(dolk_drv_module_t, init) == 40);
static_assert(offsetof(dolk_drv_module_t, invoke_command) == 48);
static_assert(offsetof(dolk_drv_module_t, ree_command) == 56);
static_assert(offsetof(dolk_drv_module_t, open_session) == 64);
static_assert(offsetof(dolk_drv_module_t, close_session) == 72);
static_assert(sizeof(dolk_drv_module_t) == 80);

// A TA's session on the driver (opaque). The session number handed to the
// callbacks is the low 32 bits of its address; 0 for the normal world.
struct Driver_session;

// dolk_get_system_time's record.
struct dolk_time_t {
  uint32_t seconds;
  uint32_t milliseconds;
};

// Flags of dolk_mmap_region.
enum : uint32_t {
  DOLK_MAP_READ = 0x1,
  DOLK_MAP_WRITE = 0x2,
  DOLK_MAP_EXECUTABLE = 0x4,  // not supported: dropped with a warning
  DOLK_MAP_UNCACHED = 0x8,
  DOLK_MAP_DEVICE = 0x10,  // uncached as well
  DOLK_MAP_NONSECURE = 0x80,
};

// Flags of dolk_map_user: 0 or DOLK_USER_RW map read-write, anything else
// read-only.
enum : uint32_t {
  DOLK_USER_RW = 0x2,
};

extern "C" {

// ---- supplied by the driver image --------------------------------------------
extern dolk_drv_module_t dolk_drv_module;

// ---- entry-point state -----------------------------------------------------------
// The DCI buffer's address in the driver, null when none is registered.
void *get_dci_buf(void);
// The session of the open or ioctl command being run (or last run), null
// for the normal world's and after that session closed.
Driver_session *get_current_driver_session(void);

// ---- interrupts (one per driver) ----------------------------------------------------
// 0 (also when one is already requested: the time-out is replaced), -1
// when the interrupt cannot be bound. timeout_ms 0 means 500.
int dolk_request_irq(uint32_t irq, int (*handler)(uint32_t irq, void *data), uint32_t state_arg,
                     uint32_t timeout_ms, void *data);
// On the main thread, inside a callback: 0 when the handler ran, -2 on a
// time-out (or a handler that failed), -3 without a requested interrupt.
int dolk_wait_for_irq_complete(void);
void dolk_free_irq(uint32_t irq);
// The lower functions.
l4irq_t *request_irq(uint32_t irq, void (*isr)(void *data), void *data, uint32_t mode);
void release_irq(l4irq_t *handle, uint32_t irq);
// state 1 route to the secure side (FIQ), 2 back to the normal world (IRQ),
// 3 trigger a software interrupt: 0, 1 (bad state or no gateway), 2 (IPC).
int set_irq_state(uint32_t irq, uint32_t state, uint32_t arg);

// ---- service API ----------------------------------------------------------------------
void dolk_clean_dcache_all(void);
void dolk_clean_invalidate_dcache_all(void);
void dolk_clean_dcache_range(l4_addr_t addr, uint64_t len);
void dolk_clean_invalidate_dcache_range(l4_addr_t addr, uint64_t len);
int32_t dolk_smc_call(uint32_t fid, uint32_t a1, uint32_t a2, uint32_t a3, uint32_t *out);
void *dolk_malloc(size_t size);
void *dolk_realloc(void *p, size_t size);
void dolk_free(void *p);
void dolk_msleep(uint32_t ms);
int32_t dolk_continuous_mem_alloc(uint64_t size, l4_addr_t *va, uint64_t *pa);
int32_t dolk_continuous_mem_free(l4_addr_t va);
int dolk_printf_va(const char *format, va_list ap);
void dolk_get_system_time(dolk_time_t *t);
// Copies exactly n bytes (no stop at a zero byte, no padding).
char *dolk_strncpy(char *dst, const char *src, size_t n);
size_t dolk_strlen(const char *s);
void *dolk_memcpy(void *dst, const void *src, size_t n);
void *dolk_memset(void *dst, int byte, size_t n);
void *dolk_get_ree_shared_msg(void);
uint64_t dolk_drv_get_cntvct(void);
uint32_t dolk_drv_get_cntfrq(void);
// A physical range with DOLK_MAP_* flags: 0 or -1.
int dolk_mmap_region(uint64_t pa, void **out, uint32_t size, uint32_t flags);
int dolk_unmmap_region(l4_addr_t va, uint64_t pa);
// Tells the normal world that the DCI buffer holds something: 0 or -1.
int dolk_notify_ree(void);
void dolk_trace_start(const char *name);
void dolk_trace_end(void);
// Maps [client_addr, client_addr + size) of the current session's client
// TA into the driver: 0 and *out, or -1. The mapping stays until
// dolk_unmap_user or the session's close.
int dolk_map_user(void **out, uint64_t client_addr, uint64_t size, uint32_t flag);
int dolk_unmap_user(void *addr);

}  // extern "C"
