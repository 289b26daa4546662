// RPMB blocks in the whole system: TAs read and write their blocks through
// the real storage server, JEDEC frames through the gateway's REE buffer to
// the normal world's eMMC; the write counter follows the frames, answers
// that do not authenticate and replayed frames change nothing, clients
// stay in their regions, and virtual RPMB keeps one REE file per block.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <set>
#include <thread>

#include <mbedtls/md.h>
#include <tee_uuid.h>

#include "ree_agent/rpmb_wire.h"
#include "sst_file_fixture.h"

namespace host::system_test {
namespace {

namespace fs = std::filesystem;
using namespace sst_file_ta;
using namespace ree_rpmb;

constexpr size_t kBlock = 256;

class Sst_rpmb_system : public Sst_system {
 protected:
  // The TA programs the device's key (nobody else does in this system).
  void program_key(File_ta &ta) {
    Ta_reply st = ta.cmd(R_KEY_STATUS);
    ASSERT_EQ(st.r, TEEC_SUCCESS);
    if (st.b == 1) {
      ASSERT_EQ(ta.result(R_CONFIG_KEY), 0) << sst_log();
    }
    st = ta.cmd(R_KEY_STATUS);
    ASSERT_EQ(st.b, 0u) << sst_log();
    ASSERT_TRUE(emmc().key_programmed());
  }
  // The first device block of a TA's region, from the binding table.
  uint32_t start_block_of(uint8_t ta) {
    const TEE_UUID u{0x01020304, 0x0506, 0x0708, {0x09, 0x0a, 0x0b, 0x0c, 0x0d, 0x0e, 0x0f, ta}};
    const std::optional<uint32_t> start = bound_start_block(emmc(), u);
    if (!start) ADD_FAILURE() << "no binding entry";
    return start.value_or(0);
  }
  std::vector<std::array<uint8_t, kBlock>> device_blocks(uint32_t start, uint32_t n) {
    std::vector<std::array<uint8_t, kBlock>> v(n);
    for (uint32_t i = 0; i < n; ++i)
      EXPECT_EQ(emmc().peek_block(uint16_t(start + i), v[i]), 0);
    return v;
  }
};

TEST_F(Sst_rpmb_system, ATaReadsAndWritesItsBlocksAndTheCounterFollowsTheFrames) {
  auto ta = session(kSstFileTa);
  ASSERT_NO_FATAL_FAILURE(program_key(*ta));
  EXPECT_EQ(ta->cmd(R_BLOCK_SIZE).b, 256u);
  EXPECT_EQ(ta->cmd(R_BLOCK_COUNT).b, kFileTaRpmbSize / 256);

  ASSERT_EQ(ta->rpmb_write(0, pattern(256, 1)), 0) << sst_log();  // binds the region
  const uint32_t counter = emmc().write_counter();
  const Bytes data = pattern(10 * kBlock, 2);
  ASSERT_EQ(ta->rpmb_write(3, data), 0);
  EXPECT_EQ(emmc().write_counter(), counter + 10) << "one frame per block";
  int32_t r = 0;
  EXPECT_EQ(ta->rpmb_read(3, data.size(), &r), data);
  EXPECT_EQ(r, 0);
  // The blocks are encrypted on the device.
  const uint32_t start = start_block_of(kSstFileTa);
  for (const auto &blk : device_blocks(start + 3, 10))
    EXPECT_FALSE(leaks(Bytes(blk.begin(), blk.end()), data, 16));
  // Beyond the region.
  (void)ta->rpmb_read(kFileTaRpmbSize / 256 - 1, 2 * kBlock, &r);
  EXPECT_EQ(uint32_t(r), 0xFFFF300Fu);

  ta.reset();
  ASSERT_NO_FATAL_FAILURE(boot());
  ta = session(kSstFileTa);
  EXPECT_EQ(ta->rpmb_read(3, data.size(), &r), data) << "after a restart";
  EXPECT_EQ(r, 0);
  EXPECT_EQ(ta->result(R_CONFIG_KEY), 0) << "nothing to do";
}

TEST_F(Sst_rpmb_system, ASecondClientsRegionIsNeverTouched) {
  auto one = session(kSstFileTa);
  auto two = session(kSstFileTa2);
  ASSERT_NO_FATAL_FAILURE(program_key(*one));
  ASSERT_EQ(two->rpmb_write(0, pattern(kFileTa2RpmbSize, 3)), 0) << sst_log();
  const uint32_t start2 = start_block_of(kSstFileTa2);
  const auto before = device_blocks(start2, kFileTa2RpmbSize / kBlock);
  ASSERT_EQ(one->rpmb_write(0, pattern(kFileTaRpmbSize, 4)), 0);
  ASSERT_EQ(one->result(R_CLEAR), 0);
  EXPECT_EQ(device_blocks(start2, kFileTa2RpmbSize / kBlock), before);
  int32_t r = 0;
  EXPECT_EQ(one->rpmb_read(0, kFileTaRpmbSize, &r), Bytes(kFileTaRpmbSize, 0)) << "cleared";
  EXPECT_EQ(two->rpmb_read(0, kFileTa2RpmbSize, &r), pattern(kFileTa2RpmbSize, 3));
  const uint32_t start1 = start_block_of(kSstFileTa);
  EXPECT_TRUE(start1 >= start2 + kFileTa2RpmbSize / kBlock || start1 + kFileTaRpmbSize / kBlock <= start2);
}

TEST_F(Sst_rpmb_system, AnswersThatDoNotAuthenticateAreRefused) {
  auto ta = session(kSstFileTa);
  ASSERT_NO_FATAL_FAILURE(program_key(*ta));
  const Bytes data = pattern(2 * kBlock, 5);
  ASSERT_EQ(ta->rpmb_write(0, data), 0);
  int32_t r = 0;
  // A forged MAC on the data that comes back: refused, nothing delivered.
  emmc().inject(ree_agent::Rpmb_fault::wrong_mac, 1);
  Bytes got = ta->rpmb_read(0, data.size(), &r);
  EXPECT_EQ(uint32_t(r), 0xFFFF000Fu);
  EXPECT_NE(got, data);
  EXPECT_EQ(ta->rpmb_read(0, data.size(), &r), data);
  // A well-formed answer with a stale counter: refused, the write is
  // repeated with the device's counter and lands once more.
  const uint32_t counter = emmc().write_counter();
  emmc().inject(ree_agent::Rpmb_fault::counter_mismatch, 1);
  ASSERT_EQ(ta->rpmb_write(2, pattern(kBlock, 6)), 0);
  EXPECT_EQ(emmc().write_counter(), counter + 2);
  EXPECT_EQ(ta->rpmb_read(2, kBlock, &r), pattern(kBlock, 6));
}

// The normal world replays a write frame the device took before: the
// device refuses it and the block keeps its data.
TEST_F(Sst_rpmb_system, AReplayedWriteFrameWritesNothing) {
  auto ta = session(kSstFileTa);
  ASSERT_NO_FATAL_FAILURE(program_key(*ta));
  ASSERT_EQ(ta->rpmb_write(0, pattern(kBlock, 7)), 0);
  const uint32_t block = start_block_of(kSstFileTa);
  const auto stored = device_blocks(block, 1)[0];
  // A frame as the server builds it, with the counter the device had one
  // write ago and a MAC under the device's key.
  Rpmb_data_frame f{};
  std::memset(f.data, 0x99, sizeof f.data);
  put_be32(f.write_counter, emmc().write_counter() - 1);
  put_be16(f.address, uint16_t(block));
  put_be16(f.block_count, 1);
  put_be16(f.req_resp, kReqWriteData);
  ASSERT_EQ(mbedtls_md_hmac(mbedtls_md_info_from_type(MBEDTLS_MD_SHA256), provisioning().rpmb_auth_key.data(),
                            32, reinterpret_cast<const uint8_t *>(&f) + kMacFrom, kMacBytes, f.key_mac),
            0);
  const uint32_t counter = emmc().write_counter();
  ASSERT_EQ(emmc().write_frames({&f, 1}), 0);
  Rpmb_data_frame result_read{}, answer{};
  put_be16(result_read.req_resp, kReqResultRead);
  ASSERT_EQ(emmc().write_frames({&result_read, 1}), 0);
  ASSERT_EQ(emmc().read_frames({&answer, 1}), 0);
  EXPECT_EQ(get_be16(answer.result) & 0x3F, kResultCounterFailure);
  EXPECT_EQ(emmc().write_counter(), counter);
  EXPECT_EQ(device_blocks(block, 1)[0], stored);
  int32_t r = 0;
  EXPECT_EQ(ta->rpmb_read(0, kBlock, &r), pattern(kBlock, 7));
}

// The eMMC stops answering in the middle of a write of many blocks: the
// request fails, RPMB access stops until restart, and after the restart
// the blocks written before read back.
TEST_F(Sst_rpmb_system, AnAgentFailureInTheMiddleOfAWriteKeepsWhatWasWrittenBefore) {
  auto ta = session(kSstFileTa);
  ASSERT_NO_FATAL_FAILURE(program_key(*ta));
  const Bytes before = pattern(4 * kBlock, 8);
  ASSERT_EQ(ta->rpmb_write(0, before), 0);

  const uint32_t counter = emmc().write_counter();
  std::atomic<bool> stop{false};
  std::thread breaker([&] {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!stop && std::chrono::steady_clock::now() < end)
      if (emmc().write_counter() >= counter + 3) {
        emmc().inject(ree_agent::Rpmb_fault::no_answer, 100000);
        return;
      }
  });
  const Bytes later = pattern(28 * kBlock, 9);
  const int32_t r = ta->rpmb_write(4, later);
  stop = true;
  breaker.join();
  EXPECT_EQ(uint32_t(r), 0xFFFF000Eu) << "RPMB access ends after ten failed attempts";
  const uint32_t written = emmc().write_counter() - counter;
  EXPECT_GE(written, 3u);
  EXPECT_LT(written, 28u);
  int32_t rr = 0;
  (void)ta->rpmb_read(0, kBlock, &rr);
  EXPECT_EQ(uint32_t(rr), 0xFFFF000Eu);

