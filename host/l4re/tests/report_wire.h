// How the probe program reports what it sees: one text line per call on
// its initial capability "report", as (u64 byte length, the bytes) in the
// message words; the test answers each with label 0. The last line is
// "end".
#pragma once

#include <cstddef>
#include <cstring>
#include <string>

#include <l4/sys/utcb.h>

namespace l4re_test {

inline constexpr std::size_t kMaxReportLine = (L4_UTCB_GENERIC_DATA_SIZE - 1) * sizeof(l4_umword_t);

// Writes `line` (cut to kMaxReportLine) into the words; returns the count.
inline unsigned put_report_line(l4_utcb_t *u, const std::string &line) {
  std::size_t n = line.size() < kMaxReportLine ? line.size() : kMaxReportLine;
  u->mrs.mr[0] = n;
  std::memcpy(&u->mrs.mr[1], line.data(), n);
  return 1 + unsigned((n + 7) / 8);
}

// Reads a line of `words` received words; false when they do not hold one.
inline bool get_report_line(const l4_utcb_t *u, unsigned words, std::string *line) {
  if (words < 1) return false;
  l4_umword_t n = u->mrs.mr[0];
  if (n > kMaxReportLine || 1 + (n + 7) / 8 > words) return false;
  line->assign(reinterpret_cast<const char *>(&u->mrs.mr[1]), n);
  return true;
}

}  // namespace l4re_test
