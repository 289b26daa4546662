// Encrypted REE files of file clients against the normal world's agent:
// the on-disk format, positions and gaps, the checks that bind a file to
// its client and its name, names that must never reach the REE, and the
// failures that must leave nothing half made.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <mbedtls/aes.h>
#include <mbedtls/sha256.h>

#include "backend_world.h"
#include "file_client.h"
#include "key.h"
#include "ree_agent/vfs_wire.h"
#include "ree_file/sst_file_format.h"
#include "ree_file/sst_files.h"

namespace {

namespace fs = std::filesystem;
using namespace sst;
using sst_test::Backend_test;
using sst_test::name_of;
using sst_test::va_of;

// Carries neither O_TRUNC nor O_EXCL, so opening an existing file of the client's with these flags
// keeps its data.
constexpr uint32_t kCreate = kSstO_CREAT | kSstO_RDWR;

// The same n and seed give the same bytes, so tests can call this again instead of keeping a copy.
// 29 is odd, so i * 29 repeats only after 256 bytes, and the i / 256 term then shifts the next 256
// by one. A block read from the wrong multiple of 256 therefore still shows up as a mismatch.
std::vector<uint8_t> pattern(size_t n, unsigned seed) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i)
    v[i] = uint8_t((i * 29 + seed * 11 + i / 256) ^ 0x5A);
  return v;
}

// Reads the host file as it lies on disk, header and ciphertext included. A missing file gives an
// empty vector, so callers that rely on the bytes check a size or know that the file exists.
std::vector<uint8_t> slurp(const fs::path &p) {
  std::ifstream f(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), {}};
}
// Puts raw bytes in place behind the server's back, replacing the whole file. This is how files
// without a valid header come about.
void spill(const fs::path &p, const std::vector<uint8_t> &bytes) {
  std::ofstream f(p, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char *>(bytes.data()), std::streamsize(bytes.size()));
}

// Whether any run of `run` bytes of `plain` appears in `file`.
bool leaks(const std::vector<uint8_t> &file, const std::vector<uint8_t> &plain, size_t run = 8) {
  // Steps by whole runs, so only windows at multiples of `run` are searched for. With run 8 a
  // plain stretch of 15 bytes always covers one such window, and 5000 bytes give 625 windows. Data
  // shorter than `run` yields false.
  for (size_t i = 0; i + run <= plain.size(); i += run)
    if (std::search(file.begin(), file.end(), plain.begin() + i, plain.begin() + i + run) != file.end())
      return true;
  return false;
}

// Fixture with two clients, a and b, that share one REE. Its hook sits between server and agent:
// it counts requests by opcode and can fail or shorten chosen ones, while `mem` counts the
// mappings of client buffers. The helpers wrap the sst_vfs calls for the common case; tests call
// those directly when they need the raw result or the buffer afterwards.
class SstFiles : public Backend_test {
 protected:
  void SetUp() override {
    Backend_test::SetUp();
    a = sst_test::make_client(1, 0xA1);
    b = sst_test::make_client(1, 0xB2);
    ASSERT_TRUE(a && b);
    // Request and reply share the buffer: its first 4 bytes hold the opcode on the way in and the
    // result on the way out. The opcode must therefore be copied out before forwarding overwrites
    // it.
    set_hook([this](uint8_t *buf, size_t, const std::function<void()> &forward) {
      uint32_t op;
      std::memcpy(&op, buf, 4);
      ++requests[op];
      // A countdown per opcode. With n = 2 the first request takes it to 1 and goes through, the
      // second takes it to 0 and is answered here. The test for > 0 comes before the decrement, so
      // a spent entry stays at 0 instead of wrapping, and later requests pass again.
      if (auto it = fail_at.find(op); it != fail_at.end() && it->second > 0 && --it->second == 0) {
        const int32_t r = fail_with;
        std::memcpy(buf, &r, 4);
        return;
      }
      forward();
      // The agent has written everything by now; only the count it reports is lowered, so 100
      // becomes 99. Errors and replies of 0 or 1 stay as they are, so a shortened reply never
      // turns into 0.
      if (op == uint32_t(ree_vfs::Opcode::write) && short_write) {
        int32_t r;
        std::memcpy(&r, buf, 4);
        if (r > 1) {
          r -= 1;
          std::memcpy(buf, &r, 4);
        }
      }
    });
  }
  void TearDown() override {
    // Checked for every test, so each path through read, write and readdir, failing ones included,
    // has to unmap what it mapped.
    EXPECT_EQ(mem.mapped, 0) << "a client buffer stayed mapped";
    // Destroying a client closes at the agent what it left open, so both go before the base
    // fixture is torn down.
    a.reset();
    b.reset();
    Backend_test::TearDown();
  }
  // The n-th request of `op` from now answers `result` without reaching the agent.
  void fail_nth(ree_vfs::Opcode op, unsigned n, int32_t result = -5) {
    // Replaces a countdown still pending for this opcode. The result is shared by all opcodes, so
    // two pending failures cannot answer differently.
    fail_at[uint32_t(op)] = n;
    fail_with = result;
  }
  // Includes requests the hook answered itself, because they are counted before the failure check.
  unsigned total_requests() const {
    unsigned n = 0;
    for (auto &[op, k] : requests)
      n += k;
    return n;
  }
  // The on-disk name is the client's name behind a fixed prefix; the prefix is not part of what
  // the header's name hash covers.
  fs::path file(const std::string &name) const { return host_path(std::string(kSstFilePrefix) + name); }

