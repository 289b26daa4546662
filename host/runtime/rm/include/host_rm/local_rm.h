// The task's own region map (what L4Re::Rm calls on the own region map
// capability reach).
//
// At its first use the region map reserves a large range of address space
// (PROT_NONE, no memory behind it); attachments and areas that search for
// an address are placed inside it, so the kernel's fixed mappings never hit
// what the C library mapped. An attachment at a given address outside that
// range first claims the range without replacing anything
// (MAP_FIXED_NOREPLACE) and fails with -L4_EADDRNOTAVAIL when it is taken.
//
// Attaching asks the dataspace for its pages at once (map requests with a
// receive window over the region), so every attached byte is mapped when
// attach returns. Detaching revokes the pages in the kernel (from this task
// and from whatever was derived from it) and leaves the range reserved
// again.
//
// A task whose region-map capability names a recorded region map (one made
// by the memory allocator's factory for it) maps the recorded areas and
// regions at start, before main; what collides with the program's own
// mappings is skipped.
//
// Thread-safe: one lock guards the lists; map requests run without it (the
// range is marked busy meanwhile, so detach of it answers -L4_EBUSY).
#pragma once

#include <cstddef>
#include <cstdint>

#include <l4/sys/utcb.h>

extern "C" {
// The reserved range of the own region map (set up on first call).
// Returns 0, or -L4_ENOMEM when the reservation failed.
long host_rm_reservation(l4_addr_t *base, unsigned long *size) noexcept;
// Number of regions and areas of the own region map.
unsigned long host_rm_region_count(void) noexcept;
unsigned long host_rm_area_count(void) noexcept;
// Regions and areas imported from the recorded region map at start, and
// the ones skipped because their range was taken.
unsigned long host_rm_imported(void) noexcept;
unsigned long host_rm_import_skipped(void) noexcept;
// Moves the pages that the memory send items of the message in `u` (tag
// `tag`) name into RAM in place, keeping the message registers. Every
// sending IPC of a program that links host_rm does this first.
void host_rm_prepare_send(l4_utcb_t *u, l4_msgtag_t tag) noexcept;
// Imports the recorded region map behind `rm` now (what start-up does for
// the own region-map capability). Returns the number of regions mapped or
// a negative error of the first request.
long host_rm_import(l4_cap_idx_t rm) noexcept;
}
