// Start-up: the recorded region map behind the own region-map capability
// (one that a loader filled for this task) is mapped before main.
#include <atomic>
#include <cstdio>
#include <cstdlib>

#include <host_rm/local_rm.h>
#include <l4/re/c/util/cap_alloc.h>
#include <l4/re/env.h>
#include <l4/re/protocols.h>
#include <l4/cxx/ipc_stream>
#include <l4/re/rm>

namespace {

// Both counters cover areas and regions together and are never reset, so repeated calls of
// host_rm_import add up.
std::atomic<unsigned long> g_imported{0};
std::atomic<unsigned long> g_skipped{0};

// Only the first character counts, so "10" switches the messages on too.
bool trace() {
  const char *v = std::getenv("L4HOST_RM_TRACE");
  return v && v[0] == '1';
}

// Asks for the recorded areas by index until the other side answers -L4_ENOENT, which is the
// normal end. An area that cannot be reserved is counted and skipped; a failed request ends the
// import.
long import_areas(L4::Cap<void> rm, L4::Cap<L4Re::Rm> own) {
  l4_utcb_t *u = l4_utcb();
  for (uint64_t i = 0;; ++i) {
    L4::Ipc::Iostream ios(u);
    ios << uint32_t(L4RE_RM_OP_AREA) << i;
    long r = l4_error_u(ios.call(rm, L4RE_PROTO_RM), u);
    if (r == -L4_ENOENT) return 0;
    if (r < 0) return r;
    uint64_t start = 0, size = 0, flags = 0;
    if (!ios.get(start) || !ios.get(size) || !ios.get(flags)) return -L4_EMSGTOOSHORT;
    // A copy, because reserve_area takes its address as an in-out argument and the message below
    // prints the recorded one.
    l4_addr_t at = start;
    if (own->reserve_area(&at, size, flags & L4RE_RM_REGION_FLAGS) < 0) {
      if (trace())
        std::fprintf(stderr, "rm: recorded area %#lx+%#lx skipped\n", (unsigned long)start,
                     (unsigned long)size);
      g_skipped.fetch_add(1);
    } else {
      g_imported.fetch_add(1);
    }
  }
}

// Walks the recorded regions like import_areas, but each reply also carries a capability for the
// region's dataspace.
long import_regions(L4::Cap<void> rm, L4::Cap<L4Re::Rm> own) {
  l4_utcb_t *u = l4_utcb();
  long mapped = 0;
  for (uint64_t i = 0;; ++i) {
    // The slot has to exist before the call, as it is the receive window for the dataspace.
    l4_cap_idx_t slot = l4re_util_cap_alloc();
    if (l4_is_invalid_cap(slot)) return -L4_ENOMEM;
    L4::Ipc::Iostream ios(u);
    ios << uint32_t(L4RE_RM_OP_REGION) << i;
    ios.add_rcv_window(L4::Ipc::Rcv_fpage::obj(L4::Cap<void>(slot)));
    long r = l4_error_u(ios.call(rm, L4RE_PROTO_RM), u);
    uint64_t start = 0, size = 0, offset = 0, flags = 0;
    L4::Ipc::Snd_fpage item;
    bool ok = r >= 0 && ios.get(start) && ios.get(size) && ios.get(offset) && ios.get(flags) &&
              ios.get_item(item) && item.cap_received();
    // This path is also taken at the normal end, where the slot allocated for one index too many
    // goes back.
    if (!ok) {
      l4re_util_cap_free(slot);
      if (r == -L4_ENOENT) return mapped;
      return r < 0 ? r : -L4_EMSGTOOSHORT;
    }
    l4_addr_t at = start;
    unsigned long f = (flags & L4RE_RM_REGION_FLAGS);
    long e = own->attach(&at, size, f, L4::Cap<L4Re::Dataspace>(slot), offset);
    // A plain attachment may not overlap an area, so a region recorded inside one is refused at
    // first. The second try names the area explicitly; if it fails too, the range is really taken.
    if (e == -L4_EEXIST || e == -L4_ENOENT) {
      // Inside a recorded area.
      at = start;
      e = own->attach(&at, size, f | L4RE_RM_IN_AREA, L4::Cap<L4Re::Dataspace>(slot), offset);
    }
    if (e < 0) {
      if (trace())
        std::fprintf(stderr, "rm: recorded region %#lx+%#lx skipped (%ld)\n", (unsigned long)start,
                     (unsigned long)size, e);
      g_skipped.fetch_add(1);
      // The slot holds a received capability by now, so it is unmapped as well as freed. After a
      // successful attach it stays allocated, because the region refers to it.
      l4re_util_cap_free_um(slot);
      continue;
    }
    g_imported.fetch_add(1);
    ++mapped;
  }
}

}  // namespace

extern "C" {

long host_rm_import(l4_cap_idx_t rm) noexcept {
  if (l4_is_invalid_cap(rm)) return -L4_EINVAL;
  try {
    L4::Cap<void> remote(rm);
    L4::Cap<L4Re::Rm> own(L4_BASE_RM_CAP);
    // Areas come first, since regions inside them can only be attached once the area exists. An
    // error leaves what was already imported in place.
    long r = import_areas(remote, own);
    if (r < 0) return r;
    return import_regions(remote, own);
  } catch (...) {
    return -L4_ENOMEM;
  }
}

unsigned long host_rm_imported(void) noexcept {
  return g_imported.load();
}
unsigned long host_rm_import_skipped(void) noexcept {
  return g_skipped.load();
}

// Referenced by the link options of host_rm so that the constructor below
// is part of every program that links it.
void host_rm_start_anchor(void) noexcept {}

}  // extern "C"

// After the runtime's start-up (priority 101) has set up the environment.
__attribute__((constructor(102))) static void host_rm_start() noexcept {
  // Without an environment or a region-map capability there is nothing to import. The result is
  // dropped, so a failed import does not stop the program from starting.
  l4re_env_t const *e = l4re_env();
  if (!e || l4_is_invalid_cap(e->rm)) return;
  (void)host_rm_import(e->rm);
}