  int32_t open(sst_storage_client &c, const std::string &name, uint32_t flags = kCreate) {
    return sst_vfs_open(c, name_of(name), flags, kSstMode0660);
  }
  // Takes the data by value on purpose: sst_vfs_write encrypts in the caller's buffer, so a vector
  // passed by reference would come back as ciphertext and spoil later comparisons.
  int64_t write(sst_storage_client &c, int32_t fd, std::vector<uint8_t> data) {
    return sst_vfs_write(c, mem, fd, va_of(data.data()), data.size());
  }
  // Returns just the bytes that were read. An error and the end of the file both give an empty
  // vector; tests that must tell them apart call sst_vfs_read themselves.
  std::vector<uint8_t> read(sst_storage_client &c, int32_t fd, size_t n) {
    std::vector<uint8_t> v(n);
    const int64_t r = sst_vfs_read(c, mem, fd, va_of(v.data()), n);
    v.resize(r < 0 ? 0 : size_t(r));
    return v;
  }
  // A file of client c with `data`, closed again.
  void make(sst_storage_client &c, const std::string &name, const std::vector<uint8_t> &data) {
    // Opens without truncation, so remaking a longer existing file would leave its old tail. A
    // failed ASSERT leaves only this helper, not the calling test. Empty data works too: the write
    // returns 0 and the file is just its header.
    const int32_t fd = open(c, name);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(c, fd, data), int64_t(data.size()));
    ASSERT_EQ(sst_vfs_close(c, fd), 0);
  }
  std::vector<uint8_t> contents(sst_storage_client &c, const std::string &name) {
    const int32_t fd = open(c, name, kSstO_RDONLY);
    // A refused open looks the same as an empty file, so comparisons against non-empty data are
    // the ones that prove the file opened.
    if (fd < 0) return {};
    // One read with room for 1 MiB, well above the largest file made here, so nothing is cut off.
    auto v = read(c, fd, 1 << 20);
    EXPECT_EQ(sst_vfs_close(c, fd), 0);
    return v;
  }

  std::unique_ptr<sst_storage_client> a, b;
  sst_test::Local_memory mem;
  std::map<uint32_t, unsigned> requests;
  // Requests left until the failure, by opcode; 0 or no entry means that requests pass.
  std::map<uint32_t, unsigned> fail_at;
  int32_t fail_with = -5;
  bool short_write = false;
};

// ---- format --------------------------------------------------------------------------

TEST_F(SstFiles, ANewFileIsItsHeaderAndTruncationKeepsTheNonce) {
  const int32_t fd = open(*a, "new.bin");
  ASSERT_GE(fd, 0);
  EXPECT_EQ(sst_vfs_size(*a, fd), 0);
  EXPECT_EQ(sst_vfs_tell(*a, fd), 0);
  EXPECT_EQ(sst_vfs_close(*a, fd), 0);
  const auto header = slurp(file("new.bin"));
  // The size the client sees is 0 while 48 bytes lie on disk: sizes and positions leave the header
  // out.
  ASSERT_EQ(header.size(), 48u);
  // Opens the existing file, so its header is kept and the 100 bytes follow it: 48 + 100 = 148.
  make(*a, "new.bin", pattern(100, 1));
  EXPECT_EQ(fs::file_size(file("new.bin")), 148u);
  const int32_t again = open(*a, "new.bin", kSstO_RDWR | kSstO_TRUNC);
  ASSERT_GE(again, 0);
  EXPECT_EQ(sst_vfs_size(*a, again), 0);
  EXPECT_EQ(sst_vfs_close(*a, again), 0);
  // The nonce is part of the encrypted header, so identical header bytes show that neither writing
  // nor truncating drew a new one.
  EXPECT_EQ(slurp(file("new.bin")), header);
}

