/*
 * Translates between the client's data positions and REE positions, which lie 48 bytes further on,
 * and checks the header in those bytes. sst_check_header takes a path and uses a descriptor of its
 * own; the other functions work on one the caller holds open. interior_f_write encrypts for the
 * place where the REE stands, so its callers seek with sst_seek_data first.
 */
#include "ree_file/sst_file_ree.h"

#include <algorithm>
#include <cstring>

#include <vanu_vfs.h>

#include "key.h"
#include "log.h"
#include "ree_file/sst_file_crypt.h"
#include "ree_file/sst_file_format.h"

namespace sst {

Header_state sst_check_header(const sst_storage_client &c, const std::string &path, uint8_t nonce[8]) {
  uint8_t hash[32];
  if (int r = interior_sha256(path, hash); r != 0) {
    SST_ERR("client", " failed ! interior_sha256(%s) returned %d\n", path.c_str(), r);
    return Header_state::failed;
  }
  const int fd = vanu_vfs_open(path.c_str(), int32_t(kSstO_RDONLY), kSstMode0660);
  if (fd < 0) return vanu_vfs_errno() == kReeENOENT ? Header_state::missing : Header_state::failed;
  Sst_file_header h;
  const int n = vanu_vfs_read(fd, &h, sizeof h);
  (void)vanu_vfs_close(fd);
  if (n != int(sizeof h)) return Header_state::foreign;
  if (interior_decrypt(c, reinterpret_cast<uint8_t *>(&h)) != 0) return Header_state::failed;
  const bool own = h.magic == kSstFileMagic && h.version == kSstFileVersion &&
                   std::memcmp(h.name_hash, hash, sizeof hash) == 0;
  // The caller's nonce is written only for an own file; with any other state it stays as it was.
  if (own) std::memcpy(nonce, h.nonce, sizeof h.nonce);
  wipe(&h, sizeof h);
  return own ? Header_state::own : Header_state::foreign;
}

int64_t interior_f_tell(int32_t fd) {
  const int64_t pos = vanu_vfs_tell(fd);
  if (pos < int64_t(kSstHeaderSize)) {
    SST_ERR("client", " failed ! invalid file format > curpos=%ld\n\n", long(pos));
    return -1;
  }
  return pos - kSstHeaderSize;
}

int64_t interior_f_size(int32_t fd) {
  const int64_t size = vanu_vfs_size(fd);
  if (size < int64_t(kSstHeaderSize)) {
    SST_ERR("client", " failed ! invalid file size > size=%d\n\n", int(size));
    return -1;
  }
  return size - kSstHeaderSize;
}

int64_t sst_seek_data(int32_t fd, int64_t pos) {
  if (pos < 0 || uint64_t(pos) + kSstHeaderSize > kSstReeMax) return -1;
  const int r = vanu_vfs_lseek(fd, int32_t(pos + kSstHeaderSize), 0);
  // The REE must land exactly where it was sent: pos 70 has to come back as 118.
  return r == pos + int64_t(kSstHeaderSize) ? pos : -1;
}

int64_t interior_f_write(const sst_storage_client &c, int32_t fd, const uint8_t nonce[8], uint8_t fill,
                         uint64_t count) {
  if (count == 0) return 0;
  int64_t p = interior_f_tell(fd);
  if (p < 0 || uint64_t(p) + kSstHeaderSize + count > kSstReeMax) return -1;
  uint8_t plain[4096], cipher[4096];
  std::memset(plain, fill, sizeof plain);
  int64_t total = 0;
  // 10000 bytes go out as 4096, 4096 and 1808. p advances with each chunk, so each is encrypted
  // with the key stream of its own position; plain stays unchanged and is used again.
  while (count) {
    const uint32_t chunk = uint32_t(std::min<uint64_t>(count, sizeof plain));
    if (int r = interior_ctr(c, nonce, uint64_t(p), plain, cipher, chunk); r != 0) {
      SST_ERR("client", " failed !  _aes_imp_obj.ctr_encrypt returned %d\n", r);
      return -1;
    }
    const int w = vanu_vfs_write(fd, cipher, chunk);
    if (w != int(chunk)) {
      // A short write would put what follows at the wrong key stream.
      SST_ERR("client", " failed ! vanu_vfs_write returned %ld\n", long(w));
      return -1;
    }
    total += w;
    p += chunk;
    count -= chunk;
  }
  return total;
}

}  // namespace sst
