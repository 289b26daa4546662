// Names and directories of a file client: rename, unlink, existence,
// directories and their listing.
#include <algorithm>
#include <cstring>
#include <vector>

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

// One directory record of the agent.
constexpr size_t kRecordBytes = VANU_VFS_DIR_RECORD_SIZE;
constexpr size_t kRecordType = 18;  // u8 d_type
constexpr size_t kRecordName = 19;  // NUL-terminated name, 256 bytes
// Linux's DT_REG, a regular file; records of other types are left out of a listing.
constexpr uint8_t kDtReg = 8;
// Records asked of the REE at a time while a listing is filtered.
constexpr uint32_t kListBatch = 32;

// Gives the file at `path` the hash of its (new) base name; the nonce and
// everything else stay. 0 or -1.
int interior_update_file_header(const sst_storage_client &c, const std::string &path) {
  // Hashed from the path given, so the file must already have its new name when this runs.
  uint8_t hash[32];
  if (int r = interior_sha256(path, hash); r != 0) {
    SST_ERR("client", " failed ! interior_sha256(%s) returned %d\n", path.c_str(), r);
    return -1;
  }
  const int fd = vanu_vfs_open(path.c_str(), int32_t(kSstO_RDWR), kSstMode0660);
  if (fd < 0) {
    SST_ERR("client", " failed ! vanu_vfs_open(%s) returned %d\n", path.c_str(), fd);
    return -1;
  }
  Sst_file_header h;
  int r = vanu_vfs_read(fd, &h, sizeof h);
  if (r != int(sizeof h)) {
    SST_ERR("client", " failed ! vanu_vfs_read returned %d\n", r);
    r = -1;
  } else if (r = interior_decrypt(c, reinterpret_cast<uint8_t *>(&h)); r != 0) {
    SST_ERR("client", " failed ! interior_decrypt returned %d\n", r);
    r = -1;
  } else if (h.magic != kSstFileMagic || h.version != kSstFileVersion) {
    SST_ERR("client", " failed ! bad encrypted file format \n");
    r = -1;
  } else {
    // The hash found in the header is not compared, as it still names the source; sst_vfs_rename
    // had own_file check it before the move.
    std::memcpy(h.name_hash, hash, sizeof hash);
    // Encrypts in place, then goes back to REE position 0. The read left the position behind the
    // header, so without that seek the new header would overwrite the first data bytes.
    if (r = interior_encrypt(c, reinterpret_cast<uint8_t *>(&h)); r != 0) {
      SST_ERR("client", " failed ! interior_encrypt returned %d\n", r);
      r = -1;
    } else if (vanu_vfs_lseek(fd, 0, 0) != 0) {
      SST_ERR("client", " failed ! vanu_vfs_lseek returned -1\n");
      r = -1;
    } else if (r = vanu_vfs_write(fd, &h, sizeof h); r != int(sizeof h)) {
      SST_ERR("client", " failed ! vanu_vfs_write returned %d\n", r);
      r = -1;
    } else {
      r = 0;
    }
  }
  // Reached on success and failure alike, since h may hold the decrypted header.
  wipe(&h, sizeof h);
  (void)vanu_vfs_close(fd);
  return r;
}

// True when the file at `path` is the client's own; logs otherwise.
bool own_file(const sst_storage_client &c, const std::string &path, const char *op) {
  // Filled by the check but not needed here; only the state counts.
  uint8_t nonce[8];
  const Header_state s = sst_check_header(c, path, nonce);
  if (s == Header_state::own) return true;
  // A missing file is an ordinary answer and isn't logged, but the caller still gets false.
  if (s != Header_state::missing) SST_ERR_IN("client", op, " failed ! bad encrypted file format \n");
  return false;
}

}  // namespace

// Checks both names and both headers before the REE changes anything, then renames, then rewrites
// the hash. Between the last two steps the file carries the hash of its old name, and
// sst_check_header would call it foreign if the base name changed; this is why a failed update
// moves it back.
int32_t sst_vfs_rename(sst_storage_client &c, Sst_name old_name, Sst_name new_name) {
  const auto from = sst_ree_path(old_name, Name_use::file, __func__);
  const auto to = sst_ree_path(new_name, Name_use::file, __func__);
  if (!from || !to) return -1;
  // Only the client's own file moves, and only over a name that is free
  // or holds another file of the client's.
  if (!own_file(c, *from, __func__)) return -1;
  uint8_t nonce[8];
  const Header_state target = sst_check_header(c, *to, nonce);
  if (target != Header_state::missing && target != Header_state::own) {
    SST_ERR("client", " failed ! bad encrypted file format \n");
    return -1;
  }
  if (const int64_t r = vanu_vfs_rename(from->c_str(), to->c_str()); r < 0) {
    SST_ERR("client", " failed ! vanu_vfs_rename returned %d\n", int(r));
    return int32_t(r);
  }
  if (interior_update_file_header(c, *to) != 0) {
    // The file goes back to the name its header names.
    (void)vanu_vfs_rename(to->c_str(), from->c_str());
    return -1;
  }
  return 0;
}

// A missing file gives -1 from the ownership check, without an unlink request to the REE.
int32_t sst_vfs_unlink(sst_storage_client &c, Sst_name name) {
  const auto path = sst_ree_path(name, Name_use::file, __func__);
  if (!path) return -1;
  if (!own_file(c, *path, __func__)) return -1;
  return int32_t(vanu_vfs_unlink(path->c_str()));
}

