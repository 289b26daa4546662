// Basic types of the platform API: capability indices, flexpages, map items,
// message tags, error numbers and IPC time-outs.
//
// Everything here is plain data and inline arithmetic; the calls that reach
// the kernel are declared in <l4/sys/ipc.h> and the object headers.
#pragma once

#include <cstddef>
#include <cstdint>

typedef uint64_t l4_umword_t;
typedef int64_t l4_mword_t;
typedef uint64_t l4_addr_t;
typedef uint64_t l4_cap_idx_t;
typedef uint64_t l4_fpage_raw_t;
typedef std::size_t l4_size_t;

// ---------------------------------------------------------------------------
// Capability indices: slot number << 12; bit 11 marks an invalid index.
enum : l4_cap_idx_t {
  L4_CAP_SHIFT = 12,
  L4_CAP_SIZE = 1UL << L4_CAP_SHIFT,
  L4_INVALID_CAP_BIT = 0x800,
  L4_INVALID_CAP = ~0UL & ~0x7ffUL,  // has L4_INVALID_CAP_BIT set
  L4_CAP_MASK = ~0UL << L4_CAP_SHIFT,
};

inline constexpr bool l4_is_invalid_cap(l4_cap_idx_t c) {
  return (c & L4_INVALID_CAP_BIT) != 0;
}
inline constexpr bool l4_is_valid_cap(l4_cap_idx_t c) {
  return !l4_is_invalid_cap(c);
}
inline constexpr l4_cap_idx_t l4_cap_from_slot(uint64_t slot) {
  return slot << L4_CAP_SHIFT;
}
inline constexpr uint64_t l4_cap_slot(l4_cap_idx_t c) {
  return c >> L4_CAP_SHIFT;
}

// Standard capabilities every task starts with (slot numbers).
enum : l4_cap_idx_t {
  L4_BASE_TASK_CAP = 1UL << L4_CAP_SHIFT,
  L4_BASE_FACTORY_CAP = 2UL << L4_CAP_SHIFT,
  L4_BASE_THREAD_CAP = 3UL << L4_CAP_SHIFT,  // the main thread
  L4_BASE_PAGER_CAP = 4UL << L4_CAP_SHIFT,   // unused on the host
  L4_BASE_LOG_CAP = 5UL << L4_CAP_SHIFT,
  L4_BASE_ICU_CAP = 6UL << L4_CAP_SHIFT,
  L4_BASE_SCHEDULER_CAP = 7UL << L4_CAP_SHIFT,
  L4_BASE_PARENT_CAP = 8UL << L4_CAP_SHIFT,
  L4_BASE_MEM_ALLOC_CAP = 9UL << L4_CAP_SHIFT,
  L4_BASE_RM_CAP = 10UL << L4_CAP_SHIFT,
  L4_BASE_KIP_CAP = 11UL << L4_CAP_SHIFT,  // unused on the host
  L4_BASE_FIRST_FREE_SLOT = 16,            // first slot the allocator hands out
};

// Rights of a capability (low bits of an object flexpage).
enum : unsigned {
  L4_CAP_FPAGE_W = 0x1,
  L4_CAP_FPAGE_S = 0x2,
  L4_CAP_FPAGE_R = 0x4,
  L4_CAP_FPAGE_D = 0x8,
  L4_CAP_FPAGE_RO = L4_CAP_FPAGE_R,
  L4_CAP_FPAGE_RW = L4_CAP_FPAGE_R | L4_CAP_FPAGE_W,
  L4_CAP_FPAGE_RS = L4_CAP_FPAGE_R | L4_CAP_FPAGE_S,
  L4_CAP_FPAGE_RWS = L4_CAP_FPAGE_R | L4_CAP_FPAGE_W | L4_CAP_FPAGE_S,
  L4_CAP_FPAGE_RWSD = 0xf,
};

