// RPMB frames and their exchange with the normal world's emulated eMMC
// device: the key's programming and status, authenticated reads and
// writes of byte ranges, and the refusal of every answer that does not
// authenticate.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <vector>

#include <mbedtls/aes.h>
#include <mbedtls/md.h>
#include <mbedtls/sha256.h>

#include "backend_world.h"
#include "key.h"
#include "ree_agent/rpmb_wire.h"
#include "tee/rpmb_transport.h"

namespace {

using namespace sst;
using sst_test::Backend_test;

// The secure side's frames are the agent's, byte for byte.
static_assert(sizeof(rpmb_request_header) == sizeof(ree_rpmb::Rpmb_request_header));
// Equal sizes alone would not reveal two fields in another order, so the offsets are compared as
// well.
static_assert(sizeof(rpmb_data_frame) == sizeof(ree_rpmb::Rpmb_data_frame));
static_assert(offsetof(rpmb_data_frame, key_mac) == offsetof(ree_rpmb::Rpmb_data_frame, key_mac));
static_assert(offsetof(rpmb_data_frame, data) == offsetof(ree_rpmb::Rpmb_data_frame, data));
static_assert(offsetof(rpmb_data_frame, nonce) == offsetof(ree_rpmb::Rpmb_data_frame, nonce));
static_assert(offsetof(rpmb_data_frame, write_counter) == offsetof(ree_rpmb::Rpmb_data_frame, write_counter));
static_assert(offsetof(rpmb_data_frame, address) == offsetof(ree_rpmb::Rpmb_data_frame, address));
static_assert(offsetof(rpmb_data_frame, result) == offsetof(ree_rpmb::Rpmb_data_frame, result));
static_assert(offsetof(rpmb_data_frame, req_resp) == offsetof(ree_rpmb::Rpmb_data_frame, req_resp));
static_assert(sizeof(rpmb_dev_info) == sizeof(ree_rpmb::Rpmb_dev_info));
static_assert(offsetof(rpmb_dev_info, result) == offsetof(ree_rpmb::Rpmb_dev_info, result));
static_assert(kRpmbReqWriteData == ree_rpmb::kReqWriteData && kRpmbRespReadData == ree_rpmb::kRespReadData);

// The operation word opens the REE buffer and the frames start at kData. Hooks that answer in the
// agent's place set the word to 0, which the transport takes as "done".
constexpr uint32_t kRpmbCommandOp = 0x310;
constexpr size_t kData = 0x1000;

// Copied instead of cast, so the pointer needs no alignment. This word is in host byte order,
// while the 16-bit fields inside a frame are big-endian and go through be16.
uint32_t word(const uint8_t *p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}
uint16_t be16(const uint8_t *p) {
  return uint16_t((p[0] << 8) | p[1]);
}
// The first frame's type of an RPMB data request in the REE buffer, or 0.
uint16_t request_type(const uint8_t *buf) {
  // Hooks must call this before forward(): the answer is put into the same buffer, and the request
  // can no longer be recognised afterwards.
  if (word(buf) != kRpmbCommandOp) return 0;
  const uint8_t *req = buf + kData;
  // A data request has zeros in the first two header bytes; a device information request has 1 in
  // the first and is thus reported as 0, like other operations.
  if (req[0] != 0 || req[1] != 0) return 0;
  // The request has a 6-byte header before its first frame, and the type is in the last two bytes
  // of that 512-byte frame.
  return be16(req + 6 + 510);
}
// The last response frame's offset in the REE buffer after the answer.
uint8_t *response_frame(uint8_t *buf, unsigned index) {
  // Answers carry no 6-byte header, so the frames start right at kData.
  return buf + kData + index * 512;
}

// The bytes repeat after 256, so whole blocks of one pattern are equal and the seed is what tells
// data apart. The cipher test gains from this: its two blocks have the same plain text.
std::vector<uint8_t> pattern(size_t n, unsigned seed) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i)
    v[i] = uint8_t(i * 13 + seed * 7 + 1);
  return v;
}

