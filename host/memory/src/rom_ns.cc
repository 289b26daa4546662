// The "rom" namespace over the boot directory.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include <l4/re/protocols.h>

#include "memory_impl.h"
#include "objects.h"

namespace host::memory {

bool valid_rom_name(const std::string &n) {
  // An embedded NUL would make c_str() name a shorter file than the key in files_, so such names
  // are refused.
  if (n.empty() || n.size() > L4RE_NS_NAME_MAX || n == "." || n == "..") return false;
  return n.find('/') == std::string::npos && n.find('\0') == std::string::npos;
}

void Rom_ns::release() {
  for (auto &[name, e] : files_)
    srv_.drop(e.slot);
  files_.clear();
}

l4_msgtag_t Rom_ns::dispatch(l4_msgtag_t tag, unsigned /*rights*/, l4_utcb_t *utcb) {
  l4_msgtag_t r;
  if (!L4::Ipc::check_request(tag, utcb, L4RE_PROTO_NAMESPACE, "L4Re::Namespace", &r)) return r;
  L4::Ipc::Iostream ios(utcb, tag);
  uint32_t op = 0;
  ios >> op;
  return ios.reply_tag(op == L4RE_NS_OP_QUERY ? query(ios) : -L4_ENOSYS);
}

long Rom_ns::query(L4::Ipc::Iostream &ios) {
  void const *p = nullptr;
  unsigned long len = 0;
  if (!ios.get_bytes(p, len) || len < 2) return -L4_EINVAL;
  auto *c = static_cast<char const *>(p);
  if (c[len - 1] != '\0') return -L4_EINVAL;
  std::string name(c, len - 1);
  if (!valid_rom_name(name)) return -L4_EINVAL;
  Memory_impl &m = srv_.mem();
  if (m.rom_dir < 0) return -L4_ENOENT;
  struct stat st {};
  if (fstatat(m.rom_dir, name.c_str(), &st, 0) != 0 || !S_ISREG(st.st_mode)) return -L4_ENOENT;
  auto it = files_.find(name);
  const int64_t mtime = int64_t(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
  if (it == files_.end() || it->second.dev != st.st_dev || it->second.ino != st.st_ino ||
      it->second.size != uint64_t(st.st_size) || it->second.mtime_ns != mtime) {
    Entry e;
    long err = 0;
    if (load(name, &e, &err) < 0) return err;
    if (it != files_.end()) srv_.drop(it->second.slot);
    files_[name] = e;
    it = files_.find(name);
  }
  ios << L4::Ipc::Snd_fpage::obj(L4::Cap<void>(it->second.slot), L4_CAP_FPAGE_RWS);
  return 0;
}

long Rom_ns::load(const std::string &name, Entry *e, long *err) {
  Memory_impl &m = srv_.mem();
  int fd = openat(m.rom_dir, name.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return *err = -L4_ENOENT;
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0) {
    close(fd);
    return *err = -L4_ENOENT;
  }
  uint64_t size = uint64_t(st.st_size);
  std::vector<Extent> ext;
  if (size > 0) {
    ext = m.secure.alloc(size, false);
    if (ext.empty()) {
      close(fd);
      return *err = -L4_ENOMEM;
    }
  }
  uint64_t done = 0;
  for (const Extent &x : ext) {
    uint64_t want = std::min(x.size, size - done);
    uint64_t got = 0;
    while (got < want) {
      ssize_t n = pread(fd, m.view.at(x.ram + got, want - got), want - got, off_t(done + got));
      if (n <= 0) break;
      got += uint64_t(n);
    }
    done += got;
    if (got < want) break;
  }
  close(fd);
  if (done != size) {
    m.free_extents(ext, true);
    return *err = -L4_EIO;
  }
  auto ds = std::make_unique<Ram_ds>(srv_, std::move(ext), size, false, false);
  l4_cap_idx_t slot = srv_.new_gate(std::move(ds), err);
  if (l4_is_invalid_cap(slot)) return *err;
  e->slot = slot;
  e->dev = st.st_dev;
  e->ino = st.st_ino;
  e->size = size;
  e->mtime_ns = int64_t(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
  return 0;
}

}  // namespace host::memory
