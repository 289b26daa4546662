// The whole system with the real storage server, booted (and booted again)
// over one normal-world state: the REE root, the eMMC RPMB image and the
// provisioning stay, the machine and everything on it are new at every
// boot. Driven through the storage file test TAs.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <host_monitor/monitor.h>
#include <ree_agent/rpmb_device.h>
#include <sst_file_ta_cmds.h>
#include <tee_uuid.h>

#include "system_boot.h"
#include "zor_fixture.h"

namespace host::system_test {

inline constexpr uint8_t kSstFileTa = 0x92;   // RPMB client of 8192 bytes and file client
inline constexpr uint8_t kSstFileTa2 = 0x93;  // RPMB client of 2048 bytes and file client

using Bytes = std::vector<uint8_t>;

inline Bytes bytes_of(const std::string &s, bool nul = true) {
  Bytes b(s.begin(), s.end());
  if (nul) b.push_back(0);
  return b;
}
inline Bytes pattern(size_t n, unsigned seed) {
  Bytes v(n);
  for (size_t i = 0; i < n; ++i)
    v[i] = uint8_t((i * 37 + seed * 13 + i / 251) ^ 0xC3);
  return v;
}
inline Bytes slurp(const std::filesystem::path &p) {
  std::ifstream f(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), {}};
}
// Whether any run of `run` bytes of `plain` appears in `file`.
inline bool leaks(const Bytes &file, const Bytes &plain, size_t run = 8) {
  for (size_t i = 0; i + run <= plain.size(); i += run)
    if (std::search(file.begin(), file.end(), plain.begin() + i, plain.begin() + i + run) != file.end())
      return true;
  return false;
}

// The first device block of the region that the binding table (blocks 1
// to 8 of the RPMB partition, eight 32-byte entries a block) gives `ta`:
// the entry whose UUID is `ta` and whose flags say it is used. None when no
// entry names it.
inline std::optional<uint32_t> bound_start_block(const ree_agent::Rpmb_device &emmc, const TEE_UUID &ta) {
  for (uint16_t b = 1; b <= 8; ++b) {
    std::array<uint8_t, ree_rpmb::kBlockSize> blk{};
    EXPECT_EQ(emmc.peek_block(b, blk), 0);
    for (unsigned i = 0; i < 8; ++i) {
      const uint8_t *e = blk.data() + i * 32;
      uint32_t start, flags;
      std::memcpy(&start, e + 16, 4);
      std::memcpy(&flags, e + 24, 4);
      if ((flags & 1) && std::memcmp(e, &ta, 16) == 0) return uint32_t(start / ree_rpmb::kBlockSize);
    }
  }
  return std::nullopt;
}

// One command's answer.
struct Ta_reply {
  TEEC_Result r = 0;
  int32_t a = 0;
  uint32_t b = 0;
  Bytes out;
};

class File_ta : public Client_session {
 public:
  using Client_session::Client_session;
  using Client_session::open;
  // Command `cmd` with p0 {a, b}, p1 carrying `in` (with room for
  // `out_room` bytes) when either is non-empty, p2 {p2a, 0} when given.
  Ta_reply cmd(uint32_t cmd, uint32_t a = 0, uint32_t b = 0, const Bytes &in = {}, size_t out_room = 0,
               std::optional<uint32_t> p2a = std::nullopt) {
    Bytes buf = in;
    if (buf.size() < out_room) buf.resize(out_room);
    const bool mem = !buf.empty();
    TEEC_Operation op = operation(TEEC_PARAM_TYPES(TEEC_VALUE_INOUT, mem ? TEEC_MEMREF_TEMP_INOUT : TEEC_NONE,
                                                   p2a ? TEEC_VALUE_INPUT : TEEC_NONE, TEEC_NONE));
    op.params[0].value = {a, b};
    if (mem) op.params[1].tmpref = {buf.data(), buf.size()};
    if (p2a) op.params[2].value = {*p2a, 0};
    Ta_reply rep;
    rep.r = invoke(cmd, &op);
    rep.a = int32_t(op.params[0].value.a);
    rep.b = op.params[0].value.b;
    if (mem) {
      buf.resize(std::min(buf.size(), op.params[1].tmpref.size));
      rep.out = std::move(buf);
    }
    return rep;
  }
  // The library's result of a command (the TA's own result must be success).
  int32_t result(uint32_t c, uint32_t a = 0, uint32_t b = 0, const Bytes &in = {}, size_t out_room = 0,
                 std::optional<uint32_t> p2a = std::nullopt) {
    Ta_reply rep = cmd(c, a, b, in, out_room, p2a);
    EXPECT_EQ(rep.r, TEEC_SUCCESS) << "command " << c;
    return rep.a;
  }

