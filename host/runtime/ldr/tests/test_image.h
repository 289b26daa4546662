// The test TA image as bytes, and edits of its headers for the tests.
#pragma once

#include <elf.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace ldr_test {

using Bytes = std::vector<std::uint8_t>;

// The bytes of the image built for these tests (fails the test if absent).
const Bytes &ta_image();
Bytes read_file(const char *path);

inline Elf64_Ehdr ehdr(const Bytes &b) {
  Elf64_Ehdr h;
  std::memcpy(&h, b.data(), sizeof h);
  return h;
}
inline void set_ehdr(Bytes &b, const Elf64_Ehdr &h) {
  std::memcpy(b.data(), &h, sizeof h);
}

inline Elf64_Phdr phdr(const Bytes &b, std::size_t i) {
  Elf64_Phdr p;
  std::memcpy(&p, b.data() + ehdr(b).e_phoff + i * sizeof p, sizeof p);
  return p;
}
inline void set_phdr(Bytes &b, std::size_t i, const Elf64_Phdr &p) {
  std::memcpy(b.data() + ehdr(b).e_phoff + i * sizeof p, &p, sizeof p);
}

// Index of the first program header of `type`, or -1.
int find_phdr(const Bytes &b, std::uint32_t type);

}  // namespace ldr_test
