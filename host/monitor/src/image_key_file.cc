// The image-unwrapping key file of a machine directory.
#include <host_monitor/image_key_file.h>

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <system_error>
#include <vector>

#include "crc32.h"
#include "unique_fd.h"

namespace host {

namespace {

constexpr std::uint8_t kMagic[8] = {'Q', 'V', 'I', 'M', 'G', 'K', 'E', 'Y'};
constexpr std::uint32_t kVersion = 1;

struct [[gnu::packed]] Key_file {
  std::uint8_t magic[8];
  std::uint32_t version;
  std::uint32_t key_bytes;
  qv_pf_rsa1024_crt_key key;
  std::uint32_t crc32;  // of every byte before it
  std::uint32_t zero;
};
static_assert(sizeof(qv_pf_rsa1024_crt_key) == 451);
static_assert(offsetof(Key_file, key) == 16);
static_assert(offsetof(Key_file, crc32) == 467);
static_assert(sizeof(Key_file) == 475);

void wipe(void *p, std::size_t n) {
  volatile auto *b = static_cast<volatile std::uint8_t *>(p);
  while (n--)
    *b++ = 0;
}

}  // namespace

std::string write_image_key_file(const std::filesystem::path &file, const qv_pf_rsa1024_crt_key &key) {
  Key_file f{};
  std::memcpy(f.magic, kMagic, sizeof kMagic);
  f.version = kVersion;
  f.key_bytes = sizeof key;
  f.key = key;
  f.crc32 = crc32(&f, offsetof(Key_file, crc32));
  const std::string tmp = file.string() + ".new";
  Unique_fd fd(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  if (!fd) {
    wipe(&f, sizeof f);
    return "cannot create " + tmp + ": " + std::strerror(errno);
  }
  const ssize_t w = ::write(fd.get(), &f, sizeof f);
  wipe(&f, sizeof f);
  const bool ok = w == ssize_t(sizeof f) && ::fsync(fd.get()) == 0;
  fd.reset();
  if (!ok || std::rename(tmp.c_str(), file.c_str()) != 0) {
    (void)::unlink(tmp.c_str());
    return "cannot write " + file.string();
  }
  return {};
}

int read_image_key_file(const std::filesystem::path &file, qv_pf_rsa1024_crt_key *key) {
  if (!key) return -22;
  std::memset(key, 0, sizeof *key);
  Unique_fd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return errno == ENOENT ? -2 : -5;
  Key_file f{};
  std::uint8_t extra = 0;
  const ssize_t n = ::read(fd.get(), &f, sizeof f);
  const ssize_t more = n == ssize_t(sizeof f) ? ::read(fd.get(), &extra, 1) : 0;
  fd.reset();
  int r = 0;
  if (n < 0 || more < 0)
    r = -5;
  else if (n != ssize_t(sizeof f) || more != 0 || std::memcmp(f.magic, kMagic, sizeof kMagic) != 0 ||
           f.version != kVersion || f.key_bytes != sizeof f.key || f.zero != 0 ||
           f.crc32 != crc32(&f, offsetof(Key_file, crc32)))
    r = -22;
  if (r == 0) *key = f.key;
  wipe(&f, sizeof f);
  return r;
}

std::string install_image_key_file(const std::filesystem::path &from,
                                   const std::filesystem::path &machine_dir) {
  auto bytes_of = [](const std::filesystem::path &p, std::vector<char> &out) {
    std::ifstream in(p, std::ios::binary);
    if (!in) return false;
    out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
  };
  std::vector<char> want, have;
  if (!bytes_of(from, want)) return "cannot read " + from.string();
  const std::filesystem::path to = machine_dir / kImageKeyFile;
  if (bytes_of(to, have) && have == want) return {};
  const std::string tmp = to.string() + ".new";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out.write(want.data(), std::streamsize(want.size()));
    if (!out) return "cannot write " + tmp;
  }
  std::error_code ec;
  std::filesystem::permissions(tmp, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write,
                               ec);
  std::filesystem::rename(tmp, to, ec);
  if (ec) return "cannot install " + to.string() + ": " + ec.message();
  return {};
}

}  // namespace host
