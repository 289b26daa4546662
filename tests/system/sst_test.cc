// The storage server in the booted system: the loader registers every TA
// it launches, each TA finds its storage gates, identity and derived keys
// are the ones the provisioning gives, and hostile requests fail only
// themselves while the server goes on serving everybody else.
#include <signal.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "sst_fixture.h"

namespace host::system_test {
namespace {

using namespace sst_test_ta;
namespace fs = std::filesystem;

// Each test runs with two live TA sessions, s1 on kSstTestTa and s2 on kSstTestTa2. The capability
// test pins their difference: s1 has file, RPMB and identity gates, s2 has no RPMB gate. Tests
// therefore send RPMB requests through s1 and use s2 as the bystander that must stay unaffected.
class Sst_test : public Sst_fixture {
 protected:
  Normal_world_config nw_config() override {
    Normal_world_config c = Sst_fixture::nw_config();
    c.virtual_rpmb = true;  // RPMB blocks as REE files
    return c;
  }
  void SetUp() override {
    // A fatal failure inside the base SetUp returns only from that function. The wrapper stops
    // here too, so no session is built on a context that was never set up.
    ASSERT_NO_FATAL_FAILURE(Sst_fixture::SetUp());
    s1 = std::make_unique<Sst_session>(ctx());
    s2 = std::make_unique<Sst_session>(ctx());
    ASSERT_EQ(s1->open(kSstTestTa), TEEC_SUCCESS) << diagnostics() << sst_log();
    ASSERT_EQ(s2->open(kSstTestTa2), TEEC_SUCCESS) << diagnostics() << sst_log();
  }
  void TearDown() override {
    // The sessions were built on ctx(), so they go before the base fixture takes its part down.
    // GoogleTest runs TearDown even after a fatal failure in SetUp, when either pointer may still
    // be null; reset() accepts that.
    s1.reset();
    s2.reset();
    Sst_fixture::TearDown();
  }
  // The TA's addresses: a 2-page read-write buffer, a read-only page, a
  // page it does not have.
  struct Addrs {
    uint64_t rw, ro, absent;
  };
  // The read-write address arrives as two 32-bit halves: a.a = 0x00402000 and a.b = 1 give
  // 0x100402000. The widening cast comes before the shift because shifting a 32-bit value by 32 is
  // undefined. The 16 output bytes carry ro, then absent; with any other output size both stay 0.
  Addrs addrs(Sst_session &s) {
    Answer a = s.cmd(CMD_ADDRS, 0, 0, {}, 16);
    EXPECT_EQ(a.r, TEEC_SUCCESS);
    Addrs x{uint64_t(a.a) | uint64_t(a.b) << 32, 0, 0};
    if (a.out.size() == 16) {
      std::memcpy(&x.ro, a.out.data(), 8);
      std::memcpy(&x.absent, a.out.data() + 8, 8);
    }
    return x;
  }
  // The server still serves both TAs, with the right keys.
  void expect_serving() {
    // Each answer is compared with the key computed on the test's side for that very TA, so a
    // server that still answers but confuses its clients fails here as well.
    const Expected_keys k = keys();
    for (auto [s, ta] : {std::pair{s1.get(), kSstTestTa}, std::pair{s2.get(), kSstTestTa2}}) {
      Answer a = s->cmd(CMD_DERIVED_KEY, 32, 0, {}, 32);
      EXPECT_EQ(a.r, TEEC_SUCCESS);
      EXPECT_EQ(int32_t(a.a), 0) << sst_log();
      EXPECT_EQ(a.out, k.derived_key(ta));
    }
  }

