// RPMB clients' blocks: the binding head and table on the device, regions
// from the top down, resizes that keep the data (and the old state when
// they fail), range checks before anything happens, and virtual RPMB with
// one REE file per block.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <mbedtls/aes.h>

#include "backend_world.h"
#include "file_client.h"
#include "ree_agent/rpmb_wire.h"
#include "tee/rpmb_binding.h"
#include "tee/rpmb_layout.h"
#include "tee/rpmb_store.h"
#include "tee/rpmb_transport.h"

namespace {

namespace fs = std::filesystem;
using namespace sst;
using sst_test::Backend_test;
using sst_test::va_of;

// The i / 256 term is what tells blocks apart: i * 17 repeats after 256 bytes, so without it each
// block of a pattern would be equal and swapped blocks would go unnoticed. With seed 1, byte 0 is
// 8 and byte 256 is 9.
std::vector<uint8_t> pattern(size_t n, unsigned seed) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i)
    v[i] = uint8_t(i * 17 + seed * 5 + 3 + i / 256);
  return v;
}

// The seed fixes both the UUID and the key, so a second record with the same seed is the same
// client registering again, perhaps with another size. `ready` and `start_block` stay zero until
// the store binds the client at its first access.
rpmb_info client(uint8_t seed, uint32_t size, uint32_t flags = 0) {
  rpmb_info info{};
  std::memset(&info.uuid, seed, sizeof info.uuid);
  info.flags = flags;
  info.size = size;
  // Rounds up, so 1000 bytes give 4 blocks; the sum is done in 64 bits so that a size near the
  // 32-bit limit does not wrap to a tiny count.
  info.block_count = uint32_t((uint64_t(size) + 255) / 256);
  info.block_size = size ? 256 : 0;
  // Sixteen consecutive values, so the key cannot come out all zero, whatever the seed.
  for (unsigned i = 0; i < 16; ++i)
    info.client_rpmb_key[i] = uint8_t(seed * 3 + i + 1);
  return info;
}

class RpmbStore : public Backend_test {
 protected:
  void SetUp() override {
    Backend_test::SetUp();
    store = std::make_unique<Rpmb_store>();
    // Requests pass unchanged and are only counted, so a count of 0 proves that an operation was
    // settled without the normal world.
    set_hook([this](uint8_t *, size_t, const std::function<void()> &forward) {
      ++requests;
      forward();
    });
  }
  void TearDown() override {
    // Checked after each test, so a path that returns an error without unmapping the client's
    // buffer fails here even if the test looks only at result codes.
    EXPECT_EQ(mem.mapped, 0);
    store.reset();
    Backend_test::TearDown();
  }
  // A device with its key programmed.
  void program() {
    // A separate transport programs the device, so the store's own transport later meets a key
    // that is already there. A failing ASSERT leaves only this helper, not the test that called
    // it.
    Rpmb_transport t;
    ASSERT_EQ(t.tee_rpmb_init(), kRpmbErrItemNotFound);
    ASSERT_EQ(t.sst_rpmb_config_key(0), kRpmbOk);
  }
  // The store gets a copy, so the caller's vector can still serve as the expected value whatever
  // happens to the mapped buffer. The record is not const: the first access fills in its binding.
  uint32_t write(rpmb_info &info, uint32_t first, const std::vector<uint8_t> &data) {
    std::vector<uint8_t> copy = data;
    return store->write_blocks(info, mem, first, va_of(copy.data()), copy.size());
  }
  std::vector<uint8_t> read(rpmb_info &info, uint32_t first, size_t n, uint32_t *r) {
    // Prefilled with a value other than zero, so that a block expected to read as zeros fails the
    // test if the store did not write it.
    std::vector<uint8_t> v(n, 0xEE);
    *r = store->read_blocks(info, mem, first, va_of(v.data()), n);
    return v;
  }
  // Reads the image behind the transport's back and gives the bytes as stored, which for a
  // client's block means still encrypted. EXPECT is used because ASSERT needs a function that
  // returns nothing.
  std::array<uint8_t, 256> device_block(uint32_t b) {
    std::array<uint8_t, 256> out{};
    EXPECT_EQ(emmc().peek_block(uint16_t(b), out), 0);
    return out;
  }
  // The table starts in block 1 with eight 32-byte entries to a block: entry 9 is at offset 32 of
  // block 2, and entry 63 ends block 8.
  rpmb_binding_entry stored_entry(uint32_t i) {
    const auto blk = device_block(1 + i / 8);
    rpmb_binding_entry e;
    std::memcpy(&e, blk.data() + (i % 8) * 32, sizeof e);
    return e;
  }
  // Writes the head and a table of our making with a transport of its own.
  void craft_table(const std::vector<rpmb_binding_entry> &entries) {
    // The table goes out before the head that points to it, both without a client key. Entries not
    // given stay zero and so count as free. The list must fit in kRpmbTableBytes, and a test
    // should make a new store afterwards so that the binding is read from the device.
    Rpmb_transport t;
    rpmb_binding_head head{};
    head.magic = kRpmbBindingMagic;
    head.table_addr = kRpmbTableAddr;
    std::vector<uint8_t> table(kRpmbTableBytes, 0);
    std::memcpy(table.data(), entries.data(), entries.size() * sizeof(rpmb_binding_entry));
    ASSERT_EQ(t.rpmb_write(kRpmbTableAddr, table.data(), uint32_t(table.size()), nullptr), kRpmbOk);
    ASSERT_EQ(t.rpmb_write(0, reinterpret_cast<const uint8_t *>(&head), sizeof head, nullptr), kRpmbOk);
  }

