// Test fixture: an Agent on a temporary REE root, and a client that writes
// requests into an REE buffer exactly as the secure side's library does.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "ree_agent/agent.h"
#include "ree_agent/vfs_wire.h"

namespace ree_agent::test {

namespace fs = std::filesystem;
using ree_vfs::Opcode;

// A directory removed at the end of the test.
class Temp_dir {
 public:
  // mkdtemp writes the generated name over the six X characters of tmpl itself, so path_ may take
  // its value from tmpl only after the call.
  Temp_dir() {
    std::string tmpl = (fs::temp_directory_path() / "ree_agent_XXXXXX").string();
    char *p = ::mkdtemp(tmpl.data());
    EXPECT_NE(p, nullptr);
    path_ = tmpl;
  }
  ~Temp_dir() {
    // The error_code overload reports a failed removal in ec instead of throwing out of a
    // destructor. remove_all deletes symbolic links as links, so the targets of links a test
    // planted are not followed.
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path &path() const { return path_; }

 private:
  fs::path path_;
};

// Reads in binary mode, so the bytes come back unchanged. A file that cannot be opened gives the
// same empty string as an empty one.
inline std::string read_file(const fs::path &p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Replaces earlier content. The parent directory must exist already, because ofstream creates only
// the file.
inline void write_file(const fs::path &p, std::string_view data) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(data.data(), std::streamsize(data.size()));
}

// Every entry below a directory: relative path -> type and content.
inline std::map<std::string, std::string> snapshot(const fs::path &dir) {
  std::map<std::string, std::string> m;
  std::error_code ec;
  // With ec, a directory that cannot be opened yields the end iterator, so a missing directory
  // gives an empty map. The iterator does not descend into linked directories. A file sub/in that
  // holds "inside" becomes "sub/in" -> "file:inside".
  for (auto it = fs::recursive_directory_iterator(dir, ec); it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    const auto rel = fs::relative(it->path(), dir).string();
    // The link test has to come first: is_directory follows links, so a link to a directory would
    // otherwise be recorded as plain "dir" and a changed target would go unnoticed.
    if (it->is_symlink())
      m[rel] = "link:" + fs::read_symlink(it->path()).string();
    else if (it->is_directory())
      m[rel] = "dir";
    else
      m[rel] = "file:" + read_file(it->path());
  }
  return m;
}

// The REE buffer and the requests of the secure side's client library.
class Client {
 public:
  // 0x1000 bytes for the request words plus 0x4000 bytes of data area, so a payload can hold up to
  // 16384 bytes.
  static constexpr size_t kDefaultSize = 0x1000 + 0x4000;

  // The 0xcc fill makes words and payload bytes that a request leaves unset hold garbage rather
  // than zeros. The agent is held by reference and must outlive the client.
  Client(Agent &agent, size_t size = kDefaultSize) : agent_(agent), buf_(size, 0xcc) {}

  uint8_t *buf() { return buf_.data(); }
  size_t size() const { return buf_.size(); }
  uint8_t *data() { return buf_.data() + ree_vfs::kDataArea; }
  void put32(size_t off, uint32_t v) { std::memcpy(&buf_[off], &v, 4); }
  void put64(size_t off, uint64_t v) { std::memcpy(&buf_[off], &v, 8); }
  uint32_t get32(size_t off) const {
    uint32_t v;
    std::memcpy(&v, &buf_[off], 4);
    return v;
  }
  // memcpy allows any alignment. The reply to opendir needs this, as its 64-bit value starts at
  // offset 4.
  uint64_t get64(size_t off) const {
    uint64_t v;
    std::memcpy(&v, &buf_[off], 8);
    return v;
  }