// The transport is made but not initialised, so each test decides what state of the device and of
// the boot keys it meets first. A test that sets a hook of its own replaces the counting one and
// has to count in `sent` itself if it needs the numbers.
class RpmbTransport : public Backend_test {
 protected:
  void SetUp() override {
    Backend_test::SetUp();
    t = std::make_unique<Rpmb_transport>();
    count_requests();
  }
  // Counts the data requests by their first frame's type.
  void count_requests() {
    set_hook([this](uint8_t *buf, size_t, const std::function<void()> &forward) {
      // The type is taken before the agent overwrites the buffer. 0 means that this was no data
      // request, and it is not counted.
      if (uint16_t type = request_type(buf)) ++sent[type];
      forward();
    });
  }
  void program() {
    // The order matters: the init has to hear from the device that it has no key before the
    // transport sends one. It uses the fixture's transport, so `t` is authenticated afterwards.
    ASSERT_EQ(t->tee_rpmb_init(), kRpmbErrItemNotFound);
    ASSERT_EQ(t->sst_rpmb_config_key(0), kRpmbOk);
    ASSERT_TRUE(emmc().key_programmed());
  }
  // Programs the device with another key, as another boot would have.
  void program_foreign_key() {
    // The boot keys belong to the whole process, so they are swapped, used by a second transport
    // and put back. `t` has talked to nobody yet and will meet the device with the usual key.
    // Clearing `sent` at the end removes the foreign key's programming from the counts.
    sst_test::Boot_keys other = sst_test::default_boot_keys();
    other.rpmb_auth[0] ^= 0xFF;
    ASSERT_EQ(sst_test::load_boot_keys(other), 0);
    Rpmb_transport foreign;
    ASSERT_EQ(foreign.tee_rpmb_init(), kRpmbErrItemNotFound);
    ASSERT_EQ(foreign.sst_rpmb_config_key(0), kRpmbOk);
    ASSERT_EQ(sst_test::load_boot_keys(sst_test::default_boot_keys()), 0);
    sent.clear();
  }

  std::unique_ptr<Rpmb_transport> t;
  std::map<uint16_t, unsigned> sent;
};

// ---- the key -------------------------------------------------------------------------

TEST_F(RpmbTransport, AFreshDeviceIsProgrammedOnceAfterItSaidItHasNoKey) {
  // Neither the init nor the report below sends the key. Both only learn or publish the state, and
  // programming takes the explicit sst_rpmb_config_key.
  EXPECT_EQ(t->tee_rpmb_init(), kRpmbErrItemNotFound);
  EXPECT_EQ(t->key_status(), kKeyStateNotProgrammed);
  EXPECT_EQ(t->rpmb_get_key_status(), 1);
  t->rpmb_report_key_flag(0);
  EXPECT_EQ(agent().property("rpmb.flag").value_or(""), "no");
  EXPECT_EQ(sent[kRpmbReqKeyProgram], 0u);

  EXPECT_EQ(t->sst_rpmb_config_key(0), kRpmbOk);
  EXPECT_TRUE(emmc().key_programmed());
  EXPECT_EQ(sent[kRpmbReqKeyProgram], 1u);
  EXPECT_EQ(t->rpmb_get_key_status(), 0);
  EXPECT_EQ(t->key_status(), kKeyStateAuthenticated);
  EXPECT_EQ(agent().property("rpmb.flag").value_or(""), "ok");

  // The authenticated state is remembered, so a repeated call succeeds without sending the key.
  EXPECT_EQ(t->sst_rpmb_config_key(0), kRpmbOk) << "nothing left to do";
  EXPECT_EQ(sent[kRpmbReqKeyProgram], 1u) << "the key went out once";
}

TEST_F(RpmbTransport, AProgrammedDeviceNeverSeesTheKeyAgain) {
  program();
  sent.clear();
  restart_agent();  // the same image
  // No init is called: the configuration starts the device session itself, and one counter answer
  // with a valid MAC shows that the device holds this server's key. The status call after it uses
  // that result and causes no second counter read.
  Rpmb_transport after_restart;
  EXPECT_EQ(after_restart.sst_rpmb_config_key(0), kRpmbOk);
  EXPECT_EQ(after_restart.rpmb_get_key_status(), 0);
  EXPECT_EQ(sent[kRpmbReqKeyProgram], 0u);
  EXPECT_EQ(sent[kRpmbReqReadCounter], 1u) << "one verified counter read told the state";
}