// Rights of a memory flexpage.
enum : unsigned {
  L4_FPAGE_X = 0x1,
  L4_FPAGE_W = 0x2,
  L4_FPAGE_R = 0x4,
  L4_FPAGE_RO = L4_FPAGE_R,
  L4_FPAGE_RW = L4_FPAGE_R | L4_FPAGE_W,
  L4_FPAGE_RX = L4_FPAGE_R | L4_FPAGE_X,
  L4_FPAGE_RWX = 0x7,
};

// ---------------------------------------------------------------------------
// Flexpages: address | order << 6 | type << 4 | rights.
enum : unsigned {
  L4_FPAGE_TYPE_MASK = 0x30,
  L4_FPAGE_MEMORY = 0x10,
  L4_FPAGE_IO = 0x20,
  L4_FPAGE_OBJ = 0x30,
  L4_FPAGE_ORDER_SHIFT = 6,
  L4_FPAGE_RIGHTS_MASK = 0xf,
};

union l4_fpage_t {
  l4_fpage_raw_t raw;
};

inline constexpr l4_fpage_t l4_fpage(l4_addr_t address, unsigned order, unsigned rights) {
  return l4_fpage_t{(address & ~0xfffUL) | (uint64_t(order & 0x3f) << L4_FPAGE_ORDER_SHIFT) |
                    L4_FPAGE_MEMORY | (rights & L4_FPAGE_RIGHTS_MASK)};
}
inline constexpr l4_fpage_t l4_obj_fpage(l4_cap_idx_t cap, unsigned order, unsigned rights) {
  return l4_fpage_t{(cap & L4_CAP_MASK) | (uint64_t(order & 0x3f) << L4_FPAGE_ORDER_SHIFT) | L4_FPAGE_OBJ |
                    (rights & L4_FPAGE_RIGHTS_MASK)};
}
inline constexpr unsigned l4_fpage_type(l4_fpage_t f) {
  return unsigned(f.raw & L4_FPAGE_TYPE_MASK);
}
inline constexpr unsigned l4_fpage_order(l4_fpage_t f) {
  return unsigned((f.raw >> L4_FPAGE_ORDER_SHIFT) & 0x3f);
}
inline constexpr unsigned l4_fpage_rights(l4_fpage_t f) {
  return unsigned(f.raw & L4_FPAGE_RIGHTS_MASK);
}
inline constexpr l4_addr_t l4_fpage_page(l4_fpage_t f) {
  return f.raw & ~0xfffUL;
}
inline constexpr l4_fpage_t l4_fpage_invalid() {
  return l4_fpage_t{0};
}

// ---------------------------------------------------------------------------
// Send items (two message words: control word, flexpage) and receive items
// (buffer registers).
//
// Control word of a send item:
//   bit 3      L4_ITEM_MAP (always set for an item)
//   bit 1      grant: the sender loses what it sends
//   bits 4-5   memory: cache attribute of the mapping (L4_FPAGE_CACHE_*)
//   bit 6      memory: the mapping is non-secure
//   bits 5-7   object: extended object rights (0xe0 = L4_FPAGE_C_OBJ_RIGHTS)
//   bits 12-   memory: send base, the position in the receive window
enum : l4_umword_t {
  L4_ITEM_MAP = 0x8,
  L4_MAP_ITEM_GRANT = 0x2,
  L4_MAP_ITEM_MAP = 0x0,
  L4_FPAGE_C_OBJ_RIGHTS = 0xe0,
  L4_FPAGE_C_IPCGATE_SVR = 0x20,
  L4_FPAGE_CACHE_SHIFT = 4,
  L4_FPAGE_CACHE_DEFAULT = 0x00,
  L4_FPAGE_CACHEABLE = 0x10,
  L4_FPAGE_UNCACHEABLE = 0x20,
  L4_FPAGE_BUFFERABLE = 0x30,
  L4_FPAGE_NONSECURE = 0x40,
};