  // Replacing it stands for a restart of the server: what the old one remembered about bindings is
  // gone and has to come from the device.
  std::unique_ptr<Rpmb_store> store;
  sst_test::Local_memory mem;
  unsigned requests = 0;
};

// ---- binding ----------------------------------------------------------------------

TEST_F(RpmbStore, TheFirstAccessWritesTheLayoutAndBindsAtTheTop) {
  program();
  rpmb_info c = client(1, 4096);
  ASSERT_EQ(write(c, 0, pattern(4096, 1)), kRpmbOk);
  EXPECT_EQ(c.ready, 1);
  // A 4096-byte client takes 16 blocks, 8175 to 8190, right below the upper limit of block 8191.
  EXPECT_EQ(c.start_block, 8175u) << "8191 x 256 - 4096";
  EXPECT_EQ(c.block_count, 16u);
  rpmb_binding_head head;
  const auto b0 = device_block(0);
  std::memcpy(&head, b0.data(), sizeof head);
  EXPECT_EQ(head.magic, kRpmbBindingMagic);
  EXPECT_EQ(head.table_addr, 256u);
  const rpmb_binding_entry e = stored_entry(0);
  EXPECT_EQ(std::memcmp(e.uuid, &c.uuid, 16), 0);
  // The table counts in bytes while the record counts in blocks: 8175 x 256 = 2092800.
  EXPECT_EQ(e.start, 8191u * 256 - 4096);
  EXPECT_EQ(e.size, 4096u);
  EXPECT_EQ(e.flags, 1u);
  for (uint32_t i = 1; i < 64; ++i)
    EXPECT_EQ(stored_entry(i).flags, 0u) << i;
  // The client's blocks are encrypted on the device.
  const auto plain = pattern(4096, 1);
  const auto stored = device_block(8175);
  EXPECT_FALSE(std::equal(stored.begin(), stored.end(), plain.begin()));
  uint32_t r = 0;
  EXPECT_EQ(read(c, 0, 4096, &r), plain);
  EXPECT_EQ(r, kRpmbOk);
  EXPECT_EQ(agent().property("rpmb.flag").value_or(""), "ok");
}

TEST_F(RpmbStore, ClientsStackDownwardsAndThe65thFindsNoEntry) {
  program();
  rpmb_info first = client(1, 4096), second = client(2, 1000);
  ASSERT_EQ(write(first, 0, pattern(10, 1)), kRpmbOk);
  ASSERT_EQ(write(second, 0, pattern(10, 2)), kRpmbOk);
  // The order of the first accesses decides, not the order in which the records were made. 1000
  // bytes round up to 4 blocks, so the second client gets 8171 to 8174.
  EXPECT_EQ(second.start_block, 8175u - 4);
  EXPECT_EQ(second.block_count, 4u);
  // Seeds 3 to 64 add 62 clients to the two above and fill the 64 entries. They take one block
  // each, so the next client fails for want of an entry, not of space.
  for (uint8_t k = 3; k <= 64; ++k) {
    rpmb_info c = client(k, 256);
    ASSERT_EQ(write(c, 0, pattern(1, k)), kRpmbOk) << int(k);
  }
  rpmb_info extra = client(65, 256);
  EXPECT_EQ(write(extra, 0, pattern(1, 65)), kRpmbErrExcessData);
  EXPECT_EQ(extra.ready, 0);
}

