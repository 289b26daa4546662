// The pieces of "rom/l4re" that need no kernel: splitting the program name
// and keeping and checking the image file.
#include <elf.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <host_l4re/exit_codes.h>

#include "exec.h"
#include "image_file.h"
#include "program_name.h"

namespace {

using namespace host::l4re;
using Bytes = std::vector<std::uint8_t>;

// One name and its expected split. label becomes the test's name suffix, so it must be unique and
// use only letters, digits and underscores; ns and name are compared only when ok is true.
struct Name_case {
  const char *label;
  std::string full;
  bool ok;
  std::string ns, name;
};

class L4reProgramName : public ::testing::TestWithParam<Name_case> {};

TEST_P(L4reProgramName, SplitsAtTheFirstSlashOrRefuses) {
  const Name_case &c = GetParam();
  Name_result r = split_program_name(c.full);
  ASSERT_EQ(bool(r), c.ok) << (r.error ? r.error : "accepted");
  if (!c.ok) {
    EXPECT_NE(std::string(r.error), "");
    return;
  }
  EXPECT_EQ(r.value.ns, c.ns);
  EXPECT_EQ(r.value.name, c.name);
}

// Both length limits are tested from each side: 16 characters pass and 17 fail for the namespace,
// 255 pass and 256 fail for the name. The "nul" case gives the length 7 explicitly, because a
// plain literal would end at "rom/a", which is a valid name.
INSTANTIATE_TEST_SUITE_P(
    Names, L4reProgramName,
    ::testing::Values(Name_case{"rom", "rom/l4re", true, "rom", "l4re"},
                      Name_case{"ta", "ta_ns/0a1b2c3d4e5f6789abcdef0123456789", true, "ta_ns",
                                "0a1b2c3d4e5f6789abcdef0123456789"},
                      Name_case{"nested", "rom/dir/prog", true, "rom", "dir/prog"},
                      Name_case{"ns16", "qvgate_irq_state/x", true, "qvgate_irq_state", "x"},
                      Name_case{"name255", "rom/" + std::string(255, 'n'), true, "rom",
                                std::string(255, 'n')},
                      Name_case{"empty", "", false, "", ""}, Name_case{"no_slash", "l4re", false, "", ""},
                      Name_case{"empty_ns", "/l4re", false, "", ""},
                      Name_case{"empty_name", "rom/", false, "", ""},
                      Name_case{"ns17", "qvgate_irq_state_/x", false, "", ""},
                      Name_case{"name256", "rom/" + std::string(256, 'n'), false, "", ""},
                      Name_case{"nul", std::string("rom/a\0b", 7), false, "", ""}),
    [](const auto &info) { return std::string(info.param.label); });

// A file that cannot be opened gives an empty vector, so callers that need content have to check
// for it.
Bytes file_bytes(const char *path) {
  std::ifstream f(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// An ELF header of this machine with the class of `cls` and nothing else.
Bytes elf_header(unsigned char cls, std::uint16_t machine) {
  // The zero fill leaves e_phnum at 0, so a header that passes the class and machine checks still
  // has no segment to load.
  Bytes b(sizeof(Elf64_Ehdr), 0);
  std::memcpy(b.data(), ELFMAG, SELFMAG);
  b[EI_CLASS] = cls;
  b[EI_DATA] = ELFDATA2LSB;
  b[EI_VERSION] = EV_CURRENT;
  std::uint16_t type = ET_EXEC;
  // e_type and e_machine lie at offsets 16 and 18 in both ELF classes, so the 64 bit offsets also
  // serve the ELFCLASS32 case.
  std::memcpy(b.data() + offsetof(Elf64_Ehdr, e_type), &type, 2);
  std::memcpy(b.data() + offsetof(Elf64_Ehdr, e_machine), &machine, 2);
  return b;
}

struct Image_case {
  const char *label;
  Bytes bytes;
  int exit_code;
  const char *text;  // nullptr: any text
};

std::vector<Image_case> image_cases() {
  Bytes self = file_bytes("/proc/self/exe");
  Bytes truncated = self;
  // The program-header table runs past the end.
  Elf64_Ehdr eh;
  std::memcpy(&eh, self.data(), sizeof eh);
  // This ends one byte short of the first table entry. With e_phoff 64 and e_phentsize 56 the file
  // has 119 bytes, while the entry ends at 120.
  truncated.resize(eh.e_phoff + eh.e_phentsize - 1);
  // Each bad header differs from an acceptable one in one respect, so the exit code shows which
  // check refused it: "class32" has the right machine, and "other_machine" has the right class.
  return {
      {"executable", self, 0, ""},
      {"empty", {}, kExitNotElf, "not an ELF binary"},
      {"text", Bytes{'#', '!', '/', 'b', 'i', 'n', '/', 's', 'h', '\n'}, kExitNotElf, "not an ELF binary"},
      {"other_machine", elf_header(ELFCLASS64, EM_AARCH64), kExitNotElf, "not an ELF binary"},
      {"class32", elf_header(ELFCLASS32, EM_X86_64), kExitNot64Bit, "not an 64 bit ELF binary"},
      {"no_segments", elf_header(ELFCLASS64, EM_X86_64), kExitBadImage, "no loadable segment"},
      {"truncated_phdrs", truncated, kExitBadImage, nullptr},
  };
}

TEST(L4reImageFile, ChecksWhatItHolds) {
  for (const Image_case &c : image_cases()) {
    SCOPED_TRACE(c.label);
    Image_file f = make_image_file(std::string("rom/") + c.label, c.bytes);
    ASSERT_TRUE(f.fd.valid()) << "errno " << f.err;
    Image_check r = check_image_file(f.fd.get());
    EXPECT_EQ(r.exit_code, c.exit_code) << r.text;
    if (c.text) {
      EXPECT_STREQ(r.text, c.text);
    }
  }
}

TEST(L4reImageFile, HoldsTheBytesSealedAndClosesOnExec) {
  // The size is no multiple of a 4096 byte page, so the last page is only partly filled. As 7 is
  // odd, the pattern passes through all 256 byte values before it repeats; index 37 holds 259 -
  // 256 = 3.
  Bytes b(10000);
  for (std::size_t i = 0; i < b.size(); ++i)
    b[i] = std::uint8_t(i * 7);
  Image_file f = make_image_file("rom/bytes", b);
  ASSERT_TRUE(f.fd.valid()) << "errno " << f.err;
  // The spare byte lets pread return 10001 if the file is longer than its input, which a buffer of
  // equal size would hide.
  Bytes back(b.size() + 1);
  ASSERT_EQ(pread(f.fd.get(), back.data(), back.size(), 0), ssize_t(b.size()));
  back.resize(b.size());
  EXPECT_EQ(back, b);
  EXPECT_EQ(pwrite(f.fd.get(), "x", 1, 0), -1) << "the image can be changed after the check";
  // EPERM is what a write seal answers. A descriptor merely opened read-only would give EBADF
  // instead.
  EXPECT_EQ(errno, EPERM);
  // Shrinking has a seal of its own, so a refused write does not prove this.
  EXPECT_NE(ftruncate(f.fd.get(), 1), 0);
  EXPECT_TRUE(fcntl(f.fd.get(), F_GETFD) & FD_CLOEXEC);
}

// The image runs with the given argv[0] and arguments.
TEST(L4reExecImage, RunsTheImageWithItsArguments) {
  Bytes sh = file_bytes("/bin/sh");
  ASSERT_FALSE(sh.empty());
  Image_file f = make_image_file("rom/sh", sh);
  ASSERT_TRUE(f.fd.valid());
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // With -c and no further operand the shell takes $0 from its own argv[0]. Exit value 42
    // therefore shows that argv[0] and the arguments both arrived; a wrong argv[0] makes the test
    // command end with 1.
    char *argv[] = {const_cast<char *>("rom/sh"), const_cast<char *>("-c"),
                    const_cast<char *>("test \"$0\" = rom/sh && exit 42"), nullptr};
    (void)exec_image(f.fd.get(), argv);
    // Reached only if the image did not start. _exit keeps the forked copy from running the test
    // program's exit handlers and flushing its buffers a second time.
    _exit(1);
  }
  int st = 0;
  ASSERT_EQ(waitpid(pid, &st, 0), pid);
  ASSERT_TRUE(WIFEXITED(st));
  EXPECT_EQ(WEXITSTATUS(st), 42);
}

}  // namespace