// The file as the format says, recomputed with mbedtls alone.
TEST_F(SstFiles, TheFileIsTheEncryptedHeaderThenCtrDataAtPositionPlus48) {
  const auto data = pattern(5000, 2);
  const int32_t fd = open(*a, "dir_less.dat");
  ASSERT_GE(fd, 0);
  // Splitting at 7 makes the second write start inside the first 16-byte AES block, so the key
  // stream has to resume at byte 7 and not at a block border.
  ASSERT_EQ(write(*a, fd, std::vector<uint8_t>(data.begin(), data.begin() + 7)), 7);
  ASSERT_EQ(write(*a, fd, std::vector<uint8_t>(data.begin() + 7, data.end())), int64_t(data.size() - 7));
  EXPECT_EQ(sst_vfs_close(*a, fd), 0);
  const auto disk = slurp(file("dir_less.dat"));
  ASSERT_EQ(disk.size(), 48 + data.size());
  EXPECT_FALSE(leaks(disk, data));

  uint8_t hkey[32];
  // The header has a key of its own, derived from the client's storage key; the data below is
  // under the storage key itself.
  ASSERT_EQ(derive_file_header_key(a->client_storage_key, a->client_storage_key_len, hkey), 0);
  mbedtls_aes_context aes;
  mbedtls_aes_init(&aes);
  mbedtls_aes_setkey_dec(&aes, hkey, 256);
  Sst_file_header h;
  // 48 bytes are three AES blocks, each decrypted on its own with no chaining.
  for (int i = 0; i < 3; ++i)
    mbedtls_aes_crypt_ecb(&aes, MBEDTLS_AES_DECRYPT, disk.data() + 16 * i,
                          reinterpret_cast<uint8_t *>(&h) + 16 * i);
  EXPECT_EQ(h.magic, 0x46434E45u);
  EXPECT_EQ(h.version, 1u);
  uint8_t name_hash[32];
  // The hash covers the 12 characters of the name, without the terminating NUL and without the
  // on-disk prefix.
  mbedtls_sha256_ret(reinterpret_cast<const uint8_t *>("dir_less.dat"), 12, name_hash, 0);
  EXPECT_EQ(std::memcmp(h.name_hash, name_hash, 32), 0);

  // The nonce fills the upper half of the counter block and the lower half counts blocks from 0.
  // The byte at position p uses block p / 16 and lies at p + 48 on disk, so position 20 is byte 4
  // of block 1, at offset 68.
  uint8_t ctr[16] = {}, stream[16];
  std::memcpy(ctr, h.nonce, 8);
  size_t off = 0;
  // CTR runs the cipher forwards for decryption as well, so the context now needs the encryption
  // schedule in place of the one used for the header.
  mbedtls_aes_setkey_enc(&aes, a->client_storage_key, 256);
  std::vector<uint8_t> plain(data.size());
  mbedtls_aes_crypt_ctr(&aes, data.size(), &off, ctr, stream, disk.data() + 48, plain.data());
  mbedtls_aes_free(&aes);
  EXPECT_EQ(plain, data);
}

TEST_F(SstFiles, DataIsReadBackAndTheBufferHeldCiphertext) {
  auto data = pattern(70000, 3);
  const int32_t fd = open(*a, "big");
  ASSERT_GE(fd, 0);
  // Passed straight to sst_vfs_write and not through the helper, whose copy would hide what
  // happens to the buffer.
  auto buf = data;
  ASSERT_EQ(sst_vfs_write(*a, mem, fd, va_of(buf.data()), buf.size()), int64_t(buf.size()));
  const auto disk = slurp(file("big"));
  EXPECT_TRUE(std::equal(buf.begin(), buf.end(), disk.begin() + 48))
      << "the client's buffer holds the ciphertext";
  EXPECT_EQ(sst_vfs_lseek(*a, fd, 0, 0), 0);
  // Asks for 10 bytes more than there are; the read stops at the end and returns exactly 70000.
  EXPECT_EQ(read(*a, fd, data.size() + 10), data);
  EXPECT_EQ(sst_vfs_eof(*a, fd), 1);
  EXPECT_EQ(read(*a, fd, 10).size(), 0u) << "a read at the end";
  // 1000 is 62 * 16 + 8, so this read begins in the middle of a block and its 33 bytes end inside
  // block 64.
  EXPECT_EQ(sst_vfs_lseek(*a, fd, 1000, 0), 1000);
  EXPECT_EQ(read(*a, fd, 33), std::vector<uint8_t>(data.begin() + 1000, data.begin() + 1033));
  EXPECT_EQ(sst_vfs_eof(*a, fd), 0);
  EXPECT_EQ(sst_vfs_close(*a, fd), 0);
}

TEST_F(SstFiles, EqualDataGivesOtherCiphertextInAnotherFileAndTheSameAtTheSamePlace) {
  const auto data = pattern(64, 4);
  make(*a, "one", data);
  make(*a, "two", data);
  const auto one = slurp(file("one")), two = slurp(file("two"));
  // The key is the same for both files, so the difference comes from each file's own nonce.
  EXPECT_NE(std::vector<uint8_t>(one.begin() + 48, one.end()),
            std::vector<uint8_t>(two.begin() + 48, two.end()));
  const int32_t fd = open(*a, "one", kSstO_RDWR);
  ASSERT_GE(fd, 0);
  // Overwrites from position 0. The key stream depends only on key, nonce and position, so the
  // same data at the same place gives the same bytes on disk.
  ASSERT_EQ(write(*a, fd, data), 64);
  EXPECT_EQ(sst_vfs_close(*a, fd), 0);
  EXPECT_EQ(slurp(file("one")), one);
}