  int32_t open(const std::string &name, uint32_t flags = 0x42) {
    return result(sst_file_ta::F_OPEN, flags, 0x1B0, bytes_of(name));
  }
  int32_t write(int32_t fd, const Bytes &data) { return result(sst_file_ta::F_WRITE, uint32_t(fd), 0, data); }
  Bytes read(int32_t fd, size_t n) {
    Ta_reply rep = cmd(sst_file_ta::F_READ, uint32_t(fd), 0, {}, n);
    EXPECT_EQ(rep.r, TEEC_SUCCESS);
    return rep.a >= 0 ? rep.out : Bytes{};
  }
  int32_t seek(int32_t fd, int32_t offset, uint32_t whence = 0) {
    return result(sst_file_ta::F_SEEK, uint32_t(fd), uint32_t(offset), {}, 0, whence);
  }
  int32_t close_file(int32_t fd) { return result(sst_file_ta::F_CLOSE, uint32_t(fd)); }
  int32_t rename(const std::string &from, const std::string &to) {
    Bytes b = bytes_of(from);
    const Bytes t = bytes_of(to);
    b.insert(b.end(), t.begin(), t.end());
    return result(sst_file_ta::F_RENAME, 0, 0, b);
  }
  int32_t unlink(const std::string &name) { return result(sst_file_ta::F_UNLINK, 0, 0, bytes_of(name)); }
  // The names a listing of `dir` shows (sorted), or nothing when it failed.
  std::vector<std::string> list(const std::string &dir) {
    Ta_reply rep = cmd(sst_file_ta::F_LIST, 0, 0, bytes_of(dir), 4096);
    EXPECT_EQ(rep.r, TEEC_SUCCESS);
    std::vector<std::string> names;
    for (size_t at = 0; at < rep.out.size();) {
      const std::string n(reinterpret_cast<const char *>(rep.out.data() + at));
      names.push_back(n);
      at += n.size() + 1;
    }
    std::sort(names.begin(), names.end());
    return names;
  }
  // A whole file's data, or nothing when it does not open.
  Bytes contents(const std::string &name) {
    const int32_t fd = open(name, 0);
    if (fd < 0) return {};
    Bytes all;
    for (;;) {
      const Bytes part = read(fd, 256 * 1024);
      all.insert(all.end(), part.begin(), part.end());
      if (part.size() < 256 * 1024) break;
    }
    EXPECT_EQ(close_file(fd), 0);
    return all;
  }
  int32_t rpmb_write(uint32_t first, const Bytes &data) {
    return result(sst_file_ta::R_WRITE, first, 0, data);
  }
  Bytes rpmb_read(uint32_t first, size_t n, int32_t *r) {
    Ta_reply rep = cmd(sst_file_ta::R_READ, first, 0, {}, n);
    EXPECT_EQ(rep.r, TEEC_SUCCESS);
    *r = rep.a;
    return rep.out;
  }
};

class Sst_system : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_NO_FATAL_FAILURE(boot()); }
  void TearDown() override { shut_down(); }

  // Boots a new machine over the kept normal-world state.
  void boot(bool virtual_rpmb = false) {
    shut_down();
    tee_system::System_options o;
    o.nw.ree_root = state_.path() / "ree";
    o.nw.rpmb_image = state_.path() / "rpmb.img";
    o.nw.provisioning = provisioning_;
    o.nw.virtual_rpmb = virtual_rpmb;
    o.nw.agent.fault = [this](uint32_t op) { return op == kReeWrite && --fail_write_ == 0 ? -28 : 0; };
    o.nw.pool_bytes = 8u << 20;  // room for 1 MiB transfers and their copies
    use_test_timing(o.nw);
    std::string why;
    sys_ = tee_system::Booted_system::boot(std::move(o), &why);
    ASSERT_TRUE(sys_) << why;
    ASSERT_TRUE(tee_system::has_boot_file("qVsst")) << "the storage server is not built";
    provisioning_ = sys_->nw().monitor().provisioning();
    ctx_ = std::make_unique<Client_context>();
    ASSERT_TRUE(ctx_->ok());
  }
  void shut_down() {
    ctx_.reset();
    sys_.reset();
  }
  // A session to one of the file test TAs.
  std::unique_ptr<File_ta> session(uint8_t ta) {
    auto s = std::make_unique<File_ta>(*ctx_);
    EXPECT_EQ(s->open(ta), TEEC_SUCCESS) << sst_log();
    return s;
  }

  // The agent answers the n-th REE file write from now with ENOSPC.
  void fail_nth_write(int n) { fail_write_ = n; }

  [[nodiscard]] Normal_world &nw() { return sys_->nw(); }
  [[nodiscard]] ree_agent::Rpmb_device &emmc() { return *nw().agent().rpmb(); }
  [[nodiscard]] std::filesystem::path ree_path(const std::string &ree) const {
    return state_.path() / "ree" / ree.substr(1);
  }
  [[nodiscard]] std::filesystem::path file(const std::string &name) const {
    return ree_path("/data/vendor/pyx/" + name);
  }
  [[nodiscard]] const Provisioning &provisioning() const { return *provisioning_; }
  [[nodiscard]] std::string sst_log() {
    std::string s;
    if (!sys_) return s;
    const Task_ref r = sys_->startup().task("sst");
    if (r.valid())
      for (const std::string &l : sys_->machine().log_lines(r))
        s += "sst: " + l + "\n";
    return s;
  }

 private:
  tee_system::Temp_dir state_{"sst-system"};  // outlives every boot
  std::optional<Provisioning> provisioning_;  // the first boot's, kept
  std::unique_ptr<tee_system::Booted_system> sys_;
  std::unique_ptr<Client_context> ctx_;
  static constexpr uint32_t kReeWrite = 0x13;  // the agent's write opcode
  std::atomic<int> fail_write_{0};             // counts down at each write; 0: no fault
};

}  // namespace host::system_test
