// Throughput of the GlobalPlatform API's cryptography inside a TA against
// mbedtls in this process, in the same run: AES-128-GCM sealing of 4 KiB
// and 1 MiB messages (a fresh nonce each) and SHA-256 of the same sizes.
// The TA (gp_crypto_ta, command BENCH) times its own loop; this process
// times the same loop over mbedtls. Each figure is the best of three runs
// of at least half a second.
//
//   gp_crypto_bench
#include <mbedtls/gcm.h>
#include <mbedtls/sha256.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gp_crypto_ta_cmds.h>
#include <tee_client_api.h>

#include "system_boot.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace gp_crypto_ta;

const TEEC_UUID kTa = {
    0x01020304, 0x0506, 0x0708, {0x09, 0x0a, 0x0b, 0x0c, 0x0d, 0x0e, 0x0f, kUuidLastOctet}};
constexpr double kMinSeconds = 0.5;

// Microseconds of `iterations` runs inside the TA; negative on failure.
double ta_run(TEEC_Session *s, uint32_t kind, uint32_t size, uint32_t iterations) {
  uint8_t result[32];
  TEEC_Operation op{};
  op.paramTypes = TEEC_PARAM_TYPES(TEEC_VALUE_INPUT, TEEC_MEMREF_TEMP_OUTPUT, TEEC_NONE, TEEC_VALUE_INOUT);
  op.params[0].value = {kind, size};
  op.params[1].tmpref = {result, sizeof result};
  op.params[3].value = {iterations, 0};
  uint32_t origin = 0;
  if (TEEC_InvokeCommand(s, CMD_BENCH, &op, &origin) != TEEC_SUCCESS) return -1;
  return double(op.params[3].value.b);
}

// Microseconds of the same loop over mbedtls here.
double here_run(uint32_t kind, uint32_t size, uint32_t iterations) {
  std::vector<uint8_t> payload(size, 0x5a), out(size);
  uint8_t tag[32];
  const uint8_t key[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  mbedtls_gcm_context g;
  mbedtls_gcm_init(&g);
  if (kind == kBenchAes128Gcm && mbedtls_gcm_setkey(&g, MBEDTLS_CIPHER_ID_AES, key, 128) != 0) return -1;
  const auto start = Clock::now();
  for (uint32_t i = 0; i < iterations; ++i) {
    if (kind == kBenchAes128Gcm) {
      uint8_t nonce[12] = {};
      std::memcpy(nonce, &i, sizeof i);
      if (mbedtls_gcm_crypt_and_tag(&g, MBEDTLS_GCM_ENCRYPT, size, nonce, sizeof nonce, nullptr, 0,
                                    payload.data(), out.data(), 16, tag) != 0)
        return -1;
    } else if (mbedtls_sha256_ret(payload.data(), size, tag, 0) != 0) {
      return -1;
    }
  }
  const double us = std::chrono::duration<double, std::micro>(Clock::now() - start).count();
  mbedtls_gcm_free(&g);
  return us;
}

// Iterations that take at least kMinSeconds at the rate of a trial run.
template <typename F>
uint32_t calibrate(F run, uint32_t size) {
  uint32_t n = std::max<uint32_t>(1, (1u << 20) / size);
  for (;;) {
    const double us = run(n);
    if (us < 0) return 0;
    if (us >= kMinSeconds * 1e6 || n > (1u << 28)) return n;
    n = us < 1000 ? n * 16 : uint32_t(double(n) * (kMinSeconds * 1.2e6) / us) + 1;
  }
}

template <typename F>
double best_mb_per_s(F run, uint32_t size, uint32_t n) {
  double best = 0;
  for (int round = 0; round < 3; ++round) {
    const double us = run(n);
    if (us <= 0) return -1;
    best = std::max(best, double(size) * n / us);  // bytes per microsecond = MB/s
  }
  return best;
}

}  // namespace

int main() {
  std::string error;
  auto system = tee_system::Booted_system::boot({}, &error);
  if (!system) {
    std::fprintf(stderr, "gp_crypto_bench: %s\n", error.c_str());
    return 1;
  }
  TEEC_Context ctx;
  TEEC_Session s;
  if (TEEC_InitializeContext(nullptr, &ctx) != TEEC_SUCCESS) return 1;
  uint32_t origin = 0;
  if (TEEC_OpenSession(&ctx, &s, &kTa, TEEC_LOGIN_PUBLIC, nullptr, nullptr, &origin) != TEEC_SUCCESS) {
    std::fprintf(stderr, "gp_crypto_bench: cannot open a session to gp_crypto_ta\n");
    return 1;
  }
  struct Case {
    const char *name;
    uint32_t kind, size;
  };
  const Case cases[] = {{"AES-128-GCM 4 KiB", kBenchAes128Gcm, 4096},
                        {"AES-128-GCM 1 MiB", kBenchAes128Gcm, 1u << 20},
                        {"SHA-256 4 KiB", kBenchSha256, 4096},
                        {"SHA-256 1 MiB", kBenchSha256, 1u << 20}};
  std::printf("%-20s %14s %14s %8s\n", "", "TA (MB/s)", "here (MB/s)", "TA/here");
  int status = 0;
  for (const auto &c : cases) {
    auto ta = [&](uint32_t n) { return ta_run(&s, c.kind, c.size, n); };
    auto here = [&](uint32_t n) { return here_run(c.kind, c.size, n); };
    const uint32_t n = calibrate(here, c.size);
    const double t = best_mb_per_s(ta, c.size, n), h = best_mb_per_s(here, c.size, n);
    if (t < 0 || h < 0) {
      std::printf("%-20s failed\n", c.name);
      status = 1;
      continue;
    }
    std::printf("%-20s %14.1f %14.1f %7.1f%%\n", c.name, t, h, 100.0 * t / h);
  }
  TEEC_CloseSession(&s);
  TEEC_FinalizeContext(&ctx);
  return status;
}
