// Which cache lines a maintenance call over [start, end) touches.
#pragma once

#include <cstdint>

namespace qvsys {

struct Line_walk {
  uint64_t first = 0;  // address of the first line
  uint64_t lines = 0;  // number of lines from there
  uint64_t line = 0;   // line size in bytes
};

// The line size the cache type register reports: 4 << DminLine (bits
// 16..19, the smallest data-cache line in words).
constexpr uint64_t line_size(uint64_t ctr_el0) {
  return uint64_t{4} << ((ctr_el0 >> 16) & 0xf);
}

// Start rounds down and end up to a line boundary; the lines in between are
// walked. An end below the start walks nothing (a reversed or wrapped
// range); an end equal to the start is the rounding's: nothing when it is
// line-aligned, its one line otherwise. Never wraps.
constexpr Line_walk line_walk(uint64_t ctr_el0, uint64_t start, uint64_t end) {
  Line_walk w;
  w.line = line_size(ctr_el0);
  const uint64_t mask = w.line - 1;
  w.first = start & ~mask;
  if (end < start) return w;
  // The rounded end, computed without wrapping at the top of the address space.
  const unsigned __int128 up =
      (static_cast<unsigned __int128>(end) + mask) & ~static_cast<unsigned __int128>(mask);
  w.lines = static_cast<uint64_t>((up - w.first) / w.line);
  return w;
}

}  // namespace qvsys