  // Writes the opcode and total length, rings, checks that the result word
  // matches the returned value.
  int32_t ring(Opcode op, uint32_t total) {
    // Operand words from offset 8 on must be in place before this call. The opcode is written anew
    // for each request because the agent's result replaces it in the same word.
    put32(0, uint32_t(op));
    put32(4, total);
    const int32_t r = agent_.handle_request(buf_.data(), buf_.size());
    EXPECT_EQ(int32_t(get32(0)), r);
    return r;
  }
  // Lays the strings end to end from the data area, each with its own NUL, and returns the offset
  // after the last NUL, which is the total length ring() expects. {"a", "bc"} takes 2 + 3 bytes
  // and returns 0x1005.
  uint32_t put_strings(std::initializer_list<std::string_view> strs) {
    size_t off = ree_vfs::kDataArea;
    for (auto s : strs) {
      std::memcpy(&buf_[off], s.data(), s.size());
      buf_[off + s.size()] = 0;
      off += s.size() + 1;
    }
    return uint32_t(off);
  }

  int32_t open(std::string_view path, uint32_t flags, uint32_t mode = 0) {
    put32(8, flags);
    put32(12, mode);
    return ring(Opcode::open, put_strings({path}));
  }
  int32_t close(int32_t fd) {
    put32(8, uint32_t(fd));
    // A total of 0x1000 ends where the data area begins, which means a request without payload.
    return ring(Opcode::close, 0x1000);
  }
  // The count is passed on unchecked, so tests can ask for more than the buffer holds. On an error
  // out keeps its old content.
  int32_t read(int32_t fd, uint32_t n, std::string *out = nullptr) {
    put32(8, uint32_t(fd));
    put32(12, n);
    const int32_t r = ring(Opcode::read, 0x1000);
    if (out && r >= 0) out->assign(reinterpret_cast<const char *>(data()), size_t(r));
    return r;
  }
  // The count word and the total must agree: 4 bytes need a total of 0x1004. The agent answers
  // -EINVAL when they differ.
  int32_t write(int32_t fd, std::string_view bytes) {
    put32(8, uint32_t(fd));
    put32(12, uint32_t(bytes.size()));
    std::memcpy(data(), bytes.data(), bytes.size());
    return ring(Opcode::write, uint32_t(0x1000 + bytes.size()));
  }
  // The cast keeps the bit pattern of a negative offset, so -1 travels as 0xffffffff.
  int32_t lseek(int32_t fd, int32_t offset, int32_t whence) {
    put32(8, uint32_t(fd));
    put32(12, uint32_t(offset));
    put32(16, uint32_t(whence));
    return ring(Opcode::lseek, 0x1000);
  }
  int32_t ftruncate(int32_t fd, uint32_t length) {
    put32(8, uint32_t(fd));
    put32(12, length);
    return ring(Opcode::ftruncate, 0x1000);
  }
  int32_t unlink(std::string_view path) { return ring(Opcode::unlink, put_strings({path})); }
  int32_t rename(std::string_view from, std::string_view to) {
    return ring(Opcode::rename, put_strings({from, to}));
  }
  int32_t copy(std::string_view from, std::string_view to) {
    return ring(Opcode::copy, put_strings({from, to}));
  }
  int32_t mkdir(std::string_view path, uint32_t mode) {
    // The mode sits at offset 8 here, while open() has its flags there and the mode at 12.
    put32(8, mode);
    return ring(Opcode::mkdir, put_strings({path}));
  }
  int32_t rmdir(std::string_view path) { return ring(Opcode::rmdir, put_strings({path})); }
  // The handle as the library returns it: the u64 at offset 4.
  int64_t opendir(std::string_view path) {
    // The reply has the 32-bit result at offset 0 and the 64-bit handle at offset 4. On failure
    // the handle must be the same error, sign-extended: -13 reads as 0xfffffffffffffff3.
    const int32_t r = ring(Opcode::opendir, put_strings({path}));
    const int64_t h = int64_t(get64(4));
    if (r < 0) {
      EXPECT_EQ(h, r);
    }
    return h;
  }
  int32_t readdir(uint64_t handle, uint32_t count) {
    put64(8, handle);
    // The handle fills offsets 8 to 15, so the count moves to 16.
    put32(16, count);
    return ring(Opcode::readdir, 0x1000);
  }
  int32_t closedir(uint64_t handle) {
    put64(8, handle);
    return ring(Opcode::closedir, 0x1000);
  }
  int32_t setprop(std::string_view name, std::string_view value) {
    return ring(Opcode::setprop, put_strings({name, value}));
  }
  int32_t getprop(std::string_view name, std::string *value = nullptr) {
    const int32_t r = ring(Opcode::getprop, put_strings({name}));
    // Unlike read(), this stops at the first NUL and ignores the length in r, so it depends on the
    // agent terminating the value.
    if (value && r >= 0) value->assign(reinterpret_cast<const char *>(data()));
    return r;
  }
  int32_t ioctl(int32_t fd, uint32_t cmd) {
    put32(8, uint32_t(fd));
    put32(12, cmd);
    // The total covers 0x200 payload bytes, which go out with whatever the buffer held before.
    return ring(Opcode::ioctl, 0x1200);
  }
  int32_t rpmb_open() { return ring(Opcode::rpmb_open, 0x1000); }
  int32_t rpmb_close(int32_t fd) {
    put32(8, uint32_t(fd));
    return ring(Opcode::rpmb_close, 0x1000);
  }
  // The request goes to 0x1000; the total length word is not written.
  int32_t rpmb_command(int32_t fd, const void *req, uint32_t req_len, void *resp, uint32_t resp_len) {
    put32(8, uint32_t(fd));
    put32(12, req_len);
    put32(16, resp_len);
    std::memcpy(data(), req, req_len);
    put32(0, uint32_t(Opcode::rpmb_command));
    const int32_t r = agent_.handle_request(buf_.data(), buf_.size());
    EXPECT_EQ(int32_t(get32(0)), r);
    // Request and response share the data area, so the request bytes are gone after a successful
    // call. On failure resp is left alone.
    if (r >= 0) std::memcpy(resp, data(), resp_len);
    return r;
  }

