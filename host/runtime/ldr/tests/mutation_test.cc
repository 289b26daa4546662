// Random damage to a valid image: the reader either refuses it or hands out
// only ranges inside the bytes. Run under the sanitizers this also catches
// reads outside the image.
#include <host_ldr/elf_image.h>

#include <gtest/gtest.h>

#include <random>

#include "test_image.h"

namespace {

using ldr_test::Bytes;

bool inside(std::span<const std::uint8_t> part, const Bytes &whole) {
  if (part.empty()) return true;
  return part.data() >= whole.data() && part.data() + part.size() <= whole.data() + whole.size();
}

TEST(ElfMutation, DamagedImagesAreRefusedOrStayInBounds) {
  const Bytes &base = ldr_test::ta_image();
  Elf64_Ehdr eh = ldr_test::ehdr(base);
  std::size_t table_end = eh.e_phoff + eh.e_phnum * sizeof(Elf64_Phdr);
  ASSERT_LE(table_end, base.size());
  int aux = ldr_test::find_phdr(base, host::ldr::kPtL4Aux);
  ASSERT_GE(aux, 0);
  Elf64_Phdr ap = ldr_test::phdr(base, aux);

  std::mt19937_64 rng(20240611);
  int accepted = 0;
  for (int round = 0; round < 3000; ++round) {
    Bytes b = base;
    int edits = 1 + static_cast<int>(rng() % 8);
    for (int e = 0; e < edits; ++e) {
      std::size_t off;
      switch (rng() % 3) {
        case 0:
          off = rng() % table_end;
          break;  // header and program headers
        case 1:
          off = ap.p_offset + rng() % ap.p_filesz;
          break;  // the aux element
        default:
          off = rng() % b.size();
          break;
      }
      b[off] = static_cast<std::uint8_t>(rng());
    }
    if (rng() % 4 == 0) b.resize(rng() % (b.size() + 1));

    auto r = host::ldr::parse(b);
    if (!r) {
      EXPECT_EQ(r.error.err, -22);
      continue;
    }
    ++accepted;
    for (std::size_t i = 0; i < r.image.program_headers().size(); ++i)
      ASSERT_TRUE(inside(r.image.segment_bytes(i), b)) << "round " << round << " header " << i;
    host::ldr::Aux_info info = host::ldr::read_aux(r.image);
    (void)info;
  }
  EXPECT_GT(accepted, 100) << "the mutations hardly ever reach the aux walk";
}

}  // namespace