TEST_F(RpmbTransport, TheBootStagesWordKeepsTheKeyInTheServer) {
  // Success here means only that there is nothing to send, not that a key was found: the status
  // below is still unknown. After these calls a plain sst_rpmb_config_key(0) fails too, so the
  // device stays without a key.
  EXPECT_EQ(t->sst_rpmb_config_key(RPMB_INFO_KEY_BY_PRELOADER), kRpmbOk);
  EXPECT_EQ(t->sst_rpmb_config_key(RPMB_INFO_VIRTUAL), kRpmbOk);
  EXPECT_TRUE(sent.empty()) << "neither asks the device";
  // The device (falsely) says it has no key: not believed, nothing changes.
  EXPECT_EQ(t->tee_rpmb_init(), kRpmbErrGeneric);
  EXPECT_EQ(t->key_status(), kKeyStateUnknown);
  // The device's "no key" result is not kept either, so later code cannot mistake it for an
  // accepted answer.
  EXPECT_EQ(t->last_result(), 0);
  EXPECT_EQ(t->rpmb_get_key_status(), -1);
  EXPECT_NE(t->sst_rpmb_config_key(0), kRpmbOk);
  EXPECT_EQ(sent[kRpmbReqKeyProgram], 0u);
  EXPECT_FALSE(emmc().key_programmed());
}

TEST_F(RpmbTransport, AForgedNoKeyAnswerAfterAVerifiedOneIsAPlainFailure) {
  program();
  // The REE answers the next write with "key not programmed".
  bool forge = true;
  // This hook replaces the counting one, so it counts too. It forwards first: the device really
  // performs the write, and only the answer is changed.
  set_hook([&](uint8_t *buf, size_t, const std::function<void()> &forward) {
    const uint16_t type = request_type(buf);
    if (type) ++sent[type];
    forward();
    if (type == kRpmbReqWriteData && forge) {
      forge = false;
      uint8_t *f = response_frame(buf, 0);
      // Bytes 196 to 227 are the MAC, cleared because a device without a key could not compute
      // one. Byte 509 is the low byte of the big-endian result.
      std::memset(f + 196, 0, 32);
      f[509] = 7;
    }
  });
  sent.clear();
  const auto data = pattern(256, 1);
  // The first attempt moved the device's counter although its answer was refused, so the second
  // one succeeds only with the device's current counter.
  EXPECT_EQ(t->write_req(10, data.data(), 1, nullptr), kRpmbOk) << "the retry writes";
  EXPECT_EQ(sent[kRpmbReqWriteData], 2u);
  // Once an answer has been verified, an unauthenticated one cannot take the state back to "not
  // programmed". Otherwise the next configuration would send the key out again.
  EXPECT_EQ(t->key_status(), kKeyStateAuthenticated);
  EXPECT_EQ(t->rpmb_get_key_status(), 0);
  EXPECT_EQ(t->sst_rpmb_config_key(0), kRpmbOk);
  EXPECT_EQ(sent[kRpmbReqKeyProgram], 0u);
}

TEST_F(RpmbTransport, ADeviceWithAnotherKeyIsAMismatchAndKeepsItsKey) {
  program_foreign_key();
  // The device answers the counter read with a MAC made under the other key. That it can make one
  // at all proves that it holds a key, hence a mismatch and not a missing key.
  EXPECT_EQ(t->tee_rpmb_init(), kRpmbErrSecurity);
  EXPECT_EQ(t->key_status(), kKeyStateAuthFailure);
  EXPECT_EQ(t->rpmb_get_key_status(), 2);
  t->rpmb_report_key_flag(0);
  EXPECT_EQ(agent().property("rpmb.flag").value_or(""), "failure");
  EXPECT_NE(t->sst_rpmb_config_key(0), kRpmbOk);
  EXPECT_EQ(sent[kRpmbReqKeyProgram], 0u) << "the key never goes to a device that holds another";
  // A refused read must leave the caller's buffer as it was, which the fill value makes visible.
  std::vector<uint8_t> buf(256, 0xEE);
  EXPECT_EQ(t->rpmb_read(0, buf.data(), 256, nullptr), kRpmbErrSecurity);
  EXPECT_EQ(buf, std::vector<uint8_t>(256, 0xEE));
}