inline constexpr l4_umword_t l4_map_control(l4_addr_t snd_base, unsigned cache, unsigned grant) {
  return (snd_base & ~0xfffUL) | (cache & 0x70) | (grant ? l4_umword_t(L4_MAP_ITEM_GRANT) : 0) | L4_ITEM_MAP;
}
inline constexpr l4_umword_t l4_map_obj_control(l4_addr_t snd_base, unsigned grant) {
  return (snd_base & ~0xfffUL) | (grant ? l4_umword_t(L4_MAP_ITEM_GRANT) : 0) | L4_ITEM_MAP;
}

// Receive items in the buffer registers, one after another, ended by a 0 word:
//   capability window: one word, the slot's capability index | L4_RCV_ITEM_SINGLE_CAP
//   memory window:     two words, L4_ITEM_MAP, then the flexpage of the window
// Windows persist across IPCs until the thread changes them.
enum : l4_umword_t {
  L4_RCV_ITEM_SINGLE_CAP = L4_ITEM_MAP | 0x2,
};

// ---------------------------------------------------------------------------
// Message tag: a signed label, the number of untyped words, the number of
// items (each two words, behind the untyped words) and flags.
enum : unsigned {
  L4_UTCB_GENERIC_DATA_SIZE = 63,  // message words
  L4_UTCB_GENERIC_BUFFERS_SIZE = 58,
  L4_MSGTAG_ERROR = 0x8000,  // flag set in a tag returned with an IPC error
};

struct l4_msgtag_t {
  l4_mword_t _label;  // signed, at least 48 bits wide on the wire
  uint32_t _words;
  uint16_t _items;
  uint16_t _flags;

  constexpr long label() const { return long(_label); }
  constexpr unsigned words() const { return _words; }
  constexpr unsigned items() const { return _items; }
  constexpr unsigned flags() const { return _flags; }
  constexpr bool has_error() const { return (_flags & L4_MSGTAG_ERROR) != 0; }
};

inline constexpr l4_msgtag_t l4_msgtag(long label, unsigned words, unsigned items, unsigned flags) {
  return l4_msgtag_t{label, words, uint16_t(items), uint16_t(flags)};
}
inline constexpr long l4_msgtag_label(l4_msgtag_t t) {
  return t.label();
}
inline constexpr unsigned l4_msgtag_words(l4_msgtag_t t) {
  return t.words();
}
inline constexpr unsigned l4_msgtag_items(l4_msgtag_t t) {
  return t.items();
}
inline constexpr bool l4_msgtag_has_error(l4_msgtag_t t) {
  return t.has_error();
}

// ---------------------------------------------------------------------------
// Protocol numbers (message labels).
enum : long {
  L4_PROTO_NONE = 0,
  L4_PROTO_IRQ = -1,
  L4_PROTO_PAGE_FAULT = -2,
  L4_PROTO_SIGMA0 = -6,
  L4_PROTO_KOBJECT = -10,
  L4_PROTO_TASK = -11,
  L4_PROTO_THREAD = -12,
  L4_PROTO_LOG = -13,
  L4_PROTO_SCHEDULER = -14,
  L4_PROTO_FACTORY = -15,
  L4_PROTO_IRQ_SENDER = -18,
  L4_PROTO_SEMAPHORE = -20,
  L4_PROTO_META = -21,
  L4_PROTO_SMCCC = -24,
  L4_PROTO_ICU = -25,
  L4RE_PROTO_DATASPACE = 0x4000,
  L4RE_PROTO_NAMESPACE = 0x4001,
  L4RE_PROTO_PARENT = 0x4002,
  L4RE_PROTO_MEM_ALLOC = 0x4004,
  L4RE_PROTO_RM = 0x4005,
  L4RE_PROTO_EVENT = 0x4006,
};

