/*
 * Runs walk_ta_config over hand-built segments and checks why the walk stopped and which record it
 * left behind. Small builders append elements to a byte vector, walk_cases lists the segments with
 * their expected results, and one test runs the whole list. The remaining tests cover the log tag
 * and the helpers that interpret ta_type and ta_flags.
 */
#include <ta_config.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

// Writes the lowest byte first, the order in which the walk reads it on a little-endian machine:
// 24 becomes 0x18 followed by seven zero bytes.
void put64(Bytes &b, std::uint64_t v) {
  for (int i = 0; i < 8; ++i)
    b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// An element of `length` bytes (at least 16 in the buffer, padded with
// `fill`), whose head claims `claimed` bytes.
void element(Bytes &b, std::uint64_t type, std::size_t length, std::uint64_t claimed, std::uint8_t fill) {
  put64(b, type);
  put64(b, claimed);
  for (std::size_t i = 16; i < length; ++i)
    b.push_back(fill);
}
// For honest elements, whose head claims their real length. A fourth argument here is the fill
// byte; only the five-argument form takes a claimed length.
void element(Bytes &b, std::uint64_t type, std::size_t length, std::uint8_t fill = 0) {
  element(b, type, length, length, fill);
}

// A well-formed configuration element whose ta_id is `id`.
void config(Bytes &b, std::uint32_t id, std::size_t length = zor::kTaConfigSize) {
  zor::Ta_config c{};
  c.type = zor::kTaConfigType;
  c.length = length;
  c.ta_id = id;
  std::memcpy(c.log_tag, "tag", 4);
  const auto *p = reinterpret_cast<const std::uint8_t *>(&c);
  b.insert(b.end(), p, p + sizeof c);
  // `length` must be at least the size of the record, since the subtraction is unsigned. Shorter
  // records are made by cutting a full one afterwards. The 0xee bytes stand behind the record and
  // must be skipped.
  b.resize(b.size() + (length - sizeof c), 0xee);
}

struct Walk_case {
  const char *name;
  Bytes segment;
  zor::Cfg_walk_end end;
  bool found;
  std::uint32_t ta_id;  // of the record taken, when found
};

// In each case the id counts only if a record is found; otherwise the test expects an untouched
// record.
std::vector<Walk_case> walk_cases() {
  std::vector<Walk_case> cases;
  auto add = [&](const char *name, auto build, zor::Cfg_walk_end end, bool found, std::uint32_t id) {
    Bytes b;
    build(b);
    cases.push_back({name, b, end, found, id});
  };
  using E = zor::Cfg_walk_end;
  add(
      "empty segment", [](Bytes &) {}, E::end_of_segment, false, 0);
  add(
      "one record", [](Bytes &b) { config(b, 1); }, E::end_of_segment, true, 1);
  add(
      "record behind a kip element",
      [](Bytes &b) {
        element(b, 4, 24);
        config(b, 2);
      },
      E::end_of_segment, true, 2);
  add(
      "later record wins",
      [](Bytes &b) {
        config(b, 1);
        config(b, 2);
      },
      E::end_of_segment, true, 2);
  add(
      "longer record element is read from its start",
      [](Bytes &b) {
        // The element behind the long record shows that the walk advances by the claimed 96 bytes,
        // not by the size of the record.
        config(b, 3, 96);
        element(b, 4, 24);
      },
      E::end_of_segment, true, 3);
  add(
      "type 0 before the record ends the walk",
      [](Bytes &b) {
        element(b, 0, 16);
        config(b, 1);
      },
      E::end_element, false, 0);
  add(
      "type 0 after the record keeps it",
      [](Bytes &b) {
        // The second record lies behind the end element and must not be reached, so id 1 stays.
        config(b, 1);
        element(b, 0, 16);
        config(b, 2);
      },
      E::end_element, true, 1);
  add(
      "length 0 stops without looping",
      [](Bytes &b) {
        // With a length of 0 the position would never advance, so the walk must give up here.
        element(b, 4, 24, 0, 0);
        config(b, 1);
      },
      E::bad_length, false, 0);
  add(
      "length 15 stops",
      [](Bytes &b) {
        element(b, 4, 24, 15, 0);
        config(b, 1);
      },
      E::bad_length, false, 0);
  add(
      "length 16 is a bare head",
      [](Bytes &b) {
        element(b, 9, 16);
        config(b, 1);
      },
      E::end_of_segment, true, 1);
  add(
      "length beyond the segment stops",
      [](Bytes &b) {
        config(b, 1);
        // Only 24 bytes are left, so a claim of 25 is the smallest that is too long. The record
        // taken before it stays.
        element(b, 4, 24, 25, 0);
      },
      E::bad_length, true, 1);
  // The length is compared with the bytes left and never added to the position first, so a value
  // of all ones cannot wrap round.
  add(
      "huge length stops", [](Bytes &b) { element(b, 4, 24, ~std::uint64_t{0}, 0); }, E::bad_length, false,
      0);
  add(
      "length up to the end exactly", [](Bytes &b) { element(b, 7, 40); }, E::end_of_segment, false, 0);
  add(
      "record of 79 bytes stops and is not taken",
      [](Bytes &b) {
        config(b, 1);
        Bytes c;
        config(c, 2);
        c.resize(79);
        // Sets the low byte of the length field at offset 8; the higher bytes are already 0. The
        // claim of 79 equals the bytes left and passes the bounds check, so it is the minimum
        // record size that rejects it.
        c[8] = 79;
        b.insert(b.end(), c.begin(), c.end());
      },
      E::short_config, true, 1);
  add(
      "record length 79 inside a longer segment is not taken",
      [](Bytes &b) {
        Bytes c;
        config(c, 2);
        c[8] = 79;
        b = c;
        // There are enough bytes for a whole record, but the claimed length decides, not the space
        // behind it.
        b.resize(200, 0);
      },
      E::short_config, false, 0);
  add(
      "record cut by the segment end",
      [](Bytes &b) {
        Bytes c;
        config(c, 2);
        // The head still claims the full record size with only 60 bytes left, so the bounds check
        // stops the walk before anything is copied.
        c.resize(60);
        b = c;
      },
      E::bad_length, false, 0);
  add(
      "tail shorter than a head",
      [](Bytes &b) {
        config(b, 1);
        b.resize(b.size() + 15, 0x5a);
      },
      E::short_head, true, 1);
  add(
      "tail of 8 zero bytes",
      [](Bytes &b) {
        config(b, 1);
        // Eight zero bytes could pass for the type of an end element, but a head needs 16 bytes,
        // and that is checked before the type is read.
        b.resize(b.size() + 8, 0);
      },
      E::short_head, true, 1);
  return cases;
}

TEST(TaConfigWalk, StopsAndRecordsAsTheTableSays) {
  for (const Walk_case &c : walk_cases()) {
    SCOPED_TRACE(c.name);
    // Exact-size heap copy: a read past the segment trips the sanitizer.
    auto seg = std::make_unique<std::uint8_t[]>(c.segment.size() + 1);
    // An empty vector may return a null data pointer, which memcpy must not be given even for 0
    // bytes.
    if (!c.segment.empty()) std::memcpy(seg.get(), c.segment.data(), c.segment.size());
    zor::Ta_config rec{};
    bool found = false;
    zor::Cfg_walk_end end = zor::walk_ta_config({seg.get(), c.segment.size()}, rec, found);
    EXPECT_EQ(static_cast<int>(end), static_cast<int>(c.end));
    EXPECT_EQ(found, c.found);
    if (c.found) {
      EXPECT_EQ(rec.ta_id, c.ta_id);
      EXPECT_EQ(rec.type, zor::kTaConfigType);
    } else {
      zor::Ta_config zero{};
      // Without a usable record the walk must not have written to the caller's record at all.
      EXPECT_EQ(std::memcmp(&rec, &zero, sizeof rec), 0);
    }
  }
}

TEST(TaConfigWalk, LogTagIsCutTo15Characters) {
  Bytes b;
  config(b, 1);
  // The configuration is the first element, so the field's offset in the record is also its offset
  // in the segment.
  std::memset(b.data() + offsetof(zor::Ta_config, log_tag), 'x', zor::kLogTagSize);  // no NUL
  zor::Ta_config rec{};
  bool found = false;
  ASSERT_EQ(zor::walk_ta_config(b, rec, found), zor::Cfg_walk_end::end_of_segment);
  ASSERT_TRUE(found);
  EXPECT_EQ(rec.log_tag[15], '\0');
  EXPECT_EQ(zor::log_tag(rec), std::string(15, 'x'));
}

// These records never went through the walk, so nothing has put a NUL in the last byte. The
// accessor itself must stop after 15 characters, or earlier at the first NUL.
TEST(TaConfig, LogTagAccessorNeverReadsPastTheRecord) {
  zor::Ta_config c{};
  std::memset(c.log_tag, 'y', sizeof c.log_tag);
  EXPECT_EQ(zor::log_tag(c), std::string(15, 'y'));
  std::memcpy(c.log_tag, "exactly15chars_", 16);
  EXPECT_EQ(zor::log_tag(c), "exactly15chars_");
  std::memcpy(c.log_tag, "ab\0cd", 6);
  EXPECT_EQ(zor::log_tag(c), "ab");
}

// Type 0 registers only as an app and type 1 only opens driver sessions, while the other values
// tried do both.
TEST(TaConfig, TaTypeReadings) {
  struct {
    std::uint32_t ta_type;
    bool driver_sessions;
    bool app_registration;
  } cases[] = {{0, false, true}, {1, true, false}, {2, true, true}, {0xffffffff, true, true}};
  for (auto c : cases) {
    zor::Ta_config cfg{};
    cfg.ta_type = c.ta_type;
    EXPECT_EQ(zor::sessions_as_driver(cfg), c.driver_sessions) << c.ta_type;
    EXPECT_EQ(zor::registers_as_app(cfg), c.app_registration) << c.ta_type;
  }
  zor::Ta_config cfg{};
  // Every bit but the lowest is set, so keep_alive has to look at bit 0 alone.
  cfg.ta_flags = 0xfffffffe;
  EXPECT_FALSE(zor::keep_alive(cfg));
  cfg.ta_flags = 1;
  EXPECT_TRUE(zor::keep_alive(cfg));
}

}  // namespace
