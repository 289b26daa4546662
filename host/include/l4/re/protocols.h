// Message layouts of the L4Re-level protocols: dataspace, memory
// allocator, region map, namespace, parent, log and the user-level factory.
//
// Every request is a message of the stream format of <l4/cxx/ipc_stream>:
// values at their natural alignment, variable data as a u64 byte length at
// the next 8-byte boundary followed by the bytes, items behind the words.
// The first value of every request is its u32 opcode at byte 0 (a message
// too short to hold it counts as opcode 0 where a protocol says so).
// Replies carry a label (0 or a positive count on success, a negative error
// number otherwise) and the words and items listed here.
//
// The fixed-offset requests have a struct below whose size and offsets are
// checked; they describe the message words, not a struct on any wire.
#pragma once

#include <cstddef>
#include <cstdint>

#include <l4/sys/types.h>

// ---------------------------------------------------------------------------
// Flags shared by dataspaces and region maps: rights in the low three bits
// (as memory flexpages), the cache attribute in bits 4 and 5.
enum : unsigned long {
  L4RE_FLAG_X = L4_FPAGE_X,
  L4RE_FLAG_W = L4_FPAGE_W,
  L4RE_FLAG_R = L4_FPAGE_R,
  L4RE_FLAG_RIGHTS_MASK = 0x7,
  L4RE_FLAG_CACHE_NORMAL = 0x00,
  L4RE_FLAG_CACHE_BUFFERED = 0x10,
  L4RE_FLAG_CACHE_UNCACHED = 0x20,
  L4RE_FLAG_CACHING_MASK = 0x30,
};

// ---------------------------------------------------------------------------
// Dataspace, label L4RE_PROTO_DATASPACE (0x4000).
//
//   0 map       u64 offset @8, u64 hot spot @16, u64 flags @24 (bit 1: write;
//               bits 4-5: cache attribute). A missing word reads as 0.
//               Reply: label 0 and one memory map item: the flexpage that
//               holds `offset`; its send base is the address its first byte
//               should have in the receiver (the kernel places it into the
//               caller's receive window, see <l4/sys/types.h>).
//   1 clear     u64 offset @8, u64 size @16: zeroes the range (clipped to
//               the dataspace). Reply label 0.
//   2 info      Reply label 0, u64 size @0 (bytes, exact), u64 flags @8
//               (rights the caller's capability may map, cache attribute),
//               u64 physical address of byte 0 @16 (0 unless contiguous).
//   3 copy_in   u64 dst offset @8, u64 src offset @16, u64 size @24, one
//               capability item: the source dataspace. Reply label 0.
//   4 allocate  u64 offset @8, u64 size @16: makes the range present.
//               Reply label 0.
// Errors: -22 bad range, -13 write access through a read-only capability or
// to a read-only dataspace, -38 unknown opcode, -39 another label.
enum : uint32_t {
  L4RE_DS_OP_MAP = 0,
  L4RE_DS_OP_CLEAR = 1,
  L4RE_DS_OP_INFO = 2,
  L4RE_DS_OP_COPY_IN = 3,
  L4RE_DS_OP_ALLOCATE = 4,
};
enum : unsigned long {
  L4RE_DS_MAP_WRITE = 0x2,  // flags bit 1 of a map request
};

struct l4re_ds_map_request {
  uint32_t op;  // L4RE_DS_OP_MAP
  uint32_t pad;
  uint64_t offset;    // offset in the dataspace
  uint64_t hot_spot;  // where the byte at `offset` should appear in the caller
  uint64_t flags;     // L4RE_DS_MAP_WRITE, cache attribute
};
static_assert(sizeof(l4re_ds_map_request) == 32);
static_assert(offsetof(l4re_ds_map_request, offset) == 8);
static_assert(offsetof(l4re_ds_map_request, hot_spot) == 16);
static_assert(offsetof(l4re_ds_map_request, flags) == 24);

struct l4re_ds_info_reply {
  uint64_t size;   // exact size in bytes
  uint64_t flags;  // L4RE_FLAG_* rights and cache attribute
  uint64_t phys;   // physical address of byte 0 for contiguous memory, else 0
};
static_assert(sizeof(l4re_ds_info_reply) == 24);

// ---------------------------------------------------------------------------
// Memory allocator, label L4RE_PROTO_MEM_ALLOC (0x4004).
//
//   0 alloc     u64 size @8 (bytes, at least 1), u64 flags @16, u64 align
//               @24 (log2 of the alignment of a contiguous allocation, 0 for
//               pages), a capability receive window for the new dataspace.
//               Reply label 0 and one capability item (the dataspace).
// The same object answers the factory protocol (below) for region maps,
// logs and schedulers, the meta protocol, and label 0x4006 with -39.
enum : uint32_t {
  L4RE_MA_OP_ALLOC = 0,
};
enum : unsigned long {
  L4RE_MA_CONTINUOUS = 0x1,   // physically contiguous
  L4RE_MA_PINNED = 0x2,       // never paged out (always so on this platform)
  L4RE_MA_SUPER_PAGES = 0x4,  // large pages wanted
};

