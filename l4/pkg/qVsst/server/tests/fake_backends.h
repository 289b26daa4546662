// Fakes of the storage back ends for tests of the client protocol: every
// operation records its call and returns a result the test chooses.
#pragma once

#include <cstdint>
#include <string>

namespace sst::fake {

struct Call {
  int op = -1;  // the protocol opcode the back end serves, -1: none
  std::int32_t fd = 0;
  std::uint64_t a = 0, b = 0;  // addresses, lengths, handles, offsets
  std::uint32_t u = 0, v = 0;  // flags, modes, counts, whence, first block
  std::string s1, s2;          // names up to their NUL
  std::size_t s1_len = 0;      // the bytes handed over
};

// The last call, and how many calls were made since reset().
extern Call last;
extern int calls;
// What the next calls return (a TEE result for the RPMB store).
extern std::int64_t result;
extern std::uint32_t word;  // ops 20-22: the value written out
// Throw from the next back-end call.
extern bool throw_next;

void reset();

}  // namespace sst::fake
