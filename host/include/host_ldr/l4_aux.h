// Auxiliary data of a program image: the elements of a PT_L4_AUX segment.
//
// A PT_L4_AUX program header names a file range that holds a sequence of
// elements. Each element starts with the head below; `length` counts the
// whole element, head included, and the next element starts that many bytes
// further. An element of type 0, or the end of the segment, ends the
// sequence. Elements need not be aligned in the file: read them by copying.
#pragma once

#include <cstddef>
#include <cstdint>

namespace host::ldr {

inline constexpr std::uint32_t kPtL4Aux = 0x60000014;  // program-header type

struct L4_aux_head {
  std::uint64_t type;    // one of Aux_type; 0 ends the sequence
  std::uint64_t length;  // bytes of the whole element, head included
};
static_assert(sizeof(L4_aux_head) == 16);
static_assert(offsetof(L4_aux_head, type) == 0);
static_assert(offsetof(L4_aux_head, length) == 8);

// Element carrying one 64-bit value (types 2, 3 and 4).
struct L4_aux_word {
  L4_aux_head head;
  std::uint64_t value;
};
static_assert(sizeof(L4_aux_word) == 24);
static_assert(offsetof(L4_aux_word, value) == 16);

enum Aux_type : std::uint64_t {
  aux_end = 0,
  aux_stack_size = 2,    // L4_aux_word: size of the initial stack
  aux_stack_addr = 3,    // L4_aux_word: address of the initial stack
  aux_kip_addr = 4,      // L4_aux_word: where the program wants the KIP
  aux_ta_config = 0xe0,  // the 80-byte configuration record of a TA or driver
};

// Size of an aux_ta_config element, head included. The reader hands the
// record out as raw bytes; its fields are the system's business.
inline constexpr std::size_t kTaConfigSize = 80;

}  // namespace host::ldr
