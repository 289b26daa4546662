#include "image_file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>

#include <cerrno>

#include <host_l4re/exit_codes.h>
#include <host_ldr/elf_image.h>
#include <host_ldr/load_plan.h>

namespace host::l4re {

Image_file make_image_file(const std::string &name, std::span<const std::uint8_t> bytes) {
  Image_file f;
  // memfd names are cut by the kernel; only /proc shows them.
  std::string shown = name.substr(0, 200);
  // A full name can reach 16 + 1 + 255 = 272 bytes, while memfd_create refuses more than 249, so
  // the cut name is passed. Without MFD_ALLOW_SEALING the F_ADD_SEALS below would fail.
  f.fd = Unique_fd(memfd_create(shown.c_str(), MFD_CLOEXEC | MFD_ALLOW_SEALING));
  if (!f.fd.valid()) {
    f.err = errno;
    return f;
  }
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(f.fd.get(), bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    // A write of 0 bytes sets no errno and would loop forever, so it counts as EIO.
    if (n <= 0) {
      f.err = n < 0 ? errno : EIO;
      f.fd.reset();
      return f;
    }
    done += std::size_t(n);
  }
  if (fcntl(f.fd.get(), F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) != 0) {
    f.err = errno;
    f.fd.reset();
  }
  return f;
}

Image_check check_image_file(int fd) {
  struct stat st {};
  if (fstat(fd, &st) != 0 || st.st_size < 0) return {kExitUnreadable, "cannot read the image file"};
  std::span<const std::uint8_t> bytes;
  void *p = nullptr;
  const std::size_t size = std::size_t(st.st_size);
  if (size) {
    p = mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
    if (p == MAP_FAILED) return {kExitUnreadable, "cannot map the image file"};
    bytes = {static_cast<const std::uint8_t *>(p), size};
  }
  Image_check out;
  host::ldr::Elf_parse_result r = host::ldr::parse(bytes);
  switch (r.error.code) {
    case host::ldr::Elf_errc::none: {
      // Something to run: loadable segments that the entry point lies in.
      host::ldr::Load_plan plan = host::ldr::plan_load(r.image);
      if (!plan) out = {kExitBadImage, plan.error.text};
      break;
    }
    case host::ldr::Elf_errc::not_elf:
      out = {kExitNotElf, r.error.text};
      break;
    case host::ldr::Elf_errc::not_64bit:
      out = {kExitNot64Bit, r.error.text};
      break;
    default:
      out = {kExitBadImage, r.error.text};
      break;
  }
  if (p) munmap(p, size);
  return out;
}

}  // namespace host::l4re