TEST_F(RpmbTransport, AnAllZeroKeyIsNeverSent) {
  sst_test::Boot_keys zero = sst_test::default_boot_keys();
  zero.rpmb_auth.fill(0);
  // Loading such a key succeeds, so it is the transport that has to refuse it, before it turns to
  // the device.
  ASSERT_EQ(sst_test::load_boot_keys(zero), 0);
  EXPECT_EQ(t->tee_rpmb_init(), kRpmbErrBadState);
  EXPECT_NE(t->sst_rpmb_config_key(0), kRpmbOk);
  EXPECT_EQ(sent[kRpmbReqKeyProgram], 0u);
  EXPECT_FALSE(emmc().key_programmed());
}

TEST_F(RpmbTransport, WithoutBootKeysNothingIsSent) {
  sst_test::drop_boot_keys();
  // Without a key no answer could be checked, so the init stops before the counter read.
  EXPECT_EQ(t->tee_rpmb_init(), kRpmbErrBadState);
  EXPECT_NE(t->sst_rpmb_config_key(0), kRpmbOk);
  EXPECT_EQ(sent[kRpmbReqKeyProgram], 0u);
  EXPECT_EQ(sent[kRpmbReqReadCounter], 0u);
}

// ---- device information ------------------------------------------------------------------

struct Info_case {
  const char *name;
  uint8_t mult;
  uint8_t result;
  Rpmb_result expect;
  // 0 means that the device information must not be accepted.
  uint16_t max_block;
};

class RpmbDevInfo : public RpmbTransport, public ::testing::WithParamInterface<Info_case> {};

TEST_P(RpmbDevInfo, SizeMultiplierAndResult) {
  const Info_case &c = GetParam();
  ree_rpmb::Rpmb_dev_info info{};
  info.size_mult = c.mult;
  info.rel_wr_sec_count = 1;
  info.result = c.result;
  emmc().override_dev_info(info);
  // For the valid sizes the expected error is kRpmbErrItemNotFound: the information was accepted,
  // and the init went on to find a device without a key.
  EXPECT_EQ(t->tee_rpmb_init(), c.expect);
  EXPECT_EQ(t->dev_info_synced(), c.max_block != 0);
  EXPECT_EQ(t->max_block(), c.max_block);
}

// The highest block is the multiplier x 512 - 1: 511 for 1 and 65535 for 128, the largest number a
// 16-bit block address can hold. 129 would give 66047 and is refused. In the last case the size is
// fine, but the result byte reports a failure.
INSTANTIATE_TEST_SUITE_P(Cases, RpmbDevInfo,
                         ::testing::Values(Info_case{"mult128", 128, 0, kRpmbErrItemNotFound, 65535},
                                           Info_case{"mult1", 1, 0, kRpmbErrItemNotFound, 511},
                                           Info_case{"mult129", 129, 0, kRpmbErrBadParameters, 0},
                                           Info_case{"mult0", 0, 0, kRpmbErrGeneric, 0},
                                           Info_case{"failed", 16, 1, kRpmbErrGeneric, 0}),
                         [](const auto &i) { return std::string(i.param.name); });

TEST_F(RpmbTransport, ADeviceInformationAnswerThatWasNeverWrittenFails) {
  // The agent says "done" but writes nothing: the REE buffer still holds
  // the request, whose result byte says failure.
  set_hook([](uint8_t *buf, size_t, const std::function<void()> &forward) {
    // Only the device information request is left unanswered. Setting the word to 0 claims
    // success, so the transport has to look at the result byte and not just at the agent's word.
    if (word(buf) == kRpmbCommandOp && buf[kData] == 1) {
      std::memset(buf, 0, 4);
      return;
    }
    forward();
  });
  EXPECT_EQ(t->tee_rpmb_init(), kRpmbErrGeneric);
  EXPECT_FALSE(t->dev_info_synced());
}

// ---- byte ranges ---------------------------------------------------------------------------

struct Range_case {
  // Both counts follow from how rpmb_write splits a range: whole aligned blocks are written
  // directly, while other pieces are merged into blocks that are read first.
  uint32_t addr, len;
  unsigned write_frames;  // frames the device accepts
  unsigned reads;         // authenticated reads of enclosing blocks
};

class RpmbRanges : public RpmbTransport, public ::testing::WithParamInterface<Range_case> {};

