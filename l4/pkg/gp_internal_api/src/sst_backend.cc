// The TA's object store over the storage client library's file functions:
// every file of the TA lives in its own directory "gp/<UUID as 32 hex
// digits>/" of its secure storage, which the storage server keeps
// encrypted under the REE root (and opens, renames and removes only for
// the client whose key made it). The REE clock is the gateway's.
//
// A write goes to "<name>.new" first and is renamed over the file, so a
// reader finds the old contents or the new ones.
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <qv_sst.h>
#include <sst_protocol.h>
#include <tee_uuid.h>
#include <utee_backend.h>

#include "ree_clock.h"
#include "sst_backend.h"

extern "C" {
extern TEE_UUID zor_uuid;
}

namespace gp {

namespace {

using utee::Store_result;

constexpr std::uint32_t kRead = 0;             // O_RDONLY
constexpr std::uint32_t kCreateWrite = 0x242;  // O_CREAT | O_RDWR | O_TRUNC
constexpr std::uint32_t kMode = 0660;
constexpr std::uint32_t kDirMode = 0770;
constexpr std::size_t kDirRecord = sst::kDirRecordBytes;
constexpr std::size_t kDirName = 19;  // where a record's NUL-terminated name starts
constexpr std::uint32_t kDirBatch = 16;
constexpr char kTempSuffix[] = ".new";
// Results below this one are the storage library's own (a malformed reply,
// an IPC failure), not the server's.
constexpr int kLibraryFailure = -1000;

class Sst_backend : public utee::Backend {
 public:
  Store_result read(std::string_view name, std::vector<std::uint8_t> &out) override {
    const std::optional<std::string> path = path_of(name);
    if (!path) return Store_result::Unavailable;
    if (const Store_result e = exists(*path); e != Store_result::Ok) return e;
    const int fd = sst_vfs_open(path->c_str(), kRead, kMode);
    // The file is there but the server refuses it: not made with our key,
    // moved, or its header was changed. The library's own failures (no
    // answer, a malformed one) say nothing of the file.
    if (fd < 0) return fd < kLibraryFailure ? Store_result::Unavailable : Store_result::Corrupt;
    const int size = sst_vfs_size(fd);
    Store_result r = Store_result::Ok;
    if (size < 0) {
      r = Store_result::Unavailable;
    } else {
      out.resize(std::size_t(size));
      const int n = size ? sst_vfs_read(fd, out.data(), out.size()) : 0;
      if (n != size) r = n < 0 ? Store_result::Unavailable : Store_result::Corrupt;
    }
    (void)sst_vfs_close(fd);
    return r;
  }

  Store_result write(std::string_view name, std::span<const std::uint8_t> data) override {
    const std::optional<std::string> path = path_of(name);
    if (!path) return Store_result::Unavailable;
    const std::string temp = *path + kTempSuffix;
    const int fd = sst_vfs_open(temp.c_str(), kCreateWrite, kMode);
    if (fd < 0) return Store_result::Unavailable;
    const int n = data.empty() ? 0 : sst_vfs_write(fd, data.data(), data.size());
    (void)sst_vfs_close(fd);
    if (n < 0 || std::size_t(n) != data.size()) {
      (void)sst_vfs_unlink(temp.c_str());
      return Store_result::No_space;
    }
    if (sst_vfs_rename(temp.c_str(), path->c_str()) < 0) {
      (void)sst_vfs_unlink(temp.c_str());
      return Store_result::Unavailable;
    }
    return Store_result::Ok;
  }

  Store_result remove(std::string_view name) override {
    const std::optional<std::string> path = path_of(name);
    if (!path) return Store_result::Unavailable;
    if (const Store_result e = exists(*path); e != Store_result::Ok) return e;
    return sst_vfs_unlink(path->c_str()) < 0 ? Store_result::Unavailable : Store_result::Ok;
  }