TEST_F(SstFiles, GapsAndGrowthReadAsZerosAndShrinkingCutsTheFile) {
  const int32_t fd = open(*a, "gaps");
  ASSERT_GE(fd, 0);
  EXPECT_EQ(sst_vfs_lseek(*a, fd, 5000, 0), 5000);
  // Writing past the end has to fill positions 0 to 4999 with encrypted zeros. Raw zero bytes on
  // disk would decrypt to the key stream and not to zeros.
  ASSERT_EQ(write(*a, fd, pattern(10, 5)), 10);
  EXPECT_EQ(sst_vfs_size(*a, fd), 5010);
  EXPECT_EQ(sst_vfs_lseek(*a, fd, 0, 0), 0);
  auto all = read(*a, fd, 6000);
  ASSERT_EQ(all.size(), 5010u);
  EXPECT_EQ(std::vector<uint8_t>(all.begin(), all.begin() + 5000), std::vector<uint8_t>(5000, 0));
  EXPECT_EQ(std::vector<uint8_t>(all.begin() + 5000, all.end()), pattern(10, 5));

  EXPECT_EQ(sst_vfs_lseek(*a, fd, 3, 0), 3);
  EXPECT_EQ(sst_vfs_ftruncate(*a, fd, 9000), 0);
  EXPECT_EQ(sst_vfs_tell(*a, fd), 3) << "the position stays";
  EXPECT_EQ(sst_vfs_size(*a, fd), 9000);
  EXPECT_EQ(sst_vfs_lseek(*a, fd, 5010, 0), 5010);
  // Growth from 5010 to 9000 adds 3990 bytes, which must read as zeros like a gap does; the
  // request for 4000 ends there.
  EXPECT_EQ(read(*a, fd, 4000), std::vector<uint8_t>(3990, 0));
  EXPECT_EQ(sst_vfs_ftruncate(*a, fd, 50), 0);
  // 50 bytes of data plus the 48 of the header.
  EXPECT_EQ(fs::file_size(file("gaps")), 98u);
  EXPECT_EQ(sst_vfs_close(*a, fd), 0);
}

TEST_F(SstFiles, AppendWritesAtTheEnd) {
  make(*a, "log", pattern(100, 6));
  const int32_t fd = open(*a, "log", kSstO_RDWR | kSstO_APPEND);
  ASSERT_GE(fd, 0);
  // No seek comes before this write; O_APPEND alone has to place it at 100.
  ASSERT_EQ(write(*a, fd, pattern(20, 7)), 20);
  EXPECT_EQ(sst_vfs_close(*a, fd), 0);
  auto want = pattern(100, 6);
  const auto tail = pattern(20, 7);
  want.insert(want.end(), tail.begin(), tail.end());
  EXPECT_EQ(contents(*a, "log"), want);
}

// ---- positions --------------------------------------------------------------------------

struct Seek_case {
  // Becomes part of the test's name, so it may hold only letters, digits and underscores, and must
  // be unique.
  const char *name;
  int64_t offset;
  // 0 counts from the start, 1 from the current position, 2 from the end; other values are
  // refused.
  uint32_t whence;
  int64_t result;  // -1: refused, the position stays at 10
};

class SstSeek : public SstFiles, public ::testing::WithParamInterface<Seek_case> {};

TEST_P(SstSeek, FromEveryOrigin) {
  const Seek_case &s = GetParam();
  make(*a, "s", pattern(100, 8));
  const int32_t fd = open(*a, "s", kSstO_RDWR);
  ASSERT_GE(fd, 0);
  // Gives the "cur" cases a known origin that differs from both ends of the 100-byte file.
  ASSERT_EQ(sst_vfs_lseek(*a, fd, 10, 0), 10);
  EXPECT_EQ(sst_vfs_lseek(*a, fd, s.offset, s.whence), s.result);
  // A refused seek must leave the position alone, so it is still 10 and not the rejected target.
  EXPECT_EQ(sst_vfs_tell(*a, fd), s.result < 0 ? 10 : s.result);
  EXPECT_EQ(sst_vfs_close(*a, fd), 0);
}

// With position 10 and size 100, cur 5 gives 15, end -1 gives 99 and end 50 gives 150, since
// seeking past the end is allowed. cur -11 and end -101 both land on -1 and are refused, while cur
// -10 lands on 0. INT64_MAX from position 10 would overflow 64 bits, and 0x100000005 cut to 32
// bits would pass as 5.
INSTANTIATE_TEST_SUITE_P(
    Cases, SstSeek,
    ::testing::Values(Seek_case{"set", 42, 0, 42}, Seek_case{"cur", 5, 1, 15}, Seek_case{"end", -1, 2, 99},
                      Seek_case{"end_zero", 0, 2, 100}, Seek_case{"beyond_end", 50, 2, 150},
                      Seek_case{"set_negative", -1, 0, -1}, Seek_case{"cur_negative", -11, 1, -1},
                      Seek_case{"end_negative", -101, 2, -1}, Seek_case{"cur_to_zero", -10, 1, 0},
                      Seek_case{"data", 0, 3, -1}, Seek_case{"hole", 0, 4, -1},
                      Seek_case{"beyond_32_bits", 0x7FFFFFFF, 0, -1},
                      Seek_case{"wraps_64_bits", INT64_MAX, 1, -1},
                      Seek_case{"truncated_offset", 0x100000000LL + 5, 0, -1}),
    [](const auto &i) { return std::string(i.param.name); });