struct l4re_ma_alloc_request {
  uint32_t op;  // L4RE_MA_OP_ALLOC
  uint32_t pad;
  uint64_t size;
  uint64_t flags;
  uint64_t align;
};
static_assert(sizeof(l4re_ma_alloc_request) == 32);
static_assert(offsetof(l4re_ma_alloc_request, size) == 8);

// ---------------------------------------------------------------------------
// User-level factory, label L4_PROTO_FACTORY (-15): i64 protocol of the new
// object @0, then its arguments (text as variable data, numbers as u64), a
// capability receive window for the new object. Reply label 0 and one
// capability item.
//   L4RE_PROTO_RM (0x4005)   no arguments: a region map for a new task
//   L4_PROTO_LOG (-13)       text tag, text colour: a log
//   L4_PROTO_SCHEDULER (-14) u64 maximum priority, u64 base priority
// Other protocols: -38.

// ---------------------------------------------------------------------------
// Region map, label L4RE_PROTO_RM (0x4005). Addresses and sizes in bytes.
//
//   0 attach        u64 start @8, u64 size @16, u64 flags @24 (L4RE_RM_*),
//                   u64 offset @32, u64 align @40 (log2), one capability
//                   item: the dataspace. Reply label 0, u64 start @0.
//   1 detach        u64 address @8: removes the region that contains it.
//                   Reply label 0, u64 start @0, u64 size @8.
//   2 reserve_area  u64 start @8, u64 size @16, u64 flags @24, u64 align
//                   @32. Reply label 0, u64 start @0.
//   3 free_area     u64 start @8. Reply label 0.
//   4 find          u64 address @8, u64 size @16: the first region that
//                   overlaps the range. Reply label 0, u64 start, u64 size,
//                   u64 offset, u64 flags.
//   5 region        u64 index @8: the index-th region in address order.
//                   Reply label 0, u64 start, u64 size, u64 offset, u64
//                   flags and one capability item (the dataspace, mapped);
//                   -2 beyond the last.
//   6 area          u64 index @8: the index-th area. Reply label 0, u64
//                   start, u64 size, u64 flags; -2 beyond the last.
// Errors: -22 bad arguments, -2 nothing there, -17 overlap, -12 no room,
// -99 the address is not available.
enum : uint32_t {
  L4RE_RM_OP_ATTACH = 0,
  L4RE_RM_OP_DETACH = 1,
  L4RE_RM_OP_RESERVE_AREA = 2,
  L4RE_RM_OP_FREE_AREA = 3,
  L4RE_RM_OP_FIND = 4,
  L4RE_RM_OP_REGION = 5,
  L4RE_RM_OP_AREA = 6,
};
enum : unsigned long {
  L4RE_RM_SEARCH_ADDR = 0x20000,  // the start is a hint: find a free range
  L4RE_RM_IN_AREA = 0x40000,      // attach inside an area reserved before
  L4RE_RM_EAGER_MAP = 0x80000,    // populate the region at once
  L4RE_RM_ATTACH_MASK = 0xf0000,
  L4RE_RM_REGION_FLAGS = L4RE_FLAG_RIGHTS_MASK | L4RE_FLAG_CACHING_MASK,
};

// ---------------------------------------------------------------------------
// Namespace, label L4RE_PROTO_NAMESPACE (0x4001).
//
//   0 query     variable data @8: the name as NUL-terminated text (the
//               length counts the NUL), a capability receive window.
//               Reply label 0 and one capability item; -2 unknown name.
enum : uint32_t {
  L4RE_NS_OP_QUERY = 0,
  L4RE_NS_NAME_MAX = 255,  // bytes of a name, without the NUL
};

// ---------------------------------------------------------------------------
// Parent, label L4RE_PROTO_PARENT (0x4002).
//
//   0 signal    u64 signal @8, u64 value @16 (signal 0: the task ended with
//               exit value `value`). Reply label 0.
enum : uint32_t {
  L4RE_PARENT_OP_SIGNAL = 0,
};

struct l4re_parent_signal_request {
  uint32_t op;  // L4RE_PARENT_OP_SIGNAL
  uint32_t pad;
  uint64_t sig;
  uint64_t val;
};
static_assert(sizeof(l4re_parent_signal_request) == 24);
static_assert(offsetof(l4re_parent_signal_request, sig) == 8);
static_assert(offsetof(l4re_parent_signal_request, val) == 16);

// ---------------------------------------------------------------------------
// Log, label L4_PROTO_LOG (-13).
//
//   0 write     variable data @8: text (one or more lines; a line without
//               its newline is completed by the next write). Reply label 0.
enum : uint32_t {
  L4RE_LOG_OP_WRITE = 0,
};
