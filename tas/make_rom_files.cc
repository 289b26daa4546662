// Writes the two boot-ROM files that are no TA images: "not_elf" (text)
// and "elf32" (the header of a 32-bit ELF executable for this machine and a
// few bytes behind it).
//
//   make_rom_files <directory>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

bool write_file(const std::string &path, const void *data, std::size_t n) {
  std::FILE *f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  bool const ok = std::fwrite(data, 1, n, f) == n;
  return std::fclose(f) == 0 && ok;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_rom_files <directory>\n");
    return 2;
  }
  std::string const dir = argv[1];
  static const char text[] = "This file is no program.\n";
  // e_ident: magic, class 1 (32-bit), little-endian, version 1; e_type 2
  // (executable), e_machine 62 (x86-64), e_version 1; then a few bytes.
  unsigned char elf32[64] = {0x7f, 'E', 'L', 'F', 1, 1, 1};
  elf32[16] = 2;
  elf32[18] = 62;
  elf32[20] = 1;
  for (unsigned i = 52; i < sizeof elf32; ++i)
    elf32[i] = static_cast<unsigned char>(i);
  if (!write_file(dir + "/not_elf", text, std::strlen(text)) ||
      !write_file(dir + "/elf32", elf32, sizeof elf32)) {
    std::perror("make_rom_files");
    return 1;
  }
  return 0;
}
