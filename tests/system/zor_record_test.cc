// Hand-made message records through the real gateway to the loader: what
// the loader refuses without touching the record, what it answers with
// bad parameters, the pool's boundaries, and the translation of values and
// sizes, as the normal world finds them in the record afterwards.
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>

#include "raw_record.h"
#include "zor_fixture.h"

namespace host::system_test {
namespace {

using namespace test_zor;

constexpr uint32_t kBadParameters = 0xFFFF0006u;
constexpr uint32_t kOriginTee = 3, kOriginTa = 4;
constexpr uint32_t kCmdOpen = 0, kCmdInvoke = 1, kCmdClose = 2;

class Record_test : public Zor_fixture {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(Zor_fixture::SetUp());
    raw_.emplace(*nw);
    // The tests write into the last 64 KiB of the pool, which no client
    // uses while they run (the driver's allocator starts at the bottom).
    ASSERT_GE(raw().pool_size(), 0x20000u);
    records_ = raw().pool_size() - 0x10000;
    buffers_ = records_ + 0x8000;
  }
  void TearDown() override {
    for (uint32_t id : sessions_)
      (void)close_session(id);
    raw_.reset();
    Zor_fixture::TearDown();
  }

  Raw_sender &raw() { return *raw_; }

  static Raw_record fresh(uint32_t cmd, uint32_t session = 0, uint32_t func = 0) {
    Raw_record r;
    r.cmd = cmd;
    r.func = func;
    r.session = session;
    r.ret = r.ret_origin = kUntouched;
    if (cmd == kCmdOpen) r.session = kUntouched;
    return r;
  }
  static Raw_record with_params(Raw_record r, std::vector<Raw_param> p) {
    r.params = std::move(p);
    r.num_params = uint32_t(r.params.size());
    return r;
  }
  static std::vector<Raw_param> open_meta(uint8_t ta, uint32_t login = 0) {
    uint8_t o[16];
    ta_octets(ta, o);
    return {uuid_param(o), login_param(login)};
  }

  // Runs `r` at the record area (plus `delta` bytes); fails the test when
  // the command is not echoed.
  Raw_record run(const Raw_record &r, uint64_t delta = 0, int64_t skew = 0) {
    std::string why;
    std::optional<Raw_record> back = raw().run(records_ + delta, r, skew, &why);
    EXPECT_TRUE(back.has_value()) << why;
    return back ? *back : Raw_record{};
  }

  // A session to `ta` opened with a hand-made record; 0 on failure.
  uint32_t open_session(uint8_t ta) {
    Raw_record back = run(with_params(fresh(kCmdOpen), open_meta(ta)));
    EXPECT_EQ(back.ret, 0u) << std::hex << back.ret << "\n" << diagnostics();
    EXPECT_EQ(back.ret_origin, kOriginTa);
    if (back.ret != 0) return 0;
    sessions_.push_back(back.session);
    return back.session;
  }
  Raw_record close_session(uint32_t id) {
    std::erase(sessions_, id);
    return run(fresh(kCmdClose, id));
  }

  // A byte buffer in the pool at buffers_ + off: its physical address.
  uint64_t buffer(uint64_t off, const std::string &bytes) {
    std::memcpy(raw().at(buffers_ + off), bytes.data(), bytes.size());
    return raw().pool_phys() + buffers_ + off;
  }
  std::string buffer_bytes(uint64_t off, size_t n) {
    return std::string(reinterpret_cast<char *>(raw().at(buffers_ + off)), n);
  }

  uint64_t records_ = 0, buffers_ = 0;  // pool offsets