 private:
  Agent &agent_;
  std::vector<uint8_t> buf_;
};

// An agent on a fresh root; checks at the end that every descriptor and
// directory handle the test opened was closed again.
class Agent_test : public ::testing::Test {
 protected:
  // Derived fixtures change options_ before they call this, since start() hands the options to the
  // agent's constructor.
  void SetUp() override { start(); }
  void TearDown() override {
    // A test may have destroyed the agent itself, which leaves nothing to count.
    if (agent_) {
      EXPECT_EQ(agent_->open_files(), 0u) << "descriptors leaked";
      EXPECT_EQ(agent_->open_dirs(), 0u) << "directory handles leaked";
    }
  }
  void start() {
    // The client refers to the agent and goes first. The old agent is gone before the next one
    // opens the same root, so a second call to start() shows what survives on disk.
    client_.reset();
    agent_.reset();
    options_.log = [this](std::string_view l) { log_.emplace_back(l); };
    agent_ = std::make_unique<Agent>(root(), options_);
    // A failed ASSERT returns from start() only, and client_ is then still null.
    ASSERT_EQ(agent_->status(), 0);
    client_ = std::make_unique<Client>(*agent_);
  }
  fs::path root() const { return tmp_.path() / "root"; }
  // The leading slash must go, because appending an absolute path would replace root() altogether.
  // "/data/x" becomes root()/"data/x"; an empty path makes substr throw.
  fs::path host(std::string_view ree_path) const { return root() / ree_path.substr(1); }
  bool logged(std::string_view needle) const {
    for (const auto &l : log_)
      if (l.find(needle) != std::string::npos) return true;
    return false;
  }
  // The reference is dead after the next start(), so call c() again instead of keeping it.
  Client &c() { return *client_; }

  // Members are destroyed in reverse order: client, agent, log, then the directory. The agent's
  // log callback writes to log_, which therefore has to be declared before agent_.
  Temp_dir tmp_;
  Agent_options options_;
  std::vector<std::string> log_;
  std::unique_ptr<Agent> agent_;
  std::unique_ptr<Client> client_;
};

inline constexpr const char *kPyx = "/data/vendor/pyx";

}  // namespace ree_agent::test
