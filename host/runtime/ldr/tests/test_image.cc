/*
 * Loads the test image from LDR_TEST_IMAGE and finds program headers in it by type.
 */
#include "test_image.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

namespace ldr_test {

Bytes read_file(const char *path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

const Bytes &ta_image() {
  // Read once and shared by later calls, so a test that edits headers works on a copy.
  static const Bytes image = read_file(LDR_TEST_IMAGE);
  EXPECT_GT(image.size(), sizeof(Elf64_Ehdr)) << "cannot read " << LDR_TEST_IMAGE;
  return image;
}

int find_phdr(const Bytes &b, std::uint32_t type) {
  for (int i = 0; i < ehdr(b).e_phnum; ++i)
    if (phdr(b, i).p_type == type) return i;
  return -1;
}

}  // namespace ldr_test