TEST_F(SstFiles, SeekingToZeroFromTheEndOfAnEmptyFile) {
  const int32_t fd = open(*a, "empty");
  ASSERT_GE(fd, 0);
  // The end of an empty file is 0, not 48: the header must not show in seeks from the end.
  EXPECT_EQ(sst_vfs_lseek(*a, fd, 0, 2), 0);
  EXPECT_EQ(sst_vfs_eof(*a, fd), 1);
  EXPECT_EQ(sst_vfs_close(*a, fd), 0);
}

TEST_F(SstFiles, LengthsBeyondThe32BitFileAreRefusedBeforeAnything) {
  const int32_t fd = open(*a, "limits");
  ASSERT_GE(fd, 0);
  // Opening the file sent requests of its own, so the counts start afresh here.
  requests.clear();
  mem.maps = 0;
  // This length plus the 48-byte header wraps to 0 in 64 bits; the next one, 0xFFFFFFF0, plus 48
  // wraps to 0x20 in 32 bits. The check therefore has to come before the header is added.
  EXPECT_EQ(sst_vfs_ftruncate(*a, fd, uint64_t(0) - 48), -1);
  EXPECT_EQ(sst_vfs_ftruncate(*a, fd, 0xFFFFFFF0u), -1);
  EXPECT_EQ(sst_vfs_write(*a, mem, fd, 0x1000, 0x80000000u), -1);
  // The address range itself wraps: UINT64_MAX - 10 plus 100 comes out at 89.
  EXPECT_EQ(sst_vfs_write(*a, mem, fd, UINT64_MAX - 10, 100), -1);
  EXPECT_EQ(sst_vfs_read(*a, mem, fd, UINT64_MAX - 10, 100), -1);
  EXPECT_EQ(mem.maps, 0u);
  EXPECT_EQ(total_requests(), 0u);
  EXPECT_EQ(fs::file_size(file("limits")), 48u);
  EXPECT_EQ(sst_vfs_close(*a, fd), 0);
}

TEST_F(SstFiles, ZeroLengthsMapNothing) {
  const int32_t fd = open(*a, "zero");
  ASSERT_GE(fd, 0);
  // The addresses here belong to no buffer, so a call that mapped them despite the zero length
  // would show in the count.
  EXPECT_EQ(sst_vfs_write(*a, mem, fd, 0x1000, 0), 0);
  EXPECT_EQ(sst_vfs_read(*a, mem, fd, 0x1001, 0), 0);
  EXPECT_EQ(mem.maps, 0u);
  mem.fail = true;
  uint8_t byte = 1;
  EXPECT_EQ(sst_vfs_write(*a, mem, fd, va_of(&byte), 1), -1);
  EXPECT_EQ(sst_vfs_read(*a, mem, fd, va_of(&byte), 1), -1);
  EXPECT_EQ(sst_vfs_size(*a, fd), 0) << "a failed mapping wrote nothing";
  EXPECT_EQ(sst_vfs_close(*a, fd), 0);
}

TEST_F(SstFiles, AnFdTheClientDoesNotHoldIsRefusedEverywhere) {
  const int32_t other = open(*b, "b_file");
  ASSERT_GE(other, 0);
  const int32_t closed = open(*a, "closed");
  ASSERT_GE(closed, 0);
  ASSERT_EQ(sst_vfs_close(*a, closed), 0);
  uint8_t buf[16] = {};
  // Three kinds of foreign fd: one that was the client's but is closed, one that is open for
  // another client, and one that was never handed out.
  for (int32_t fd : {closed, other, 12345}) {
    EXPECT_EQ(sst_vfs_close(*a, fd), -1) << fd;
    EXPECT_EQ(sst_vfs_size(*a, fd), -1) << fd;
    EXPECT_EQ(sst_vfs_tell(*a, fd), -1) << fd;
    EXPECT_EQ(sst_vfs_eof(*a, fd), -1) << fd;
    EXPECT_EQ(sst_vfs_write(*a, mem, fd, va_of(buf), sizeof buf), -1) << fd;
    EXPECT_EQ(sst_vfs_read(*a, mem, fd, va_of(buf), sizeof buf), -1) << fd;
    EXPECT_EQ(sst_vfs_lseek(*a, fd, 0, 0), -1) << fd;
    EXPECT_EQ(sst_vfs_ftruncate(*a, fd, 0), -1) << fd;
    EXPECT_EQ(sst_vfs_ferror(*a, fd), -1) << fd;
  }
  // Succeeds only if the refused close through client a left b's file open.
  EXPECT_EQ(sst_vfs_close(*b, other), 0);
}

// ---- whose file, which name -------------------------------------------------------------

