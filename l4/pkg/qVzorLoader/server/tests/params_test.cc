// The pool containment test, the parameter translation in both directions,
// the UUID octet order and the login table.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "client_request.h"

namespace ZorLoader {
namespace {

struct Range_case {
  std::uint64_t address;
  std::uint32_t size;
  std::uint64_t base;
  std::uint32_t length;
  bool inside;
};

class RangeInside : public ::testing::TestWithParam<Range_case> {};

TEST_P(RangeInside, Table) {
  Range_case const &c = GetParam();
  EXPECT_EQ(is_range_inside(c.address, c.size, c.base, c.length), c.inside)
      << std::hex << "address 0x" << c.address << " size 0x" << c.size << " base 0x" << c.base << " length 0x"
      << c.length;
}

constexpr std::uint64_t kTop = ~0ULL;

INSTANTIATE_TEST_SUITE_P(
    Pool, RangeInside,
    ::testing::Values(
        // The pool [0x1000, 0x1100).
        Range_case{0x1000, 32, 0x1000, 0x100, true},      // at the start
        Range_case{0x10e0, 32, 0x1000, 0x100, true},      // last byte is the pool's last
        Range_case{0x10e1, 32, 0x1000, 0x100, false},     // one byte further
        Range_case{0x0fff, 32, 0x1000, 0x100, false},     // one byte before
        Range_case{0x1000, 0x100, 0x1000, 0x100, true},   // the whole pool
        Range_case{0x1000, 0x101, 0x1000, 0x100, false},  // one more than the pool
        Range_case{0x10ff, 1, 0x1000, 0x100, true}, Range_case{0x1100, 1, 0x1000, 0x100, false},
        // Zero length: anywhere from the start to one past the end, never 0.
        Range_case{0x1000, 0, 0x1000, 0x100, true}, Range_case{0x1100, 0, 0x1000, 0x100, true},
        Range_case{0x1101, 0, 0x1000, 0x100, false}, Range_case{0x0fff, 0, 0x1000, 0x100, false},
        Range_case{0, 0, 0, 0x100, false},
        // Wrap-around and an empty pool.
        Range_case{kTop - 0xf, 0x20, 0x1000, 0x100, false},
        Range_case{kTop - 0xf, 0x10, kTop - 0xff, 0x100, true},
        Range_case{kTop - 0xff, 0x10, kTop - 0xff, 0x101, false},  // pool end wraps
        Range_case{0x1000, 1, 0x1000, 0, false}, Range_case{0x1000, 0, 0x1000, 0, true}));

TEST(UuidFromMsg, OctetsInRfcOrder) {
  // Octets 01 02 ... 0f 80; the record holds them in memory order.
  std::uint8_t octets[16];
  for (int i = 0; i < 15; ++i)
    octets[i] = std::uint8_t(i + 1);
  octets[15] = 0x80;
  std::uint64_t a, b;
  std::memcpy(&a, octets, 8);
  std::memcpy(&b, octets + 8, 8);
  TEE_UUID const u = uuid_from_msg(a, b);
  EXPECT_EQ(u.timeLow, 0x01020304u);
  EXPECT_EQ(u.timeMid, 0x0506u);
  EXPECT_EQ(u.timeHiAndVersion, 0x0708u);
  std::uint8_t const node[8] = {0x09, 0x0a, 0x0b, 0x0c, 0x0d, 0x0e, 0x0f, 0x80};
  EXPECT_EQ(std::memcmp(u.clockSeqAndNode, node, 8), 0);
}

TEST(Login, Table) {
  bool const expected[] = {true, true, true, false, true, true, true, false, false};
  for (std::uint32_t k = 0; k < sizeof expected; ++k)
    EXPECT_EQ(login_accepted(k), expected[k]) << "login " << k;
  EXPECT_FALSE(login_accepted(0xffffffffu));
}

// A pool in the test's own memory.
struct Pool_fixture : ::testing::Test {
  static constexpr std::uint64_t kPa = 0x80000000;
  std::vector<unsigned char> mem = std::vector<unsigned char>(0x1000, 0);
  Shm_pool_view pool() {
    return Shm_pool_view{kPa, std::uint32_t(mem.size()), reinterpret_cast<std::uint64_t>(mem.data())};
  }
};

struct Param_case {
  std::uint64_t attr, a, b, c;
  TEE_Result result;
  std::uint32_t type;  // GlobalPlatform type code on success
};

class SetMemParam : public Pool_fixture, public ::testing::WithParamInterface<Param_case> {};

TEST_P(SetMemParam, OneParameterInSlot1) {
  Param_case const &c = GetParam();
  // Slot 0 carries a plain value so the code position of slot 1 shows.
  Optee_msg_param p[2] = {{1, 7, 8, 9}, {c.attr, c.a, c.b, c.c}};
  TEE_Param out[4];
  std::memset(out, 0xa5, sizeof out);
  std::uint32_t types = 0xdead;
  TEE_Result const r = set_mem_param(p, 2, pool(), out, &types);
  EXPECT_EQ(r, c.result);
  if (r != TEE_SUCCESS) return;
  EXPECT_EQ(types, 1u | c.type << 4);
  EXPECT_EQ(out[0].value.a, 7u);
  EXPECT_EQ(out[0].value.b, 8u);
  TEE_Param zero;
  std::memset(&zero, 0, sizeof zero);
  EXPECT_EQ(std::memcmp(&out[2], &zero, sizeof zero), 0);
  EXPECT_EQ(std::memcmp(&out[3], &zero, sizeof zero), 0);
  switch (c.type) {
    case 0:
      EXPECT_EQ(std::memcmp(&out[1], &zero, sizeof zero), 0);
      break;
    case 1:
    case 2:
    case 3:
      EXPECT_EQ(out[1].value.a, std::uint32_t(c.a));
      EXPECT_EQ(out[1].value.b, std::uint32_t(c.b));
      break;
    default:
      EXPECT_EQ(out[1].memref.buffer, reinterpret_cast<void *>(pool().va + (c.a - kPa)));
      EXPECT_EQ(out[1].memref.size, std::uint32_t(c.b));
      break;
  }
}

constexpr std::uint64_t P = Pool_fixture::kPa;
constexpr TEE_Result BAD = TEE_ERROR_BAD_PARAMETERS;

INSTANTIATE_TEST_SUITE_P(
    Types, SetMemParam,
    ::testing::Values(Param_case{0, 1, 2, 3, 0, 0},
                      Param_case{1, 0x1'0000'0005, 0x2'0000'0006, 99, 0, 1},  // low 32 bits only, c ignored
                      Param_case{2, 0, 0, 0, 0, 2}, Param_case{3, 0xffffffff, 1, 0, 0, 3},
                      Param_case{9, P + 0x100, 0x20, 0, 0, 5},
                      Param_case{10, P, 0x1000, 0, 0, 6},                 // the whole pool
                      Param_case{11, P + 0xff0, 0x1'0000'0010, 0, 0, 7},  // size taken as 16
                      Param_case{9, P + 0x1000, 0, 0, 0, 5},              // size 0 one past the end
                      Param_case{0x400 | 1, 5, 6, 0, 0, 1},               // other attr bits ignored
                      Param_case{9, 0, 0, 0, BAD, 0},                     // size 0 at address 0
                      Param_case{10, P + 0xff0, 0x11, 0, BAD, 0},         // beyond the pool
                      Param_case{11, P - 1, 1, 0, BAD, 0},                // before the pool
                      Param_case{0x101, 0, 0, 0, BAD, 0},                 // meta among ordinary ones
                      Param_case{0x201, 0, 0, 0, BAD, 0},                 // refused bit
                      Param_case{4, 0, 0, 0, BAD, 0}, Param_case{5, P, 16, 0, BAD, 0},  // registered memory
                      Param_case{6, P, 16, 0, BAD, 0}, Param_case{7, P, 16, 0, BAD, 0},
                      Param_case{8, 0, 0, 0, BAD, 0}, Param_case{12, 0, 0, 0, BAD, 0},
                      Param_case{0xff, 0, 0, 0, BAD, 0}));

TEST_F(Pool_fixture, SetMemParamStopsAtTheFirstBadOne) {
  Optee_msg_param p[3] = {{1, 1, 1, 0}, {4, 0, 0, 0}, {1, 2, 2, 0}};
  TEE_Param out[4];
  std::uint32_t types = 0;
  EXPECT_EQ(set_mem_param(p, 3, pool(), out, &types), BAD);
  EXPECT_EQ(set_mem_param(p, 5, pool(), out, &types), BAD);  // more than four
  EXPECT_EQ(set_mem_param(p, 0, pool(), out, &types), TEE_SUCCESS);
  EXPECT_EQ(types, 0u);
}

TEST(CopyOutParams, ByType) {
  TEE_Param tp[4];
  std::memset(tp, 0, sizeof tp);
  tp[0].value = {0xffffffff, 0x12345678};  // value output
  tp[1].value = {1, 2};                    // value input: not written
  tp[2].memref = {nullptr, 0x30};          // memref in-out: size only
  tp[3].value = {3, 4};                    // value in-out
  std::uint32_t const types = TEE_PARAM_TYPES(2, 1, 7, 3);
  Optee_msg_param rec[4];
  for (auto &p : rec)
    p = {0x55, ~0ULL, ~0ULL, ~0ULL};
  copy_out_params(tp, types, 4, rec);
  EXPECT_EQ(rec[0].a, 0xffffffffULL);  // upper half zero
  EXPECT_EQ(rec[0].b, 0x12345678ULL);
  EXPECT_EQ(rec[0].c, ~0ULL);  // c untouched
  EXPECT_EQ(rec[1].a, ~0ULL);
  EXPECT_EQ(rec[1].b, ~0ULL);
  EXPECT_EQ(rec[2].a, ~0ULL);  // the buffer address stays
  EXPECT_EQ(rec[2].b, 0x30ULL);
  EXPECT_EQ(rec[3].a, 3ULL);
  EXPECT_EQ(rec[3].b, 4ULL);
  for (auto &p : rec)
    EXPECT_EQ(p.attr, 0x55u);

  // Only the first n are written.
  for (auto &p : rec)
    p = {0, 9, 9, 9};
  copy_out_params(tp, types, 1, rec);
  EXPECT_EQ(rec[0].a, 0xffffffffULL);
  EXPECT_EQ(rec[3].a, 9ULL);
}

TEST(ShmPool, PublishedOnce) {
  Shm_pool p;
  EXPECT_EQ(p.load().size, 0u);
  EXPECT_FALSE(p.publish(0x1000, 0, 0x2000));  // size 0 registers nothing
  EXPECT_FALSE(p.registered());
  EXPECT_TRUE(p.publish(0x1000, 0x100, 0x2000));
  EXPECT_FALSE(p.publish(0x5000, 0x200, 0x6000));  // the first stays
  Shm_pool_view const v = p.load();
  EXPECT_EQ(v.pa, 0x1000u);
  EXPECT_EQ(v.size, 0x100u);
  EXPECT_EQ(v.va, 0x2000u);
}

}  // namespace
}  // namespace ZorLoader
