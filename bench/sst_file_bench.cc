// Secure storage throughput on the booted system with the real storage
// server, measured from a TA (sst_file_ta) through libqVsst: whole-file
// writes and reads of 4 KiB and 1 MiB (encrypted, through the TA's buffer
// windows, the gateway and the normal world's agent), against the same
// writes and reads done directly on a file of the agent's REE root in the
// same run; then RPMB frames and REE round trips per logical RPMB write.
//
//   sst_file_bench [rounds for 4 KiB] [rounds for 1 MiB]   (default 200 20)
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <sst_file_ta_cmds.h>
#include <tee_client_api.h>

#include "system_boot.h"

namespace {

namespace fs = std::filesystem;
using namespace sst_file_ta;

const TEEC_UUID kFileTa = {0x01020304, 0x0506, 0x0708, {0x09, 0x0a, 0x0b, 0x0c, 0x0d, 0x0e, 0x0f, 0x92}};

struct Session {
  TEEC_Context ctx{};
  TEEC_Session s{};
  bool ok = false;
  Session() {
    uint32_t origin = 0;
    ok = TEEC_InitializeContext(nullptr, &ctx) == TEEC_SUCCESS &&
         TEEC_OpenSession(&ctx, &s, &kFileTa, TEEC_LOGIN_PUBLIC, nullptr, nullptr, &origin) == TEEC_SUCCESS;
  }
  ~Session() {
    if (ok) TEEC_CloseSession(&s);
    TEEC_FinalizeContext(&ctx);
  }
  // p0 {a, b} in and out, p1 a temporary in-out reference when given.
  TEEC_Result cmd(uint32_t c, uint32_t &a, uint32_t &b, void *buf = nullptr, size_t len = 0) {
    TEEC_Operation op{};
    op.paramTypes =
        TEEC_PARAM_TYPES(TEEC_VALUE_INOUT, buf ? TEEC_MEMREF_TEMP_INOUT : TEEC_NONE, TEEC_NONE, TEEC_NONE);
    op.params[0].value = {a, b};
    if (buf) op.params[1].tmpref = {buf, len};
    uint32_t origin = 0;
    const TEEC_Result r = TEEC_InvokeCommand(&s, c, &op, &origin);
    a = op.params[0].value.a;
    b = op.params[0].value.b;
    return r;
  }
};

uint64_t ns_since(std::chrono::steady_clock::time_point t0) {
  return uint64_t(
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - t0).count());
}

// The agent's own file access: whole-file writes and reads at offset 0.
bool raw_io(const fs::path &p, size_t bytes, unsigned rounds, uint64_t ns[2]) {
  const int fd = ::open(p.c_str(), O_CREAT | O_RDWR | O_TRUNC, 0660);
  if (fd < 0) return false;
  std::vector<uint8_t> data(bytes, 0x5A), back(bytes);
  ns[0] = ns[1] = 0;
  for (unsigned i = 0; i < rounds; ++i) {
    auto t0 = std::chrono::steady_clock::now();
    if (::pwrite(fd, data.data(), bytes, 0) != ssize_t(bytes)) return ::close(fd), false;
    ns[0] += ns_since(t0);
    t0 = std::chrono::steady_clock::now();
    if (::pread(fd, back.data(), bytes, 0) != ssize_t(bytes)) return ::close(fd), false;
    ns[1] += ns_since(t0);
  }
  ::close(fd);
  fs::remove(p);
  ns[0] /= rounds;
  ns[1] /= rounds;
  return true;
}

double mib_per_s(size_t bytes, uint64_t ns) {
  return ns ? double(bytes) / double(1 << 20) / (double(ns) / 1e9) : 0;
}

}  // namespace