// Asks only whether the REE can open the name for reading. No header is checked, so 1 doesn't mean
// that sst_vfs_open would accept the file. A refused name gives -1.
int32_t sst_vfs_exist(sst_storage_client &, Sst_name name) {
  const auto path = sst_ree_path(name, Name_use::file, __func__);
  if (!path) return -1;
  const int fd = vanu_vfs_open(path->c_str(), int32_t(kSstO_RDONLY), kSstMode0660);
  if (fd < 0) return 0;
  (void)vanu_vfs_close(fd);
  return 1;
}

// A directory has no header, so no ownership is checked here or in sst_vfs_rmdir; the name rules
// are the only condition.
int32_t sst_vfs_mkdir(sst_storage_client &, Sst_name name, uint32_t mode) {
  const auto path = sst_ree_path(name, Name_use::directory, __func__);
  if (!path) return -1;
  return vanu_vfs_mkdir(path->c_str(), int32_t(mode));
}

int32_t sst_vfs_rmdir(sst_storage_client &, Sst_name name) {
  const auto path = sst_ree_path(name, Name_use::directory, __func__);
  if (!path) return -1;
  return vanu_vfs_rmdir(path->c_str());
}

int64_t sst_vfs_opendir(sst_storage_client &c, Sst_name name) {
  const auto path = sst_ree_path(name, Name_use::listing, __func__);
  if (!path) return -1;
  const int64_t h = vanu_vfs_opendir(path->c_str());
  if (h < 0) return h;
  // The path is kept because the REE's records hold bare names, and sst_vfs_readdir needs full
  // paths to check the headers. Handle 0 is valid; only negative results are failures.
  c.dir_handles[uint64_t(h)] = *path;
  return h;
}

int32_t sst_vfs_readdir(sst_storage_client &c, uint64_t handle, uint32_t count, uint64_t va) {
  Record_memory mem(c);
  return sst_vfs_readdir(c, mem, handle, count, va);
}

// Reads the REE's records into a local batch and copies only those that pass into the client's
// buffer, so records of other clients' files never reach it.
int32_t sst_vfs_readdir(sst_storage_client &c, Client_memory &mem, uint64_t handle, uint32_t count,
                        uint64_t va) {
  const auto dir = c.dir_handles.find(handle);
  if (dir == c.dir_handles.end()) {
    SST_ERR("client", " failed ! invalid parameters > %d\n\n", -1);
    return -1;
  }
  if (count == 0) return 0;
  // Widened before the multiplication: 20000000 records are 5600000000 bytes, more than 32 bits
  // hold.
  const uint64_t bytes = uint64_t(count) * kRecordBytes;
  uint64_t end = 0;
  // The count is returned as an int32_t, so it has to fit one.
  if (count > 0x7FFFFFFF || __builtin_add_overflow(va, bytes, &end)) {
    SST_ERR("client", " failed ! invalid parameters > %d\n\n", -1);
    return -1;
  }
  Mapped_user_buffer out(mem);
  if (out.map(va, bytes) != 0) {
    SST_ERR("client", " failed !  map_user_buffer returned %d\n", -1);
    return -1;
  }
  std::string prefix = dir->second;
  // The stored path ends as the client wrote it: "a" needs the '/' before a file name, "a/"
  // already has it.
  if (prefix.empty() || prefix.back() != '/') prefix.push_back('/');

  // Only the client's own files are listed: the REE's records are read in
  // batches until `count` of them are found or the directory ends.
  std::vector<uint8_t> batch(size_t(kListBatch) * kRecordBytes);
  uint32_t found = 0;
  while (found < count) {
    // Never asks for more than still fits: with count 40 and 30 found it asks for 10. A surplus
    // record would be consumed from the directory and lost to the next call.
    const uint32_t ask = std::min(kListBatch, count - found);
    const int r = vanu_vfs_readdir(int64_t(handle), int32_t(ask), batch.data());
    if (r < 0) {
      SST_ERR("client", " failed !  vanu_vfs_readdir returned %d\n", r);
      // Records already found are delivered despite the failure; the REE's result is passed on
      // only when there are none.
      if (found == 0) return r;
      break;
    }
    if (r == 0) break;
    // More records than asked for could make the loop below read past the batch.
    if (uint32_t(r) > ask) {
      SST_ERR("client", " failed !  vanu_vfs_readdir returned %d\n", r);
      return -1;
    }
    for (int i = 0; i < r && found < count; ++i) {
      const uint8_t *rec = batch.data() + size_t(i) * kRecordBytes;
      if (rec[kRecordType] != kDtReg) continue;
      const char *name = reinterpret_cast<const char *>(rec + kRecordName);
      // The scan is bounded by the 261 bytes left in the record, so a name without a NUL can't
      // lead it into the next one.
      const size_t len = strnlen(name, kRecordBytes - kRecordName);
      if (len == kRecordBytes - kRecordName) continue;  // no NUL: not a name
      uint8_t nonce[8];
      // Opens and reads each candidate file; the nonce is not used. A file whose check fails for
      // whatever reason is skipped and doesn't end the listing.
      if (sst_check_header(c, prefix + std::string(name, len), nonce) != Header_state::own) continue;
      // Placed by found, not by i, so the client's records lie without gaps: the second own file
      // goes to offset 280 wherever it stood in its batch.
      std::memcpy(out.data() + size_t(found) * kRecordBytes, rec, kRecordBytes);
      ++found;
    }
  }
  return int32_t(found);
}

// As with files, the handle leaves the table before the REE closes it, so a second close is
// refused here whatever the REE answered.
int32_t sst_vfs_closedir(sst_storage_client &c, uint64_t handle) {
  if (c.dir_handles.erase(handle) == 0) {
    SST_ERR("client", " failed ! invalid parameters > %d\n\n", -1);
    return -1;
  }
  return vanu_vfs_closedir(int64_t(handle));
}

int32_t sst_vfs_error(sst_storage_client &) {
  return vanu_vfs_errno();
}

}  // namespace sst