TEST_F(SstFiles, FilesThatAreNotTheClientsOwnDoNotOpenAndAreNotHarmed) {
  // Four ways to fail the ownership check: another client's header, the client's own header under
  // a name it was not made for, bytes that are no header, and a file shorter than 48 bytes.
  make(*b, "theirs", pattern(300, 9));
  make(*a, "moved", pattern(300, 10));
  fs::rename(file("moved"), file("moved_elsewhere"));
  spill(file("plain"), pattern(200, 11));
  spill(file("short"), pattern(20, 12));
  const std::map<std::string, std::vector<uint8_t>> before = {
      {"theirs", slurp(file("theirs"))},
      {"moved_elsewhere", slurp(file("moved_elsewhere"))},
      {"plain", slurp(file("plain"))},
      {"short", slurp(file("short"))}};
  for (auto &[name, bytes] : before) {
    EXPECT_EQ(open(*a, name, kSstO_RDWR), -1) << name;
    // Truncation must wait until the header has been checked; otherwise a refused open would
    // already have destroyed the file.
    EXPECT_EQ(open(*a, name, kSstO_RDWR | kSstO_TRUNC), -1) << name;
    EXPECT_EQ(open(*a, name, kSstO_RDWR | kSstO_CREAT | kSstO_TRUNC), -1) << name;
    EXPECT_EQ(sst_vfs_unlink(*a, name_of(name)), -1) << name;
    EXPECT_EQ(sst_vfs_rename(*a, name_of(name), name_of("taken")), -1) << name;
    make(*a, "mine", pattern(10, 13));
    // The target of a rename is checked as well, since renaming over a file would be a way to
    // delete it.
    EXPECT_EQ(sst_vfs_rename(*a, name_of("mine"), name_of(name)), -1) << "over " << name;
    EXPECT_EQ(slurp(file(name)), bytes) << name;
  }
  EXPECT_FALSE(fs::exists(file("taken")));
  EXPECT_EQ(contents(*b, "theirs"), pattern(300, 9));
}

TEST_F(SstFiles, OpeningWithExclusiveCreationOfAnExistingFileFailsWithEexist) {
  make(*a, "x", pattern(40, 14));
  const auto bytes = slurp(file("x"));
  EXPECT_EQ(open(*a, "x", kCreate | kSstO_EXCL), -1);
  // 17 is EEXIST. The call itself returns just -1; the reason is fetched separately, per client.
  EXPECT_EQ(sst_vfs_error(*a), 17);
  EXPECT_EQ(slurp(file("x")), bytes);
  const int32_t fd = open(*a, "fresh", kCreate | kSstO_EXCL);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(sst_vfs_close(*a, fd), 0);
  EXPECT_EQ(fs::file_size(file("fresh")), 48u);
  const int32_t plain = open(*a, "x", kCreate);
  ASSERT_GE(plain, 0) << "without O_EXCL the file opens";
  EXPECT_EQ(read(*a, plain, 100), pattern(40, 14));
  EXPECT_EQ(sst_vfs_close(*a, plain), 0);
}

TEST_F(SstFiles, AMissingFileWithoutCreationIsNotMade) {
  EXPECT_EQ(open(*a, "absent", kSstO_RDWR), -1);
  // 2 is ENOENT.
  EXPECT_EQ(sst_vfs_error(*a), 2);
  EXPECT_FALSE(fs::exists(file("absent")));
  EXPECT_EQ(sst_vfs_exist(*a, name_of("absent")), 0);
  make(*a, "present", {});
  // A file without data still exists: its header is enough.
  EXPECT_EQ(sst_vfs_exist(*a, name_of("present")), 1);
}

TEST_F(SstFiles, AFailedCreationLeavesNothingBehind) {
  // The header's write fails, then (second case) the final open.
  fail_nth(ree_vfs::Opcode::write, 1);
  EXPECT_EQ(open(*a, "h1"), -1);
  EXPECT_FALSE(fs::exists(file("h1")));
  // Creating a file takes more than one open request, so failing the second hits a point where the
  // file is already on disk and has to be removed again.
  fail_nth(ree_vfs::Opcode::open, 2);
  EXPECT_LT(open(*a, "h2"), 0);
  EXPECT_FALSE(fs::exists(file("h2")));
  fail_at.clear();
  const int32_t fd = open(*a, "h1");
  ASSERT_GE(fd, 0) << "the name is free again";
  EXPECT_EQ(sst_vfs_close(*a, fd), 0);
}

TEST_F(SstFiles, AShortReeWriteIsAFailure) {
  const int32_t fd = open(*a, "shorty");
  ASSERT_GE(fd, 0);
  // Set only after the open, so that the header was written in full and the data write is what
  // fails.
  short_write = true;
  EXPECT_EQ(write(*a, fd, pattern(100, 15)), -1);
  // The write at 9000 must fill the gap first, and a short reply to that fill has to fail the call
  // too.
  EXPECT_EQ(sst_vfs_lseek(*a, fd, 9000, 0), 9000);
  EXPECT_EQ(write(*a, fd, pattern(10, 16)), -1) << "a short gap fill";
  short_write = false;
  EXPECT_EQ(sst_vfs_close(*a, fd), 0);
}

