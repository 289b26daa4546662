// RAM pages of tasks: the page lists and their mapping tree, memory items,
// revocation, the mappings a task's process still has to apply, and the
// move of a private page into RAM (see <l4/sys/host_mem.h>).
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include <l4/sys/host_mem.h>

#include "kernel_impl.h"

namespace host::kernel {

using host_wire::Map_insn;
using host_wire::Sys_reply;

namespace {

constexpr uint64_t kPage = 4096;
// When the queue is this long, queue_map drops its oldest entry before it appends another.
constexpr size_t kMaxPending = 1u << 16;        // mappings a process may owe
// Bounds the vector of Page entries that transfer_memory builds for one item.
constexpr uint64_t kMaxItemPages = 1ull << 18;  // 1 GiB per item
constexpr size_t kMaxAnonPages = 1u << 14;      // 64 MiB of moved-in pages per task

// The L4 right bits and the PROT bits are different encodings, so they are translated one by one.
// No rights give 0, which is PROT_NONE.
uint32_t prot_of(unsigned rights) {
  return ((rights & L4_FPAGE_R) ? PROT_READ : 0) | ((rights & L4_FPAGE_W) ? PROT_WRITE : 0) |
         ((rights & L4_FPAGE_X) ? PROT_EXEC : 0);
}

// Smallest o with 2^o >= size: 0x1000 gives 12, 0x3000 gives 14, and 0 or 1 gives 0. The size must
// not exceed 2^63, or the shift would run past the word.
unsigned order_of(uint64_t size) {
  unsigned o = 0;
  while ((uint64_t{1} << o) < size)
    ++o;
  return o;
}

struct Proc_map {
  uint64_t start, end;
  unsigned rights;  // L4_FPAGE_* from the permission letters
};

// The mappings of process `pid` (empty when its maps cannot be read).
std::vector<Proc_map> read_proc_maps(pid_t pid) {
  std::vector<Proc_map> v;
  std::string path = "/proc/" + std::to_string(pid) + "/maps";
  // The "e" opens the file close-on-exec, so a child process does not inherit the descriptor.
  FILE *f = std::fopen(path.c_str(), "re");
  if (!f) return v;
  char *line = nullptr;
  size_t cap = 0;
  while (getline(&line, &cap, f) > 0) {
    unsigned long s = 0, e = 0;
    char perm[5] = {};
    // A line that does not parse is skipped instead of ending the scan.
    if (std::sscanf(line, "%lx-%lx %4s", &s, &e, perm) != 3) continue;
    unsigned r = (perm[0] == 'r' ? unsigned(L4_FPAGE_R) : 0u) | (perm[1] == 'w' ? unsigned(L4_FPAGE_W) : 0u) |
                 (perm[2] == 'x' ? unsigned(L4_FPAGE_X) : 0u);
    v.push_back(Proc_map{s, e, r});
  }
  std::free(line);
  std::fclose(f);
  return v;
}

// The end address is exclusive. The result points into `v`, so it is valid only while the vector
// is neither changed nor destroyed; null means the address is not mapped.
const Proc_map *mapping_of(const std::vector<Proc_map> &v, uint64_t addr) {
  for (const Proc_map &m : v)
    if (addr >= m.start && addr < m.end) return &m;
  return nullptr;
}

// Copies one page of process `pid` at `addr` into `buf`.
bool read_page(pid_t pid, uint64_t addr, void *buf) {
  iovec local{buf, kPage};
  iovec remote{reinterpret_cast<void *>(addr), kPage};
  if (process_vm_readv(pid, &local, 1, &remote, 1, 0) == ssize_t(kPage)) return true;
  // Where the call is not allowed, the process's memory file may be.
  std::string path = "/proc/" + std::to_string(pid) + "/mem";
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  // A short read counts as failure, so a caller never takes a partly filled buffer for a page.
  bool ok = ::pread(fd, buf, kPage, off_t(addr)) == ssize_t(kPage);
  ::close(fd);
  return ok;
}

}  // namespace

// Expects a page-aligned `va`. Entries in `pages` are looked up first and so hide the RAM window
// at the same address. A window page has no entry of its own: it is made up here with node 0,
// which add_page and revoke_children take as the sign to use window_children_ instead of the node
// tree.
bool Kernel::Impl::page_at(const Task *t, uint64_t va, Page *out) const {
  auto it = t->pages.find(va);
  if (it != t->pages.end()) {
    *out = it->second;
    return true;
  }
  // The lower bound is tested first because the subtraction is unsigned and would wrap for
  // addresses below the window.
  if (t->has_ram_window && va >= t->ram_window && va - t->ram_window < cfg_.ram_size) {
    *out = Page{};
    out->ram = va - t->ram_window;
    out->rights = L4_FPAGE_RWX;
    out->node = 0;  // the window
    return true;
  }
  return false;
}

// Enters a page at `va` and hangs its new node under the node of `src`, or under the window if
// that node is 0. With `root` set it gets no parent. `src` must not refer to an entry in a task's
// page map, because the removal at the start may erase entries.
void Kernel::Impl::add_page(Task *t, uint64_t va, const Page &src, uint64_t rights, uint8_t attrs,
                            bool root) {
  // Whatever was derived from the page being replaced is revoked too. No unmap is queued for `va`
  // itself: transfer_memory and op_ram_back queue the new mapping there right afterwards.
  remove_page(t, va, true, false);
  uint64_t id = next_mem_node_++;
  Mem_node n;
  n.task = t;
  n.vaddr = va;
  if (!root) {
    if (src.node == 0) {
      n.from_window = true;
      n.window_ram = src.ram;
      window_children_[src.ram].push_back(id);
    } else if (auto p = mem_nodes_.find(src.node); p != mem_nodes_.end()) {
      n.parent = src.node;
      p->second.children.push_back(id);
    }
  }
  mem_nodes_.emplace(id, std::move(n));
  Page pg;
  pg.ram = src.ram;
  pg.rights = uint8_t(rights & L4_FPAGE_RWX);
  pg.attrs = attrs;
  // Derived pages are never marked anon, so the RAM of a moved-in page is freed once, with the
  // page that owns it.
  pg.anon = root && src.anon;
  pg.node = id;
  t->pages[va] = pg;
  if (pg.anon) ++t->anon_pages;
}

// `revoke` decides what happens to pages derived from this one: they are removed recursively, or
// they move up to this page's parent. `insn` decides whether the task's process is told to unmap
// the address. An address without an entry is ignored, so callers may pass addresses that an
// earlier revocation has already cleared.
void Kernel::Impl::remove_page(Task *t, uint64_t va, bool revoke, bool insn) {
  auto it = t->pages.find(va);
  if (it == t->pages.end()) return;
  Page p = it->second;
  t->pages.erase(it);
  if (p.anon && t->anon_pages) --t->anon_pages;
  auto ni = mem_nodes_.find(p.node);
  if (ni != mem_nodes_.end()) {
    // The node leaves the map before its children are visited. A child that then looks for its
    // parent finds nothing to unlink from, and the loops below run over a local list that the
    // recursion cannot change.
    Mem_node n = std::move(ni->second);
    mem_nodes_.erase(ni);
    if (n.from_window) {
      auto w = window_children_.find(n.window_ram);
      if (w != window_children_.end()) {
        auto &v = w->second;
        v.erase(std::remove(v.begin(), v.end(), p.node), v.end());
        if (v.empty()) window_children_.erase(w);
      }
    } else if (n.parent) {
      if (auto pi = mem_nodes_.find(n.parent); pi != mem_nodes_.end()) {
        auto &v = pi->second.children;
        v.erase(std::remove(v.begin(), v.end(), p.node), v.end());
      }
    }
    // An anon page takes its derived pages with it even without `revoke`, since its RAM is freed
    // below and they would otherwise still map it.
    if (revoke || p.anon) {
      for (uint64_t c : n.children)
        if (auto ci = mem_nodes_.find(c); ci != mem_nodes_.end())
          remove_page(ci->second.task, ci->second.vaddr, true, true);
    } else {
      // The children now hang where this page hung.
      for (uint64_t c : n.children) {
        auto ci = mem_nodes_.find(c);
        if (ci == mem_nodes_.end()) continue;
        ci->second.parent = n.parent;
        ci->second.from_window = n.from_window;
        ci->second.window_ram = n.window_ram;
        if (n.from_window) {
          window_children_[n.window_ram].push_back(c);
        } else if (n.parent) {
          if (auto pi = mem_nodes_.find(n.parent); pi != mem_nodes_.end())
            pi->second.children.push_back(c);
          else
            ci->second.parent = 0;
        }
      }
    }
  }
  // The RAM is given back after the derived pages have left the tables, so none of them still
  // names it when the hook may hand it out again.
  if (p.anon && mem_hooks_.free_page) mem_hooks_.free_page(p.ram);
  if (insn) queue_unmap(t, va, kPage);
}

// Removes what was derived from `p` but leaves `p` itself in place. Node 0 is a window page, whose
// derived pages are listed by RAM offset.
void Kernel::Impl::revoke_children(const Page &p) {
  if (p.node == 0) {
    revoke_window(p.ram, kPage);
    return;
  }
  auto ni = mem_nodes_.find(p.node);
  if (ni == mem_nodes_.end()) return;
  std::vector<uint64_t> children = std::move(ni->second.children);
  ni->second.children.clear();
  for (uint64_t c : children) {
    auto ci = mem_nodes_.find(c);
    if (ci == mem_nodes_.end()) continue;
    ci->second.parent = 0;  // do not unlink from the parent being emptied
    remove_page(ci->second.task, ci->second.vaddr, true, true);
  }
}

void Kernel::Impl::revoke_window(uint64_t ram, uint64_t size) {
  if (size == 0) return;
  std::vector<uint64_t> keys;
  // Walks whichever is shorter, the table or the range. For 1 GiB (262144 pages) with ten table
  // entries it looks at the ten entries. Keys are collected first because the removal below
  // changes the table.
  if (size / kPage > window_children_.size()) {
    for (auto &[k, v] : window_children_)
      if (k >= ram && k - ram < size) keys.push_back(k);
  } else {
    for (uint64_t k = ram; k - ram < size; k += kPage)
      if (window_children_.count(k)) keys.push_back(k);
  }
  for (uint64_t k : keys) {
    auto w = window_children_.find(k);
    if (w == window_children_.end()) continue;
    std::vector<uint64_t> ids = std::move(w->second);
    window_children_.erase(w);
    for (uint64_t id : ids) {
      auto ni = mem_nodes_.find(id);
      if (ni == mem_nodes_.end()) continue;
      // The list that held this id is already gone, so remove_page must not look for it there.
      ni->second.from_window = false;
      remove_page(ni->second.task, ni->second.vaddr, true, true);
    }
  }
}

// Keeps the pending entries free of overlap, which is what lets them be applied in any order.
// Tasks that are gone and the machine task are owed nothing.
void Kernel::Impl::queue_map(Task *t, Map_insn m) {
  if (!t || t->gone || t->is_machine || m.size == 0) return;
  auto &v = t->pending_maps;
  const uint64_t s = m.vaddr, e = m.vaddr + m.size;
  // What the new mapping covers supersedes older ones there, so the order
  // in which the process applies what it owes does not matter.
  for (size_t i = 0; i < v.size();) {
    Map_insn o = v[i];
    const uint64_t os = o.vaddr, oe = o.vaddr + o.size;
    if (oe <= s || os >= e) {
      ++i;
      continue;
    }
    v.erase(v.begin() + long(i));
    // Example: an old entry 0x1000-0x5000 at RAM 0x10000 is cut by a new one at 0x2000-0x3000. The
    // left rest is 0x1000-0x2000 at RAM 0x10000; the right rest is 0x3000-0x5000 at RAM 0x10000 +
    // 0x2000 = 0x12000.
    if (os < s) {
      Map_insn l = o;
      l.size = s - os;
      v.insert(v.begin() + long(i++), l);
    }
    if (oe > e) {
      Map_insn r = o;
      r.vaddr = e;
      r.size = oe - e;
      if (r.prot) r.ram_offset += e - os;
      v.insert(v.begin() + long(i++), r);
    }
  }
  // Page-by-page callers produce long runs, so an entry that continues the last one is merged into
  // it. Accessible entries must also be contiguous in RAM. Inaccessible ones need not be, but
  // their joint size must stay within RAM, because they are mappings of RAM as well.
  if (!v.empty()) {
    Map_insn &l = v.back();
    bool joins = l.vaddr + l.size == m.vaddr && l.prot == m.prot && l.flags == m.flags &&
                 (m.prot == 0 ? l.size + m.size <= cfg_.ram_size : l.ram_offset + l.size == m.ram_offset);
    if (joins) {
      l.size += m.size;
      return;
    }
  }
  if (v.size() >= kMaxPending) {
    ktrace(nullptr, "a task owes too many mappings; the oldest is dropped", t->id, 0);
    v.erase(v.begin());
  }
  v.push_back(m);
}

void Kernel::Impl::queue_unmap(Task *t, uint64_t va, uint64_t size) {
  // Revoked pages become an inaccessible mapping of RAM, so that the range
  // stays reserved in the process (its region map placed it there).
  const uint64_t chunk = cfg_.ram_size & ~(kPage - 1);
  // With a chunk of 0 the size would never shrink, hence the second condition.
  while (size > 0 && chunk > 0) {
    uint64_t n = size < chunk ? size : chunk;
    queue_map(t, Map_insn{va, 0, n, 0, 0});
    va += n;
    size -= n;
  }
}

// The comparison comes first because the unsigned subtraction would wrap once the packet is full.
size_t Kernel::Impl::map_room(size_t len) const {
  return len >= host_wire::kMaxPacket ? 0 : (host_wire::kMaxPacket - len) / sizeof(Map_insn);
}

// Appends as many owed mappings as fit after the `len` bytes of a reply and returns the new
// length. The rest stays queued, in order, for a later reply. The buffer at `base` must have room
// for kMaxPacket bytes.
size_t Kernel::Impl::add_maps(Thread *t, uint8_t *base, size_t len) {
  auto *h = reinterpret_cast<Sys_reply *>(base);
  h->n_maps = 0;
  Task *task = t ? t->task : nullptr;
  if (!task || task->pending_maps.empty()) return len;
  auto &v = task->pending_maps;
  size_t n = std::min(map_room(len), v.size());
  std::memcpy(base + len, v.data(), n * sizeof(Map_insn));
  v.erase(v.begin(), v.begin() + long(n));
  h->n_maps = uint32_t(n);
  return len + n * sizeof(Map_insn);
}

// The addresses are copied first because removal erases from the map being walked. The pending
// list is cleared last, since revoking pages the task derived from its own may queue unmaps for
// it.
void Kernel::Impl::clear_task_memory(Task *t) {
  std::vector<uint64_t> vas;
  vas.reserve(t->pages.size());
  for (auto &[va, p] : t->pages)
    vas.push_back(va);
  for (uint64_t va : vas)
    remove_page(t, va, true, false);
  if (window_task_ == t) {
    std::vector<uint64_t> keys;
    for (auto &[k, v] : window_children_)
      keys.push_back(k);
    for (uint64_t k : keys)
      revoke_window(k, kPage);
    window_task_ = nullptr;
    t->has_ram_window = false;
  }
  t->pending_maps.clear();
}

// Maps or grants the memory in `fp` into the receiver's window `win`. The checks all come before
// the first change, so a refused item leaves both tasks as they were. `landed` is written on
// success only.
bool Kernel::Impl::transfer_memory(Task *src, Task *dst, uint64_t ctrl, l4_fpage_t fp, l4_fpage_t win,
                                   size_t room, uint64_t *landed) {
  if (!src || !dst || src->gone || dst->gone) return false;
  if (l4_fpage_type(fp) != L4_FPAGE_MEMORY) return false;
  const unsigned so = l4_fpage_order(fp), ro = l4_fpage_order(win);
  if (so < 12 || so > 47 || ro < 12 || ro > 47) return false;
  const uint64_t S = uint64_t{1} << so, R = uint64_t{1} << ro;
  const uint64_t s = l4_fpage_page(fp), r = l4_fpage_page(win);
  if ((s & (S - 1)) || (r & (R - 1))) return false;
  const unsigned rights = l4_fpage_rights(fp) & l4_fpage_rights(win) & L4_FPAGE_RWX;
  if (!rights) return false;
  const uint64_t base = ctrl & ~(kPage - 1);
  uint64_t sa, da, size;
  // The smaller of the two areas is transferred, and the page address in `ctrl` selects its place
  // in the larger one. Sending 0x1000 bytes into a 0x4000 window with base 0x2000 lands at r +
  // 0x2000. Sending 0x10000 bytes from 0x100000 into a 0x1000 window at 0x403000 with base
  // 0x400000 takes the page at 0x103000.
  if (S <= R) {
    da = r + ((base & (R - 1)) & ~(S - 1));
    sa = s;
    size = S;
  } else {
    sa = s + (((r - base) & (S - 1)) & ~(R - 1));
    da = r;
    size = R;
  }
  const uint64_t n = size / kPage;
  if (n > kMaxItemPages) return false;
  // Within one task, source and destination must not overlap, or the loop would replace pages it
  // has yet to send.
  if (src == dst && sa < da + size && da < sa + size) return false;

  std::vector<Page> pg(n);
  for (uint64_t k = 0; k < n; ++k) {
    if (!page_at(src, sa + k * kPage, &pg[k])) {
      ktrace(nullptr, "memory item names a page the sender does not have", sa + k * kPage, 0);
      return false;
    }
  }
  const uint8_t cache = uint8_t(ctrl & 0x30);
  const bool ns = (ctrl & L4_FPAGE_NONSECURE) != 0;
  for (const Page &p : pg) {
    // Pages the sender already holds as non-secure are checked as well, because the receiver
    // inherits that attribute.
    if (!ns && !(p.attrs & L4_FPAGE_NONSECURE)) continue;
    if (!mem_hooks_.nonsecure_ok || !mem_hooks_.nonsecure_ok(p.ram, kPage)) {
      ktrace(nullptr, "non-secure mapping of secure memory refused", p.ram, 0);
      return false;
    }
  }
  size_t runs = 0;
  for (uint64_t k = 0; k < n; ++k)
    if (k == 0 || pg[k].ram != pg[k - 1].ram + kPage || pg[k].rights != pg[k - 1].rights) ++runs;
  if (dst->pending_maps.size() + runs > room) {
    ktrace(nullptr, "memory item too fragmented for one reply", da, 0);
    return false;
  }

  const bool grant = (ctrl & L4_MAP_ITEM_GRANT) != 0;
  for (uint64_t k = 0; k < n; ++k) {
    const Page &p = pg[k];
    // The receiver never gets more than the sender holds on that page. A page with no rights left
    // is skipped and the item goes on.
    const unsigned rr = rights & p.rights;
    if (!rr) continue;
    const uint8_t attrs =
        uint8_t((cache ? cache : (p.attrs & 0x30)) |
                ((ns || (p.attrs & L4_FPAGE_NONSECURE)) ? unsigned(L4_FPAGE_NONSECURE) : 0u));
    const uint64_t sv = sa + k * kPage, dv = da + k * kPage;
    // A window page has no node that could move, so granting one falls through to a plain mapping.
    if (grant && p.node != 0) {
      // The page and its place in the mapping tree move to the receiver.
      remove_page(dst, dv, true, false);
      auto it = src->pages.find(sv);
      Page moved = it->second;
      src->pages.erase(it);
      // The per-task count of moved-in pages follows the page to its new holder.
      if (moved.anon) {
        if (src->anon_pages) --src->anon_pages;
        ++dst->anon_pages;
      }
      moved.rights = uint8_t(rr);
      moved.attrs = attrs;
      // The node keeps its id, so the links to its parent and children stay valid; only the place
      // it describes changes.
      if (auto ni = mem_nodes_.find(moved.node); ni != mem_nodes_.end()) {
        ni->second.task = dst;
        ni->second.vaddr = dv;
      }
      dst->pages[dv] = moved;
      queue_unmap(src, sv, kPage);
    } else {
      add_page(dst, dv, p, rr, attrs, false);
    }
    queue_map(dst, Map_insn{dv, p.ram, kPage, prot_of(rr), uint32_t(attrs & 0x70)});
  }
  *landed = l4_fpage(da, order_of(size), rights).raw;
  return true;
}

// A missing hook is answered like a range error. Otherwise a negative kind is the error code
// itself, and any other value goes into the first reply word.
void Kernel::Impl::op_phys_kind(Thread *t) {
  const unsigned words = t->req->tag.words();
  const uint64_t phys = words > 1 ? t->msg[1] : 0, size = words > 2 ? t->msg[2] : 0;
  const long kind = mem_hooks_.phys_kind ? mem_hooks_.phys_kind(phys, size) : -L4_ERANGE;
  if (kind < 0) return answer(t, kind, 0);
  uint64_t *w = reply_words(t);
  w[0] = uint64_t(kind);
  answer(t, 0, 1);
}

// Moves private pages of the calling task into RAM: each page is copied to a fresh RAM page,
// entered as the root of a new mapping tree, and queued so that the process maps the RAM in its
// place. If a later page fails, those already moved stay moved.
void Kernel::Impl::op_ram_back(Thread *t, Task *target) {
  Task *task = t->task;
  const uint64_t *msg = t->msg;
  unsigned words = t->req->tag.words();
  uint64_t va = words > 1 ? msg[1] : 0, n = words > 2 ? msg[2] : 0;
  // A task can do this to itself only. The last test catches a range that wraps past the end of
  // the address space.
  if (target != task || (va & (kPage - 1)) || n == 0 || n > L4HOST_RAM_BACK_MAX || va + n * kPage < va)
    return answer(t, -L4_EINVAL, 0);
  if (!mem_hooks_.alloc_page || !mem_hooks_.free_page) return answer(t, -L4_ENOMEM, 0);
  // A local task lives in the kernel's own process.
  pid_t pid = task->local ? ::getpid() : task->pid;
  if (pid <= 0) return answer(t, -L4_EINVAL, 0);
  std::vector<Proc_map> maps = read_proc_maps(pid);
  // Static, so this function must not run twice at the same time.
  static uint64_t buf[kPage / 8];
  long moved = 0;
  for (uint64_t k = 0; k < n; ++k) {
    const uint64_t v = va + k * kPage;
    Page have;
    // Pages already known as RAM are skipped and not counted, so a call can be repeated over the
    // same range.
    if (page_at(task, v, &have)) continue;
    const Proc_map *m = mapping_of(maps, v);
    // The page must be readable because its contents are copied.
    if (!m || !(m->rights & L4_FPAGE_R)) return answer(t, -L4_EFAULT, 0);
    if (task->anon_pages >= kMaxAnonPages) return answer(t, -L4_ENOMEM, 0);
    uint64_t ram = 0;
    if (!mem_hooks_.alloc_page(&ram)) return answer(t, -L4_ENOMEM, 0);
    if (!read_page(pid, v, buf) || ::pwrite(ram_fd_, buf, kPage, off_t(ram)) != ssize_t(kPage)) {
      // The RAM page is not entered in a table yet, so nothing else would free it.
      mem_hooks_.free_page(ram);
      return answer(t, -L4_EFAULT, 0);
    }
    Page root;
    root.ram = ram;
    root.anon = true;
    // `root` is needed here: this Page has node 0, which add_page would otherwise take for a
    // window page.
    add_page(task, v, root, m->rights, 0, true);
    queue_map(task, Map_insn{v, ram, kPage, prot_of(m->rights), 0});
    ++moved;
  }
  answer(t, moved, 0);
}

void Kernel::Impl::op_virt_to_phys(Thread *t, Task *target) {
  uint64_t va = t->req->tag.words() > 1 ? t->msg[1] : 0;
  uint64_t *w = reply_words(t);
  // The reply carries both words on failure too, so they are cleared first.
  w[0] = 0;
  w[1] = 0;
  Page p;
  if (!mem_hooks_.ram_to_phys || !page_at(target, va & ~(kPage - 1), &p)) return answer(t, -L4_EINVAL, 2);
  // The lookup works on whole pages and the offset is added back: for 0x5123 on a page at RAM
  // 0x8000 the result is the physical address of 0x8000 plus 0x123.
  w[1] = mem_hooks_.ram_to_phys(p.ram) + (va & (kPage - 1));
  answer(t, 0, 2);
}

// Naming the read right removes pages entirely; naming just write or execute narrows them. The
// flags choose between the target's own pages, those derived from them, or both. With neither flag
// set, the target's own pages are meant.
void Kernel::Impl::op_mem_unmap(Thread *t, Task *target, l4_fpage_t fp, uint64_t flags) {
  const unsigned o = l4_fpage_order(fp);
  if (o < 12 || o > 47) return answer(t, -L4_EINVAL, 0);
  const uint64_t size = uint64_t{1} << o;
  const uint64_t base = l4_fpage_page(fp) & ~(size - 1);
  const bool others = (flags & L4_FP_OTHER_SPACES) != 0;
  const bool own = (flags & 0x2) != 0 || !others;
  const unsigned rights = l4_fpage_rights(fp) & L4_FPAGE_RWX;
  const bool whole = (rights & L4_FPAGE_R) != 0;
  // Addresses are collected first and looked up again below, since revoking one page can remove
  // another in the same task when it mapped memory to itself.
  std::vector<uint64_t> vas;
  for (auto it = target->pages.lower_bound(base); it != target->pages.end() && it->first - base < size; ++it)
    vas.push_back(it->first);
  for (uint64_t va : vas) {
    auto it = target->pages.find(va);
    if (it == target->pages.end()) continue;
    Page p = it->second;
    if (whole) {
      // Derived pages go first, while the page's node still exists to list them.
      if (others) revoke_children(p);
      if (own) remove_page(target, va, others, true);
      continue;
    }
    // Narrowing: the rights go from this page (own) and what came from it.
    std::vector<std::pair<Task *, uint64_t>> todo;
    if (own) todo.emplace_back(target, va);
    if (others) {
      std::vector<uint64_t> nodes;
      if (auto ni = mem_nodes_.find(p.node); ni != mem_nodes_.end()) nodes = ni->second.children;
      // Walks the whole subtree, so rights are also taken from pages that were passed on several
      // times.
      while (!nodes.empty()) {
        uint64_t id = nodes.back();
        nodes.pop_back();
        auto ni = mem_nodes_.find(id);
        if (ni == mem_nodes_.end()) continue;
        todo.emplace_back(ni->second.task, ni->second.vaddr);
        nodes.insert(nodes.end(), ni->second.children.begin(), ni->second.children.end());
      }
    }
    for (auto &[task, v] : todo) {
      auto pi = task->pages.find(v);
      if (pi == task->pages.end()) continue;
      pi->second.rights &= uint8_t(~rights);
      queue_map(task, Map_insn{v, pi->second.ram, kPage, prot_of(pi->second.rights),
                               uint32_t(pi->second.attrs & 0x70)});
    }
  }
  // Window pages have no entries in `pages`, so the loop above misses them. The range is clipped
  // to the window and turned into RAM offsets; what was derived from it is revoked, while the
  // window itself stays.
  if (whole && others && target->has_ram_window) {
    const uint64_t wlo = target->ram_window, whi = target->ram_window + cfg_.ram_size;
    const uint64_t lo = std::max(base, wlo), hi = std::min(base + size, whi);
    if (lo < hi) revoke_window(lo - wlo, hi - lo);
  }
  answer(t, 0, 0);
}

}  // namespace host::kernel
