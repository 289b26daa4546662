#include <host_monitor/provisioning.h>

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>

#include "crc32.h"
#include "provisioning_file.h"
#include "unique_fd.h"

namespace host {

namespace {

Prov_result fail(Prov_errc e, std::string detail) {
  Prov_result r;
  r.error = e;
  r.detail = std::move(detail);
  return r;
}

std::string errno_text(const std::string &what, const std::filesystem::path &p, int err) {
  return what + " " + p.string() + ": " + std::strerror(err);
}

[[nodiscard]] bool fill_random(void *buf, size_t n) {
  auto *p = static_cast<uint8_t *>(buf);
  while (n > 0) {
    ssize_t got = ::getrandom(p, n, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += got;
    n -= static_cast<size_t>(got);
  }
  return true;
}

[[nodiscard]] bool write_all(int fd, const void *buf, size_t n) {
  const auto *p = static_cast<const uint8_t *>(buf);
  while (n > 0) {
    ssize_t put = ::write(fd, p, n);
    if (put < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += put;
    n -= static_cast<size_t>(put);
  }
  return true;
}

// Reads exactly n bytes; false (errno set, or 0 for a short file) otherwise.
[[nodiscard]] bool read_all(int fd, void *buf, size_t n) {
  auto *p = static_cast<uint8_t *>(buf);
  while (n > 0) {
    ssize_t got = ::read(fd, p, n);
    if (got < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (got == 0) {
      errno = 0;
      return false;
    }
    p += got;
    n -= static_cast<size_t>(got);
  }
  return true;
}

prov_file::File encode(const Provisioning &p) {
  prov_file::File f{};
  std::memcpy(f.magic, prov_file::kMagic, sizeof f.magic);
  f.version = prov_file::kVersion;
  f.size = sizeof f;
  f.chip_id = p.chip_id;
  f.hw_key_len = p.hw_key_len;
  f.device_unique_len = p.device_unique_len;
  f.flags = (p.virtual_rpmb ? prov_file::kFlagVirtualRpmb : 0u) |
            (p.rpmb_key_programmed ? prov_file::kFlagRpmbKeyProgrammed : 0u);
  std::memcpy(f.hw_key, p.hw_key.data(), sizeof f.hw_key);
  std::memcpy(f.device_unique, p.device_unique.data(), sizeof f.device_unique);
  std::memcpy(f.rpmb_auth_key, p.rpmb_auth_key.data(), sizeof f.rpmb_auth_key);
  for (size_t i = 0; i < 5; ++i)
    std::memcpy(f.teedev[i], p.teedev[i].data(), sizeof f.teedev[i]);
  f.rot_chain = p.rot_chain;
  for (size_t i = 0; i < 16; ++i)
    f.root_of_trust[i] = p.root_of_trust[i];
  f.crc32 = crc32(&f, offsetof(prov_file::File, crc32));
  return f;
}

// Checks the envelope of a file image and decodes it.
Prov_result decode(const prov_file::File &f, const std::filesystem::path &name) {
  const std::string where = name.string() + ": ";
  if (std::memcmp(f.magic, prov_file::kMagic, sizeof f.magic) != 0)
    return fail(Prov_errc::bad_format, where + "not a provisioning file (bad magic)");
  if (f.version != prov_file::kVersion)
    return fail(Prov_errc::bad_format, where + "unsupported version " + std::to_string(f.version));
  if (f.size != sizeof f)
    return fail(Prov_errc::bad_format, where + "bad size field " + std::to_string(f.size));
  if (f.crc32 != crc32(&f, offsetof(prov_file::File, crc32)))
    return fail(Prov_errc::bad_format, where + "checksum mismatch");
  if (f.reserved != 0 || (f.flags & ~prov_file::kKnownFlags) != 0)
    return fail(Prov_errc::bad_format, where + "unknown flags or reserved bits set");

  Prov_result r;
  Provisioning &p = r.value;
  p.chip_id = f.chip_id;
  p.hw_key_len = f.hw_key_len;
  p.device_unique_len = f.device_unique_len;
  p.virtual_rpmb = (f.flags & prov_file::kFlagVirtualRpmb) != 0;
  p.rpmb_key_programmed = (f.flags & prov_file::kFlagRpmbKeyProgrammed) != 0;
  std::memcpy(p.hw_key.data(), f.hw_key, sizeof f.hw_key);
  std::memcpy(p.device_unique.data(), f.device_unique, sizeof f.device_unique);
  std::memcpy(p.rpmb_auth_key.data(), f.rpmb_auth_key, sizeof f.rpmb_auth_key);
  for (size_t i = 0; i < 5; ++i)
    std::memcpy(p.teedev[i].data(), f.teedev[i], sizeof f.teedev[i]);
  p.rot_chain = f.rot_chain;
  for (size_t i = 0; i < 16; ++i)
    p.root_of_trust[i] = f.root_of_trust[i];
  if (std::string why = check_provisioning(p); !why.empty()) return fail(Prov_errc::bad_content, where + why);
  return r;
}

// read_provisioning, also telling the errno of a failed open.
Prov_result read_file(const std::filesystem::path &file, int *open_errno) {
  *open_errno = 0;
  Unique_fd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (!fd) {
    *open_errno = errno;
    return fail(Prov_errc::io, errno_text("cannot open", file, errno));
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return fail(Prov_errc::io, errno_text("cannot stat", file, errno));
  if (!S_ISREG(st.st_mode)) return fail(Prov_errc::io, file.string() + ": not a regular file");
  prov_file::File f{};
  if (st.st_size != static_cast<off_t>(sizeof f))
    return fail(Prov_errc::bad_format, file.string() + ": " + std::to_string(st.st_size) +
                                           " bytes, expected " + std::to_string(sizeof f));
  if (!read_all(fd.get(), &f, sizeof f))
    return fail(Prov_errc::io, errno ? errno_text("cannot read", file, errno)
                                     : file.string() + ": file shrank while reading");
  return decode(f, file);
}

// write_provisioning, also telling whether `file` existed already.
Prov_result write_new(const std::filesystem::path &file, const Provisioning &p, bool *exists) {
  *exists = false;
  if (std::string why = check_provisioning(p); !why.empty())
    return fail(Prov_errc::bad_content, "refusing to write " + file.string() + ": " + why);

  uint64_t tag = 0;
  if (!fill_random(&tag, sizeof tag)) return fail(Prov_errc::no_entropy, "getrandom failed");
  const std::filesystem::path tmp =
      file.parent_path() / ("." + file.filename().string() + "." + std::to_string(::getpid()) + "." +
                            std::to_string(tag) + ".tmp");
  Unique_fd fd(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (!fd) return fail(Prov_errc::io, errno_text("cannot create", tmp, errno));

  struct Unlink_tmp {
    const std::filesystem::path &p;
    ~Unlink_tmp() { ::unlink(p.c_str()); }
  } unlink_tmp{tmp};

  const prov_file::File f = encode(p);
  if (!write_all(fd.get(), &f, sizeof f) || ::fsync(fd.get()) != 0)
    return fail(Prov_errc::io, errno_text("cannot write", tmp, errno));
  fd.reset();
  // link() publishes the complete file and never replaces an existing one.
  if (::link(tmp.c_str(), file.c_str()) != 0) {
    *exists = errno == EEXIST;
    return fail(Prov_errc::io, errno_text("cannot create", file, errno));
  }
  if (Unique_fd dir(::open(file.parent_path().empty() ? "." : file.parent_path().c_str(),
                           O_RDONLY | O_DIRECTORY | O_CLOEXEC));
      dir)
    (void)::fsync(dir.get());
  Prov_result r;
  r.value = p;
  r.created = true;
  return r;
}

}  // namespace

unsigned root_of_trust_chunks(const Provisioning &p) {
  return p.root_of_trust[7] == 0 ? 2 : 4;
}

std::string check_provisioning(const Provisioning &p) {
  if (p.hw_key_len > p.hw_key.size())
    return "hardware key length " + std::to_string(p.hw_key_len) + " exceeds 16";
  if (p.device_unique_len > p.device_unique.size())
    return "device-unique length " + std::to_string(p.device_unique_len) + " exceeds 32";
  const unsigned n = root_of_trust_chunks(p);
  if (n == 2)
    for (size_t i = 8; i < 16; ++i)
      if (p.root_of_trust[i] != 0) return "root of trust ends after 64 bytes but words 8..15 are not zero";
  uint64_t chain[4] = {p.rot_chain, p.root_of_trust[3], p.root_of_trust[7], p.root_of_trust[11]};
  for (unsigned i = 0; i < n; ++i) {
    if (chain[i] == 0) return "root-of-trust chain value " + std::to_string(i) + " is zero";
    for (unsigned k = 0; k < i; ++k)
      if (chain[k] == chain[i]) return "root-of-trust chain values are not distinct";
  }
  return {};
}

Prov_result generate_provisioning() {
  Prov_result r;
  Provisioning &p = r.value;
  bool ok = fill_random(&p.chip_id, sizeof p.chip_id) && fill_random(p.teedev.data(), sizeof p.teedev) &&
            fill_random(p.rpmb_auth_key.data(), p.rpmb_auth_key.size()) &&
            fill_random(p.hw_key.data(), p.hw_key.size()) &&
            fill_random(p.device_unique.data(), p.device_unique.size());
  p.hw_key_len = static_cast<uint32_t>(p.hw_key.size());
  p.device_unique_len = static_cast<uint32_t>(p.device_unique.size());
  // Chain values must be nonzero and distinct; a random draw fails that
  // with negligible probability, so a few draws always suffice.
  for (int attempt = 0; ok && attempt < 16; ++attempt) {
    ok = fill_random(&p.rot_chain, sizeof p.rot_chain) &&
         fill_random(p.root_of_trust.data(), sizeof p.root_of_trust);
    if (ok && root_of_trust_chunks(p) == 4 && check_provisioning(p).empty()) return r;
  }
  return fail(Prov_errc::no_entropy, ok ? "random root-of-trust chain values kept colliding"
                                        : std::string("getrandom failed: ") + std::strerror(errno));
}

Prov_result read_provisioning(const std::filesystem::path &file) {
  int open_errno = 0;
  return read_file(file, &open_errno);
}

Prov_result write_provisioning(const std::filesystem::path &file, const Provisioning &p) {
  bool exists = false;
  return write_new(file, p, &exists);
}

Prov_result load_or_create_provisioning(const std::filesystem::path &machine_dir) {
  std::error_code ec;
  if (!std::filesystem::is_directory(machine_dir, ec))
    return fail(Prov_errc::io, "machine directory " + machine_dir.string() + " does not exist");
  const std::filesystem::path file = machine_dir / kProvisioningFile;
  int open_errno = 0;
  Prov_result r = read_file(file, &open_errno);
  if (r || open_errno != ENOENT) return r;

  Prov_result fresh = generate_provisioning();
  if (!fresh) return fresh;
  bool exists = false;
  Prov_result w = write_new(file, fresh.value, &exists);
  if (exists) return read_provisioning(file);  // another start created it first
  return w;
}

}  // namespace host
