// libqVsst: client functions of the secure storage server.
//
// Every function looks its capability up by name among the calling task's
// initial capabilities at each call and keeps no state between calls, so
// threads of one task may call them at the same time. Each builds one
// request (writes: one per chunk) in the thread's message registers and
// calls the capability; the reply's label is the result. Request layouts
// and protocol numbers: <sst_protocol.h>.
//
// Common results: -1001 malformed reply, -1002 a request longer than one
// IPC's 63 words (not sent), -(2000 + e) an IPC failure with error code e.
// Every failure is logged (level 5).
#pragma once

#include <cstddef>
#include <cstdint>

#include <sst_protocol.h>
#include <tee_uuid.h>
#include <l4/sys/capability>

// ---- registration ("sst_register") ------------------------------------------

// Registers `uuid` as a storage client of `client_kind` (RPMB clients ask
// for `size` bytes). `service` is the client's "ta_service" gate, handed to
// the server; the per-client gate arrives in `slot`.
// 0 registered; -1 no "sst_register"; -2 `slot` invalid; -3 any other failure.
int sst_register_client(const TEE_UUID &uuid, std::uint64_t client_kind, std::uint64_t size,
                        L4::Cap<void> service, L4::Cap<void> slot);

// Withdraws the registration. 0; -1 no "sst_register"; -3 any other failure.
// The slot that received the gate stays with the caller.
int sst_unregister_client(const TEE_UUID &uuid, std::uint64_t client_kind);

// ---- encrypted files ("sst_vfs") ----------------------------------------------
// Results: the server's (a descriptor, a count, 0/1, a position, or a
// negative result), -1 for a null pointer or a missing "sst_vfs". Names are
// sent with their NUL.

int sst_vfs_open(const char *name, std::uint32_t flags, std::uint32_t mode);
int sst_vfs_close(std::int32_t fd);
int sst_vfs_size(std::int32_t fd);
int sst_vfs_tell(std::int32_t fd);
int sst_vfs_eof(std::int32_t fd);
// Writes through a bounce buffer of its own in chunks of 32 KiB (the server
// encrypts in place, so `buf` is never altered): the total, or -1 when a
// chunk was not written whole (earlier chunks stay in the file). A length
// above 0x7FFFFFFF is refused (-1) before any call.
int sst_vfs_write(std::int32_t fd, const void *buf, std::uint64_t len);
// One request; the server fills `buf`. A length above 0x7FFFFFFF: -1.
int sst_vfs_read(std::int32_t fd, void *buf, std::uint64_t len);
int sst_vfs_lseek(std::int32_t fd, std::int64_t offset, std::uint32_t whence);
int sst_vfs_ftruncate(std::int32_t fd, std::uint64_t length);
int sst_vfs_ferror(std::int32_t fd);
int sst_vfs_rename(const char *old_name, const char *new_name);
int sst_vfs_unlink(const char *name);
int sst_vfs_exist(const char *name);
int sst_vfs_mkdir(const char *name, std::uint32_t mode);
int sst_vfs_rmdir(const char *name);
// The directory handle (as many bits as the label carries), or a negative
// result.
std::int64_t sst_vfs_opendir(const char *name);
// `buf` holds `count` records of 280 bytes.
int sst_vfs_readdir(std::uint64_t dir, std::uint32_t count, void *buf);
int sst_vfs_closedir(std::uint64_t dir);
int sst_vfs_error();

// ---- RPMB blocks ("sst_rpmb") -------------------------------------------------
// Results: the server's label (0, or a TEE result such as 0xFFFF300F as a
// negative 32-bit value), -1 for a null pointer or a missing "sst_rpmb".

int sst_rpmb_config_key();
// *status: 0 ready, 1 key not programmed, 2 key mismatch, -1 other.
int sst_rpmb_get_key_status(std::uint32_t *status);
int sst_rpmb_get_block_size(std::uint32_t *size);
int sst_rpmb_get_block_count(std::uint32_t *count);
int sst_rpmb_clear_data();
int sst_rpmb_read_blocks(std::uint32_t first, void *buf, std::uint64_t bytes);
// In chunks of 8 blocks through a bounce buffer, block numbers advancing
// by 8: the last label. A block size of 0 fails (-1); a failed size query
// gives its result.
int sst_rpmb_write_blocks(std::uint32_t first, const void *buf, std::uint64_t bytes);

// Where sst_rpmb_write_blocks takes its bounce buffer from: the library's
// own definitions use malloc and free. A task whose service gate hands out
// only some of its memory to the storage server defines both (in one of
// its own objects, which the linker then prefers) to hand out that memory.
extern "C" void *sst_io_buffer_alloc(std::size_t bytes);
extern "C" void sst_io_buffer_free(void *p);

// ---- derived key ("sst_vfs") --------------------------------------------------
// Copies min(32, *len, 0xFFFF) bytes of the client's derived key; *len is
// left unchanged. 0, or -1.
int sst_query_derived_key(void *key, std::uint64_t *len);

// ---- device identity ("sst_inf") ----------------------------------------------
// 0; -1 bad arguments; -2 no "sst_inf"; -3 the query failed.

// Copies min(32, *len, 0xFFFF) bytes and stores the number copied in *len.
int sst_query_unique_id(void *buf, std::uint64_t *len);
int sst_query_chip_id(std::uint32_t *id);
// `size` must be 128.
int sst_query_rotinfo(void *buf, std::uint64_t size);
// `size` at least 32; entry `index` (0..4) of the boot device table.
int sst_query_teedev(std::uint32_t index, void *buf, std::uint64_t size);

// u32 9, u32 chip id, u32 length of the unique id, then its bytes.
struct device_info_record {
  std::uint32_t tag;  // 9
  std::uint32_t chip_id;
  std::uint32_t id_len;
  std::uint8_t id[];
};

// A record in memory that the caller frees with free(). 0, or -1.
int qv_pf_info_get_deviceinfo(device_info_record **out);
// The fifth entry of the boot device table (32 bytes into `out`).
int qv_pf_get_dev_para(void *out);
