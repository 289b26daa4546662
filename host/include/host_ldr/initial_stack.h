// The initial stack of a task started by the program loader, and its
// checked reader.
//
// The loader builds the stack in a local mapping of the stack dataspace,
// downward from the top; every pointer on it is an address in the NEW task
// (the stack's address there plus the offset in the dataspace). All words
// are 64 bits, little-endian; no element needs alignment to be read (read
// them by copying). From the stack pointer upward:
//
//   sp ->  argc
//          argv[0] .. argv[argc - 1]       addresses of NUL-terminated strings
//          0
//          envp[0] .. envp[n - 1]          addresses of "NAME=value" strings
//          0
//          aux vector                      Stack_aux_entry pairs, ended by
//                                          {aux_vec_end, 0}; entry
//                                          aux_vec_l4re_aux holds the address
//                                          of the L4re_aux record
//          capability entries              l4re_env_cap_entry_t, directly
//                                          behind the aux vector's end pair,
//                                          ended by the end entry
//                                          {L4_INVALID_CAP, ~0, ""}
//          L4re_aux record
//          (padding to 16 bytes)
//          strings                         argument and environment strings
//   top -> (end of the stack dataspace)
//
// The stack pointer is 8-byte aligned: the strings end on a 16-byte
// boundary and every element below them is a multiple of 8 bytes.
//
// The stack comes from another task: parse_initial_stack() reads every word
// once, checks every address against the stack before it follows it and
// copies what it returns, so nothing it hands out points into the stack.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include <l4/re/env.h>
#include <l4/sys/types.h>

namespace host::ldr {

// One entry of the aux vector.
struct Stack_aux_entry {
  std::uint64_t type;   // one of Stack_aux_type
  std::uint64_t value;  // meaning by type
};
static_assert(sizeof(Stack_aux_entry) == 16);
static_assert(offsetof(Stack_aux_entry, type) == 0);
static_assert(offsetof(Stack_aux_entry, value) == 8);

enum Stack_aux_type : std::uint64_t {
  aux_vec_end = 0,          // ends the vector (value 0)
  aux_vec_l4re_aux = 0xf0,  // value: address of the L4re_aux record
};

// The runtime's auxiliary record (aux vector type 0xf0).
struct L4re_aux {
  std::uint64_t ldr_flags;  // loader flags of the program start information
  std::uint64_t l4re_dbg;   // debug level of the program start information
  std::uint64_t kip_cap;    // index where the KIP dataspace is mapped, or
                            // L4_INVALID_CAP when none is (the KIP then
                            // lies at the fixed KIP address only)
  std::uint64_t binary;     // address of the program name (argv[0]), 0 if none
};
static_assert(sizeof(L4re_aux) == 32);
static_assert(offsetof(L4re_aux, ldr_flags) == 0);
static_assert(offsetof(L4re_aux, l4re_dbg) == 8);
static_assert(offsetof(L4re_aux, kip_cap) == 16);
static_assert(offsetof(L4re_aux, binary) == 24);

static_assert(sizeof(l4re_env_cap_entry_t) == 32);
static_assert(offsetof(l4re_env_cap_entry_t, cap) == 0);
static_assert(offsetof(l4re_env_cap_entry_t, flags) == 8);
static_assert(offsetof(l4re_env_cap_entry_t, name) == 16);

// The entry that ends the capability list.
inline constexpr l4re_env_cap_entry_t kCapListEnd = {L4_INVALID_CAP, ~l4_umword_t{0}, {}};

[[nodiscard]] constexpr bool is_cap_list_end(const l4re_env_cap_entry_t &e) noexcept {
  return e.cap == L4_INVALID_CAP && e.flags == ~l4_umword_t{0};
}

enum class Stack_errc {
  none,
  bad_window,       // stack range wraps around, or sp outside it
  truncated,        // a word or record runs past the top of the stack
  unended_vector,   // no 0 after argc argument pointers
  pointer_outside,  // an address on the stack lies outside the stack
  unterminated,     // a string runs to the top of the stack without a NUL
  bad_aux,          // no or a second l4re_aux entry in the aux vector
  bad_cap_entry,    // an entry before the end entry has an invalid index
  no_cap_list_end,  // the capability list runs to the top without an end
};

// What a task finds on its initial stack, copied out.
struct Initial_stack {
  std::vector<std::string> argv;
  std::vector<std::string> envp;
  std::vector<l4re_env_cap_entry_t> caps;  // in stack order, without the end entry
  L4re_aux aux{};
  std::string binary;  // the string at aux.binary ("" when 0)
};

struct Initial_stack_result {
  Stack_errc error = Stack_errc::none;
  int err = 0;            // 0, or -L4_EINVAL for every refusal
  const char *text = "";  // static text naming the refusal
  Initial_stack stack;    // empty unless error is none

  explicit operator bool() const { return error == Stack_errc::none; }
};

// Reads the initial stack. `bytes` is the whole stack as mapped by the
// reader; `stack_addr` the address of bytes[0] in the task whose pointers
// the stack holds; `sp` the initial stack pointer in that task.
[[nodiscard]] Initial_stack_result parse_initial_stack(std::span<const std::uint8_t> bytes,
                                                       std::uint64_t stack_addr, std::uint64_t sp);

}  // namespace host::ldr