TEST_F(SstFiles, AnAgentFailureMidWriteKeepsWhatWasWrittenBefore) {
  make(*a, "durable", pattern(1000, 17));
  const int32_t fd = open(*a, "durable", kSstO_RDWR);
  ASSERT_GE(fd, 0);
  // Starts at the old end, so no gap fill uses up one of the counted write requests.
  ASSERT_EQ(sst_vfs_lseek(*a, fd, 1000, 0), 1000);
  // The second chunk of a large write fails in the agent.
  fail_nth(ree_vfs::Opcode::write, 2, -28);
  EXPECT_EQ(write(*a, fd, pattern(200000, 18)), -1);
  EXPECT_EQ(sst_vfs_close(*a, fd), 0);
  // With a new agent the contents have to come from the disk and not from state the old one held.
  restart_agent();
  auto back = contents(*a, "durable");
  // At least, not exactly, 1000: the chunk written before the failure may remain behind the old
  // data.
  ASSERT_GE(back.size(), 1000u);
  EXPECT_EQ(std::vector<uint8_t>(back.begin(), back.begin() + 1000), pattern(1000, 17));
}

TEST_F(SstFiles, FilesSurviveARestartOfTheServerAndTheNormalWorld) {
  make(*a, "kept", pattern(3000, 19));
  a.reset();
  restart_agent();
  // The same arguments give the same storage key; without that the header would not decrypt and
  // the file would not open.
  a = sst_test::make_client(1, 0xA1);
  EXPECT_EQ(contents(*a, "kept"), pattern(3000, 19));
}

// ---- names ----------------------------------------------------------------------------

TEST_F(SstFiles, NamesThatLeaveTheirPlaceNeverReachTheRee) {
  const std::string long_name(239, 'n');
  // Besides plain "..", the list holds other spellings of the same places, such as "./ta/x" and
  // "x//tee", so a comparison of the raw string would not be enough. Names that end in a
  // directory, such as "a/", name no file and are refused as well.
  const std::vector<std::string> bad = {"..",     "../x", "a/../b", "a/..",   "ta", "ta/x",
                                        "./ta/x", "ta/",  "x/tee",  "x//tee", "",   ".",
                                        "./",     "a/",   "a/.",    long_name};
  requests.clear();
  for (const std::string &n : bad) {
    EXPECT_EQ(open(*a, n), -1) << n;
    EXPECT_EQ(sst_vfs_unlink(*a, name_of(n)), -1) << n;
    // "ok" does not exist, and with no request allowed at all, both names must be checked before
    // either is looked up.
    EXPECT_EQ(sst_vfs_rename(*a, name_of(n), name_of("ok")), -1) << n;
    EXPECT_EQ(sst_vfs_rename(*a, name_of("ok"), name_of(n)), -1) << n;
    EXPECT_EQ(sst_vfs_exist(*a, name_of(n)), -1) << n;
  }
  for (const std::string &n : {std::string(".."), std::string("a/.."), std::string("ta"), std::string(""),
                               std::string("."), std::string("x/tee"), long_name}) {
    EXPECT_EQ(sst_vfs_rmdir(*a, name_of(n)), -1) << n;
    // 0x1F8 is octal 770.
    EXPECT_EQ(sst_vfs_mkdir(*a, name_of(n), 0x1F8), -1) << n;
  }
  EXPECT_EQ(sst_vfs_opendir(*a, name_of("..")), -1);
  EXPECT_EQ(sst_vfs_opendir(*a, name_of("ta")), -1);
  // A string without its NUL.
  const char raw[4] = {'a', 'b', 'c', 'd'};
  // The span ends before any NUL, so the length has to bound the search for the terminator.
  EXPECT_EQ(sst_vfs_open(*a, std::span<const char>(raw, 4), kCreate, kSstMode0660), -1);
  EXPECT_EQ(total_requests(), 0u) << "not one request reached the REE";

  // One character less than long_name: the border lies between 238 and 239.
  const std::string longest(238, 'n');
  const int32_t fd = open(*a, longest);
  ASSERT_GE(fd, 0) << "238 characters fit";
  EXPECT_EQ(sst_vfs_close(*a, fd), 0);
}

// ---- rename, unlink ---------------------------------------------------------------------

TEST_F(SstFiles, ARenamedFileKeepsItsDataUnderItsNewName) {
  make(*a, "old", pattern(500, 20));
  ASSERT_EQ(sst_vfs_mkdir(*a, name_of("sub"), 0x1F8), 0);
  EXPECT_EQ(sst_vfs_rename(*a, name_of("old"), name_of("sub/new")), 0);
  EXPECT_FALSE(fs::exists(file("old")));
  // The header binds a file to its name, so it opens here only because the rename rewrote the name
  // hash.
  EXPECT_EQ(contents(*a, "sub/new"), pattern(500, 20));
  // Over another file of the client's.
  make(*a, "other", pattern(50, 21));
  EXPECT_EQ(sst_vfs_rename(*a, name_of("sub/new"), name_of("other")), 0);
  EXPECT_EQ(contents(*a, "other"), pattern(500, 20));
  // A directory is not a file.
  EXPECT_EQ(sst_vfs_rename(*a, name_of("sub"), name_of("sub2")), -1);
  EXPECT_TRUE(fs::is_directory(file("sub")));
  // Works because the file was moved out of the directory before.
  EXPECT_EQ(sst_vfs_rmdir(*a, name_of("sub")), 0);
}

