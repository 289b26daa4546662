// The TA's object store over the storage client library's file functions:
// every file of the TA lives in its own directory "gp/<UUID as 32 hex
// digits>/" of its secure storage, which the storage server keeps
// encrypted under the REE root. The REE clock is the gateway's.
//
// A write goes to "<name>.new" first and is renamed over the file, so a
// reader finds the old contents or the new ones.
//
// (Built in place of storage_pending.cc once libqVsst has its file
// functions; see CMakeLists.txt.)
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>

#include <qv_sst.h>
#include <tee_uuid.h>
#include <utee_backend.h>

#include "ree_clock.h"

extern "C" {
extern TEE_UUID zor_uuid;
}

namespace gp {

namespace {

using utee::Store_result;

constexpr std::uint32_t kRead = 0;             // O_RDONLY
constexpr std::uint32_t kCreateWrite = 0x242;  // O_CREAT | O_RDWR | O_TRUNC
constexpr std::uint32_t kMode = 0660;
constexpr std::size_t kDirRecord = 280;  // one directory record of the REE
constexpr std::size_t kDirName = 19;     // where its NUL-terminated name starts
constexpr std::uint32_t kDirBatch = 16;

class Sst_backend : public utee::Backend {
 public:
  Store_result read(std::string_view name, std::vector<std::uint8_t> &out) override {
    const std::string path = path_of(name);
    if (sst_vfs_exist(path.c_str()) != 1)
      return dir_ok() ? Store_result::Not_found : Store_result::Unavailable;
    const int fd = sst_vfs_open(path.c_str(), kRead, kMode);
    // The file is there but the server cannot open it: not made for us, or
    // its header was changed.
    if (fd < 0) return Store_result::Corrupt;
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
    if (!dir_ok()) return Store_result::Unavailable;
    const std::string path = path_of(name), temp = path + ".new";
    const int fd = sst_vfs_open(temp.c_str(), kCreateWrite, kMode);
    if (fd < 0) return Store_result::Unavailable;
    const int n = data.empty() ? 0 : sst_vfs_write(fd, data.data(), data.size());
    (void)sst_vfs_close(fd);
    if (n < 0 || std::size_t(n) != data.size()) {
      (void)sst_vfs_unlink(temp.c_str());
      return Store_result::No_space;
    }
    if (sst_vfs_rename(temp.c_str(), path.c_str()) < 0) {
      (void)sst_vfs_unlink(temp.c_str());
      return Store_result::Unavailable;
    }
    return Store_result::Ok;
  }

  Store_result remove(std::string_view name) override {
    const std::string path = path_of(name);
    if (sst_vfs_exist(path.c_str()) != 1) return Store_result::Not_found;
    return sst_vfs_unlink(path.c_str()) < 0 ? Store_result::Unavailable : Store_result::Ok;
  }

  Store_result rename(std::string_view from, std::string_view to) override {
    const std::string a = path_of(from), b = path_of(to);
    if (sst_vfs_exist(a.c_str()) != 1) return Store_result::Not_found;
    if (sst_vfs_exist(b.c_str()) == 1) return Store_result::Exists;
    return sst_vfs_rename(a.c_str(), b.c_str()) < 0 ? Store_result::Unavailable : Store_result::Ok;
  }

  Store_result list(std::string_view prefix, std::vector<std::string> &names) override {
    names.clear();
    if (!dir_ok()) return Store_result::Unavailable;
    const std::uint64_t dir = sst_vfs_opendir(dir_.c_str());
    if (std::int64_t(dir) < 0) return Store_result::Unavailable;
    std::vector<std::uint8_t> records(kDirRecord * kDirBatch);
    for (;;) {
      const int n = sst_vfs_readdir(dir, kDirBatch, records.data());
      if (n <= 0) break;
      for (int i = 0; i < n && std::uint32_t(i) < kDirBatch; ++i) {
        const char *d_name = reinterpret_cast<const char *>(records.data() + i * kDirRecord + kDirName);
        const std::string entry(d_name, strnlen(d_name, kDirRecord - kDirName));
        // Half-written files end in ".new" and are no objects.
        if (entry.starts_with(prefix) && !entry.ends_with(".new")) names.push_back(entry);
      }
    }
    (void)sst_vfs_closedir(dir);
    return Store_result::Ok;
  }

  Store_result ree_time_ms(std::uint64_t &ms) override { return ree_clock_ms(ms); }

 private:
  // The TA's directory, made on first use.
  bool dir_ok() {
    std::lock_guard<std::mutex> g(mu_);
    if (made_) return true;
    dir_ = std::string("gp/") + zor::uuid_hex(zor_uuid).data();
    (void)sst_vfs_mkdir("gp", kMode | 0110);
    (void)sst_vfs_mkdir(dir_.c_str(), kMode | 0110);
    const std::uint64_t d = sst_vfs_opendir(dir_.c_str());
    if (std::int64_t(d) < 0) return false;
    (void)sst_vfs_closedir(d);
    made_ = true;
    return true;
  }
  std::string path_of(std::string_view name) {
    (void)dir_ok();
    return dir_ + "/" + std::string(name);
  }

  std::mutex mu_;  // guards made_ and dir_
  bool made_ = false;
  std::string dir_;
};

}  // namespace
}  // namespace gp

namespace utee {
Backend &backend() {
  static gp::Sst_backend b;
  return b;
}
}  // namespace utee