TEST_F(RpmbStore, ABindingOutlivesTheServerAndTheClientsRegistration) {
  program();
  rpmb_info c = client(7, 2048);
  // 700 bytes from block 3 fill blocks 3 to 5 of the client's 8.
  ASSERT_EQ(write(c, 3, pattern(700, 7)), kRpmbOk);
  const uint32_t start = c.start_block;
  // With a new store, a new agent and a new record, only the table in the image can still tell
  // where the region is.
  store = std::make_unique<Rpmb_store>();
  restart_agent();
  rpmb_info again = client(7, 2048);
  uint32_t r = 0;
  auto back = read(again, 3, 700, &r);
  EXPECT_EQ(r, kRpmbOk);
  EXPECT_EQ(back, pattern(700, 7));
  EXPECT_EQ(again.start_block, start);
}

TEST_F(RpmbStore, AResizeMovesTheDataAndAShrinkKeepsTheFirstBlocks) {
  program();
  rpmb_info c = client(4, 1024);
  ASSERT_EQ(write(c, 0, pattern(1024, 4)), kRpmbOk);
  rpmb_info other = client(5, 512);
  ASSERT_EQ(write(other, 0, pattern(512, 5)), kRpmbOk);

  // The resize has no call of its own: the first access of a record whose size differs from the
  // bound one triggers it. The entry keeps its index and gets a new start and size.
  store = std::make_unique<Rpmb_store>();
  rpmb_info bigger = client(4, 4096);
  uint32_t r = 0;
  auto back = read(bigger, 0, 1024, &r);
  ASSERT_EQ(r, kRpmbOk);
  EXPECT_EQ(back, pattern(1024, 4));
  EXPECT_EQ(bigger.block_count, 16u);
  EXPECT_NE(bigger.start_block, c.start_block);
  EXPECT_EQ(stored_entry(0).size, 4096u);
  EXPECT_EQ(stored_entry(0).start, bigger.start_block * 256);

  store = std::make_unique<Rpmb_store>();
  rpmb_info smaller = client(4, 300);
  // 300 bytes make 2 blocks, and the limit is counted in whole blocks: 512 bytes may be read,
  // while the 513th would need a third block.
  back = read(smaller, 0, 512, &r);
  ASSERT_EQ(r, kRpmbOk);
  const auto old_data = pattern(1024, 4);
  EXPECT_EQ(back, std::vector<uint8_t>(old_data.begin(), old_data.begin() + 512));
  back = read(smaller, 0, 513, &r);
  EXPECT_EQ(r, kRpmbErrOverflow);
  rpmb_info other_again = client(5, 512);
  EXPECT_EQ(read(other_again, 0, 512, &r), pattern(512, 5)) << "the neighbour is untouched";
}

TEST_F(RpmbStore, AResizeWithoutRoomForBothRegionsMovesThroughTheOverlap) {
  restart_agent([] {
    ree_agent::Rpmb_geometry g;
    g.size_mult = 1;  // 512 blocks: 502 for clients
    return g;
  }());
  // A fresh image of that size.
  fs::remove(dir() / "rpmb.img");
  // The geometry has to be passed again, because restart_agent falls back to the default one
  // without it.
  restart_agent([] {
    ree_agent::Rpmb_geometry g;
    g.size_mult = 1;
    return g;
  }());
  program();
  // 300 old and 400 new blocks make 700, more than the 502 available, so the new region cannot be
  // filled while the old one stays whole. The new start is lower, so a copy that did not begin
  // with the lowest block would overwrite blocks it still has to read.
  rpmb_info c = client(8, 300 * 256);
  const auto data = pattern(300 * 256, 8);
  ASSERT_EQ(write(c, 0, data), kRpmbOk);
  store = std::make_unique<Rpmb_store>();
  rpmb_info bigger = client(8, 400 * 256);
  uint32_t r = 0;
  auto back = read(bigger, 0, data.size(), &r);
  ASSERT_EQ(r, kRpmbOk);
  EXPECT_EQ(back, data);
  EXPECT_LT(bigger.start_block, c.start_block);
  EXPECT_GT(bigger.start_block + 400, c.start_block) << "the regions overlap";
}

