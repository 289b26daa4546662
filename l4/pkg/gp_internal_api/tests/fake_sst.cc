/*
 * Plays the secure storage service in memory: the sst_vfs_* functions work on the files and
 * directories of one State object, which tests read and adjust through state(). Handles from open
 * and opendir index separate maps, and file handles lead back to State by name. While the state is
 * marked down every sst_vfs_* call fails, and other switches force single failures. reset()
 * restores the initial state, including the handle counters. A TA UUID and a fixed clock complete
 * the surroundings.
 */
#include "fake_sst.h"

#include <cstring>

#include <qv_sst.h>
#include <sst_protocol.h>
#include <tee_uuid.h>

#include "ree_clock.h"

extern "C" {
TEE_UUID zor_uuid = {0x01020304, 0x0506, 0x0708, {9, 10, 11, 12, 13, 14, 15, 0xa0}};
}

namespace fake_sst {

namespace {

constexpr std::uint32_t kCreate = 0x40, kTrunc = 0x200;
constexpr int kEnoent = -2, kEexist = -17;

// Holds a name and not the data, so the file must keep that name while the descriptor is read,
// written or sized.
struct Open_file {
  std::string name;
  std::size_t pos = 0;
};
struct Open_dir {
  std::vector<std::string> names;
  std::size_t next = 0;
};

std::map<int, Open_file> g_fds;
std::map<std::int64_t, Open_dir> g_dirs;
int g_next_fd = 3;
std::int64_t g_next_dir = kFirstDirHandle;

// "a/b/c" gives "a/b". A name without a slash gives an empty string, which parent_exists() accepts
// as the root.
std::string parent(const std::string &name) {
  const std::size_t at = name.rfind('/');
  return at == std::string::npos ? std::string() : name.substr(0, at);
}
bool parent_exists(const std::string &name) {
  const std::string p = parent(name);
  return p.empty() || state().dirs.count(p) != 0;
}
void note(const std::string &what) {
  state().calls.push_back(what);
}

}  // namespace

State &state() {
  static State s;
  return s;
}

void reset() {
  state() = State{};
  g_fds.clear();
  g_dirs.clear();
  g_next_fd = 3;
  g_next_dir = kFirstDirHandle;
}

}  // namespace fake_sst

using fake_sst::state;

int sst_vfs_open(const char *name, std::uint32_t flags, std::uint32_t) {
  using namespace fake_sst;
  // Noted before the checks, so calls also records attempts that fail.
  note(std::string("open ") + name);
  if (state().down) return kIpcFailure;
  // A forced result skips everything below, so even a non-negative one has no entry in g_fds.
  if (state().open_result) return *state().open_result;
  if (!parent_exists(name)) return kEnoent;
  auto it = state().files.find(name);
  // A file that is not the caller's own exists but cannot be opened, whatever the flags.
  if (it != state().files.end() && !it->second.own) return -1;
  if (it == state().files.end()) {
    if (!(flags & kCreate)) return kEnoent;
    it = state().files.emplace(name, File{}).first;
  }
  if (flags & kTrunc) it->second.data.clear();
  g_fds[g_next_fd] = Open_file{name, 0};
  return g_next_fd++;
}

int sst_vfs_close(std::int32_t fd) {
  if (state().down) return fake_sst::kIpcFailure;
  return fake_sst::g_fds.erase(fd) ? 0 : -1;
}

int sst_vfs_size(std::int32_t fd) {
  if (state().down) return fake_sst::kIpcFailure;
  const auto it = fake_sst::g_fds.find(fd);
  if (it == fake_sst::g_fds.end()) return -1;
  return int(state().files.at(it->second.name).data.size());
}

int sst_vfs_write(std::int32_t fd, const void *buf, std::uint64_t len) {
  // Unlike the other calls, a write answers -1 here and not kIpcFailure.
  if (state().down) return -1;
  const auto it = fake_sst::g_fds.find(fd);
  if (it == fake_sst::g_fds.end()) return -1;
  std::vector<std::uint8_t> &d = state().files.at(it->second.name).data;
  std::size_t n = std::size_t(len);
  bool whole = true;
  // With 10 bytes of space and 16 to write, 10 are stored, the space drops to 0 and the position
  // moves by 10, yet the result is -1. Callers therefore find partial data after a failed write.
  if (state().space && n > *state().space) {
    n = *state().space;
    whole = false;
  }
  if (state().space) *state().space -= n;
  // Grows the file only when the write passes its end; a gap left by a truncation through another
  // descriptor is filled with zeros.
  if (d.size() < it->second.pos + n) d.resize(it->second.pos + n);
  std::memcpy(d.data() + it->second.pos, buf, n);
  it->second.pos += n;
  return whole ? int(n) : -1;  // a chunk not written whole
}

