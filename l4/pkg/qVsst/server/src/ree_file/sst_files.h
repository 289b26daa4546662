// Encrypted REE files of the file clients: the operations behind the
// storage client protocol's ops 0 to 18.
//
// Every file of every client lives under "/data/vendor/pyx/"; a file is
// bound to its client by the keys that encrypt it and to its base name by
// the hash in its header (sst_file_format.h). The client protocol decodes
// a request, checks that the client is a file client and calls one of
// these with the client record; the result goes into the reply as it is.
// The record's open_files and dir_handles are this layer's tables.
//
// Results: the REE's result (a descriptor, a count, a position, or the
// negative result of the gateway client library) or -1 for the file
// layer's own refusals. Names arrive as the bytes the server kept of the
// request's string (up to 504 bytes); they are used up to their first NUL.
// A name without a NUL, longer than 238 characters, with a ".." component,
// naming the folder itself, or reaching the TA image areas ("ta/..." and
// "<x>/tee") is refused with -1 before any REE request.
//
// Destructive operations (unlink, the source of a rename, a rename over an
// existing file, O_TRUNC of an existing file) act only on files whose
// header authenticates under this client's header key.
//
// Operations with a client buffer take the client's memory as a second
// argument (tests bring their own); the one-argument forms map through the
// record. All calls run on the server thread that serves the client gates,
// one at a time; nothing here takes a lock.
#pragma once

#include <cstdint>
#include <span>

#include "client.h"
#include "ree_file/sst_client_memory.h"

namespace sst {

using Sst_name = std::span<const char>;

// op 0: REE descriptor (>= 0), the REE's negative result, or -1.
[[nodiscard]] int32_t sst_vfs_open(sst_storage_client &c, Sst_name name, uint32_t flags, uint32_t mode);
// op 1: the REE's result; -1 for an fd not in the table.
[[nodiscard]] int32_t sst_vfs_close(sst_storage_client &c, int32_t fd);
// op 2: data size, or -1.
[[nodiscard]] int32_t sst_vfs_size(sst_storage_client &c, int32_t fd);
// op 3: data position, or -1.
[[nodiscard]] int64_t sst_vfs_tell(sst_storage_client &c, int32_t fd);
// op 4: 1 at or beyond the end, 0 before it, -1 for an unknown fd or a
// position or size that can't be read.
[[nodiscard]] int32_t sst_vfs_eof(sst_storage_client &c, int32_t fd);
// op 5: length, or -1. The client's buffer holds the ciphertext afterwards.
[[nodiscard]] int64_t sst_vfs_write(sst_storage_client &c, int32_t fd, uint64_t va, uint64_t len);
[[nodiscard]] int64_t sst_vfs_write(sst_storage_client &c, Client_memory &mem, int32_t fd, uint64_t va,
                                    uint64_t len);
// op 6: bytes read, or -1.
[[nodiscard]] int64_t sst_vfs_read(sst_storage_client &c, int32_t fd, uint64_t va, uint64_t len);
[[nodiscard]] int64_t sst_vfs_read(sst_storage_client &c, Client_memory &mem, int32_t fd, uint64_t va,
                                   uint64_t len);
// op 7: whence 0, 1 or 2; the new data position, or -1.
[[nodiscard]] int64_t sst_vfs_lseek(sst_storage_client &c, int32_t fd, int64_t offset, uint32_t whence);
// op 8: 0 after growing, the REE's result after shrinking, or -1.
[[nodiscard]] int32_t sst_vfs_ftruncate(sst_storage_client &c, int32_t fd, uint64_t length);
// op 9: the REE's error number of fd; -1 for an fd not in the table.
[[nodiscard]] int32_t sst_vfs_ferror(sst_storage_client &c, int32_t fd);
// op 10: 0, the REE's result when the rename fails, or -1.
[[nodiscard]] int32_t sst_vfs_rename(sst_storage_client &c, Sst_name old_name, Sst_name new_name);
// op 11: the REE's result, or -1.
[[nodiscard]] int32_t sst_vfs_unlink(sst_storage_client &c, Sst_name name);
// op 12: 1 when the file exists, else 0.
[[nodiscard]] int32_t sst_vfs_exist(sst_storage_client &c, Sst_name name);
// op 13, 14: the REE's result, or -1.
[[nodiscard]] int32_t sst_vfs_mkdir(sst_storage_client &c, Sst_name name, uint32_t mode);
[[nodiscard]] int32_t sst_vfs_rmdir(sst_storage_client &c, Sst_name name);
// op 15: the REE's directory handle, or a negative result. "" and "."
// name the folder itself.
[[nodiscard]] int64_t sst_vfs_opendir(sst_storage_client &c, Sst_name name);
// op 16: up to count records of 280 bytes into the client's buffer at va,
// only of this client's own files; their number, the REE's negative
// result, or -1 (a handle this client did not open, a buffer that can't be
// mapped).
[[nodiscard]] int32_t sst_vfs_readdir(sst_storage_client &c, uint64_t handle, uint32_t count, uint64_t va);
[[nodiscard]] int32_t sst_vfs_readdir(sst_storage_client &c, Client_memory &mem, uint64_t handle,
                                      uint32_t count, uint64_t va);
// op 17: the REE's result; -1 for a handle this client did not open.
[[nodiscard]] int32_t sst_vfs_closedir(sst_storage_client &c, uint64_t handle);
// op 18: the REE's last error number.
[[nodiscard]] int32_t sst_vfs_error(sst_storage_client &c);

}  // namespace sst