TEST_F(RpmbStore, AFailedResizeKeepsTheOldRegionAndItsData) {
  program();
  rpmb_info c = client(9, 1024);
  ASSERT_EQ(write(c, 0, pattern(1024, 9)), kRpmbOk);
  const rpmb_binding_entry before = stored_entry(0);
  store = std::make_unique<Rpmb_store>();
  // Head and table take blocks 0 to 8 and regions end below 8191, which leaves 8182 blocks; 8185
  // cannot fit even with the client's old region given up.
  rpmb_info huge = client(9, 8185u * 256);  // more than the partition holds
  uint32_t r = 0;
  (void)read(huge, 0, 256, &r);
  EXPECT_EQ(r, kRpmbErrOutOfMemory);
  EXPECT_EQ(huge.ready, 0);
  // The old state must survive in three places: the table on the device, the store's own copy of
  // it, and the data, read back at the end.
  const rpmb_binding_entry after = stored_entry(0);
  EXPECT_EQ(std::memcmp(&after, &before, sizeof before), 0);
  EXPECT_EQ(store->binding().entry(0).start, before.start);
  EXPECT_EQ(store->binding().entry(0).size, before.size);
  // The old region stays the client's: a newcomer goes below it.
  rpmb_info newcomer = client(10, 512);
  ASSERT_EQ(write(newcomer, 0, pattern(512, 10)), kRpmbOk);
  EXPECT_LE(newcomer.start_block + 2, before.start / 256);
  // Asks for the size that is still bound, so no resize is due and the same store serves the
  // client again after the failure.
  rpmb_info back_again = client(9, 1024);
  EXPECT_EQ(read(back_again, 0, 1024, &r), pattern(1024, 9));
  EXPECT_EQ(r, kRpmbOk);
}

TEST_F(RpmbStore, OnlyEntriesInUseMatchAndOverlappingOnesAreNeverShared) {
  program();
  rpmb_binding_entry stale{}, a{}, b{};
  std::memset(stale.uuid, 0x21, 16);
  stale.start = 8000 * 256;
  stale.size = 256;
  stale.flags = 0;  // not in use
  std::memset(a.uuid, 0x22, 16);
  // Entry a covers blocks 8100 to 8119 and b 8110 to 8129, so they share ten blocks.
  a.start = 8100 * 256;
  a.size = 20 * 256;
  a.flags = 1;
  std::memset(b.uuid, 0x23, 16);
  b.start = 8110 * 256;  // overlaps a
  b.size = 20 * 256;
  b.flags = 1;
  craft_table({stale, a, b});
  store = std::make_unique<Rpmb_store>();

  rpmb_info owner_a = client(0x22, 20 * 256);
  ASSERT_EQ(write(owner_a, 0, pattern(10, 1)), kRpmbOk);
  EXPECT_EQ(owner_a.start_block, 8100u);
  rpmb_info owner_b = client(0x23, 20 * 256);
  // The entry is in use and its UUID matches, but serving it would give b's client access to
  // blocks of a.
  EXPECT_EQ(write(owner_b, 0, pattern(10, 2)), kRpmbErrNoData);
  rpmb_info stale_owner = client(0x21, 256);
  ASSERT_EQ(write(stale_owner, 0, pattern(10, 3)), kRpmbOk);
  EXPECT_NE(stale_owner.start_block, 8000u) << "a free entry names no region";
  // The new one-block region must also avoid 8120 to 8129, which only the refused entry b names.
  EXPECT_TRUE(stale_owner.start_block + 1 <= 8100 || stale_owner.start_block >= 8130);
  EXPECT_FALSE(stale_owner.start_block >= 8100 && stale_owner.start_block < 8130);
}

// ---- block ranges ------------------------------------------------------------------

TEST_F(RpmbStore, AShortLastBlockIsPaddedWithZeros) {
  program();
  rpmb_info c = client(11, 2048);
  // Fills both blocks first, so that old bytes would show if the short write merged instead of
  // padding: of the second block 44 bytes are data and 212 must become zero.
  ASSERT_EQ(write(c, 0, std::vector<uint8_t>(512, 0x77)), kRpmbOk);
  ASSERT_EQ(write(c, 0, pattern(300, 11)), kRpmbOk);
  uint32_t r = 0;
  auto back = read(c, 0, 512, &r);
  ASSERT_EQ(r, kRpmbOk);
  auto want = pattern(300, 11);
  want.resize(512, 0);
  EXPECT_EQ(back, want);
}