// ---------------------------------------------------------------------------
// Error numbers of the platform (results are their negatives).
enum : long {
  L4_EOK = 0,
  L4_EPERM = 1,
  L4_ENOENT = 2,
  L4_EIO = 5,
  L4_ENOMEM = 12,
  L4_EACCESS = 13,
  L4_EFAULT = 14,
  L4_EBUSY = 16,
  L4_EEXIST = 17,
  L4_ENODEV = 19,
  L4_EINVAL = 22,
  L4_ERANGE = 34,
  L4_ENOSYS = 38,
  L4_EBADPROTO = 39,
  L4_EADDRNOTAVAIL = 99,
  L4_ENOREPLY = 1000,
  L4_EMSGTOOSHORT = 1001,
  L4_EMSGTOOLONG = 1002,
  L4_EMSGMISSARG = 1003,
  L4_EIPC_LO = 2000,
  L4_EIPC_HI = 2100,
};

// IPC error codes in the UTCB's error word (low five bits). Odd codes are
// errors of the receive phase, even ones of the send phase.
enum : l4_umword_t {
  L4_IPC_ERROR_MASK = 0x1f,
  L4_IPC_SND_ERR_MASK = 0x01,
  L4_IPC_ENOT_EXISTENT = 0x04,
  L4_IPC_SETIMEOUT = 0x02,
  L4_IPC_RETIMEOUT = 0x03,
  L4_IPC_SECANCELED = 0x06,
  L4_IPC_RECANCELED = 0x07,
  L4_IPC_SEMAPFAILED = 0x08,
  L4_IPC_REMAPFAILED = 0x09,
  L4_IPC_SEABORTED = 0x0e,
  L4_IPC_REABORTED = 0x0f,
  L4_IPC_SEMSGCUT = 0x10,
  L4_IPC_REMSGCUT = 0x11,
};

// ---------------------------------------------------------------------------
// IPC time-outs: 16 bits each, send time-out in the upper half of the 32-bit
// pair, receive time-out in the lower half. 0 waits for ever; otherwise a
// relative time-out of mantissa m (bits 0-9) << exponent e (bits 10-14)
// microseconds, so the zero time-out is e = 1, m = 0 (0x400).
struct l4_timeout_s {
  uint16_t t;
};
union l4_timeout_t {
  uint32_t raw;
  struct {
    uint16_t rcv;
    uint16_t snd;
  } p;
};

enum : uint16_t {
  L4_IPC_TIMEOUT_NEVER_16 = 0,
  L4_IPC_TIMEOUT_0_16 = 0x400,
};

inline constexpr l4_timeout_t l4_timeout(uint16_t snd, uint16_t rcv) {
  return l4_timeout_t{uint32_t(snd) << 16 | rcv};
}
inline constexpr l4_timeout_t L4_IPC_NEVER{0};
inline constexpr l4_timeout_t L4_IPC_BOTH_TIMEOUT_0{uint32_t(L4_IPC_TIMEOUT_0_16) << 16 |
                                                    L4_IPC_TIMEOUT_0_16};
inline constexpr l4_timeout_t L4_IPC_SEND_TIMEOUT_0{uint32_t(L4_IPC_TIMEOUT_0_16) << 16};
inline constexpr l4_timeout_t L4_IPC_RECV_TIMEOUT_0{L4_IPC_TIMEOUT_0_16};

// Encodes a relative time-out of `us` microseconds, rounded up to what the
// encoding can express; 0 gives the zero time-out. Values beyond the largest
// expressible time-out saturate at it.
inline constexpr uint16_t l4_timeout_rel_us(uint64_t us) {
  if (us == 0) return L4_IPC_TIMEOUT_0_16;
  unsigned e = 0;
  while (us > 1023) {
    us = (us >> 1) + (us & 1);  // rounds up without overflowing
    if (++e == 31) return uint16_t((31u << 10) | 1023u);
  }
  if (us == 0) us = 1;
  return uint16_t((e << 10) | unsigned(us));
}
// Decodes one 16-bit time-out: ~0 for never, else microseconds.
inline constexpr uint64_t l4_timeout_us(uint16_t t) {
  if (t == 0) return ~0ULL;
  return uint64_t(t & 0x3ff) << ((t >> 10) & 0x1f);
}
