/*
 * Keeps a clock for the TA by storing one pair: the TA time and the REE time read when it was set.
 * Setting reads the REE clock, encodes the pair and writes it over the old record. Getting reads
 * the record back and adds the REE time that has passed since. No state is held in memory, so each
 * call goes to the backend, and a record that cannot be decoded calls for the time to be set
 * again.
 */
#include "persistent_time.h"

#include <cstring>

#include <utee_backend.h>

#include "store_result.h"

namespace optee {

namespace {

constexpr std::uint8_t kMagic[4] = {'G', 'P', 'T', 'T'};
constexpr std::uint32_t kVersion = 1;

void put64(std::uint8_t *p, std::uint64_t v) {
  for (int i = 0; i < 8; ++i)
    p[i] = std::uint8_t(v >> (8 * i));
}
std::uint64_t get64(const std::uint8_t *p) {
  std::uint64_t v = 0;
  for (int i = 0; i < 8; ++i)
    v |= std::uint64_t(p[i]) << (8 * i);
  return v;
}

}  // namespace

std::vector<std::uint8_t> encode_ta_time(std::uint64_t ta_ms, std::uint64_t ree_ms) {
  std::vector<std::uint8_t> rec(kTaTimeRecordSize);
  std::memcpy(rec.data(), kMagic, 4);
  for (int i = 0; i < 4; ++i)
    rec[4 + i] = std::uint8_t(kVersion >> (8 * i));
  put64(rec.data() + 8, ta_ms);
  put64(rec.data() + 16, ree_ms);
  return rec;
}

bool decode_ta_time(std::span<const std::uint8_t> rec, std::uint64_t &ta_ms, std::uint64_t &ree_ms) {
  // The exact size is checked first, so the fixed offsets below stay inside the record. The
  // outputs are left alone on failure.
  if (rec.size() != kTaTimeRecordSize || std::memcmp(rec.data(), kMagic, 4) != 0) return false;
  // The top byte is widened before the shift, since shifting it as an int could reach the sign
  // bit.
  const std::uint32_t version = rec[4] | (rec[5] << 8) | (rec[6] << 16) | (std::uint32_t(rec[7]) << 24);
  if (version != kVersion) return false;
  ta_ms = get64(rec.data() + 8);
  ree_ms = get64(rec.data() + 16);
  return true;
}

std::uint32_t get_ta_time(utee_time &out) {
  std::vector<std::uint8_t> rec;
  const utee::Store_result r = utee::backend().read(kTaTimeName, rec);
  if (r == utee::Store_result::Not_found) return UTEE_ERROR_TIME_NOT_SET;
  if (r == utee::Store_result::Corrupt) return UTEE_ERROR_TIME_NEEDS_RESET;
  if (r != utee::Store_result::Ok) return to_utee(r);
  std::uint64_t ta_ms = 0, ree_at_set = 0;
  if (!decode_ta_time(rec, ta_ms, ree_at_set)) return UTEE_ERROR_TIME_NEEDS_RESET;
  std::uint64_t ree_now = 0;
  if (utee::backend().ree_time_ms(ree_now) != utee::Store_result::Ok) return UTEE_ERROR_COMMUNICATION;
  // The REE clock went back: the time can no longer be trusted.
  if (ree_now < ree_at_set) return UTEE_ERROR_TIME_NEEDS_RESET;
  std::uint64_t now_ms = 0;
  // A sum past 64 bits stays at the maximum, which then reports an overflow below. Set to 5000 ms
  // at REE time 100000 and read at 103500, the result is 8500 ms: 8 seconds and 500 millis.
  if (__builtin_add_overflow(ta_ms, ree_now - ree_at_set, &now_ms)) now_ms = ~std::uint64_t(0);
  const std::uint64_t seconds = now_ms / 1000;
  out.seconds = std::uint32_t(seconds);
  out.millis = std::uint32_t(now_ms % 1000);
  // `out` is filled even on overflow, with the low 32 bits of the seconds: 4294967296 seconds
  // gives 0.
  return seconds > 0xFFFFFFFFu ? UTEE_ERROR_OVERFLOW : UTEE_SUCCESS;
}

std::uint32_t set_ta_time(const utee_time &t) {
  std::uint64_t ree_now = 0;
  if (utee::backend().ree_time_ms(ree_now) != utee::Store_result::Ok) return UTEE_ERROR_COMMUNICATION;
  // Widened before the multiplication, which would overflow 32 bits from 4294968 seconds on.
  // Millis above 999 carry over: 2 seconds and 1500 millis are stored as 3500.
  const std::uint64_t ta_ms = std::uint64_t(t.seconds) * 1000 + t.millis;
  const std::vector<std::uint8_t> rec = encode_ta_time(ta_ms, ree_now);
  return to_utee(utee::backend().write(kTaTimeName, rec));
}

}  // namespace optee