 private:
  std::optional<Raw_sender> raw_;
  std::vector<uint32_t> sessions_;
};

TEST_F(Record_test, open_invoke_close_through_hand_made_records) {
  const uint32_t id = open_session(kTestZor);
  ASSERT_NE(id, 0u);
  // Inputs are cut to 32 bits; outputs are widened with zeros; c is left alone.
  Raw_record back = run(with_params(
      fresh(kCmdInvoke, id, CMD_VALUE_ADD),
      {{kAttrValueIn, 0x1'0000'0007ull, 0xffffffff'00000006ull, 0x77}, {kAttrValueOut, ~0ull, ~0ull, 0x55}}));
  EXPECT_EQ(back.ret, 0u);
  EXPECT_EQ(back.ret_origin, kOriginTa);
  EXPECT_EQ(back.params[1], (Raw_param{kAttrValueOut, 13, 42, 0x55}));
  EXPECT_EQ(back.params[0], (Raw_param{kAttrValueIn, 0x1'0000'0007ull, 0xffffffff'00000006ull, 0x77}));
  EXPECT_EQ(back.session, id);

  // A size of more than 32 bits is taken as its low 32 bits (16 here).
  const uint64_t in = buffer(0, "0123456789abcdef");
  const uint64_t out = buffer(64, std::string(32, '.'));
  back = run(with_params(fresh(kCmdInvoke, id, CMD_MEMREF_ECHO),
                         {{kAttrMemIn, in, 0x1'0000'0010ull, 0}, {kAttrMemOut, out, 32, 0}}));
  EXPECT_EQ(back.ret, 0u);
  EXPECT_EQ(back.params[1].b, 16u);
  EXPECT_EQ(buffer_bytes(64, 32), "0123456789abcdef" + std::string(16, '.'));

  back = close_session(id);
  EXPECT_EQ(back.ret, 0u);
  EXPECT_EQ(back.ret_origin, kOriginTee);
  EXPECT_TRUE(wait_objects_back()) << stats_text();
}

// Records the loader must not touch at all.
struct Untouched_case {
  const char *name;
  Raw_record record;
  uint64_t delta;  // where, from the record area
};

void PrintTo(const Untouched_case &c, std::ostream *os) {
  *os << c.name;
}

Raw_record untouched(uint32_t cmd, uint32_t num_params, std::vector<Raw_param> params = {}) {
  Raw_record r;
  r.cmd = cmd;
  r.func = CMD_NULL;
  r.session = kUntouched;
  r.ret = r.ret_origin = kUntouched;
  r.num_params = num_params;
  r.params = std::move(params);
  return r;
}

const Untouched_case kUntouchedCases[] = {
    {"address_not_8_aligned", untouched(kCmdClose, 0), 4},
    {"unknown_cmd", untouched(7, 0), 0},
    {"num_params_beyond_the_pool", untouched(kCmdInvoke, 0x8000), 0},
    {"num_params_overflowing_32_bits", untouched(kCmdInvoke, 0xffffffffu), 0},
    {"num_params_product_wrapping_to_small", untouched(kCmdInvoke, 0x8000000u), 0},
};

class Untouched_test : public Record_test, public ::testing::WithParamInterface<Untouched_case> {};

TEST_P(Untouched_test, record_stays_as_it_was) {
  const Untouched_case &c = GetParam();
  const Raw_record back = run(c.record, c.delta);
  EXPECT_EQ(back, c.record);
  EXPECT_EQ(processes(), base.processes);
}

INSTANTIATE_TEST_SUITE_P(Record, Untouched_test, ::testing::ValuesIn(kUntouchedCases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(Record_test, pool_boundaries_of_the_record) {
  const uint64_t size = raw().pool_size();
  // A header whose last byte is the pool's last byte: answered (an unknown
  // session gives bad parameters).
  Raw_record r = fresh(kCmdInvoke, 0x7777);
  Raw_record back = run(r, size - 32 - records_);
  EXPECT_EQ(back.ret, kBadParameters);
  EXPECT_EQ(back.ret_origin, kOriginTee);

  // The same header naming one parameter: the record runs 32 bytes past the
  // end; the header alone is written there and stays as it was.
  r.num_params = 1;
  std::string why;
  const std::vector<uint8_t> bytes = encode(r);
  std::memcpy(raw().at(size - 32), bytes.data(), 32);
  ASSERT_TRUE(raw().send(raw().pool_phys() + size - 32, 32, &why)) << why;
  EXPECT_EQ(decode(raw().at(size - 32), 0), r);

  // Headers that begin outside the pool are refused (only logged).
  const size_t logged = loader_logged("Bad arg address");
  for (uint64_t phys :
       {raw().pool_phys() + size, raw().pool_phys() - 8, raw().pool_phys() + size - 24, uint64_t(0)})
    ASSERT_TRUE(raw().send(phys, 32, &why)) << why;
  EXPECT_EQ(loader_logged("Bad arg address"), logged + 4) << diagnostics();
}

// Records answered with bad parameters; opens also give session 0.
struct Bad_case {
  const char *name;
  uint32_t cmd;
  std::vector<Raw_param> (*params)(uint64_t pool_phys, uint64_t pool_size);
};

void PrintTo(const Bad_case &c, std::ostream *os) {
  *os << c.name;
}

std::vector<Raw_param> meta(uint64_t a_attr, uint64_t b_attr, uint32_t login) {
  uint8_t o[16];
  ta_octets(kTestZor, o);
  Raw_param u = uuid_param(o), l = login_param(login);
  u.attr = a_attr;
  l.attr = b_attr;
  return {u, l};
}

const Bad_case kBadCases[] = {
    {"open_with_one_parameter", kCmdOpen,
     [](uint64_t, uint64_t) { return std::vector<Raw_param>{meta(0x101, 0x101, 0)[0]}; }},
    {"open_uuid_without_meta_bit", kCmdOpen, [](uint64_t, uint64_t) { return meta(0x1, 0x101, 0); }},
    {"open_login_not_a_value_input", kCmdOpen, [](uint64_t, uint64_t) { return meta(0x101, 0x102, 0); }},
    {"open_login_kind_3", kCmdOpen, [](uint64_t, uint64_t) { return meta(0x101, 0x101, 3); }},
    {"open_login_kind_7", kCmdOpen, [](uint64_t, uint64_t) { return meta(0x101, 0x101, 7); }},
    {"open_with_five_ordinary_parameters", kCmdOpen,
     [](uint64_t, uint64_t) {
       auto p = meta(0x101, 0x101, 0);
       p.resize(7, Raw_param{kAttrValueIn, 1, 2, 0});
       return p;
     }},
    {"open_with_registered_memory", kCmdOpen,
     [](uint64_t phys, uint64_t) {
       auto p = meta(0x101, 0x101, 0);
       p.push_back(Raw_param{5, phys, 8, 0});
       return p;
     }},
    {"open_with_a_memref_outside_the_pool", kCmdOpen,
     [](uint64_t phys, uint64_t size) {
       auto p = meta(0x101, 0x101, 0);
       p.push_back(Raw_param{kAttrMemIn, phys + size - 8, 16, 0});
       return p;
     }},
    {"open_with_a_memref_of_size_0_at_address_0", kCmdOpen,
     [](uint64_t, uint64_t) {
       auto p = meta(0x101, 0x101, 0);
       p.push_back(Raw_param{kAttrMemIn, 0, 0, 0});
       return p;
     }},
    {"open_with_a_third_meta_parameter", kCmdOpen,
     [](uint64_t, uint64_t) {
       auto p = meta(0x101, 0x101, 0);
       p.push_back(Raw_param{0x101, 0, 0, 0});
       return p;
     }},
    {"open_with_the_refused_bit", kCmdOpen,
     [](uint64_t, uint64_t) {
       auto p = meta(0x101, 0x101, 0);
       p.push_back(Raw_param{0x201, 0, 0, 0});
       return p;
     }},
    {"open_with_an_unknown_type", kCmdOpen,
     [](uint64_t, uint64_t) {
       auto p = meta(0x101, 0x101, 0);
       p.push_back(Raw_param{12, 0, 0, 0});
       return p;
     }},
    {"invoke_with_five_parameters", kCmdInvoke,
     [](uint64_t, uint64_t) {
       return std::vector<Raw_param>(5, Raw_param{kAttrValueIn, 1, 2, 0});
     }},
    {"close_with_a_parameter", kCmdClose,
     [](uint64_t, uint64_t) {
       return std::vector<Raw_param>{Raw_param{kAttrValueIn, 1, 2, 0}};
     }},
};

class Bad_record_test : public Record_test, public ::testing::WithParamInterface<Bad_case> {};

TEST_P(Bad_record_test, answers_bad_parameters_from_the_tee) {
  const Bad_case &c = GetParam();
  // Invokes and closes name a live session, so that only the parameters are wrong.
  const uint32_t id = c.cmd == kCmdOpen ? 0 : open_session(kTestZor);
  const Raw_record back = run(with_params(fresh(c.cmd, id), c.params(raw().pool_phys(), raw().pool_size())));
  EXPECT_EQ(back.ret, kBadParameters) << std::hex << back.ret;
  EXPECT_EQ(back.ret_origin, kOriginTee);
  if (c.cmd == kCmdOpen) {
    EXPECT_EQ(back.session, 0u);
    EXPECT_TRUE(wait_objects_back()) << "a refused open left a TA; " << stats_text();
  } else {
    // The session is still there.
    EXPECT_EQ(run(fresh(kCmdInvoke, id, CMD_NULL)).ret, 0u);
  }
}

INSTANTIATE_TEST_SUITE_P(Record, Bad_record_test, ::testing::ValuesIn(kBadCases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(Record_test, accepted_logins_and_empty_memory_references) {
  for (uint32_t login : {1u, 2u, 4u, 5u, 6u}) {
    Raw_record back = run(with_params(fresh(kCmdOpen), open_meta(kTestZor, login)));
    ASSERT_EQ(back.ret, 0u) << "login " << login;
    EXPECT_NE(back.session, 0u);
    EXPECT_EQ(close_session(back.session).ret, 0u);
  }
  const uint32_t id = open_session(kTestZor);
  ASSERT_NE(id, 0u);
  // Size 0 is accepted anywhere from the pool's start to one past its end.
  for (uint64_t at : {raw().pool_phys(), raw().pool_phys() + raw().pool_size()}) {
    Raw_record back = run(with_params(fresh(kCmdInvoke, id, CMD_PARAM_TYPES),
                                      {{kAttrValueOut, 0, 0, 0}, {kAttrMemIn, at, 0, 0}}));
    EXPECT_EQ(back.ret, 0u) << std::hex << at;
    EXPECT_EQ(back.params[0].a, 0x52u) << "paramTypes the TA received";
  }
}

TEST_F(Record_test, unknown_sessions) {
  // Invoke: bad parameters. Close: nothing happens, success.
  Raw_record back = run(fresh(kCmdInvoke, 0x5eed));
  EXPECT_EQ(back.ret, kBadParameters);
  EXPECT_EQ(back.ret_origin, kOriginTee);
  back = run(fresh(kCmdClose, 0x5eed));
  EXPECT_EQ(back.ret, 0u);
  EXPECT_EQ(back.ret_origin, kOriginTee);

  // A closed session is unknown from then on.
  const uint32_t id = open_session(kTestZor);
  ASSERT_NE(id, 0u);
  EXPECT_EQ(close_session(id).ret, 0u);
  back = run(fresh(kCmdInvoke, id, CMD_NULL));
  EXPECT_EQ(back.ret, kBadParameters);
  EXPECT_TRUE(wait_objects_back()) << stats_text();
}

}  // namespace
}  // namespace host::system_test