TEST_P(RpmbRanges, WriteAndReadBack) {
  const Range_case &c = GetParam();
  program();
  // Blocks 0 to 7 hold a known pattern first.
  std::vector<uint8_t> model = pattern(8 * 256, 3);
  // `model` mirrors blocks 0 to 7. It is updated along with the device, so the final comparison
  // also covers the bytes around the written range.
  ASSERT_EQ(t->rpmb_write(0, model.data(), uint32_t(model.size()), nullptr), kRpmbOk);
  sent.clear();
  const uint32_t counter = emmc().write_counter();

  const auto data = pattern(c.len, 9);
  ASSERT_EQ(t->rpmb_write(c.addr, data.data(), c.len, nullptr), kRpmbOk);
  std::copy(data.begin(), data.end(), model.begin() + c.addr);
  EXPECT_EQ(emmc().write_counter(), counter + c.write_frames);
  EXPECT_EQ(sent[kRpmbReqWriteData], c.write_frames);
  // Checked before the reads below add to the count.
  EXPECT_EQ(sent[kRpmbReqReadData], c.reads);

  std::vector<uint8_t> back(model.size());
  ASSERT_EQ(t->rpmb_read(0, back.data(), uint32_t(back.size()), nullptr), kRpmbOk);
  EXPECT_EQ(back, model);
  std::vector<uint8_t> part(c.len);
  ASSERT_EQ(t->rpmb_read(c.addr, part.data(), c.len, nullptr), kRpmbOk);
  EXPECT_EQ(part, data);
}

// 300 bytes at 100 go in pieces of up to 256. Bytes 100 to 355 touch blocks 0 and 1: one read, two
// frames. The last 44 bytes, 356 to 399, are in block 1 again: one read, one frame. Two bytes at
// 255 straddle the same blocks: one read, two frames. Byte 1000 is offset 232 of block 3.
INSTANTIATE_TEST_SUITE_P(Cases, RpmbRanges,
                         ::testing::Values(Range_case{100, 300, 3, 2},  // blocks 0+1, then 1 again
                                           Range_case{512, 512, 2, 0},  // whole blocks: no read
                                           Range_case{0, 256, 1, 0}, Range_case{255, 2, 2, 1},
                                           Range_case{1000, 1, 1, 1}, Range_case{256, 1024, 4, 0}));

TEST_F(RpmbTransport, RangesBeyondTheDeviceAreRefused) {
  program();
  // max_block() is the last valid number, not a count, hence the + 1.
  const uint32_t end = (uint32_t(t->max_block()) + 1) * 256;
  std::vector<uint8_t> buf(512, 0);
  EXPECT_EQ(t->rpmb_read(end - 256, buf.data(), 256, nullptr), kRpmbOk) << "the last block";
  // It starts inside the device and only its second block lies beyond, so checking the start
  // address alone would let it pass.
  EXPECT_EQ(t->rpmb_read(end - 256, buf.data(), 512, nullptr), kRpmbErrGeneric);
  EXPECT_EQ(t->rpmb_write(end, buf.data(), 256, nullptr), kRpmbErrGeneric);
  EXPECT_EQ(t->read_req(0, nullptr, 16, nullptr), kRpmbErrBadParameters);
  EXPECT_EQ(t->write_req(0, nullptr, 1, nullptr), kRpmbErrBadParameters);
}

// ---- the per-block cipher ---------------------------------------------------------------

