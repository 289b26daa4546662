// File utilities of the security manager: REE files through the gateway
// client library, files of the boot ROM through the "rom" name space.
//
// Every utility gives back what it took (descriptors, slots, regions) on
// every path; a file is read whole or not at all.
#pragma once

#include <cstdint>

#include <l4/re/dataspace>

namespace secmgr {

// TA images from the REE are at least this long (a trailer and one byte)
// and at most this long; other sizes are refused before anything is
// allocated.
inline constexpr std::uint64_t kImageMin = 314;
inline constexpr std::uint64_t kImageMax = 64ull << 20;

// Reads the REE file into a new dataspace of exactly its size, released
// into *slot (which gives up what it held): 0; 1 empty path; 3 not opened;
// -1 otherwise (a size outside [kImageMin, kImageMax] among them).
[[nodiscard]] int read_vfs_file_ds(const char *path, L4::Cap<L4Re::Dataspace> *slot);
// The REE file opens (it is closed again).
[[nodiscard]] bool vfs_file_exists(const char *path);
// An ioctl on the REE file (opened read-write and closed on every path):
// its result; 1 empty path; 3 not opened; 4 a negative result.
[[nodiscard]] int vfs_ioctl(const char *path, std::uint32_t cmd, void *arg);
[[nodiscard]] int write_vfs_file(const char *path, const void *bytes, std::uint32_t len);
[[nodiscard]] int read_vfs_file(const char *path, void *buffer, std::uint32_t len);
[[nodiscard]] int get_vfs_file_size(const char *path);
[[nodiscard]] int create_vfs_dir(const char *path);
[[nodiscard]] int delete_vfs_file(const char *path);

// Reads the ROM file ("rom/<name>") into a new dataspace in *slot: 0; 1
// empty path; 3 not found; -1 otherwise.
[[nodiscard]] int read_rom_file_ds(const char *path, L4::Cap<L4Re::Dataspace> *slot);
[[nodiscard]] long get_rom_file_size(const char *path);
[[nodiscard]] int read_rom_file(const char *path, void *buffer, std::uint32_t len);

}  // namespace secmgr