  std::unique_ptr<Sst_session> s1, s2;  // made once the client context exists
};

TEST_F(Sst_test, each_ta_finds_the_storage_gates_of_its_registrations_and_no_registration) {
  // test_zor (launched and stopped by the fixture), sst_test_ta (twice: RPMB
  // and file client) and sst_test_ta2 were registered without a refusal.
  EXPECT_EQ(loader_logged("register_client return"), 0u) << diagnostics();
  EXPECT_EQ(loader_logged("unregister_client return"), 0u) << "test_zor's exit unregistered it";
  // The whole mask is compared, so a surplus gate fails the test just as a missing one does.
  EXPECT_EQ(s1->cmd(CMD_CAPS).a, kCapVfs | kCapRpmb | kCapInf);
  EXPECT_EQ(s2->cmd(CMD_CAPS).a, kCapVfs | kCapInf);
  // Without "sst_rpmb" every RPMB function gives -1 without a call.
  uint32_t const none = uint32_t(-1);
  EXPECT_EQ(s2->cmd(CMD_RPMB_BLOCK_SIZE).a, none);
  EXPECT_EQ(s2->cmd(CMD_RPMB_WRITE, 0, 0, Bytes(16, 1)).a, none);
}

TEST_F(Sst_test, a_ta_cannot_reach_the_registration_service) {
  Answer a = s1->cmd(CMD_REGISTER);
  EXPECT_EQ(int32_t(a.a), -1) << "no \"sst_register\"";
  EXPECT_EQ(int32_t(a.b), -1);
  // The server writes this line when it refuses a duplicate registration, as the registration test
  // below provokes. s1's TA is registered already, so a request for it that got through could show
  // up here.
  EXPECT_EQ(sst_logged("uuid has been registered"), 0u);
}

TEST_F(Sst_test, identity_queries_answer_what_the_machine_was_provisioned_with) {
  const Provisioning &p = nw->monitor().provisioning();
  const Expected_keys k = keys();
  Answer a = s1->cmd(CMD_UNIQUE_ID, 64, 0, {}, 64);
  EXPECT_EQ(int32_t(a.a), 0) << sst_log();
  EXPECT_EQ(a.b, 32u);
  EXPECT_EQ(a.out, k.device_unique_id);
  // The session offers 64 output bytes again but the request names a capacity of 16. The answer
  // must be the first 16 bytes of the same ID, with the reported length cut to match.
  a = s2->cmd(CMD_UNIQUE_ID, 16, 0, {}, 64);
  EXPECT_EQ(a.b, 16u);
  EXPECT_EQ(a.out, Bytes(k.device_unique_id.begin(), k.device_unique_id.begin() + 16));

  a = s1->cmd(CMD_CHIP_ID);
  EXPECT_EQ(int32_t(a.a), 0);
  EXPECT_EQ(a.b, p.chip_id);

  a = s1->cmd(CMD_ROTINFO, 128, 0, {}, 128);
  EXPECT_EQ(int32_t(a.a), 0);
  // The expected value is zero-filled first because the provisioning may hold fewer than four
  // 32-byte chunks. With two chunks, bytes 0 to 63 come from it and bytes 64 to 127 must be zero.
  Bytes rot(128, 0);
  std::memcpy(rot.data(), p.root_of_trust.data(), 32 * root_of_trust_chunks(p));
  EXPECT_EQ(a.out, rot);
  // The output buffer stays at 128 bytes, so only the requested size of 64 can be what is refused.
  EXPECT_EQ(int32_t(s1->cmd(CMD_ROTINFO, 64, 0, {}, 128).a), -1) << "only 128 bytes";

  for (uint32_t i = 0; i < 5; ++i) {
    a = s1->cmd(CMD_TEEDEV, i, 32, {}, 32);
    EXPECT_EQ(int32_t(a.a), 0) << i;
    EXPECT_EQ(a.out, Bytes(p.teedev[i].begin(), p.teedev[i].end())) << i;
  }
  // Index 5 is the first one past the five entries. 0xFFFFFFFF is -1 when read as signed and would
  // slip under a signed "less than 5" check.
  EXPECT_EQ(int32_t(s1->cmd(CMD_TEEDEV, 5, 32, {}, 32).a), -3);
  EXPECT_EQ(int32_t(s1->cmd(CMD_TEEDEV, 0xFFFFFFFF, 32, {}, 32).a), -3);

  a = s1->cmd(CMD_DEV_PARA, 0, 0, {}, 32);
  EXPECT_EQ(int32_t(a.a), 0);
  EXPECT_EQ(a.out, Bytes(p.teedev[4].begin(), p.teedev[4].end()));

  a = s1->cmd(CMD_DEVICEINFO, 0, 0, {}, 64);
  EXPECT_EQ(int32_t(a.a), 0);
  // Three 32-bit words come first, then the unique ID whose length the third word gives: 12 + 32 =
  // 44 of the 64 bytes offered. The check is fatal because the copy and the slice below rely on
  // those bytes.
  ASSERT_EQ(a.out.size(), 12u + 32u);
  uint32_t head[3];
  std::memcpy(head, a.out.data(), 12);
  EXPECT_EQ(head[0], 9u);
  EXPECT_EQ(head[1], p.chip_id);
  EXPECT_EQ(head[2], 32u);
  EXPECT_EQ(Bytes(a.out.begin() + 12, a.out.end()), k.device_unique_id);
}

TEST_F(Sst_test, derived_keys_are_the_recomputed_ones_and_differ_between_tas) {
  const Expected_keys k = keys();
  Answer a1 = s1->cmd(CMD_DERIVED_KEY, 32, 0, {}, 32);
  // The low 16 bits of 0x10000 are zero, so a capacity narrowed to 16 bits on its way would arrive
  // as 0 and leave no room for the key.
  Answer a2 = s2->cmd(CMD_DERIVED_KEY, 0x10000, 0, {}, 32);
  EXPECT_EQ(int32_t(a1.a), 0) << sst_log();
  EXPECT_EQ(a1.out, k.derived_key(kSstTestTa));
  EXPECT_EQ(int32_t(a2.a), 0);
  EXPECT_EQ(a2.b, 0x10000u) << "the capacity is left as it was";
  EXPECT_EQ(a2.out, k.derived_key(kSstTestTa2)) << "a capacity of 64 KiB still copies the key";
  EXPECT_NE(a1.out, a2.out);
  // No key reaches a log.
  std::string const all = sst_log() + diagnostics();
  for (const Bytes &key : {k.device_storage_key, k.client_storage_key(kSstTestTa), a1.out}) {
    // Two digits for each of 32 bytes, plus the terminator. Each snprintf writes two digits and a
    // NUL that the next round overwrites; the last NUL lands in hex[64].
    char hex[65];
    for (int i = 0; i < 32; ++i)
      std::snprintf(hex + 2 * i, 3, "%02x", key[i]);
    EXPECT_EQ(all.find(hex), std::string::npos);
  }
}

TEST_F(Sst_test, a_ta_is_unregistered_when_it_ends_and_registered_again_at_its_next_launch) {
  s1->close();
  s2->close();
  // The TA is launched anew only after the old instances are gone. Otherwise the checks below
  // could meet the old registration still in place instead of a new one.
  ASSERT_TRUE(wait_objects_back(2)) << stats_text() << "\n" << sst_log();
  ASSERT_EQ(s1->open(kSstTestTa), TEEC_SUCCESS) << diagnostics();
  EXPECT_EQ(s1->cmd(CMD_CAPS).a, kCapVfs | kCapRpmb | kCapInf);
  EXPECT_EQ(sst_logged("uuid has been registered"), 0u) << sst_log();
  EXPECT_EQ(loader_logged("register_client return"), 0u);
  Answer a = s1->cmd(CMD_DERIVED_KEY, 32, 0, {}, 32);
  EXPECT_EQ(a.out, keys().derived_key(kSstTestTa)) << "the same key at every launch";
}

TEST_F(Sst_test, hostile_requests_fail_alone_and_the_server_keeps_serving) {
  Addrs const x = addrs(*s1);
  // msg starts with the 32-bit opcode and label is the protocol it is sent under: 70 on the file
  // and RPMB gates, 72 on the identity gate. want is the exact answer, so a request refused for a
  // different reason also fails.
  struct Case {
    const char *what;
    uint32_t gate;
    long label;
    Bytes msg;
    long want;
  };
  // The TEE error codes are unsigned 32-bit values with the top bit set, while raw() gives a
  // signed result. Through int32_t, 0xFFFF300F becomes -53233; widened directly to a 64-bit long
  // it would be 4294914063 and match no answer.
  long const overflow = int32_t(sst::kTeeErrorOverflow);
  long const not_rpmb = int32_t(sst::kTeeErrorNotRpmbClient);
  // Several lengths are chosen to defeat a careless range check. A length of 2^64 - 0x100 from rw
  // + 0x800 ends, after wrapping, at rw + 0x700, inside the TA's own page. Address 2^64 - 1 plus 2
  // wraps to 1. A length of 0x100000000 cut to 32 bits is 0, and a read of nothing succeeds, so
  // only the overflow answer shows that all 64 bits were looked at. The zero-length cases name an
  // absent page and still expect 0: with nothing to copy, the address must not matter.
  const Case cases[] = {
      {"read_length_wraps_into_its_own_page", kGateVfs, 70,
       Msg().put(uint32_t(6)).put(uint32_t(3)).put(x.rw + 0x800).put(~uint64_t{0} - 0xFF), -1},
      {"read_above_2g", kGateVfs, 70,
       Msg().put(uint32_t(6)).put(uint32_t(3)).put(x.rw).put(uint64_t(0x80000000)), -1},
      {"write_of_nothing", kGateVfs, 70,
       Msg().put(uint32_t(5)).put(uint32_t(3)).put(x.absent).put(uint64_t(0)), 0},
      {"name_without_nul", kGateVfs, 70, Msg().put(uint32_t(11)).string("abc", false), -1},
      {"empty_name", kGateVfs, 70, Msg().put(uint32_t(11)).put(uint64_t(0)), -1},
      {"name_longer_than_the_message", kGateVfs, 70, Msg().put(uint32_t(11)).put(uint64_t(1000)), -1001},
      {"open_without_flags", kGateVfs, 70, Msg().put(uint32_t(0)).string(std::string(485, 'n')), -1001},
      {"readdir_wraps", kGateVfs, 70,
       Msg().put(uint32_t(16)).put(uint64_t(1)).put(uint32_t(1000)).put(~uint64_t{0} - 0x1000), -1},
      {"rpmb_read_of_4g", kGateRpmb, 70,
       Msg().put(uint32_t(24)).put(uint32_t(0)).put(x.rw).put(uint64_t(0x100000000ull)), overflow},
      {"rpmb_write_wraps", kGateRpmb, 70,
       Msg().put(uint32_t(25)).put(uint32_t(0)).put(~uint64_t{0}).put(uint64_t(2)), overflow},
      {"rpmb_read_of_nothing", kGateRpmb, 70,
       Msg().put(uint32_t(24)).put(uint32_t(0)).put(x.absent).put(uint64_t(0)), 0},
      {"derived_key_on_the_rpmb_gate", kGateRpmb, 70, Msg().put(uint32_t(26)), -1},
      {"block_size_on_the_file_gate", kGateVfs, 70, Msg().put(uint32_t(21)), not_rpmb},
      {"another_protocol", kGateVfs, 69, Msg().put(uint32_t(18)), -39},
      {"unknown_opcode", kGateVfs, 70, Msg().put(uint32_t(99)), -38},
      {"teedev_index_5", kGateInf, 72, Msg().put(uint32_t(3)).put(uint32_t(5)), -22},
      {"unknown_identity_opcode", kGateInf, 72, Msg().put(uint32_t(9)), -38},
  };
  for (const Case &c : cases)
    EXPECT_EQ(s1->raw(c.gate, c.label, c.msg), c.want) << c.what << "\n" << sst_log();
  // s1 sent every one of these requests itself, so this also shows that a client is not shut out
  // for its own refused ones.
  expect_serving();
}

TEST_F(Sst_test, rpmb_blocks_come_back_as_written) {
  Answer a = s1->cmd(CMD_RPMB_BLOCK_SIZE);
  EXPECT_EQ(int32_t(a.a), 0) << sst_log();
  EXPECT_EQ(a.b, 256u);
  a = s1->cmd(CMD_RPMB_BLOCK_COUNT);
  EXPECT_EQ(a.b, kRpmbSize / 256);
  a = s1->cmd(CMD_RPMB_KEY_STATUS);
  EXPECT_EQ(int32_t(a.a), 0);
  EXPECT_EQ(a.b, 0u) << "virtual RPMB needs no key";
  EXPECT_EQ(int32_t(s1->cmd(CMD_RPMB_CLEAR).a), 0);

  // 2049 bytes are eight blocks of 256 and one byte more. Written from block 3 they reach into
  // block 11, which exercises a partly filled last block and stays within the client's 16.
  Bytes data(2049);
  for (size_t i = 0; i < data.size(); ++i)
    data[i] = uint8_t(i * 31 + 7);
  EXPECT_EQ(int32_t(s1->cmd(CMD_RPMB_WRITE, 3, 0, data).a), 0) << sst_log();
  a = s1->cmd(CMD_RPMB_READ, 3, 0, {}, data.size());
  EXPECT_EQ(int32_t(a.a), 0) << sst_log();
  EXPECT_EQ(a.out, data);
  // Beyond the client's 16 blocks.
  EXPECT_EQ(int32_t(s1->cmd(CMD_RPMB_READ, 15, 0, {}, 512).a), int32_t(sst::kTeeErrorOverflow));
}

TEST_F(Sst_test, pages_the_ta_does_not_have_fail_only_that_request) {
  Addrs const x = addrs(*s1);
  struct Case {
    const char *what;
    uint64_t addr, len;
  } const cases[] = {
      {"absent_page", x.absent, 16},
      {"read_only_page_written_by_the_server", x.ro, 16},
      {"buffer_running_into_an_absent_page", x.absent - 8, 16},
  };
  // Opcode 24 is a read, so the server has to write into the TA's memory; that is why a read-only
  // page counts as unusable. The third case has 8 good bytes before the absent page, so checking
  // the first address alone would not catch it.
  for (const Case &c : cases) {
    long const r = s1->raw(kGateRpmb, 70, Msg().put(uint32_t(24)).put(uint32_t(0)).put(c.addr).put(c.len));
    EXPECT_NE(r, 0) << c.what;
    EXPECT_GE(sst_logged("failed ! attach"), 1u) << c.what << "\n" << sst_log();
  }
  // A buffer the TA has, across two pages.
  EXPECT_EQ(
      s1->raw(kGateRpmb, 70, Msg().put(uint32_t(24)).put(uint32_t(0)).put(x.rw + 0xF80).put(uint64_t(0x100))),
      0)
      << sst_log();
  expect_serving();
}

TEST_F(Sst_test, a_ta_that_stops_answering_blocks_no_other_client) {
  Answer pid = s1->cmd(CMD_PID);
  // The check is fatal because kill() with a pid of 0 signals the caller's whole process group,
  // which would stop the test itself.
  ASSERT_GT(pid.a, 0u);
  ASSERT_EQ(s1->cmd(CMD_READ_LOOP, kLoopRpmb, 0x4000 / 4).r, TEEC_SUCCESS);
  // Up to about two seconds of polling. At least three finished rounds show that the loop is
  // really sending requests before the TA is frozen.
  for (int i = 0; i < 1000 && s1->cmd(CMD_LOOP_COUNT).a < 3; ++i)
    std::this_thread::sleep_for(2ms);
  ASSERT_GE(s1->cmd(CMD_LOOP_COUNT).a, 3u) << sst_log();
  ASSERT_EQ(::kill(pid_t(pid.a), SIGSTOP), 0);
  // The other TA's requests are answered within the server's bounded wait
  // on the stopped one (a few seconds), not never.
  for (int i = 0; i < 3; ++i) {
    // The checks in this loop are non-fatal on purpose: returning here would skip the SIGCONT
    // below and leave a stopped TA for TearDown to deal with.
    auto const t0 = std::chrono::steady_clock::now();
    Answer a = s2->cmd(CMD_DERIVED_KEY, 32, 0, {}, 32);
    EXPECT_EQ(a.out, keys().derived_key(kSstTestTa2));
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 8s);
  }
  // s1's TA must run again first, since expect_serving() sends a command to it as well.
  ASSERT_EQ(::kill(pid_t(pid.a), SIGCONT), 0);
  expect_serving();
}

TEST_F(Sst_test, a_ta_that_dies_in_the_middle_of_a_request_takes_nothing_with_it) {
  // The answer is ignored because the TA ends during the command. The session is then closed and
  // the same object opened again, which launches the TA anew.
  s1->cmd(CMD_DIE_IN_REQUEST, kLoopRpmb, 0x4000 / 4);  // the TA faults while its loop's requests run
  s1->close();
  ASSERT_EQ(s1->open(kSstTestTa), TEEC_SUCCESS) << diagnostics() << sst_log();
  EXPECT_EQ(s1->cmd(CMD_CAPS).a, kCapVfs | kCapRpmb | kCapInf) << "registered again after its exit";
  expect_serving();
  Bytes data(256, 0x5A);
  EXPECT_EQ(int32_t(s1->cmd(CMD_RPMB_WRITE, 0, 0, data).a), 0);
  EXPECT_EQ(s1->cmd(CMD_RPMB_READ, 0, 0, {}, 256).out, data);
}

TEST_F(Sst_test, files_are_written_encrypted_and_read_back_through_the_ta) {
  Bytes const name = text("sst_test_file");
  Bytes name0 = name;
  // The terminator is part of what is sent; the server refuses a name without one, as the hostile
  // requests show.
  name0.push_back(0);
  Answer o = s1->cmd(CMD_VFS_OPEN, 0x42, 0x1B0, name0);
  ASSERT_GE(int32_t(o.a), 0) << sst_log();
  Bytes data(0xF00);  // as much as the TA's parameter buffer takes
  // Mixing in the high part of the index makes successive 256-byte runs differ: byte 0x001 is 1,
  // byte 0x101 is 0. Data displaced by 256 bytes would not compare equal.
  for (size_t i = 0; i < data.size(); ++i)
    data[i] = uint8_t(i ^ (i >> 8));
  Answer w = s1->cmd(CMD_VFS_WRITE, o.a, 0, data);
  EXPECT_EQ(int32_t(w.a), int32_t(data.size())) << sst_log();
  EXPECT_EQ(w.b, 1u) << "the TA's buffer is unchanged";
  EXPECT_EQ(int32_t(s1->cmd(CMD_VFS_SIZE, o.a).a), int32_t(data.size()));
  // The write left the position at the end of the data, so without going back to 0 the read would
  // find nothing.
  EXPECT_EQ(int32_t(s1->cmd(CMD_VFS_LSEEK, o.a, 0).a), 0);
  Answer r = s1->cmd(CMD_VFS_READ, o.a, 0, {}, data.size());
  EXPECT_EQ(int32_t(r.a), int32_t(data.size()));
  EXPECT_EQ(r.out, data);
  // 64 KiB and one byte: three chunks of the library, read back whole.
  Answer big = s1->cmd(CMD_VFS_PATTERN, o.a, 0x10001);
  EXPECT_EQ(int32_t(big.a), 0x10001) << sst_log();
  EXPECT_EQ(big.b, 1u);
  // Exactly 0x10001 means the pattern went over the earlier 0xF00 bytes; appended to them it would
  // have given 0x10F01.
  EXPECT_EQ(int32_t(s1->cmd(CMD_VFS_SIZE, o.a).a), 0x10001);
  EXPECT_EQ(int32_t(s1->cmd(CMD_VFS_CLOSE, o.a).a), 0);
  EXPECT_EQ(int32_t(s1->cmd(CMD_VFS_CLOSE, o.a).a), -1) << "closed already";

  fs::path const ree = fs::path(machine.work_dir()) / "ree" / "data/vendor/pyx" / "sst_test_file";
  ASSERT_TRUE(fs::exists(ree)) << ree;
  // The REE's copy is 48 bytes longer than what the TA wrote: 65537 + 48 = 65585.
  EXPECT_EQ(fs::file_size(ree), 0x10001u + 48);
  std::ifstream in(ree, std::ios::binary);
  // istreambuf_iterator takes the bytes as they are, whitespace included. The extra parentheses
  // keep the line from being parsed as a function declaration.
  Bytes stored((std::istreambuf_iterator<char>(in)), {});
  // The first 64 bytes of the pattern are searched for at every offset, so it does not matter
  // where in the stored file the content begins.
  Bytes head(64);
  for (size_t i = 0; i < head.size(); ++i)
    head[i] = kPattern(i);
  EXPECT_EQ(std::search(stored.begin(), stored.end(), head.begin(), head.end()), stored.end())
      << "no plaintext in the REE";
  // This has to come before the unlink, while the file still exists. The existence check after it
  // shows that the refused open did not remove the file.
  EXPECT_EQ(int32_t(s2->cmd(CMD_VFS_OPEN, 2, 0x1B0, name0).a), -1) << "another TA's key does not open it";
  EXPECT_EQ(int32_t(s1->cmd(CMD_VFS_EXIST, 0, 0, name0).a), 1);
  EXPECT_EQ(int32_t(s1->cmd(CMD_VFS_UNLINK, 0, 0, name0).a), 0);
  EXPECT_FALSE(fs::exists(ree));
}

TEST_F(Sst_test, files_left_open_are_closed_when_the_ta_ends) {
  Bytes name0 = text("left_open");
  name0.push_back(0);
  for (int i = 0; i < 3; ++i)
    ASSERT_GE(int32_t(s2->cmd(CMD_VFS_OPEN, 0x42, 0x1B0, name0).a), 0) << sst_log();
  // The count already includes the three descriptors just opened, so the target is this number
  // less three, whatever else the agent has open.
  size_t const open_before = nw->agent().open_files();
  size_t const running = processes();
  s2->close();
  ASSERT_TRUE(wait_processes(running - 1)) << "the TA did not end";
  auto const end = std::chrono::steady_clock::now() + 10s;
  // The agent's files may be closed some time after the TA's process is gone, hence the polling
  // with a limit. The exact comparison afterwards also catches a server that closes more than this
  // client's files.
  while (nw->agent().open_files() > open_before - 3 && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(5ms);
  EXPECT_EQ(nw->agent().open_files(), open_before - 3) << "the agent's descriptors go with the client";
}

// Registration as the loader and the security manager speak it, from a task
// that holds "sst_register".
class Sst_register_test : public Sst_fixture {};

TEST_F(Sst_register_test, duplicates_bad_kinds_and_sizes_are_refused_and_unregistration_deletes_the_gate) {
  Task_spec s;
  s.program = SST_REGISTER_TASK;
  s.tag = "sst_register_task";
  s.caps = {{"sst_register", startup->gate("sst_register"), L4_CAP_FPAGE_RW}};
  Task_ref t = machine.create_task(s);
  ASSERT_TRUE(t.valid() && machine.start(t));
  auto e = machine.wait_exit(t, 60s);
  // A task that hangs is killed before the fatal check returns, so it does not outlive the test.
  if (!e) machine.kill(t);
  ASSERT_TRUE(e) << "the task did not end";
  EXPECT_EQ(e->value, 0);
  std::vector<std::string> got;
  // Drops the log prefix up to "] ": in "[x] register 0" the bracket is at 2, so the text from 4
  // on, "register 0", remains.
  for (const std::string &l : machine.log_lines(t))
    got.push_back(l.substr(l.find(']') + 2));
  // Registrations are told apart by UUID and kind together: the same pair again gives -17, another
  // kind gives 0. Unregistering an unknown client succeeds. 0xFFFFFF01 rounded up to whole
  // 256-byte blocks is 0x100000000, too big for 32 bits, while 0xFFFFFF00 is a whole number of
  // blocks already. 1000 bytes round up to 1024, hence 4 blocks. -2004 is L4Re's form of IPC error
  // 4, a destination that does not exist: the gate is gone, not merely refusing.
  std::vector<std::string> const want = {
      "register 0",          "register -17",   "register_other_kind 0", "unregister_bad_kind -22",
      "unregister 0",        "unregister 0",   "register_again 0",      "rpmb_4g -22",
      "rpmb_size_wraps -22", "rpmb_largest 0", "rpmb_size0 0 0",        "rpmb_1000 0 4",
      "old_gate -2004"};
  EXPECT_EQ(got, want) << sst_log();
  // Just the second "register" is a duplicate; the other kind and the registration after an
  // unregistration must not be logged as one.
  EXPECT_EQ(sst_logged("uuid has been registered"), 1u);
}

// A machine whose boot key block names no hardware key: no device key.
// Without a device key the storage server refuses every registration: the
// security manager, an RPMB client of it, cannot register and ends before
// it reports, so the secure side's start-up fails.
class Sst_no_key_test : public System_fixture {
 protected:
  Normal_world_config nw_config() override {
    Normal_world_config c = System_fixture::nw_config();
    Prov_result gen = generate_provisioning();
    Provisioning p = gen.value;
    // The rest of the generated provisioning stays valid, so the failed start-up can be put down
    // to the empty hardware key.
    p.hw_key_len = 0;
    c.provisioning = p;
    // Shorter than the 40 s the test waits, so the normal world gives up by itself and its state
    // is "failed" by the time it is checked.
    c.start_timeout = 30s;
    return c;
  }
  // Counts lines, not occurrences, in the log of the one named task.
  size_t logged_by(const char *task, std::string_view needle) {
    size_t n = 0;
    for (const std::string &l : task_log(task))
      if (l.find(needle) != std::string::npos) ++n;
    return n;
  }
};

TEST_F(Sst_no_key_test, without_a_device_key_the_security_manager_cannot_register_and_the_start_up_fails) {
  ASSERT_NO_FATAL_FAILURE(boot_default());
  EXPECT_FALSE(nw->wait_running(40s));
  EXPECT_EQ(nw->state(), Nw_state::failed) << diagnostics();
  EXPECT_EQ(logged_by("sst", "Invalid boot parameter length"), 1u) << diagnostics();
  EXPECT_EQ(logged_by("secmgr", "register_client return -13"), 1u) << diagnostics();
  EXPECT_EQ(logged_by("secmgr", "fail to register RPMB client"), 1u) << diagnostics();
  const Task_ref secmgr = startup->task("secmgr");
  ASSERT_TRUE(secmgr.valid());
  const std::optional<Task_exit> e = machine.wait_exit(secmgr, 10s);
  ASSERT_TRUE(e.has_value()) << "the security manager did not end";
  // The same end can be reported in two ways: an exit call carries the full value -1, while a
  // process exit status keeps only the low 8 bits, and -1 & 0xFF is 255.
  EXPECT_TRUE((e->how == Task_exit::How::exit_call && e->value == -1) ||
              (e->how == Task_exit::How::exited && e->value == 255))
      << int(e->how) << " " << e->value;
}

}  // namespace
}  // namespace host::system_test