TEST_F(SstFiles, AFailedHeaderUpdateMovesTheFileBack) {
  make(*a, "back", pattern(80, 22));
  // The header's rewrite fails at its write.
  fail_nth(ree_vfs::Opcode::write, 1);
  // The file has already moved when its header is rewritten. Left there, it would carry the old
  // name's hash and open under neither name, so the rename has to be undone.
  EXPECT_EQ(sst_vfs_rename(*a, name_of("back"), name_of("forth")), -1);
  EXPECT_FALSE(fs::exists(file("forth")));
  EXPECT_EQ(contents(*a, "back"), pattern(80, 22));
}

TEST_F(SstFiles, UnlinkRemovesOnlyTheClientsOwnFile) {
  make(*a, "gone", pattern(10, 23));
  // Refused by the header check, not for want of the file, which the next line finds still in
  // place.
  EXPECT_EQ(sst_vfs_unlink(*b, name_of("gone")), -1);
  EXPECT_TRUE(fs::exists(file("gone")));
  EXPECT_EQ(sst_vfs_unlink(*a, name_of("gone")), 0);
  EXPECT_FALSE(fs::exists(file("gone")));
  EXPECT_EQ(sst_vfs_unlink(*a, name_of("gone")), -1);
}

// ---- directories ------------------------------------------------------------------------

std::set<std::string> list(SstFiles &, sst_storage_client &c, sst_test::Local_memory &mem, int64_t h,
                           uint32_t count) {
  std::set<std::string> names;
  // Each record takes 280 bytes, with the NUL-terminated name at offset 19.
  std::vector<uint8_t> recs(size_t(count) * 280);
  for (;;) {
    const int32_t n = sst_vfs_readdir(c, mem, uint64_t(h), count, va_of(recs.data()));
    // 0 ends the listing and a negative result is an error; both stop here, so an error shows up
    // as missing names.
    if (n <= 0) break;
    for (int32_t i = 0; i < n; ++i)
      names.insert(reinterpret_cast<const char *>(recs.data() + i * 280 + 19));
  }
  return names;
}

TEST_F(SstFiles, AListingShowsOnlyTheClientsOwnFiles) {
  make(*a, "a1", pattern(10, 1));
  make(*a, "a2", {});
  make(*b, "b1", pattern(10, 2));
  spill(file("stray"), pattern(100, 3));
  ASSERT_EQ(sst_vfs_mkdir(*a, name_of("d"), 0x1F8), 0);
  make(*a, "d/a3", pattern(5, 4));

  // With count 1 a batch may meet only a foreign file. It must read on and not return 0, which the
  // caller would take for the end.
  for (uint32_t count : {1u, 2u, 64u}) {
    // The empty name and "." both stand for the client's top directory here, though neither may
    // name a file.
    const int64_t ha = sst_vfs_opendir(*a, name_of(""));
    ASSERT_GE(ha, 0);
    EXPECT_EQ(list(*this, *a, mem, ha, count), (std::set<std::string>{"a1", "a2"})) << count;
    EXPECT_EQ(sst_vfs_closedir(*a, uint64_t(ha)), 0);
  }
  const int64_t hb = sst_vfs_opendir(*b, name_of("."));
  ASSERT_GE(hb, 0);
  EXPECT_EQ(list(*this, *b, mem, hb, 10), (std::set<std::string>{"b1"}));
  const int64_t hd = sst_vfs_opendir(*a, name_of("d"));
  ASSERT_GE(hd, 0);
  EXPECT_EQ(list(*this, *a, mem, hd, 10), (std::set<std::string>{"a3"}));

  // Another client's handle is not one's own.
  std::vector<uint8_t> recs(280);
  // Tried while b still holds the handle open, so the refusal is about whose it is; b's own close
  // below then has to succeed.
  EXPECT_EQ(sst_vfs_readdir(*a, mem, uint64_t(hb), 1, va_of(recs.data())), -1);
  EXPECT_EQ(sst_vfs_closedir(*a, uint64_t(hb)), -1);
  EXPECT_EQ(sst_vfs_readdir(*a, mem, uint64_t(hd), 0, 0), 0) << "nothing asked, nothing mapped";
  EXPECT_EQ(sst_vfs_closedir(*b, uint64_t(hb)), 0);
  EXPECT_EQ(sst_vfs_closedir(*a, uint64_t(hd)), 0);
  EXPECT_EQ(sst_vfs_closedir(*a, uint64_t(hd)), -1) << "closed already";
}

TEST_F(SstFiles, WhatAClientLeftOpenIsClosedWithItsRecord) {
  const int32_t fd = open(*a, "left_open");
  ASSERT_GE(fd, 0);
  // The handle is dropped on purpose, so only the destruction of the client can close it.
  ASSERT_GE(sst_vfs_opendir(*a, name_of("")), 0);
  EXPECT_EQ(agent().open_files(), 1u);
  EXPECT_EQ(agent().open_dirs(), 1u);
  a.reset();
  EXPECT_EQ(agent().open_files(), 0u);
  EXPECT_EQ(agent().open_dirs(), 0u);
}

}  // namespace
