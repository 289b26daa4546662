#include "ram_ds.h"

#include <algorithm>
#include <cstring>

#include <l4/re/protocols.h>
#include <l4/sys/kernel_objects.h>

#include "memory_impl.h"

namespace host::memory {

namespace {

constexpr uint64_t kPage = 4096;
constexpr unsigned kMaxOrder = 22;  // the largest flexpage a map request gets

bool range_ok(uint64_t off, uint64_t n, uint64_t size) {
  return off <= size && n <= size - off;
}

}  // namespace

Ram_ds::Ram_ds(Server &s, std::vector<Extent> extents, uint64_t size, bool writable, bool contiguous)
    : Object(s, Kind::dataspace),
      ext_(std::move(extents)),
      size_(size),
      pages_size_((size + kPage - 1) & ~(kPage - 1)),
      writable_(writable),
      contiguous_(contiguous) {
  // Extents of 0x3000 and 0x1000 bytes get the starts 0 and 0x3000.
  uint64_t at = 0;
  for (const Extent &e : ext_) {
    starts_.push_back(at);
    at += e.size;
  }
}

bool Ram_ds::locate(uint64_t off, uint64_t *ram, uint64_t *run) const {
  if (off >= pages_size_ || ext_.empty()) return false;
  // With starts 0 and 0x3000, offset 0x3800 selects the second extent, 0x800 bytes in. The first
  // start is 0, so the index cannot fall below zero.
  auto it = std::upper_bound(starts_.begin(), starts_.end(), off);
  size_t i = size_t(it - starts_.begin()) - 1;
  uint64_t in = off - starts_[i];
  *ram = ext_[i].ram + in;
  *run = ext_[i].size - in;
  return true;
}

bool Ram_ds::read(uint64_t off, void *dst, uint64_t n) const {
  // The whole range is checked before the first byte moves, so a bad range copies nothing.
  if (!range_ok(off, n, size_)) return false;
  auto *d = static_cast<uint8_t *>(dst);
  while (n > 0) {
    uint64_t ram, run;
    if (!locate(off, &ram, &run)) return false;
    uint64_t k = std::min(run, n);
    std::memcpy(d, srv_.mem().view.at(ram, k), k);
    d += k;
    off += k;
    n -= k;
  }
  return true;
}

bool Ram_ds::write(uint64_t off, const void *src, uint64_t n) {
  if (!range_ok(off, n, size_)) return false;
  auto *s = static_cast<const uint8_t *>(src);
  while (n > 0) {
    uint64_t ram, run;
    if (!locate(off, &ram, &run)) return false;
    uint64_t k = std::min(run, n);
    std::memcpy(srv_.mem().view.at(ram, k), s, k);
    s += k;
    off += k;
    n -= k;
  }
  return true;
}

void Ram_ds::release() {
  // A second call must not return the same pages to the pool twice.
  if (released_) return;
  released_ = true;
  Memory_impl &m = srv_.mem();
  // Every task that still maps a page loses it before the page is reused.
  for (const Extent &e : ext_) {
    uint64_t a = e.ram, end = e.ram + e.size;
    while (a < end) {
      // Picks the largest aligned flexpage that fits, to save kernel calls. From 0x3000 to 0x8000
      // it unmaps 4 KiB at 0x3000, then 16 KiB at 0x4000. Checking the RAM offset is enough
      // because the view starts on a 1 GiB boundary, the largest size used here.
      unsigned o = 12;
      while (o < 30) {
        uint64_t s = uint64_t{1} << (o + 1);
        if ((a & (s - 1)) || s > end - a) break;
        ++o;
      }
      uint64_t va = reinterpret_cast<uint64_t>(m.view.base()) + a;
      (void)l4_task_unmap(L4_BASE_TASK_CAP, l4_fpage(va, o, L4_FPAGE_RWX), L4_FP_OTHER_SPACES);
      a += uint64_t{1} << o;
    }
  }
  m.free_extents(ext_, true);
  // With no extents left, locate refuses every offset, so a late access cannot reach pages that
  // have a new owner.
  ext_.clear();
  starts_.clear();
}

l4_msgtag_t Ram_ds::dispatch(l4_msgtag_t tag, unsigned rights, l4_utcb_t *utcb) {
  l4_msgtag_t r;
  if (!L4::Ipc::check_request(tag, utcb, L4RE_PROTO_DATASPACE, "L4Re::Dataspace", &r)) return r;
  L4::Ipc::Iostream ios(utcb, tag);
  uint32_t op = 0;
  ios.get(op);
  long res;
  switch (op) {
    case L4RE_DS_OP_MAP:
      res = op_map(rights, ios);
      break;
    case L4RE_DS_OP_CLEAR:
      res = op_clear(rights, ios);
      break;
    case L4RE_DS_OP_INFO:
      res = op_info(rights, ios);
      break;
    case L4RE_DS_OP_COPY_IN:
      res = op_copy_in(rights, ios);
      break;
    case L4RE_DS_OP_ALLOCATE:
      res = op_allocate(ios);
      break;
    default:
      res = -L4_ENOSYS;
      break;
  }
  return ios.reply_tag(res);
}

// Answers with one flexpage holding the requested page, as large as the placement on both sides
// allows.
long Ram_ds::op_map(unsigned rights, L4::Ipc::Iostream &ios) {
  uint64_t offset = 0, hot_spot = 0, flags = 0;
  ios >> offset >> hot_spot >> flags;
  const bool write = (flags & L4RE_DS_MAP_WRITE) != 0;
  if (write && (!writable_ || !(rights & L4_CAP_FPAGE_W))) return -L4_EACCESS;
  uint64_t page = offset & ~(kPage - 1);
  uint64_t ram, run;
  if (!locate(page, &ram, &run)) return -L4_ERANGE;
  // The largest naturally aligned block around `page` that is contiguous
  // in RAM (inside one extent), inside the dataspace, and placed in the
  // caller at an address with the same alignment.
  const uint64_t ds_lo = *(std::upper_bound(starts_.begin(), starts_.end(), page) - 1);
  // page + run is the end of the extent, so the block never crosses into RAM that belongs to
  // something else.
  const uint64_t ds_hi = std::min(page + run, pages_size_);
  unsigned o = 12;
  // Take one 64 KiB extent at RAM 0x20000, offset 0x5000 and hot spot 0x45000. Each doubling
  // passes up to 64 KiB, and the next would leave the extent, so the block is offset 0 to 0x10000
  // and lands at 0x40000 in the caller.
  while (o < kMaxOrder) {
    uint64_t s = uint64_t{1} << (o + 1);
    uint64_t b = page & ~(s - 1);
    if (b < ds_lo || b + s > ds_hi) break;
    uint64_t bram = ram - (page - b);
    if (bram & (s - 1)) break;
    if ((hot_spot - offset) & (s - 1)) break;
    ++o;
  }
  const uint64_t size = uint64_t{1} << o;
  const uint64_t block = page & ~(size - 1);
  const uint64_t bram = ram - (page - block);
  // Write goes out only when the request asked for it, even if the dataspace is writable.
  unsigned fr = L4_FPAGE_R | (write ? L4_FPAGE_W : 0u) | unsigned(flags & L4_FPAGE_X);
  uint64_t local = reinterpret_cast<uint64_t>(srv_.mem().view.base()) + bram;
  uint64_t snd_base = hot_spot - (offset - block);
  unsigned cache = unsigned(flags & L4RE_FLAG_CACHING_MASK);
  ios << L4::Ipc::Snd_fpage::mem(local, o, fr, snd_base, L4::Ipc::Snd_fpage::Map, cache);
  return 0;
}

// A range past the end is cut, not refused: with size 0x1800, offset 0x1000 and n 0x2000, 0x800
// bytes are cleared.
long Ram_ds::op_clear(unsigned rights, L4::Ipc::Iostream &ios) {
  uint64_t offset = 0, n = 0;
  ios >> offset >> n;
  if (!writable_ || !(rights & L4_CAP_FPAGE_W)) return -L4_EACCESS;
  if (offset >= size_) return 0;
  if (n > size_ - offset) n = size_ - offset;
  while (n > 0) {
    uint64_t ram, run;
    if (!locate(offset, &ram, &run)) return -L4_ERANGE;
    uint64_t k = std::min(run, n);
    std::memset(srv_.mem().view.at(ram, k), 0, k);
    offset += k;
    n -= k;
  }
  return 0;
}

long Ram_ds::op_info(unsigned rights, L4::Ipc::Iostream &ios) {
  uint64_t f = L4RE_FLAG_R | L4RE_FLAG_X;
  if (writable_ && (rights & L4_CAP_FPAGE_W)) f |= L4RE_FLAG_W;
  // A physical address is given only for a dataspace created as contiguous, because one address
  // cannot describe scattered extents; otherwise the field is 0.
  uint64_t phys = contiguous_ && !ext_.empty() ? srv_.mem().map.ram_to_phys(ext_[0].ram) : 0;
  ios << uint64_t(size_) << f << phys;
  return 0;
}

// Once a capability has arrived, each outcome runs through drop_received, so the receive slot is
// emptied on errors too.
long Ram_ds::op_copy_in(unsigned rights, L4::Ipc::Iostream &ios) {
  uint64_t dst = 0, src_off = 0, n = 0;
  ios >> dst >> src_off >> n;
  l4_cap_idx_t src_cap = srv_.received();
  if (l4_is_invalid_cap(src_cap)) return -L4_EINVAL;
  Object *o = srv_.local_object(src_cap);
  auto *src = dynamic_cast<Ram_ds *>(o);
  long r = 0;
  if (!writable_ || !(rights & L4_CAP_FPAGE_W)) {
    r = -L4_EACCESS;
  } else if (!src) {
    r = -L4_EINVAL;  // not a dataspace of this server
  } else if (!range_ok(dst, n, size_) || !range_ok(src_off, n, src->size_)) {
    r = -L4_ERANGE;
  } else {
    // Chunk by chunk through a bounce buffer (the ranges may overlap).
    static uint8_t buf[1 << 16];
    while (n > 0) {
      // The buffer is static and shared by all dataspaces, which works only while a single thread
      // dispatches requests.
      uint64_t k = std::min<uint64_t>(n, sizeof buf);
      if (!src->read(src_off, buf, k) || !write(dst, buf, k)) {
        r = -L4_ERANGE;
        break;
      }
      src_off += k;
      dst += k;
      n -= k;
    }
  }
  srv_.drop_received();
  return r;
}

// Allocates nothing, as the pages exist from construction on; it only tells whether the range lies
// inside the page-rounded size.
long Ram_ds::op_allocate(L4::Ipc::Iostream &ios) {
  uint64_t offset = 0, n = 0;
  ios >> offset >> n;
  return range_ok(offset, n, pages_size_) ? 0 : -L4_ERANGE;
}

}  // namespace host::memory
