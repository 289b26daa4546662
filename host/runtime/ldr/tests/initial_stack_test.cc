// The initial-stack reader over stacks built by hand with Ldr::Remote_stack,
// intact and damaged.
#include <host_ldr/initial_stack.h>

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include <l4/libloader/stack>

namespace {

using host::ldr::Stack_errc;
using Bytes = std::vector<std::uint8_t>;

// Where the stack pretends to live in the other task. Pointers stored in the bytes are relative to
// this address, not to the local buffer.
constexpr std::uint64_t kAddr = 0x70000000;

// A stack in the loader's layout, with the offsets of its parts.
struct Built {
  // The offsets below index into this buffer, so a test can overwrite one chosen word with put()
  // and parse again.
  Bytes bytes;
  std::uint64_t addr = kAddr;
  std::uint64_t sp = 0;
  std::size_t argc_off = 0, argv_off = 0, envp_off = 0, auxvec_off = 0, caps_off = 0, end_off = 0,
              aux_off = 0;
  // With the default content this is "LANG=C", 7 bytes with its NUL, so the offset is 0x2000 - 7 =
  // 0x1ff9.
  std::size_t top_string_off = 0;  // the string that ends at the top

  host::ldr::Initial_stack_result parse() const { return host::ldr::parse_initial_stack(bytes, addr, sp); }
  void put(std::size_t off, std::uint64_t v) { std::memcpy(bytes.data() + off, &v, sizeof v); }
};

// What build() puts on the stack. The second default capability name is exactly 16 characters,
// which fills the name field and leaves no room for a NUL.
struct Content {
  std::vector<std::string> argv = {"ta_ns/0a1b2c3d4e5f6789abcdef0123456789"};
  std::vector<std::string> envp = {"LANG=C"};
  std::vector<std::pair<std::string, l4_cap_idx_t>> caps = {
      {"rom", 0x10000}, {"qvgate_irq_state", 0x11000}, {"x", 0x12000}};
  std::vector<host::ldr::Stack_aux_entry> extra_aux;  // before the l4re_aux entry
  host::ldr::L4re_aux aux{1, 2, L4_BASE_KIP_CAP, 0};
};

// Pushes run from the top of the buffer downwards, so everything is pushed in reverse of its order
// in memory. Read upwards from sp, the result is argc, argv, a zero word, envp, a zero word, the
// aux vector, the capability list with its end entry, the l4re_aux record, and then the strings.
Built build(const Content &c = Content{}, std::size_t size = 0x2000) {
  Built b;
  b.bytes.assign(size, 0);
  Ldr::Remote_stack<Ldr::Stack> st;
  st.set_local(b.bytes.data(), size);
  st.set_target(b.addr);
  auto off = [&](char *p) { return std::size_t(p - st.local_base()); };

  // Local addresses of the pushed strings. The vectors pushed later need them, and push_local_ptr
  // turns each one into a target address.
  std::vector<char *> env, arg;
  for (const std::string &s : c.envp)
    env.push_back(st.push_str(s));
  for (const std::string &s : c.argv)
    arg.push_back(st.push_str(s));
  // The first string pushed is the one that touches the top: envp[0], or argv[0] when there is no
  // environment. Without strings the offset equals the size, so it names no byte.
  b.top_string_off = c.envp.empty() ? (arg.empty() ? size : off(arg[0])) : off(env[0]);
  st.align(16);
  host::ldr::L4re_aux aux = c.aux;
  // With an empty argv the field keeps the value from the content, 0 by default, which stands for
  // no binary name.
  if (!arg.empty()) aux.binary = st.relocate(arg[0]);
  char *aux_at = st.push_object(aux);
  b.aux_off = off(aux_at);
  b.end_off = off(st.push_object(host::ldr::kCapListEnd));
  // Reverse iteration makes caps[0] the lowest entry, so the reader meets the entries in the order
  // of the content.
  for (auto it = c.caps.rbegin(); it != c.caps.rend(); ++it) {
    l4re_env_cap_entry_t e{};
    e.cap = it->second;
    // Copies at most the size of the name field. The entry was zeroed, so shorter names end in NUL
    // and a full one does not.
    std::memcpy(e.name, it->first.data(), std::min(it->first.size(), sizeof e.name));
    st.push_object(e);
  }
  b.caps_off = off(st.local_sp());
  // The terminator goes first because it must end up highest. The l4re_aux entry lands just below
  // it, and the extra entries come before both.
  st.push_object(host::ldr::Stack_aux_entry{host::ldr::aux_vec_end, 0});
  st.push_object(host::ldr::Stack_aux_entry{host::ldr::aux_vec_l4re_aux, st.relocate(aux_at)});
  for (auto it = c.extra_aux.rbegin(); it != c.extra_aux.rend(); ++it)
    st.push_object(*it);
  b.auxvec_off = off(st.local_sp());
  // The zero word that ends envp. The one pushed after the envp pointers ends argv.
  st.push_object(l4_umword_t{0});
  for (auto it = env.rbegin(); it != env.rend(); ++it)
    st.push_local_ptr(*it);
  b.envp_off = off(st.local_sp());
  st.push_object(l4_umword_t{0});
  for (auto it = arg.rbegin(); it != arg.rend(); ++it)
    st.push_local_ptr(*it);
  b.argv_off = off(st.local_sp());
  b.argc_off = off(st.push_object(l4_umword_t(arg.size())));
  b.sp = st.target_sp();
  return b;
}

// strnlen stops at the end of the field, so a 16-character name without NUL is read whole and no
// further.
std::string name_of(const l4re_env_cap_entry_t &e) {
  return std::string(e.name, strnlen(e.name, sizeof e.name));
}

// The empty string in the middle of argv and the empty value in "B=" check that a lone NUL does
// not end a vector early. The binary name must follow argv[0], because build() points the aux
// record there.
TEST(InitialStack, RoundTrip) {
  Content c;
  c.argv = {"prog", "", "third argument"};
  c.envp = {"A=1", "B="};
  Built b = build(c);
  auto r = b.parse();
  ASSERT_TRUE(r) << r.text;
  EXPECT_EQ(r.err, 0);
  EXPECT_EQ(r.stack.argv, c.argv);
  EXPECT_EQ(r.stack.envp, c.envp);
  ASSERT_EQ(r.stack.caps.size(), c.caps.size());
  for (std::size_t i = 0; i < c.caps.size(); ++i) {
    EXPECT_EQ(name_of(r.stack.caps[i]), c.caps[i].first);  // 16 bytes, no NUL, for the second
    EXPECT_EQ(r.stack.caps[i].cap, c.caps[i].second);
  }
  EXPECT_EQ(r.stack.aux.ldr_flags, 1u);
  EXPECT_EQ(r.stack.aux.l4re_dbg, 2u);
  EXPECT_EQ(r.stack.aux.kip_cap, L4_BASE_KIP_CAP);
  EXPECT_EQ(r.stack.binary, "prog");
}

// Even the smallest stack keeps argc, both zero words, the aux vector and the end entry. The two
// extra aux types must be skipped without an error.
TEST(InitialStack, EmptyVectorsAndListAndUnknownAuxTypes) {
  Content c;
  c.argv.clear();
  c.envp.clear();
  c.caps.clear();
  c.extra_aux = {{0x33, 7}, {0xf1, 0}};
  Built b = build(c);
  auto r = b.parse();
  ASSERT_TRUE(r) << r.text;
  EXPECT_TRUE(r.stack.argv.empty());
  EXPECT_TRUE(r.stack.envp.empty());
  EXPECT_TRUE(r.stack.caps.empty());
  EXPECT_EQ(r.stack.aux.binary, 0u);
  EXPECT_EQ(r.stack.binary, "");
}

// Overwriting the buffer after parsing shows whether any result still refers to it. A string or
// name that was only referenced would now read as 0xee bytes.
TEST(InitialStack, WhatItReturnsDoesNotPointIntoTheStack) {
  Built b = build();
  auto r = b.parse();
  ASSERT_TRUE(r);
  std::fill(b.bytes.begin(), b.bytes.end(), 0xee);  // the other task rewrites its stack
  EXPECT_EQ(r.stack.argv.at(0), Content{}.argv.at(0));
  EXPECT_EQ(r.stack.envp.at(0), "LANG=C");
  EXPECT_EQ(name_of(r.stack.caps.at(0)), "rom");
}

// Without strings nothing points above the capability list.
Content no_strings() {
  Content c;
  c.argv.clear();
  c.envp.clear();
  return c;
}

// One way to spoil a valid stack and the error it must produce. The name becomes the suffix of the
// test case.
struct Damage {
  const char *name;
  std::function<void(Built &)> apply;
  Stack_errc want;
};

// Each entry starts from build() with default content, so argc is 1. That makes argv_off + 8 the
// zero word ending argv, and auxvec_off the l4re_aux entry itself, its pointer 8 bytes further on.
// In argc_past_top the count fills the rest of the stack exactly and leaves no word for the
// terminator. At aux_off + 24 lies the binary pointer, behind three 8-byte fields.
const Damage kDamages[] = {
    {"sp_below_stack", [](Built &b) { b.sp = b.addr - 8; }, Stack_errc::bad_window},
    {"sp_above_top", [](Built &b) { b.sp = b.addr + b.bytes.size() + 8; }, Stack_errc::bad_window},
    {"sp_at_top", [](Built &b) { b.sp = b.addr + b.bytes.size(); }, Stack_errc::truncated},
    {"window_wraps",
     [](Built &b) {
       // Only 0x100 bytes remain below the end of the address space, so adding the 0x2000-byte
       // size overflows.
       b.addr = ~0ULL - 0x100;
       b.sp = b.addr;
     },
     Stack_errc::bad_window},
    {"argc_huge", [](Built &b) { b.put(b.argc_off, 1ULL << 60); }, Stack_errc::truncated},
    {"argc_past_top", [](Built &b) { b.put(b.argc_off, (b.bytes.size() - b.argv_off) / 8); },
     Stack_errc::truncated},
    {"argv_not_ended", [](Built &b) { b.put(b.argv_off + 8, b.addr + b.top_string_off); },
     Stack_errc::unended_vector},
    {"argv_below_stack", [](Built &b) { b.put(b.argv_off, b.addr - 1); }, Stack_errc::pointer_outside},
    {"argv_at_top", [](Built &b) { b.put(b.argv_off, b.addr + b.bytes.size()); },
     Stack_errc::pointer_outside},
    {"argv_null", [](Built &b) { b.put(b.argv_off, 0); }, Stack_errc::pointer_outside},
    {"env_outside", [](Built &b) { b.put(b.envp_off, 0x1000); }, Stack_errc::pointer_outside},
    {"string_without_nul",
     [](Built &b) { std::fill(b.bytes.begin() + b.top_string_off, b.bytes.end(), 'x'); },
     Stack_errc::unterminated},
    {"no_l4re_aux", [](Built &b) { b.put(b.auxvec_off, 0x77); }, Stack_errc::bad_aux},
    {"second_l4re_aux",
     [](Built &b) {
       // The added pointer is kAddr, which lies inside the stack. The duplicate type is thus the
       // fault under test, not a bad address.
       Content c;
       c.extra_aux = {{host::ldr::aux_vec_l4re_aux, kAddr}};
       b = build(c);
     },
     Stack_errc::bad_aux},
    {"aux_record_outside", [](Built &b) { b.put(b.auxvec_off + 8, b.addr + b.bytes.size()); },
     Stack_errc::pointer_outside},
    {"aux_record_past_top", [](Built &b) { b.put(b.auxvec_off + 8, b.addr + b.bytes.size() - 8); },
     Stack_errc::truncated},
    {"binary_outside", [](Built &b) { b.put(b.aux_off + 24, 1); }, Stack_errc::pointer_outside},
    {"cap_with_invalid_index", [](Built &b) { b.put(b.caps_off, L4_INVALID_CAP); },
     Stack_errc::bad_cap_entry},
    {"end_entry_without_all_ones", [](Built &b) { b.put(b.end_off + 8, 0); }, Stack_errc::bad_cap_entry},
    {"no_end_entry",
     [](Built &b) {
       // The cut goes through the end entry and leaves its first 16 bytes. Building without
       // strings avoids argv or envp pointers that the cut would leave dangling and that could
       // raise another error.
       b = build(no_strings());
       b.bytes.resize(b.end_off + 16);
     },
     Stack_errc::no_cap_list_end},
    {"cut_in_argv", [](Built &b) { b.bytes.resize(b.argv_off + 4); }, Stack_errc::truncated},
    {"cut_in_aux_vector",
     [](Built &b) {
       // Leaves the type word of the first aux entry but not its value.
       b = build(no_strings());
       b.bytes.resize(b.auxvec_off + 8);
     },
     Stack_errc::truncated},
};

class Damaged : public ::testing::TestWithParam<Damage> {};

// Parsing the undamaged stack first proves that the later refusal comes from the damage alone.
TEST_P(Damaged, IsRefused) {
  Built b = build();
  ASSERT_TRUE(b.parse());
  GetParam().apply(b);
  auto r = b.parse();
  EXPECT_EQ(r.error, GetParam().want) << r.text;
  EXPECT_EQ(r.err, -L4_EINVAL);
  EXPECT_STRNE(r.text, "");
  EXPECT_TRUE(r.stack.argv.empty() && r.stack.caps.empty()) << "a refusal hands out nothing";
}

INSTANTIATE_TEST_SUITE_P(Stacks, Damaged, ::testing::ValuesIn(kDamages),
                         [](auto const &info) { return std::string(info.param.name); });

// Random damage: the reader refuses or returns, and never reads outside the
// bytes (the sanitizers watch that).
TEST(InitialStack, RandomDamageIsRefusedOrReadInBounds) {
  // Every round copies this stack, so damage does not build up across rounds, and the fixed seed
  // repeats the same sequence on each run.
  const Built base = build();
  std::mt19937_64 rng(77);
  int accepted = 0;
  for (int round = 0; round < 4000; ++round) {
    Built b = base;
    int edits = 1 + int(rng() % 6);
    // A cut can remove everything from sp upwards. The size test ends the round's edits then,
    // since the modulo below would otherwise divide by zero.
    for (int e = 0; e < edits && b.bytes.size() > b.sp - b.addr; ++e) {
      std::size_t off = b.sp - b.addr + rng() % (b.bytes.size() - (b.sp - b.addr));
      switch (rng() % 3) {
        case 0:
          b.bytes[off] = std::uint8_t(rng());
          break;
        case 1:  // a pointer somewhere near or in the stack
          // Values run from 64 bytes below the stack to 63 bytes past its top, so both edges are
          // hit as well as the inside.
          if (off + 8 <= b.bytes.size()) b.put(off, b.addr - 64 + rng() % (b.bytes.size() + 128));
          break;
        default:
          // Later edits in the same round work on the shortened stack.
          b.bytes.resize(off);
          break;
      }
    }
    auto r = b.parse();
    if (r) {
      ++accepted;
      for (const auto &e : r.stack.caps)
        EXPECT_TRUE(l4_is_valid_cap(e.cap));
    }
  }
  // Guards the test itself: if every round were refused, the checks on accepted stacks would never
  // run.
  EXPECT_GT(accepted, 0);
}

// Traces one 64-byte window at 0x5000. "abc" with its NUL takes 0x503c to 0x503f, aligning moves
// the pointer down to 0x5030, and two pointer words bring it to 0x5020, which leaves 32 bytes.
TEST(RemoteStack, PushesAndTranslatesWithinTheWindow) {
  Bytes mem(64, 0);
  Ldr::Remote_stack<Ldr::Stack> st;
  EXPECT_THROW(st.push_object(1), L4::Runtime_error);  // no window yet
  st.set_local(mem.data(), mem.size());
  st.set_target(0x5000);
  EXPECT_EQ(st.target_sp(), 0x5040u);
  char *s = st.push_str("abc");
  EXPECT_EQ(s, reinterpret_cast<char *>(mem.data()) + 60);
  EXPECT_STREQ(s, "abc");
  st.align(16);
  EXPECT_EQ(st.target_sp(), 0x5030u);
  st.push_local_ptr(s);
  std::uint64_t w;
  std::memcpy(&w, st.local_sp(), sizeof w);
  // The stored word is the string's target address, 0x5000 + 60, not its local one.
  EXPECT_EQ(w, 0x503cu);
  // Null is stored as 0 and not translated, although it lies outside the window.
  st.push_local_ptr(nullptr);
  std::memcpy(&w, st.local_sp(), sizeof w);
  EXPECT_EQ(w, 0u);
  char outside = 0;
  EXPECT_THROW(st.relocate(&outside), L4::Runtime_error);
  try {
    st.push_bytes(mem.data(), 33);  // 32 bytes are left
    ADD_FAILURE() << "pushed beyond the window";
  } catch (const L4::Runtime_error &e) {
    EXPECT_EQ(e.err_no(), -L4_ENOMEM);
  }
  EXPECT_EQ(st.target_sp(), 0x5020u) << "a refused push moved the stack pointer";
}

}  // namespace