  ta.reset();
  ASSERT_NO_FATAL_FAILURE(boot());
  ta = session(kSstFileTa);
  EXPECT_EQ(ta->rpmb_read(0, before.size(), &rr), before);
  EXPECT_EQ(rr, 0);
  const Bytes back = ta->rpmb_read(4, written * kBlock, &rr);
  EXPECT_EQ(back, Bytes(later.begin(), later.begin() + written * kBlock)) << "what the device took";
}

TEST_F(Sst_rpmb_system, VirtualRpmbKeepsOneReeFilePerBlock) {
  ASSERT_NO_FATAL_FAILURE(boot(true));
  auto ta = session(kSstFileTa);
  Ta_reply st = ta->cmd(R_KEY_STATUS);
  EXPECT_EQ(st.b, 0u) << "virtual RPMB needs no key";
  const Bytes data = pattern(3 * kBlock + 10, 10);
  ASSERT_EQ(ta->rpmb_write(1, data), 0) << sst_log();
  const std::string stem = "0102030405060708090a0b0c0d0e0f92_";
  std::set<std::string> files;
  for (const auto &e : fs::directory_iterator(ree_path("/mnt/vendor/persist/rpmb")))
    if (e.path().filename().string().starts_with(stem)) files.insert(e.path().filename().string());
  EXPECT_EQ(files, (std::set<std::string>{stem + "001", stem + "002", stem + "003", stem + "004"}));
  // The security manager's secure store has its control block there too.
  EXPECT_TRUE(fs::exists(ree_path("/mnt/vendor/persist/rpmb/000000000000000000007365636d6772_188")));
  for (const std::string &f : files) {
    const Bytes disk = slurp(ree_path("/mnt/vendor/persist/rpmb/" + f));
    EXPECT_EQ(disk.size(), kBlock) << f;
    EXPECT_FALSE(leaks(disk, data, 16)) << f;
  }
  EXPECT_FALSE(emmc().key_programmed()) << "the eMMC is not used";
  EXPECT_EQ(nw().agent().property("rpmb").value_or(""), "VIRTUAL");

  ta.reset();
  ASSERT_NO_FATAL_FAILURE(boot(true));
  ta = session(kSstFileTa);
  int32_t r = 0;
  Bytes want = data;
  want.resize(4 * kBlock, 0);
  EXPECT_EQ(ta->rpmb_read(1, 4 * kBlock, &r), want);
  EXPECT_EQ(r, 0);
  EXPECT_EQ(ta->rpmb_read(0, kBlock, &r), Bytes(kBlock, 0)) << "never written";
}

}  // namespace
}  // namespace host::system_test