TEST_F(RpmbStore, RangesAreCheckedIn64BitsBeforeAnythingHappens) {
  program();
  rpmb_info c = client(12, 4 * 256);
  // Binds the client now, so that the counters reset below see no request of the setup.
  ASSERT_EQ(write(c, 0, pattern(256, 1)), kRpmbOk);
  uint32_t r = 0;
  (void)read(c, 2, 512, &r);
  EXPECT_EQ(r, kRpmbOk) << "first + n == block_count";
  requests = 0;
  mem.maps = 0;
  std::vector<uint8_t> buf(256);
  // Each case defeats a shortcut. {2, 513} needs 3 blocks and ends at 5 of 4. 0xFFFFFFFF + 1 wraps
  // to 0 in 32 bits. 2^32 and 2^32 + 256 bytes, cut to 32 bits, look like 0 and 256. UINT64_MAX
  // wraps when 255 is added for rounding and would seem to need no block.
  const struct {
    uint32_t first;
    uint64_t bytes;
  } refused[] = {
      {2, 513},       {4, 1}, {0xFFFFFFFF, 1}, {0, uint64_t(1) << 32}, {0, (uint64_t(1) << 32) + 256},
      {1, UINT64_MAX}};
  for (auto &x : refused) {
    EXPECT_EQ(store->read_blocks(c, mem, x.first, va_of(buf.data()), x.bytes), kRpmbErrOverflow) << x.first;
    EXPECT_EQ(store->write_blocks(c, mem, x.first, va_of(buf.data()), x.bytes), kRpmbErrOverflow) << x.first;
  }
  EXPECT_EQ(store->read_blocks(c, mem, 4, va_of(buf.data()), 0), kRpmbOk) << "nothing at the end";
  // `maps` counts attempts, failed ones too, so the client's memory was not even tried.
  EXPECT_EQ(mem.maps, 0u);
  EXPECT_EQ(requests, 0u);
}

TEST_F(RpmbStore, AClientWithoutBlocksNeverReachesTheBinding) {
  // The device has no key here, yet the answers are the range check's: with a block count of 0
  // that check comes before any question about the key or the binding.
  rpmb_info none = client(13, 0);
  std::vector<uint8_t> buf(256);
  EXPECT_EQ(store->write_blocks(none, mem, 0, va_of(buf.data()), 256), kRpmbErrOverflow);
  EXPECT_EQ(store->read_blocks(none, mem, 0, va_of(buf.data()), 1), kRpmbErrOverflow);
  EXPECT_EQ(store->read_blocks(none, mem, 0, va_of(buf.data()), 0), kRpmbOk);
  EXPECT_EQ(store->clear_data(none), kRpmbOk);
  EXPECT_EQ(requests, 0u);
  EXPECT_FALSE(store->binding().setup_done());
}

TEST_F(RpmbStore, WithoutAKeyEveryBlockOperationIsRefusedAlsoInVirtualMode) {
  rpmb_info c = client(14, 1024);
  uint32_t status = 99;
  // This asks the device, which answers that it has no key. The virtual client below shares the
  // store and is refused as well, whereas in the virtual RPMB test no device client comes first
  // and the same operations work.
  EXPECT_EQ(store->get_key_status(c, &status), kRpmbOk);
  EXPECT_EQ(status, 1u);
  rpmb_info v = client(15, 1024, RPMB_INFO_VIRTUAL);
  for (rpmb_info *info : {&c, &v}) {
    uint32_t r = 0;
    (void)read(*info, 0, 256, &r);
    EXPECT_EQ(r, kRpmbErrBadState);
    EXPECT_EQ(write(*info, 0, pattern(256, 1)), kRpmbErrBadState);
  }
  EXPECT_EQ(store->get_key_status(v, &status), kRpmbOk);
  EXPECT_EQ(status, 0u) << "virtual RPMB needs no key";
}