// The block as the device must hold it, computed here with mbedtls alone.
std::vector<uint8_t> expected_cipher(const uint8_t *plain, const uint8_t key16[16], const TEE_UUID &uuid,
                                     uint16_t index) {
  // The block key comes in two steps: HMAC-SHA-256 of the UUID under the device storage key gives
  // a 256-bit key, and AES decryption, not encryption, of the client's key under it gives the
  // block key. The client's key alone therefore cannot decrypt its blocks, and the same key under
  // another UUID gives other data.
  uint8_t dsk[32];
  sst::get_device_storage_key(dsk, sizeof dsk);
  uint8_t kek[32];
  EXPECT_EQ(mbedtls_md_hmac(mbedtls_md_info_from_type(MBEDTLS_MD_SHA256), dsk, 32,
                            reinterpret_cast<const uint8_t *>(&uuid), 16, kek),
            0);
  mbedtls_aes_context aes;
  mbedtls_aes_init(&aes);
  uint8_t bkey[16];
  mbedtls_aes_setkey_dec(&aes, kek, 256);
  mbedtls_aes_crypt_ecb(&aes, MBEDTLS_AES_DECRYPT, key16, bkey);
  // The IV key is the hash of the block key. All 32 bytes are computed, but only the first 16 are
  // used, as an AES-128 key.
  uint8_t salt[32];
  mbedtls_sha256_ret(bkey, 16, salt, 0);
  // The index goes in with the low byte first: block 300 (0x012C) gives 2C 01 and then zeros.
  // Encrypting this gives the IV.
  uint8_t iv[16] = {uint8_t(index), uint8_t(index >> 8)};
  mbedtls_aes_setkey_enc(&aes, salt, 128);
  mbedtls_aes_crypt_ecb(&aes, MBEDTLS_AES_ENCRYPT, iv, iv);
  std::vector<uint8_t> out(256);
  mbedtls_aes_setkey_enc(&aes, bkey, 128);
  // The IV is good for one call, as CBC mode overwrites it. Each 256-byte block starts anew with
  // its own IV, which is what allows one block to be rewritten without its neighbours.
  mbedtls_aes_crypt_cbc(&aes, MBEDTLS_AES_ENCRYPT, 256, iv, plain, out.data());
  mbedtls_aes_free(&aes);
  return out;
}

TEST_F(RpmbTransport, BlocksOfAClientAreEncryptedForTheirIndexOnTheDevice) {
  program();
  TEE_UUID uuid{0x11223344, 0x5566, 0x7788, {1, 2, 3, 4, 5, 6, 7, 8}};
  uint8_t key[16];
  for (unsigned i = 0; i < 16; ++i)
    key[i] = uint8_t(0x40 + i);
  // Holds pointers to the key and the UUID, which must outlive the calls that use it.
  const Rpmb_block_key bk{key, &uuid};
  const auto plain = pattern(512, 5);
  // The byte address 76800 is block 300, so the blocks 300 and 301 are written. The index in the
  // cipher is this device block number, not the position within the call.
  ASSERT_EQ(t->rpmb_write(300 * 256, plain.data(), 512, &bk), kRpmbOk);

  for (uint16_t b = 0; b < 2; ++b) {
    std::array<uint8_t, 256> stored;
    ASSERT_EQ(emmc().peek_block(uint16_t(300 + b), stored), 0);
    // Both blocks have the same plain text, so they differ on the device only through the index; a
    // transport that used one index for both would fail at block 1.
    EXPECT_EQ(std::vector<uint8_t>(stored.begin(), stored.end()),
              expected_cipher(plain.data() + b * 256, key, uuid, uint16_t(300 + b)))
        << "block " << b;
  }
  std::vector<uint8_t> back(512);
  ASSERT_EQ(t->rpmb_read(300 * 256, back.data(), 512, &bk), kRpmbOk);
  EXPECT_EQ(back, plain);
  // A partial write decrypts, merges and encrypts again.
  const auto patch = pattern(10, 77);
  // Ten bytes from offset 250 put 6 into block 300 and 4 into block 301, so both blocks go through
  // the merge.
  ASSERT_EQ(t->rpmb_write(300 * 256 + 250, patch.data(), 10, &bk), kRpmbOk);
  std::vector<uint8_t> model = plain;
  std::copy(patch.begin(), patch.end(), model.begin() + 250);
  ASSERT_EQ(t->rpmb_read(300 * 256, back.data(), 512, &bk), kRpmbOk);
  EXPECT_EQ(back, model);

  // An all-zero client key is refused for reading, before any data moves.
  const uint8_t zero[16] = {};
  const Rpmb_block_key zk{zero, &uuid};
  std::vector<uint8_t> sentinel(256, 0xCC);
  EXPECT_EQ(t->rpmb_read(300 * 256, sentinel.data(), 256, &zk), kRpmbErrSecurity);
  EXPECT_EQ(sentinel, std::vector<uint8_t>(256, 0xCC));
}

// ---- answers that do not authenticate ---------------------------------------------------