int main(int argc, char **argv) {
  const unsigned small_rounds = argc > 1 ? unsigned(std::strtoul(argv[1], nullptr, 10)) : 200;
  const unsigned large_rounds = argc > 2 ? unsigned(std::strtoul(argv[2], nullptr, 10)) : 20;
  tee_system::System_options o;
  o.nw.pool_bytes = 8u << 20;
  o.nw.poll_interval = std::chrono::milliseconds(1);
  std::string error;
  auto sys = tee_system::Booted_system::boot(std::move(o), &error);
  if (!sys) {
    std::fprintf(stderr, "sst_file_bench: %s\n", error.c_str());
    return 1;
  }
  Session ta;
  if (!ta.ok) {
    std::fprintf(stderr, "sst_file_bench: no session to sst_file_ta\n");
    return 1;
  }
  const fs::path raw_file = sys->nw().agent().root() / "data/vendor/pyx/raw_bench.bin";

  std::printf("%-8s %14s %14s %14s %14s %8s %8s\n", "size", "TA write MiB/s", "raw write", "TA read MiB/s",
              "raw read", "write %", "read %");
  for (const auto &[bytes, rounds] :
       {std::pair<size_t, unsigned>{4096, small_rounds}, {1u << 20, large_rounds}}) {
    uint64_t ta_ns[2] = {}, raw_ns[2] = {};
    uint32_t a = uint32_t(bytes), b = 1;
    // One warm-up round, then the measured ones.
    if (ta.cmd(BENCH_FILE, a, b, ta_ns, sizeof ta_ns) != TEEC_SUCCESS) {
      std::fprintf(stderr, "sst_file_bench: the TA's file benchmark failed\n");
      return 1;
    }
    a = uint32_t(bytes);
    b = rounds;
    if (ta.cmd(BENCH_FILE, a, b, ta_ns, sizeof ta_ns) != TEEC_SUCCESS ||
        !raw_io(raw_file, bytes, rounds, raw_ns)) {
      std::fprintf(stderr, "sst_file_bench: the file benchmark failed\n");
      return 1;
    }
    const double tw = mib_per_s(bytes, ta_ns[0]), rw = mib_per_s(bytes, raw_ns[0]);
    const double tr = mib_per_s(bytes, ta_ns[1]), rr = mib_per_s(bytes, raw_ns[1]);
    std::printf("%-8s %14.1f %14.1f %14.1f %14.1f %7.1f%% %7.1f%%\n", bytes == 4096 ? "4 KiB" : "1 MiB", tw,
                rw, tr, rr, rw ? 100 * tw / rw : 0, rr ? 100 * tr / rr : 0);
  }

  // RPMB: program the key, bind the region, then count per logical write.
  uint32_t a = 0, b = 0;
  (void)ta.cmd(R_CONFIG_KEY, a, b);
  std::vector<uint8_t> block(8 * 256, 0xA5);
  a = 0;
  b = 0;
  if (ta.cmd(R_WRITE, a, b, block.data(), 256) != TEEC_SUCCESS || a != 0) {
    std::fprintf(stderr, "sst_file_bench: the first RPMB write failed (0x%x)\n", a);
    return 1;
  }
  ree_agent::Rpmb_device &emmc = *sys->nw().agent().rpmb();
  std::printf("\n%-22s %8s %10s %12s %12s\n", "logical RPMB write", "frames", "REE trips", "trips/frame",
              "us each");
  for (const unsigned blocks : {1u, 8u}) {
    constexpr unsigned kWrites = 20;
    const uint32_t c0 = emmc.write_counter();
    const uint64_t r0 = sys->nw().stats().file_requests;
    const auto t0 = std::chrono::steady_clock::now();
    for (unsigned i = 0; i < kWrites; ++i) {
      a = 0;
      b = 0;
      if (ta.cmd(R_WRITE, a, b, block.data(), blocks * 256) != TEEC_SUCCESS || a != 0) {
        std::fprintf(stderr, "sst_file_bench: an RPMB write failed (0x%x)\n", a);
        return 1;
      }
    }
    const double us = double(ns_since(t0)) / 1000.0 / kWrites;
    const double frames = double(emmc.write_counter() - c0) / kWrites;
    const double trips = double(sys->nw().stats().file_requests - r0) / kWrites;
    std::printf("%2u block%-14s %8.1f %10.1f %12.1f %12.1f\n", blocks, blocks > 1 ? "s" : "", frames, trips,
                frames ? trips / frames : 0, us);
  }
  return 0;
}
