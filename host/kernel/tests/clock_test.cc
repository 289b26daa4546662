// The kernel clock's scaling and the parsing of the scale setting.
#include <gtest/gtest.h>

#include <l4/sys/types.h>

#include "clock.h"

namespace host::kernel {
namespace {

TEST(Clock_scale, ParsesFactorsAndRefusesNonsense) {
  struct Case {
    const char *text;
    uint64_t ppm;
  } cases[] = {{"1", 1'000'000}, {"10", 10'000'000}, {"0.5", 500'000}, {"", 0},    {nullptr, 0}, {"abc", 0},
               {"10x", 0},       {"0", 0},           {"-2", 0},        {"1e9", 0}, {"inf", 0},   {"nan", 0}};
  for (const Case &c : cases)
    EXPECT_EQ(parse_clock_scale_ppm(c.text), c.ppm) << (c.text ? c.text : "(null)");
}

TEST(Clock_scale, KernelTimeRunsFasterByTheFactor) {
  Clock ten(1'000, 10'000'000);
  EXPECT_EQ(ten.us_at(1'000), 0u);
  EXPECT_EQ(ten.us_at(500), 0u) << "before the base";
  EXPECT_EQ(ten.us_at(1'000 + 1'000'000), 10'000u);  // 1 ms real = 10 ms kernel
  // The way back, from kernel microseconds to real nanoseconds: 15'000'000 * 1'000 / 10.
  EXPECT_EQ(ten.real_ns(15'000'000), 1'500'000'000u) << "a 15 s time-out takes 1.5 s";
  Clock real(0, 1'000'000);
  EXPECT_EQ(real.real_ns(1), 1'000u);
}

TEST(Clock_scale, LargestTimeoutDoesNotOverflow) {
  Clock slow(0, 1);  // one millionth of real time
  // Exponent 31 and mantissa 1023 encode 1023 * 2^31 us, about 2.2e12. At one millionth of real
  // time that is about 2.2e21 ns, more than 64 bits hold, so the result has to be capped.
  uint64_t us = l4_timeout_us(uint16_t((31u << 10) | 1023u));
  EXPECT_GT(slow.real_ns(us), 0u);
  EXPECT_LE(slow.real_ns(us), ~0ull >> 2);
  EXPECT_LE(Clock(0, 1'000'000'000'000).us_at(~0ull), ~0ull);
}

}  // namespace
}  // namespace host::kernel