TEST_F(RpmbTransport, ReadDataWithAForgedMacNeverReachesTheCaller) {
  program();
  const auto data = pattern(256, 2);
  ASSERT_EQ(t->rpmb_write(0, data.data(), 256, nullptr), kRpmbOk);
  // One bit is flipped in an otherwise genuine answer. The MAC is at 196, the data at 228 and the
  // nonce at 484. A change to the data or the nonce no longer fits the MAC, and a change to the
  // MAC no longer fits the rest.
  for (unsigned what = 0; what < 3; ++what) {
    set_hook([what](uint8_t *buf, size_t, const std::function<void()> &forward) {
      const uint16_t type = request_type(buf);
      forward();
      if (type != kRpmbReqReadData) return;
      uint8_t *f = response_frame(buf, 0);
      if (what == 0) f[228] ^= 1;  // data
      if (what == 1) f[196] ^= 1;  // MAC
      if (what == 2) f[484] ^= 1;  // nonce
    });
    // The fill value shows that data is handed over only after the frame has been verified, not
    // copied first and rejected later.
    std::vector<uint8_t> buf(256, 0xAB);
    EXPECT_EQ(t->rpmb_read(0, buf.data(), 256, nullptr), kRpmbErrSecurity) << what;
    EXPECT_EQ(buf, std::vector<uint8_t>(256, 0xAB)) << what;
  }
  // With the changing hook gone the same transport reads normally: refused reads do not disable
  // it.
  count_requests();
  std::vector<uint8_t> buf(256);
  EXPECT_EQ(t->rpmb_read(0, buf.data(), 256, nullptr), kRpmbOk);
  EXPECT_EQ(buf, data);
}

TEST_F(RpmbTransport, AReplayedWriteAnswerIsRefused) {
  program();
  std::vector<uint8_t> old_answer;
  bool replay = false;
  set_hook([&](uint8_t *buf, size_t, const std::function<void()> &forward) {
    const uint16_t type = request_type(buf);
    // Only write requests are intercepted; others, such as counter reads, still reach the device.
    if (type == kRpmbReqWriteData && replay) {
      // The device is not asked; an earlier, authentic answer comes back.
      std::memset(buf, 0, 4);
      // The MAC of this answer is valid, since the device made it for the first write. What gives
      // it away is its write counter, which belongs to that earlier write.
      std::memcpy(response_frame(buf, 0), old_answer.data(), 512);
      return;
    }
    forward();
    if (type == kRpmbReqWriteData && old_answer.empty())
      old_answer.assign(response_frame(buf, 0), response_frame(buf, 0) + 512);
  });
  const auto first = pattern(256, 1), second = pattern(256, 2);
  ASSERT_EQ(t->write_req(5, first.data(), 1, nullptr), kRpmbOk);
  const uint32_t counter = emmc().write_counter();
  replay = true;
  // The hook stays in place, so each retry gets the same stale answer until the transport gives up
  // and disables itself.
  EXPECT_EQ(t->write_req(5, second.data(), 1, nullptr), kRpmbErrCommunication);
  EXPECT_TRUE(t->disabled());
  // The unchanged counter and block 5 confirm that reporting success would have been wrong: the
  // second write did not happen.
  EXPECT_EQ(emmc().write_counter(), counter);
  std::array<uint8_t, 256> stored;
  ASSERT_EQ(emmc().peek_block(5, stored), 0);
  EXPECT_TRUE(std::equal(stored.begin(), stored.end(), first.begin()));
}

TEST_F(RpmbTransport, AReplayedWriteRequestIsRefusedByTheDevice) {
  program();
  std::vector<uint8_t> old_request;
  bool replay = false;
  set_hook([&](uint8_t *buf, size_t, const std::function<void()> &forward) {
    const uint16_t type = request_type(buf);
    if (type == kRpmbReqWriteData) {
      // The first write, to block 6, is recorded and the second passes unchanged. From `replay`
      // on, each write request is replaced by the recorded one, header and frame together.
      if (old_request.empty())
        old_request.assign(buf + kData, buf + kData + 6 + 512);
      else if (replay)
        std::memcpy(buf + kData, old_request.data(), old_request.size());
    }
    forward();
  });
  const auto first = pattern(256, 1), second = pattern(256, 2);
  ASSERT_EQ(t->write_req(6, first.data(), 1, nullptr), kRpmbOk);
  ASSERT_EQ(t->write_req(7, second.data(), 1, nullptr), kRpmbOk);
  const uint32_t counter = emmc().write_counter();
  replay = true;
  // The recorded frame has a valid MAC, but its counter is used up, so the device refuses it. The
  // retries are replaced in the same way, and the call ends in an error.
  EXPECT_EQ(t->write_req(7, first.data(), 1, nullptr), kRpmbErrCommunication);
  EXPECT_EQ(emmc().write_counter(), counter) << "the device took nothing";
  std::array<uint8_t, 256> stored;
  ASSERT_EQ(emmc().peek_block(7, stored), 0);
  EXPECT_TRUE(std::equal(stored.begin(), stored.end(), second.begin()));
}

