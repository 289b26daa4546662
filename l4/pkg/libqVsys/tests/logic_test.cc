// The library's arithmetic: cache-line walks, busy-wait tick counts,
// message images and time-out words.
#include <gtest/gtest.h>

#include <cstring>

#include <qVio.h>

#include "busy_wait.h"
#include "cache_range.h"
#include "msg_image.h"

namespace {

constexpr uint64_t kCtr64 = uint64_t{4} << 16;   // 64-byte lines
constexpr uint64_t kCtr128 = uint64_t{5} << 16;  // 128-byte lines

TEST(Line_walk, starts_round_down_and_ends_round_up) {
  struct Case {
    uint64_t ctr, start, end, first, lines;
  };
  const Case cases[] = {
      {kCtr64, 0x1001, 0x1001, 0x1000, 1},  // an unaligned empty range keeps its line
      {kCtr64, 0x1000, 0x1000, 0x1000, 0},  // an aligned empty range is empty
      {kCtr64, 0x1000, 0x1040, 0x1000, 1},  // end is exclusive
      {kCtr64, 0x1000, 0x1041, 0x1000, 2},
      {kCtr64, 0x103f, 0x1041, 0x1000, 2},
      {kCtr128, 0x1000, 0x1100, 0x1000, 2},
      {kCtr64, 0x2000, 0x1000, 0x2000, 0},  // an end below the start: nothing
      {kCtr64, 0x1030, 0x1010, 0x1000, 0},
      {kCtr64, ~uint64_t{0} - 0x7f, ~uint64_t{0}, ~uint64_t{0} - 0x7f, 2},  // up to the top, no wrap
  };
  for (const Case &c : cases) {
    const qvsys::Line_walk w = qvsys::line_walk(c.ctr, c.start, c.end);
    EXPECT_EQ(w.first, c.first) << std::hex << c.start << ".." << c.end;
    EXPECT_EQ(w.lines, c.lines) << std::hex << c.start << ".." << c.end;
  }
  EXPECT_EQ(qvsys::line_size(kCtr64), 64u);
  EXPECT_EQ(qvsys::line_size(uint64_t{0xf} << 16), uint64_t{4} << 15);
}

TEST(Wait_ticks, are_rounded_up_and_saturate) {
  EXPECT_EQ(qvsys::wait_ticks(20, 1'000'000, 1000), 20'000u);  // 20 ms of a 1 MHz counter
  EXPECT_EQ(qvsys::wait_ticks(1, 3, 1000), 1u);                // a part of a tick is a tick
  EXPECT_EQ(qvsys::wait_ticks(0, 1'000'000, 1000), 0u);
  EXPECT_EQ(qvsys::wait_ticks(5, 19'200'000, 1'000'000), 96u);  // 5 us of 19.2 MHz
  // Products beyond 64 bits do not wrap.
  EXPECT_EQ(qvsys::wait_ticks(UINT32_MAX, UINT64_MAX / 2, 1000), UINT64_MAX);
  EXPECT_EQ(qvsys::wait_ticks(UINT32_MAX, uint64_t{1} << 40, 1'000'000),
            uint64_t((static_cast<unsigned __int128>(UINT32_MAX) << 40) / 1'000'000 + 1));
}

TEST(Message_image, holds_the_lengths_then_the_data) {
  l4_umword_t mr[L4_UTCB_GENERIC_DATA_SIZE];
  std::memset(mr, 0xee, sizeof mr);
  const uint8_t data[3] = {0xa1, 0xb2, 0xc3};
  EXPECT_EQ(qvsys::write_image(mr, 3, 7, data), 1u);  // five bytes in one word
  const auto *b = reinterpret_cast<const uint8_t *>(mr);
  EXPECT_EQ(b[0], 3);
  EXPECT_EQ(b[1], 7);
  EXPECT_EQ(b[2], 0xa1);
  EXPECT_EQ(b[4], 0xc3);
  EXPECT_EQ(b[5], 0);

  EXPECT_EQ(qvsys::image_words(0), 1u);  // the two header bytes alone
  EXPECT_EQ(qvsys::image_words(6), 1u);
  EXPECT_EQ(qvsys::image_words(7), 2u);
  EXPECT_EQ(qvsys::image_words(MAX_DATA_LEN), 17u);
  EXPECT_LT(qvsys::image_words(MAX_DATA_LEN) * 8, qvsys::kMessageBytes);
}

TEST(Timeout_word, carries_one_timeout_in_both_halves) {
  const uint32_t w = qv_util_micros2l4to(2000);
  EXPECT_EQ(w >> 16, w & 0xffff);
  EXPECT_GE(l4_timeout_us(uint16_t(w)), 2'000'000u);
  EXPECT_LT(l4_timeout_us(uint16_t(w)), 2'010'000u);
  // Beyond what 32 bits of microseconds hold: the longest time-out, never a
  // short one.
  const uint32_t big = qv_util_micros2l4to(5'000'000);  // 83 minutes
  EXPECT_GE(l4_timeout_us(uint16_t(big)), uint64_t{5'000'000} * 1000);
  const uint32_t max = qv_util_micros2l4to(UINT32_MAX);
  EXPECT_EQ(l4_timeout_us(uint16_t(max)), l4_timeout_us(l4_timeout_rel_us(~uint64_t{0})));
  EXPECT_NE(uint16_t(max), L4_IPC_TIMEOUT_NEVER_16);
}

TEST(Helpers, copy_set_and_count_bytes) {
  char dst[8] = "xxxxxxx";
  EXPECT_EQ(qv_sys_memcpy(dst, "abc", 3), dst);
  EXPECT_STREQ(dst, "abcxxxx");
  EXPECT_EQ(qv_sys_memcpy(nullptr, "abc", 3), nullptr);
  EXPECT_EQ(qv_sys_memcpy(dst, nullptr, 3), nullptr);
  EXPECT_EQ(qv_sys_memset(dst, 'z', 2), dst);
  EXPECT_STREQ(dst, "zzcxxxx");
  EXPECT_EQ(qv_sys_strlen("driver"), 6u);
  EXPECT_EQ(qv_sys_strlen(""), 0u);
}

int32_t log_line(const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  const int32_t r = qv_sys_log_va(fmt, ap);
  va_end(ap);
  return r;
}

TEST(Helpers, log_lines_are_cut_at_199_characters) {
  const std::string long_text(300, 'q');
  testing::internal::CaptureStdout();
  EXPECT_EQ(log_line("%s-%d", long_text.c_str(), 5), 0);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, std::string(199, 'q'));
}

}  // namespace
