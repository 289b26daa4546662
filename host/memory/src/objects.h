// The memory server's other objects: the memory allocator (with the
// factory protocol), recorded region maps for new tasks, logs, schedulers
// and the "rom" namespace.
#pragma once

#include <map>
#include <string>

#include <host_rm/region_list.h>

#include "ram_ds.h"

namespace host::memory {

// The memory allocator: L4RE_PROTO_MEM_ALLOC, the factory protocol, the
// meta protocol (it speaks both) and label 0x4006 (answered -39).
class Mem_alloc_obj : public Object {
 public:
  explicit Mem_alloc_obj(Server &s) : Object(s, Kind::service) {}
  l4_msgtag_t dispatch(l4_msgtag_t tag, unsigned rights, l4_utcb_t *utcb) override;

 private:
  long op_alloc(L4::Ipc::Iostream &ios);
  long op_create(L4::Ipc::Iostream &ios);
  l4_msgtag_t meta(l4_msgtag_t tag, l4_utcb_t *utcb);
};

// A region map recorded for a new task: what a loader attaches and
// reserves there, with one kept capability per region.
class Remote_rm : public Object {
 public:
  explicit Remote_rm(Server &s);
  l4_msgtag_t dispatch(l4_msgtag_t tag, unsigned rights, l4_utcb_t *utcb) override;
  void release() override;

 private:
  long op_attach(L4::Ipc::Iostream &ios);
  long op_detach(L4::Ipc::Iostream &ios);
  long op_reserve(L4::Ipc::Iostream &ios);
  long op_free_area(L4::Ipc::Iostream &ios);
  long op_find(L4::Ipc::Iostream &ios);
  long op_region(L4::Ipc::Iostream &ios);
  long op_area(L4::Ipc::Iostream &ios);

  host::rm::Region_list list_;
};

// A log: lines tagged with the log's tag.
class Log_obj : public Object {
 public:
  Log_obj(Server &s, std::string tag, std::string colour)
      : Object(s, Kind::log), tag_(std::move(tag)), colour_(std::move(colour)) {}
  l4_msgtag_t dispatch(l4_msgtag_t tag, unsigned rights, l4_utcb_t *utcb) override;
  void release() override;

 private:
  void line(std::string text);
  std::string tag_, colour_;
  std::string partial_;  // a line without its newline yet
};

// A scheduler that runs threads through the kernel's scheduler with its
// priority range: base + requested, at most the maximum.
class Sched_obj : public Object {
 public:
  Sched_obj(Server &s, unsigned long max_prio, unsigned long base_prio)
      : Object(s, Kind::scheduler), max_(max_prio), base_(base_prio) {}
  l4_msgtag_t dispatch(l4_msgtag_t tag, unsigned rights, l4_utcb_t *utcb) override;

 private:
  unsigned long max_, base_;
};

// The "rom" namespace: the files of the boot directory by name, each read
// once into a read-only dataspace the namespace keeps (read again when the
// file changed).
class Rom_ns : public Object {
 public:
  explicit Rom_ns(Server &s) : Object(s, Kind::service) {}
  l4_msgtag_t dispatch(l4_msgtag_t tag, unsigned rights, l4_utcb_t *utcb) override;
  void release() override;

 private:
  struct Entry {
    l4_cap_idx_t slot = L4_INVALID_CAP;  // kept gate of the dataspace
    uint64_t dev = 0, ino = 0, size = 0;
    int64_t mtime_ns = 0;
  };
  long query(L4::Ipc::Iostream &ios);
  long load(const std::string &name, Entry *e, long *err);
  std::map<std::string, Entry> files_;
};

// A name is a plain file name: 1..255 bytes, no '/', no NUL, not "." or "..".
[[nodiscard]] bool valid_rom_name(const std::string &n);

}  // namespace host::memory