TEST_F(RpmbTransport, TransientFaultsAreRetriedWithTheDevicesCounter) {
  program();
  const auto data = pattern(256, 4);
  // A lost request is written once; a spoilt answer to a write that the
  // device took is written again.
  const struct {
    ree_agent::Rpmb_fault fault;
    // How far the device's counter moves. With no_answer the first request does not take effect
    // and only the retry counts; in the other two cases the device writes both times.
    uint32_t accepted;
  } cases[] = {{ree_agent::Rpmb_fault::no_answer, 1},
               {ree_agent::Rpmb_fault::wrong_mac, 2},
               {ree_agent::Rpmb_fault::counter_mismatch, 2}};
  for (const auto &c : cases) {
    // Taken anew for each case, because the cases share one device and its counter keeps growing.
    const uint32_t counter = emmc().write_counter();
    emmc().inject(c.fault, 1);
    EXPECT_EQ(t->write_req(3, data.data(), 1, nullptr), kRpmbOk) << int(c.fault);
    EXPECT_EQ(emmc().write_counter(), counter + c.accepted) << int(c.fault);
    // The transport's copy must match again after the recovery, because the next write request is
    // authenticated with this counter and a stale value would be refused.
    EXPECT_EQ(t->device()->write_counter, emmc().write_counter()) << int(c.fault);
  }
  EXPECT_FALSE(t->disabled());
  std::vector<uint8_t> back(256);
  ASSERT_EQ(t->rpmb_read(3 * 256, back.data(), 256, nullptr), kRpmbOk);
  EXPECT_EQ(back, data);
}

TEST_F(RpmbTransport, TenFailedWriteAttemptsDisableRpmbUntilRestart) {
  program();
  // Far more faults than the transport makes attempts, so none of them can succeed.
  emmc().inject(ree_agent::Rpmb_fault::no_answer, 1000);
  const auto data = pattern(256, 4);
  EXPECT_EQ(t->write_req(3, data.data(), 1, nullptr), kRpmbErrCommunication);
  EXPECT_TRUE(t->disabled());
  restart_agent();  // the device answers again
  std::vector<uint8_t> buf(256);
  // The new agent has no injected faults and the device would answer, yet the old transport
  // refuses even its init: being disabled is a state of the transport object, not of the device.
  EXPECT_EQ(t->tee_rpmb_init(), kRpmbErrCommunication);
  EXPECT_EQ(t->rpmb_read(0, buf.data(), 256, nullptr), kRpmbErrCommunication);
  EXPECT_EQ(t->rpmb_write(0, buf.data(), 256, nullptr), kRpmbErrCommunication);
  // A new transport stands for the restarted server. Its first write also sets up the device
  // session, as no init is called.
  Rpmb_transport restarted;
  EXPECT_EQ(restarted.write_req(3, data.data(), 1, nullptr), kRpmbOk);
}

TEST_F(RpmbTransport, OneAlignedBlockCostsOneFrameAndOneExchange) {
  program();
  const auto data = pattern(256, 8);
  // The counts run on from the programming, so a copy is kept and only the differences are
  // compared. The block is aligned and whole, so no read for a merge adds to them.
  const Rpmb_stats before = t->stats();
  ASSERT_EQ(t->rpmb_write(256, data.data(), 256, nullptr), kRpmbOk);
  EXPECT_EQ(t->stats().write_frames - before.write_frames, 1u);
  EXPECT_EQ(t->stats().exchanges - before.exchanges, 1u);
  EXPECT_EQ(t->stats().ree_requests - before.ree_requests, 3u);  // open, command, close
}

}  // namespace