int sst_vfs_read(std::int32_t fd, void *buf, std::uint64_t len) {
  if (state().down) return fake_sst::kIpcFailure;
  const auto it = fake_sst::g_fds.find(fd);
  if (it == fake_sst::g_fds.end()) return -1;
  const std::vector<std::uint8_t> &d = state().files.at(it->second.name).data;
  // The position can lie past the end after such a truncation; testing it first keeps the unsigned
  // subtraction from wrapping.
  const std::size_t n =
      it->second.pos >= d.size() ? 0 : std::min<std::size_t>(len, d.size() - it->second.pos);
  if (n) std::memcpy(buf, d.data() + it->second.pos, n);
  it->second.pos += n;
  return int(n);
}

int sst_vfs_rename(const char *old_name, const char *new_name) {
  using namespace fake_sst;
  note(std::string("rename ") + old_name + " " + new_name);
  if (state().down) return kIpcFailure;
  const auto from = state().files.find(old_name);
  if (from == state().files.end() || !from->second.own || !parent_exists(new_name)) return -1;
  const auto to = state().files.find(new_name);
  if (to != state().files.end() && !to->second.own) return -1;
  // The file is taken out before it is stored under the new name, so an existing target is
  // replaced and a rename to the same name keeps the data.
  File f = std::move(from->second);
  state().files.erase(from);
  state().files[new_name] = std::move(f);
  return 0;
}

int sst_vfs_unlink(const char *name) {
  using namespace fake_sst;
  note(std::string("unlink ") + name);
  if (state().down) return kIpcFailure;
  const auto it = state().files.find(name);
  if (it == state().files.end() || !it->second.own) return -1;
  state().files.erase(it);
  return 0;
}

int sst_vfs_exist(const char *name) {
  if (state().down) return fake_sst::kIpcFailure;
  // Counts files of any owner, while a directory name gives 0.
  return state().files.count(name) ? 1 : 0;
}

int sst_vfs_mkdir(const char *name, std::uint32_t) {
  using namespace fake_sst;
  note(std::string("mkdir ") + name);
  if (state().down) return kIpcFailure;
  if (state().mkdir_fails) return -1;
  if (!parent_exists(name)) return kEnoent;
  if (!state().dirs.insert(name).second) return kEexist;
  return 0;
}

std::int64_t sst_vfs_opendir(const char *name) {
  using namespace fake_sst;
  if (state().down) return kIpcFailure;
  if (!state().dirs.count(name)) return kEnoent;
  Open_dir d;
  const std::string prefix = std::string(name) + "/";
  // The listing is fixed at this moment; later changes do not appear in it. For "d", the file
  // "d/a" is listed as "a", while "d/s/b" is left out because it lies deeper.
  for (const auto &[n, f] : state().files)
    if (f.own && n.starts_with(prefix) && n.find('/', prefix.size()) == std::string::npos)
      d.names.push_back(n.substr(prefix.size()));
  g_dirs[g_next_dir] = std::move(d);
  return g_next_dir++;
}

int sst_vfs_readdir(std::uint64_t dir, std::uint32_t count, void *buf) {
  using namespace fake_sst;
  if (state().down) return kIpcFailure;
  if (state().readdir_fails) return -5;
  const auto it = g_dirs.find(std::int64_t(dir));
  if (it == g_dirs.end()) return -1;
  auto *out = static_cast<std::uint8_t *>(buf);
  std::uint32_t n = 0;
  // The position is kept between calls, so a long listing arrives in portions of at most count
  // records, and 0 marks the end.
  for (; n < count && it->second.next < it->second.names.size(); ++n) {
    // Records have a fixed size, with the type at byte 18 and the terminated name from byte 19.
    // buf must hold count records, and each name with its terminator must fit in the rest of its
    // record.
    std::uint8_t *rec = out + std::size_t(n) * sst::kDirRecordBytes;
    std::memset(rec, 0, sst::kDirRecordBytes);
    rec[18] = 8;  // a regular file
    const std::string &name = it->second.names[it->second.next++];
    std::memcpy(rec + 19, name.c_str(), name.size() + 1);
  }
  return int(n);
}

int sst_vfs_closedir(std::uint64_t dir) {
  if (state().down) return fake_sst::kIpcFailure;
  return fake_sst::g_dirs.erase(std::int64_t(dir)) ? 0 : -1;
}

namespace gp {

utee::Store_result ree_clock_ms(std::uint64_t &ms) {
  // A constant time makes stored time values predictable.
  ms = 1'700'000'000'000;
  return utee::Store_result::Ok;
}

}  // namespace gp