TEST_F(RpmbStore, ClientsNeverTouchEachOthersRegions) {
  program();
  rpmb_info a = client(16, 8 * 256), b = client(17, 8 * 256);
  ASSERT_EQ(write(b, 0, pattern(8 * 256, 17)), kRpmbOk);
  std::vector<std::array<uint8_t, 256>> b_blocks;
  // The raw blocks are saved before a is bound, so they show harm from a's binding, its writes and
  // its clearing alike, even where b could still decrypt something.
  for (uint32_t i = 0; i < 8; ++i)
    b_blocks.push_back(device_block(b.start_block + i));
  ASSERT_EQ(write(a, 0, pattern(8 * 256, 16)), kRpmbOk);
  EXPECT_EQ(store->clear_data(a), kRpmbOk);
  for (uint32_t i = 0; i < 8; ++i)
    EXPECT_EQ(device_block(b.start_block + i), b_blocks[i]) << i;
  uint32_t r = 0;
  // Clearing leaves the client bound: its blocks read back as zeros through the usual decryption.
  EXPECT_EQ(read(a, 0, 8 * 256, &r), std::vector<uint8_t>(8 * 256, 0)) << "cleared";
  EXPECT_EQ(read(b, 0, 8 * 256, &r), pattern(8 * 256, 17));
}

TEST_F(RpmbStore, TheWriteCounterAdvancesByOneFramePerBlock) {
  program();
  rpmb_info c = client(18, 16 * 256);
  ASSERT_EQ(write(c, 0, pattern(256, 1)), kRpmbOk);  // binds
  // Taken after the first write, since binding also writes head and table frames that would spoil
  // the count.
  const uint32_t counter = emmc().write_counter();
  ASSERT_EQ(write(c, 0, pattern(5 * 256, 2)), kRpmbOk);
  EXPECT_EQ(emmc().write_counter(), counter + 5);
}

// ---- virtual RPMB ------------------------------------------------------------------

TEST_F(RpmbStore, VirtualRpmbKeepsOneEncryptedReeFilePerBlock) {
  rpmb_info v = client(19, 1000, RPMB_INFO_VIRTUAL);
  const std::string hex = zor::uuid_hex(v.uuid).data();
  const auto base = host_path("/mnt/vendor/persist/rpmb/" + hex);
  uint32_t r = 0;
  // An empty file stands for a block without data and reads as zeros. 1000 bytes make 4 blocks,
  // with the suffixes _000 to _003.
  EXPECT_EQ(read(v, 1, 256, &r), std::vector<uint8_t>(256, 0)) << "never written";
  EXPECT_EQ(r, kRpmbOk);
  EXPECT_EQ(fs::file_size(base.string() + "_001"), 0u) << "the read made an empty file";
  EXPECT_EQ(agent().property("rpmb").value_or(""), "VIRTUAL");
  EXPECT_EQ(v.block_count, 4u);
  EXPECT_EQ(v.start_block, 0u);

  // 300 bytes from block 2 go to files _002 and _003.
  ASSERT_EQ(write(v, 2, pattern(300, 19)), kRpmbOk);
  std::ifstream f(base.string() + "_002", std::ios::binary);
  std::vector<uint8_t> disk{std::istreambuf_iterator<char>(f), {}};
  ASSERT_EQ(disk.size(), 256u);
  mbedtls_aes_context aes;
  mbedtls_aes_init(&aes);
  // Decrypted here without the store: AES-128 in ECB mode directly under the client's key. Unlike
  // the blocks on the device, no index enters the cipher.
  mbedtls_aes_setkey_dec(&aes, v.client_rpmb_key, 128);
  std::vector<uint8_t> plain(256);
  for (int i = 0; i < 16; ++i)
    mbedtls_aes_crypt_ecb(&aes, MBEDTLS_AES_DECRYPT, disk.data() + 16 * i, plain.data() + 16 * i);
  mbedtls_aes_free(&aes);
  const auto written = pattern(300, 19);
  EXPECT_EQ(plain, std::vector<uint8_t>(written.begin(), written.begin() + 256));
  EXPECT_EQ(fs::file_size(base.string() + "_003"), 256u) << "the second block of the write";
  auto back = read(v, 2, 300, &r);
  EXPECT_EQ(back, pattern(300, 19));
  (void)read(v, 3, 257, &r);
  // 257 bytes need two blocks, and from block 3 the range would end at 5 of 4.
  EXPECT_EQ(r, kRpmbErrOverflow);

  EXPECT_EQ(store->clear_data(v), kRpmbOk);
  EXPECT_EQ(read(v, 0, 1000, &r), std::vector<uint8_t>(1000, 0));
  EXPECT_FALSE(store->transport().device()) << "the device was never asked";
}

}  // namespace
