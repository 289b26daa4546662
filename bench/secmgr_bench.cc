// The cold open of a signed TA against the open of the same TA from the
// loader's built-in table, in the same run: test_zor_client2 (a signed,
// encrypted image under its REE path: the security manager reads, verifies
// and decrypts it) and test_zor_client (the boot ROM's image, the same
// program), each opened and closed `rounds` times. No session stays open,
// so every open launches the TA and every close stops it. The first open
// of a signed TA also loads the certificate store and opens the secure
// store; it is reported apart.
//
//   secmgr_bench [rounds]    (default 200)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <tee_client_api.h>

#include "system_boot.h"

namespace {

const TEEC_UUID kBuiltin = {0x01020304, 0x0506, 0x0708, {0x09, 0x0a, 0x0b, 0x0c, 0x0d, 0x0e, 0x0f, 0x81}};
const TEEC_UUID kSigned = {0x01020304, 0x0506, 0x0708, {0x09, 0x0a, 0x0b, 0x0c, 0x0d, 0x0e, 0x0f, 0x88}};

// Microseconds of one open (the TA launched and its open entry point run)
// and the close after it, or a negative value.
double open_us(TEEC_Context &ctx, const TEEC_UUID &uuid) {
  TEEC_Session s{};
  uint32_t origin = 0;
  const auto t0 = std::chrono::steady_clock::now();
  if (TEEC_OpenSession(&ctx, &s, &uuid, TEEC_LOGIN_PUBLIC, nullptr, nullptr, &origin) != TEEC_SUCCESS)
    return -1;
  const double us = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count();
  TEEC_CloseSession(&s);
  return us;
}

struct Figures {
  double median = 0, p90 = 0, mean = 0;
};

Figures figures(std::vector<double> v) {
  Figures f;
  if (v.empty()) return f;
  std::sort(v.begin(), v.end());
  f.median = v[v.size() / 2];
  f.p90 = v[std::min(v.size() - 1, v.size() * 9 / 10)];
  for (double x : v)
    f.mean += x;
  f.mean /= double(v.size());
  return f;
}

}  // namespace

int main(int argc, char **argv) {
  const unsigned long rounds = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 200;
  if (rounds == 0) {
    std::fprintf(stderr, "usage: secmgr_bench [rounds > 0]\n");
    return 2;
  }
  std::string error;
  auto sys = tee_system::Booted_system::boot({}, &error);
  if (!sys) {
    std::fprintf(stderr, "secmgr_bench: %s\n", error.c_str());
    return 1;
  }
  TEEC_Context ctx{};
  if (TEEC_InitializeContext(nullptr, &ctx) != TEEC_SUCCESS) {
    std::fprintf(stderr, "secmgr_bench: no TEE context\n");
    return 1;
  }
  // The loader's own first-use work first, with the built-in image.
  if (open_us(ctx, kBuiltin) < 0) {
    std::fprintf(stderr, "secmgr_bench: the built-in TA does not open\n");
    return 1;
  }
  const double first_signed = open_us(ctx, kSigned);
  if (first_signed < 0) {
    std::fprintf(stderr, "secmgr_bench: the signed TA does not open\n");
    return 1;
  }
  std::vector<double> builtin, signed_;
  for (unsigned long i = 0; i < rounds; ++i) {
    const double b = open_us(ctx, kBuiltin), s = open_us(ctx, kSigned);
    if (b < 0 || s < 0) {
      std::fprintf(stderr, "secmgr_bench: an open failed in round %lu\n", i);
      return 1;
    }
    builtin.push_back(b);
    signed_.push_back(s);
  }
  TEEC_FinalizeContext(&ctx);
  const Figures b = figures(builtin), s = figures(signed_);
  std::printf("cold open (launch, open, close), %lu rounds each, interleaved:\n", rounds);
  std::printf("  built-in test_zor_client      median %8.0f us  p90 %8.0f us  mean %8.0f us\n", b.median,
              b.p90, b.mean);
  std::printf("  signed, encrypted test_zor_client2  median %8.0f us  p90 %8.0f us  mean %8.0f us\n",
              s.median, s.p90, s.mean);
  std::printf("  on top for the signed image: median %+.0f us (%.2f ms), p90 %+.0f us\n", s.median - b.median,
              (s.median - b.median) / 1000, s.p90 - b.p90);
  std::printf("  first signed open (certificates and secure store loaded once): %.0f us\n", first_signed);
  return 0;
}
