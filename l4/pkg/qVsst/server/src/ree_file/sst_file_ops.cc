// Open files of a file client: open, close, positions, reads and writes.
#include <cstring>
#include <exception>

#include <qv_pf_crypto.h>
#include <qv_pf_log.h>
#include <vanu_vfs.h>

#include "key.h"
#include "log.h"
#include "ree_file/sst_file_crypt.h"
#include "ree_file/sst_file_format.h"
#include "ree_file/sst_file_names.h"
#include "ree_file/sst_file_ree.h"
#include "ree_file/sst_files.h"

namespace sst {

namespace {

// Gate of the operations that take a descriptor: one that isn't in this client's table gives null
// and a log line, and no REE call is made for it. The result points at the table's own entry, so
// it must not be used after sst_vfs_close has erased that entry.
sst_file_entry *find(sst_storage_client &c, int32_t fd, const char *op) {
  auto it = c.open_files.find(fd);
  if (it == c.open_files.end()) {
    SST_ERR_IN("client", op, " failed ! invalid parameters > %d\n\n", fd);
    return nullptr;
  }
  return &it->second;
}

// Creates the file with a fresh header: 1 created, 0 it exists already,
// -1 failed (nothing is left behind).
int create_file(sst_storage_client &c, const std::string &path, const uint8_t hash[32], uint8_t nonce[8]) {
  // The nonce comes first: without one, no file is made.
  if (int r = qv_pf_cp_rd_random(nonce, 8); r != 0) {
    SST_ERR_IN("client", "sst_vfs_open", " failed ! qv_pf_cp_rd_random returned %d\n", r);
    return -1;
  }
  // O_EXCL keeps a file that exists from getting a new header. EEXIST becomes 0, and sst_vfs_open
  // then verifies the file it found instead.
  const int fd = vanu_vfs_open(path.c_str(), int32_t(kSstO_CREAT | kSstO_EXCL | kSstO_RDWR), kSstMode0660);
  if (fd < 0) {
    if (vanu_vfs_errno() == kReeEEXIST) return 0;
    SST_ERR_IN("client", "sst_vfs_open", " failed ! vanu_vfs_open(%s) returned %d\n", path.c_str(), fd);
    return -1;
  }
  Sst_file_header h;
  h.magic = kSstFileMagic;
  h.version = kSstFileVersion;
  std::memcpy(h.nonce, nonce, sizeof h.nonce);
  std::memcpy(h.name_hash, hash, sizeof h.name_hash);
  // Encrypts in place: from here h holds what goes to the REE, not the readable fields.
  int r = interior_encrypt(c, reinterpret_cast<uint8_t *>(&h));
  if (r != 0) {
    SST_ERR_IN("client", "sst_vfs_open", " failed ! interior_encrypt returned %d\n", r);
  } else if (r = vanu_vfs_write(fd, &h, sizeof h); r != int(sizeof h)) {
    SST_ERR_IN("client", "sst_vfs_open", " failed ! vanu_vfs_write returned %d\n", r);
    r = -1;
  } else {
    r = 0;
  }
  (void)vanu_vfs_close(fd);
  // A file without a complete header would fail the read check in open_existing on each later
  // open, so it is removed, after its descriptor was closed.
  if (r != 0) {
    (void)vanu_vfs_unlink(path.c_str());
    return -1;
  }
  return 1;
}

// Reads and checks the header of an existing file, then truncates it when
// asked: 0 with the nonce, the REE's negative result, or -1.
int32_t open_existing(sst_storage_client &c, const std::string &path, const uint8_t hash[32], bool truncate,
                      uint8_t nonce[8]) {
  const int fd = vanu_vfs_open(path.c_str(), int32_t(kSstO_RDWR), kSstMode0660);
  if (fd < 0) {
    // A missing file without O_CREAT is simply not there.
    if (vanu_vfs_errno() != kReeENOENT)
      SST_ERR_IN("client", "sst_vfs_open", " failed ! vanu_vfs_open(%s) returned %d\n", path.c_str(), fd);
    return fd;
  }
  Sst_file_header h;
  int r = vanu_vfs_read(fd, &h, sizeof h);
  if (r != int(sizeof h)) {
    SST_ERR_IN("client", "sst_vfs_open", " failed ! vanu_vfs_read returned %d\n", r);
    (void)vanu_vfs_close(fd);
    return -1;
  }
  if (r = interior_decrypt(c, reinterpret_cast<uint8_t *>(&h)); r != 0) {
    SST_ERR_IN("client", "sst_vfs_open", " failed ! interior_decrypt returned %d\n", r);
    (void)vanu_vfs_close(fd);
    return -1;
  }
  // The hash ties the header to the name. A header that decrypts well under this client's key is
  // still refused when the file was given another base name without sst_vfs_rename, which rewrites
  // the hash.
  if (h.magic != kSstFileMagic || h.version != kSstFileVersion ||
      std::memcmp(h.name_hash, hash, sizeof h.name_hash) != 0) {
    SST_ERR_IN("client", "sst_vfs_open", " failed ! bad encrypted file format \n");
    wipe(&h, sizeof h);
    (void)vanu_vfs_close(fd);
    return -1;
  }
  // The nonce is the one field the caller needs; it has to be copied out before the wipe clears
  // the decrypted header.
  std::memcpy(nonce, h.nonce, sizeof h.nonce);
  wipe(&h, sizeof h);
  // Only the client's own file is truncated, after its header verified.
  if (truncate && vanu_vfs_ftruncate(fd, kSstHeaderSize) != 0) {
    SST_ERR_IN("client", "sst_vfs_open", " failed ! vanu_vfs_ftruncate returned -1\n");
    (void)vanu_vfs_close(fd);
    return -1;
  }
  (void)vanu_vfs_close(fd);
  return 0;
}

}  // namespace

// First settles the header, then opens the file for the client. create_file and open_existing each
// use and close a descriptor of their own and hand back only the nonce; the descriptor that is
// kept comes from the open after them, with the client's flags and mode.
int32_t sst_vfs_open(sst_storage_client &c, Sst_name name, uint32_t flags, uint32_t mode) {
  const auto path = sst_ree_path(name, Name_use::file, __func__);
  if (!path) return -1;
  uint8_t hash[32];
  if (int r = interior_sha256(*path, hash); r != 0) {
    SST_ERR("client", " failed ! interior_sha256(%s) returned %d\n", path->c_str(), r);
    return r;
  }
  uint8_t nonce[8] = {};
  // Decides two things: whether the header must still be verified, and whether a later failure may
  // unlink the file. Only a file made by this call is removed again.
  bool created = false;
  if (flags & kSstO_CREAT) {
    const int made = create_file(c, *path, hash, nonce);
    if (made < 0) return -1;
    if (made == 0 && (flags & kSstO_EXCL)) return -1;  // the REE's error number is EEXIST
    created = made == 1;
  }
  // Also reached with O_CREAT when the name was taken (made is 0), so an existing file is verified
  // whichever flags were given.
  if (!created) {
    if (int32_t r = open_existing(c, *path, hash, (flags & kSstO_TRUNC) != 0, nonce); r != 0) return r;
  }

  // O_TRUNC would cut the header off along with the data, and open_existing has already truncated
  // to the header. O_EXCL together with O_CREAT would fail, since the file exists by now.
  const uint32_t ree_flags = flags & ~(kSstO_TRUNC | kSstO_EXCL);
  const int fd = vanu_vfs_open(path->c_str(), int32_t(ree_flags), mode);
  if (fd < 0) {
    SST_ERR("client", " failed ! vanu_vfs_open(%s) returned %d\n", path->c_str(), fd);
    if (created) (void)vanu_vfs_unlink(path->c_str());
    return fd;
  }
  // The client's position 0 is REE position 48. Without this seek, interior_f_tell would refuse
  // the position of the new descriptor.
  if (sst_seek_data(fd, 0) != 0) {
    SST_ERR("client", " failed ! vanu_vfs_lseek returned -1\n");
    (void)vanu_vfs_close(fd);
    if (created) (void)vanu_vfs_unlink(path->c_str());
    return -1;
  }
  // Entered only when nothing can fail any more, so a failed open leaves no descriptor in the
  // table.
  sst_file_entry &e = c.open_files[fd];
  e.fd = fd;
  // sst_vfs_write reads O_APPEND from these flags.
  e.flags = flags & ~kSstO_TRUNC;
  std::memcpy(e.nonce, nonce, sizeof e.nonce);
  return fd;
}

// The entry goes before the REE is asked, so the descriptor is gone for the client even when the
// REE's close fails.
int32_t sst_vfs_close(sst_storage_client &c, int32_t fd) {
  if (!find(c, fd, __func__)) return -1;
  c.open_files.erase(fd);
  return vanu_vfs_close(fd);
}

int32_t sst_vfs_size(sst_storage_client &c, int32_t fd) {
  if (!find(c, fd, __func__)) return -1;
  return int32_t(interior_f_size(fd));
}

int64_t sst_vfs_tell(sst_storage_client &c, int32_t fd) {
  if (!find(c, fd, __func__)) return -1;
  return interior_f_tell(fd);
}

// Compares position and size instead of remembering a short read: with 100 bytes of data, position
// 99 gives 0, and 100 or anything a seek put beyond it gives 1.
int32_t sst_vfs_eof(sst_storage_client &c, int32_t fd) {
  if (!find(c, fd, __func__)) return -1;
  const int64_t pos = interior_f_tell(fd);
  const int64_t size = interior_f_size(fd);
  if (pos < 0 || size < 0) return -1;
  return pos >= size ? 1 : 0;
}

// Works in data positions throughout; sst_seek_data adds the header. With 100 bytes of data,
// whence 2 and offset -30 give data position 70, REE position 118.
int64_t sst_vfs_lseek(sst_storage_client &c, int32_t fd, int64_t offset, uint32_t whence) {
  if (!find(c, fd, __func__)) return -1;
  int64_t base = 0;
  switch (whence) {
    case 0:
      break;
    case 1:
      base = interior_f_tell(fd);
      break;
    case 2:
      base = interior_f_size(fd);
      break;
    default:
      SST_ERR("client", " failed ! invalid parameters (whence=%u)\n\n", whence);
      return -1;
  }
  if (base < 0) return -1;
  int64_t pos = 0;
  // The overflow test comes first, so pos is a true sum when its sign and limit are tested. A
  // position beyond the end is accepted; a later write fills the gap.
  if (__builtin_add_overflow(base, offset, &pos) || pos < 0 || uint64_t(pos) + kSstHeaderSize > kSstReeMax) {
    SST_ERR("client", " failed ! invalid parameters (pos=%d)\n\n", int(pos));
    return -1;
  }
  return sst_seek_data(fd, pos);
}

// Shrinking is left to the REE, growing is done by writing encrypted zeros, because bytes the REE
// added itself would not decrypt to zeros. With 100 bytes of data, length 40 sets the REE size to
// 88, and length 250 writes 150 zeros from data position 100.
int32_t sst_vfs_ftruncate(sst_storage_client &c, int32_t fd, uint64_t length) {
  const sst_file_entry *e = find(c, fd, __func__);
  if (!e) return -1;
  // The header is taken off the limit, not added to length, so a huge length can't wrap past the
  // check.
  if (length > kSstReeMax - kSstHeaderSize) {
    SST_ERR("client", " failed ! invalid parameters (length=%llu)\n\n",
            static_cast<unsigned long long>(length));
    return -1;
  }
  const int64_t size = interior_f_size(fd);
  if (size < 0) return -1;
  if (int64_t(length) <= size) return int32_t(vanu_vfs_ftruncate(fd, uint32_t(length + kSstHeaderSize)));
  // The fill moves the REE position, so the client's position is kept here and put back at the
  // end.
  const int64_t pos = interior_f_tell(fd);
  if (pos < 0 || sst_seek_data(fd, size) != size) return -1;
  if (int64_t r = interior_f_write(c, fd, e->nonce, 0, uint64_t(length) - uint64_t(size)); r < 0) {
    SST_ERR("client", " failed ! interior_f_write returned %d\n", int(r));
    return -1;
  }
  return sst_seek_data(fd, pos) == pos ? 0 : -1;
}

int32_t sst_vfs_ferror(sst_storage_client &c, int32_t fd) {
  if (!find(c, fd, __func__)) return -1;
  return vanu_vfs_ferror(fd);
}

int64_t sst_vfs_write(sst_storage_client &c, int32_t fd, uint64_t va, uint64_t len) {
  Record_memory mem(c);
  return sst_vfs_write(c, mem, fd, va, len);
}

// Finds the data position first, then maps the buffer, fills a gap, encrypts and writes. The
// position must be known before encryption because it selects the key stream.
int64_t sst_vfs_write(sst_storage_client &c, Client_memory &mem, int32_t fd, uint64_t va, uint64_t len) {
  const sst_file_entry *e = find(c, fd, __func__);
  if (!e) return -1;
  if (len == 0) return 0;
  uint64_t end = 0;
  if (__builtin_add_overflow(va, len, &end) || len > kSstReeMax) {
    SST_ERR("client", " failed ! invalid parameters > %d\n\n", fd);
    return -1;
  }
  Mapped_user_buffer buf(mem);
  try {
    int64_t p = 0;
    int64_t size = interior_f_size(fd);
    if (size < 0) {
      SST_ERR("client", " failed !  interior_f_size returned %d\n", int(size));
      return -1;
    }
    // p must be where the REE will really put the bytes. With O_APPEND that is the end of the
    // data, whatever position an earlier seek or read left.
    if (e->flags & kSstO_APPEND) {
      p = size;  // the REE appends
    } else if (p = interior_f_tell(fd); p < 0) {
      return -1;
    }
    if (uint64_t(p) + kSstHeaderSize + len > kSstReeMax) {
      SST_ERR("client", " failed ! invalid parameters (pos=%d)\n\n", int(p));
      return -1;
    }
    if (buf.map(va, len) != 0) {
      SST_ERR("client", " failed !  map_user_buffer returned %d\n", -1);
      return -1;
    }
    // With 100 bytes of data and p = 150, 50 zeros go to positions 100 to 149, which leaves the
    // REE at 150 for the client's bytes. Appending has no gap, since p is the size.
    if (!(e->flags & kSstO_APPEND) && size < p) {
      // The gap reads back as zeros; the REE position is p again after it.
      if (sst_seek_data(fd, size) != size) return -1;
      if (int64_t r = interior_f_write(c, fd, e->nonce, 0, uint64_t(p - size)); r < 0) {
        SST_ERR("client", " failed !  interior_f_write returned %d\n", int(r));
        return -1;
      }
    }
    // The offset is the data position, without the header, just as sst_vfs_read passes it; the two
    // must agree or the data won't decrypt.
    if (int r = interior_ctr(c, e->nonce, uint64_t(p), buf.data(), buf.data(), uint32_t(len)); r != 0) {
      SST_ERR("client", " failed !  _aes_imp_obj.ctr_encrypt returned %d\n", r);
      return -1;
    }
    const int w = vanu_vfs_write(fd, buf.data(), len);
    if (w < 0 || uint64_t(w) != len) {
      SST_ERR("client", " failed !  vanu_vfs_write returned %ld\n", long(w));
      return -1;
    }
  } catch (const std::exception &) {
    SST_ERR("client", "exception happened\n");
    return -1;
  }
  return int64_t(len);
}

int64_t sst_vfs_read(sst_storage_client &c, int32_t fd, uint64_t va, uint64_t len) {
  Record_memory mem(c);
  return sst_vfs_read(c, mem, fd, va, len);
}

int64_t sst_vfs_read(sst_storage_client &c, Client_memory &mem, int32_t fd, uint64_t va, uint64_t len) {
  const sst_file_entry *e = find(c, fd, __func__);
  if (!e) return -1;
  if (len == 0) return 0;
  uint64_t end = 0;
  if (__builtin_add_overflow(va, len, &end) || len > kSstReeMax) {
    SST_ERR("client", " failed ! invalid parameters > %d\n\n", fd);
    return -1;
  }
  Mapped_user_buffer buf(mem);
  try {
    // Taken before the read moves it: this is the key stream offset of the first byte that
    // arrives.
    const int64_t p = interior_f_tell(fd);
    if (p < 0) return -1;
    if (buf.map(va, len) != 0) {
      SST_ERR("client", " failed !  map_user_buffer returned %d\n", -1);
      return -1;
    }
    const int n = vanu_vfs_read(fd, buf.data(), len);
    // A count above len would send the decryption below past the end of the mapped buffer.
    if (n < 0 || uint64_t(n) > len) {
      qv_pf_log_msg(QV_LOG_WARN, " failed !  vanu_vfs_read returned %d\n", n);
      return -1;
    }
    // Covers only the n bytes that arrived; the rest of the client's buffer is left alone.
    if (int r = interior_ctr(c, e->nonce, uint64_t(p), buf.data(), buf.data(), uint32_t(n)); r != 0) {
      SST_ERR("client", " failed !  _aes_imp_obj.ctr_encrypt returned %d\n", r);
      return -1;
    }
    return n;
  } catch (const std::exception &) {
    SST_ERR("client", "exception happened\n");
    return -1;
  }
}

}  // namespace sst