  Store_result rename(std::string_view from, std::string_view to) override {
    const std::optional<std::string> a = path_of(from), b = path_of(to);
    if (!a || !b) return Store_result::Unavailable;
    if (const Store_result e = exists(*a); e != Store_result::Ok) return e;
    switch (exists(*b)) {
      case Store_result::Ok:
        return Store_result::Exists;
      case Store_result::Not_found:
        break;
      default:
        return Store_result::Unavailable;
    }
    return sst_vfs_rename(a->c_str(), b->c_str()) < 0 ? Store_result::Unavailable : Store_result::Ok;
  }

  Store_result list(std::string_view prefix, std::vector<std::string> &names) override {
    names.clear();
    const std::optional<std::string> dir_name = dir();
    if (!dir_name) return Store_result::Unavailable;
    const std::int64_t d = sst_vfs_opendir(dir_name->c_str());
    if (d < 0) return Store_result::Unavailable;
    std::vector<std::uint8_t> records(kDirRecord * kDirBatch);
    Store_result r = Store_result::Ok;
    for (;;) {
      const int n = sst_vfs_readdir(std::uint64_t(d), kDirBatch, records.data());
      if (n < 0 || std::uint32_t(n) > kDirBatch) r = Store_result::Unavailable;
      if (n <= 0 || std::uint32_t(n) > kDirBatch) break;
      for (int i = 0; i < n; ++i) {
        const char *d_name =
            reinterpret_cast<const char *>(records.data() + std::size_t(i) * kDirRecord + kDirName);
        const std::string entry(d_name, strnlen(d_name, kDirRecord - kDirName));
        // Half-written files are no objects.
        if (entry.starts_with(prefix) && !entry.ends_with(kTempSuffix)) names.push_back(entry);
      }
    }
    (void)sst_vfs_closedir(std::uint64_t(d));
    if (r != Store_result::Ok) names.clear();
    return r;
  }

  Store_result ree_time_ms(std::uint64_t &ms) override { return ree_clock_ms(ms); }

 private:
  // The TA's directory, made on first use; nothing while it cannot be made
  // (no name of the TA ever lands outside it).
  std::optional<std::string> dir() {
    std::lock_guard<std::mutex> g(mu_);
    if (made_) return dir_;
    const std::string d = std::string("gp/") + zor::uuid_hex(zor_uuid).data();
    // Made once in the TA's life (every later start finds it), "gp" once
    // in the system's.
    if (!dir_exists(d)) {
      if (sst_vfs_mkdir(d.c_str(), kDirMode) < 0) {
        (void)sst_vfs_mkdir("gp", kDirMode);
        (void)sst_vfs_mkdir(d.c_str(), kDirMode);
      }
      if (!dir_exists(d)) return std::nullopt;
    }
    dir_ = d;
    made_ = true;
    return dir_;
  }
  // Ok when the file is there, Not_found when not, Unavailable when the
  // server cannot tell.
  static Store_result exists(const std::string &path) {
    const int r = sst_vfs_exist(path.c_str());
    if (r < 0) return Store_result::Unavailable;
    return r == 1 ? Store_result::Ok : Store_result::Not_found;
  }
  static bool dir_exists(const std::string &d) {
    const std::int64_t h = sst_vfs_opendir(d.c_str());
    if (h < 0) return false;
    (void)sst_vfs_closedir(std::uint64_t(h));
    return true;
  }
  std::optional<std::string> path_of(std::string_view name) {
    std::optional<std::string> d = dir();
    if (d) *d += "/" + std::string(name);
    return d;
  }

  std::mutex mu_;  // guards made_ and dir_
  bool made_ = false;
  std::string dir_;
};

}  // namespace

std::unique_ptr<utee::Backend> make_sst_backend() {
  return std::make_unique<Sst_backend>();
}

}  // namespace gp

namespace utee {
Backend &backend() {
  // Never destroyed: threads of the TA may still store while it exits.
  static Backend &b = *gp::make_sst_backend().release();
  return b;
}
}  // namespace utee
