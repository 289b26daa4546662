// The normal world on a machine with the stand-in secure side: start-up,
// client requests through rings and pool, agent requests, ring overflow.
#include "ree_nw/normal_world.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <ctime>
#include <fstream>
#include <future>
#include <sstream>

#include <host_monitor/monitor.h>
#include <host_monitor/smc_ids.h>
#include "monitor_probe.h"
#include "nw_fixture.h"
#include "ree_agent/vfs_wire.h"
#include "tee_client_api.h"

namespace host::test {
namespace {

namespace nq = ree_driver::nq;

// Builds the integer fields from octets with the most significant first, whatever the host's byte
// order: 01 02 03 04 becomes timeLow 0x01020304. The last eight octets are a plain array in
// TEEC_UUID and are copied unchanged.
TEEC_UUID ta_uuid(const std::array<uint8_t, 16> &o = kTaUuid) {
  TEEC_UUID u{};
  u.timeLow = uint32_t(o[0]) << 24 | uint32_t(o[1]) << 16 | uint32_t(o[2]) << 8 | o[3];
  u.timeMid = static_cast<uint16_t>(o[4] << 8 | o[5]);
  u.timeHiAndVersion = static_cast<uint16_t>(o[6] << 8 | o[7]);
  std::memcpy(u.clockSeqAndNode, o.data() + 8, 8);
  return u;
}

// An in-process client session with the fake TA.
struct Teec_session {
  // A constructor cannot use ASSERT, which returns from the function, so failures are only
  // recorded here. Users must look at `opened` before they invoke anything.
  explicit Teec_session(uint32_t login = TEEC_LOGIN_PUBLIC) {
    EXPECT_EQ(TEEC_InitializeContext(nullptr, &ctx), TEEC_SUCCESS);
    const TEEC_UUID u = ta_uuid();
    uint32_t origin = 0;
    opened = TEEC_OpenSession(&ctx, &session, &u, login, nullptr, nullptr, &origin);
    EXPECT_EQ(opened, TEEC_SUCCESS) << std::hex << opened << " origin " << origin;
  }
  ~Teec_session() {
    // Only a session that was really opened may be closed, and it has to go before the context it
    // belongs to.
    if (opened == TEEC_SUCCESS) TEEC_CloseSession(&session);
    TEEC_FinalizeContext(&ctx);
  }
  TEEC_Context ctx{};
  TEEC_Session session{};
  // Starts as an error, so the destructor closes nothing unless the open call reported success.
  TEEC_Result opened = TEEC_ERROR_GENERIC;
};

class NormalWorld : public Nw_fixture {};

TEST_F(NormalWorld, StartUpRegistersBufferAndPoolThenRunsTheCoreStage) {
  boot();
  EXPECT_EQ(nw->state(), Nw_state::running);
  EXPECT_EQ(nw->driver()->version(), "stand-in secure side 1.0");
  EXPECT_TRUE(startup_reported_done(*nw));
  EXPECT_EQ(stand_in->irq_line(), static_cast<int64_t>(nw->notification_irq()));

  const auto cmds = stand_in->commands();
  ASSERT_GE(cmds.size(), 3u);
  EXPECT_EQ(cmds[0].code, nq::kReeBuffer);
  EXPECT_EQ(cmds[0].sub, nq::kReeBufferSub);
  EXPECT_EQ(cmds[1].code, nq::kClientApi);
  EXPECT_EQ(cmds[1].sub, nq::kClientApiRegisterPool);
  EXPECT_EQ(cmds[2].code, nq::kCoreTeeStage);
  ASSERT_TRUE(stand_in->ree_buffer());
  EXPECT_EQ(*stand_in->ree_buffer(), std::make_pair(nw->ree_buffer().phys, nw->ree_buffer().size));
  ASSERT_TRUE(stand_in->registered_pool());
  EXPECT_EQ(*stand_in->registered_pool(), std::make_pair(nw->pool().phys, nw->pool().size));

  // Queue memory, pool and REE buffer lie in non-secure RAM, the boot
  // blocks in secure RAM.
  const memory::Phys_map &map = machine.memory().phys_map();
  auto kind_of = [&](const Ns_memory &m, memory::Kind k) {
    const auto ram = map.phys_to_ram(m.phys, m.size);
    return ram && map.touches(*ram, m.size, k) &&
           !map.touches(*ram, m.size,
                        k == memory::Kind::secure ? memory::Kind::nonsecure : memory::Kind::secure);
  };
  for (const Ns_memory *m : {&nw->queue_memory(), &nw->pool(), &nw->ree_buffer()})
    EXPECT_TRUE(kind_of(*m, memory::Kind::nonsecure)) << std::hex << m->phys;
  EXPECT_TRUE(kind_of(nw->boot_page(), memory::Kind::secure));
  // The monitor told the secure side where the queue memory is.
  const auto q = last_queue_memory_answer(*nw);
  ASSERT_TRUE(q);
  EXPECT_EQ(*q, std::make_pair(nw->queue_memory().phys, nw->queue_memory().size));
  // Each command was signalled through the ICU line the monitor reported.
  EXPECT_TRUE(eventually([&] { return stand_in->interrupts() > 0; }));
  EXPECT_GE(nw->stats().interrupts, 3u);
  EXPECT_GE(doorbell_count(*nw), 3u);
}

TEST_F(NormalWorld, DeviceInterruptsGoWhereTheMonitorRoutesThem) {
  boot();
  constexpr unsigned kLine = 70;
  auto route = [&](uint32_t fid) {
    uint64_t in[8] = {fid, kLine, 0x11, 0, 0, 0, 0, 0}, out[4] = {};
    nw->monitor().call(in, out);
    ASSERT_EQ(out[0], smc::kOk);
  };
  // Every line starts as the normal world's.
  EXPECT_EQ(nw->raise_device_irq(kLine), Irq_delivery::normal);
  EXPECT_EQ(nw->normal_world_irqs(kLine), 1u);
  route(smc::kSetFiq);
  EXPECT_EQ(nw->raise_device_irq(kLine), Irq_delivery::secure);
  // No IRQ object is bound to the line on the secure side: the machine's
  // interrupt controller counts the raise it dropped.
  EXPECT_TRUE(eventually([&] { return machine.dropped_irq_raises(kLine) == 1; }));
  EXPECT_EQ(nw->normal_world_irqs(kLine), 1u);
  route(smc::kSetIrq);
  EXPECT_EQ(nw->raise_device_irq(kLine), Irq_delivery::normal);
  EXPECT_EQ(nw->normal_world_irqs(kLine), 2u);
  EXPECT_EQ(machine.dropped_irq_raises(kLine), 1u);
  EXPECT_EQ(nw->normal_world_irqs(kLine + 1), 0u);
}

TEST_F(NormalWorld, OpenInvokeCloseReturnTheSecureSidesResults) {
  boot();
  TEEC_Context ctx;
  ASSERT_EQ(TEEC_InitializeContext(nullptr, &ctx), TEEC_SUCCESS);
  const TEEC_UUID u = ta_uuid();
  TEEC_Session s;
  uint32_t origin = 0;
  ASSERT_EQ(TEEC_OpenSession(&ctx, &s, &u, TEEC_LOGIN_PUBLIC, nullptr, nullptr, &origin), TEEC_SUCCESS);
  EXPECT_EQ(origin, TEEC_ORIGIN_TRUSTED_APP);

  // The UUID reached the secure side as its 16 octets in memory order.
  auto sessions = stand_in->sessions();
  ASSERT_EQ(sessions.size(), 1u);
  EXPECT_EQ(sessions.begin()->second.ta, kTaUuid);
  EXPECT_EQ(sessions.begin()->second.login, TEEC_LOGIN_PUBLIC);

  TEEC_Operation op{};
  op.paramTypes = TEEC_PARAM_TYPES(TEEC_VALUE_INPUT, TEEC_VALUE_OUTPUT, TEEC_NONE, TEEC_NONE);
  // The pair 5,3 must come back as 8,6 in the second parameter, the same figures the command-line
  // test expects.
  op.params[0].value = {5, 3};
  ASSERT_EQ(TEEC_InvokeCommand(&s, kTaAdd, &op, &origin), TEEC_SUCCESS);
  EXPECT_EQ(op.params[1].value.a, 8u);
  EXPECT_EQ(op.params[1].value.b, 6u);

  char text[] = "abcdef";
  op = TEEC_Operation{};
  op.paramTypes = TEEC_PARAM_TYPES(TEEC_MEMREF_TEMP_INOUT, TEEC_NONE, TEEC_NONE, TEEC_NONE);
  // The length 6 leaves out the terminating NUL, so it stays in place and the result can be
  // compared as a C string.
  op.params[0].tmpref = {text, 6};
  ASSERT_EQ(TEEC_InvokeCommand(&s, kTaReverse, &op, &origin), TEEC_SUCCESS);
  EXPECT_STREQ(text, "fedcba");

  uint8_t small[4] = {};
  op = TEEC_Operation{};
  op.paramTypes = TEEC_PARAM_TYPES(TEEC_MEMREF_TEMP_OUTPUT, TEEC_VALUE_INPUT, TEEC_NONE, TEEC_NONE);
  op.params[0].tmpref = {small, sizeof small};
  // Nine octets are asked for with room for four. The call must report the needed size, 9, in the
  // parameter and leave the caller's buffer untouched, which the zero in small[0] shows.
  op.params[1].value = {0x41, 9};
  EXPECT_EQ(TEEC_InvokeCommand(&s, kTaFill, &op, &origin), TEEC_ERROR_SHORT_BUFFER);
  EXPECT_EQ(op.params[0].tmpref.size, 9u);
  EXPECT_EQ(small[0], 0);

  // A zeroed operation stands for four TEEC_NONE parameters, since TEEC_NONE is 0.
  op = TEEC_Operation{};
  EXPECT_EQ(TEEC_InvokeCommand(&s, kTaFail, &op, &origin), kTaFailResult);
  EXPECT_EQ(origin, TEEC_ORIGIN_TRUSTED_APP);

  // A record the secure side leaves untouched still carries the sentinels.
  EXPECT_EQ(TEEC_InvokeCommand(&s, kTaRefuse, &op, &origin), TEEC_ERROR_COMMUNICATION);
  EXPECT_EQ(origin, TEEC_ORIGIN_COMMS);

  TEEC_CloseSession(&s);
  // Looked at once without polling: TEEC_CloseSession has to return only after the secure side has
  // dropped the session.
  EXPECT_TRUE(stand_in->sessions().empty());

  const TEEC_UUID missing = ta_uuid(kMissingTaUuid);
  EXPECT_EQ(TEEC_OpenSession(&ctx, &s, &missing, TEEC_LOGIN_PUBLIC, nullptr, nullptr, &origin),
            TEEC_ERROR_ITEM_NOT_FOUND);
  // The origin is the TEE and not the trusted application, because none was found that could have
  // answered.
  EXPECT_EQ(origin, TEEC_ORIGIN_TEE);
  TEEC_FinalizeContext(&ctx);
}

TEST_F(NormalWorld, SharedMemoryBlocksReachTheSecureSide) {
  boot();
  Teec_session t;
  ASSERT_EQ(t.opened, TEEC_SUCCESS);
  // Two kinds of block are tried: `reg` describes memory the test owns, while for `alloc` the
  // library supplies the buffer, so it can be filled only after the call.
  TEEC_SharedMemory reg{};
  uint8_t bytes[5] = {1, 2, 3, 4, 5};
  reg.buffer = bytes;
  reg.size = sizeof bytes;
  reg.flags = TEEC_MEM_INPUT;
  ASSERT_EQ(TEEC_RegisterSharedMemory(&t.ctx, &reg), TEEC_SUCCESS);
  TEEC_SharedMemory alloc{};
  alloc.size = 100;
  alloc.flags = TEEC_MEM_INPUT | TEEC_MEM_OUTPUT;
  ASSERT_EQ(TEEC_AllocateSharedMemory(&t.ctx, &alloc), TEEC_SUCCESS);
  std::memset(alloc.buffer, 2, alloc.size);

  uint32_t origin = 0;
  TEEC_Operation op{};
  op.paramTypes = TEEC_PARAM_TYPES(TEEC_MEMREF_WHOLE, TEEC_VALUE_OUTPUT, TEEC_NONE, TEEC_NONE);
  // A whole-block reference takes its size from the parent: 5 octets, with the sum 1+2+3+4+5 = 15.
  op.params[0].memref.parent = &reg;
  ASSERT_EQ(TEEC_InvokeCommand(&t.session, kTaSum, &op, &origin), TEEC_SUCCESS);
  EXPECT_EQ(op.params[1].value.a, 5u);
  EXPECT_EQ(op.params[1].value.b, 15u);

  op.paramTypes = TEEC_PARAM_TYPES(TEEC_MEMREF_PARTIAL_INPUT, TEEC_VALUE_OUTPUT, TEEC_NONE, TEEC_NONE);
  // Offset 90 plus size 10 ends exactly at the block's 100 octets, the last range that fits. Ten
  // octets of value 2 add up to 20.
  op.params[0].memref = {&alloc, 10, 90};  // size 10 at offset 90
  ASSERT_EQ(TEEC_InvokeCommand(&t.session, kTaSum, &op, &origin), TEEC_SUCCESS);
  EXPECT_EQ(op.params[1].value.a, 10u);
  EXPECT_EQ(op.params[1].value.b, 20u);
  // Both blocks are released while the context is still valid; `t` finalizes it only when the
  // test's scope ends.
  TEEC_ReleaseSharedMemory(&alloc);
  TEEC_ReleaseSharedMemory(&reg);
}

TEST_F(NormalWorld, UserLoginCarriesTheCallersIdentity) {
  boot();
  Teec_session t(TEEC_LOGIN_USER);
  ASSERT_EQ(t.opened, TEEC_SUCCESS);
  const auto sessions = stand_in->sessions();
  ASSERT_EQ(sessions.size(), 1u);
  const Opened_session &s = sessions.begin()->second;
  EXPECT_EQ(s.login, TEEC_LOGIN_USER);
  const uint32_t uid = static_cast<uint32_t>(::getuid());
  const std::array<uint8_t, 8> head = {
      uint8_t(uid >> 24), uint8_t(uid >> 16), uint8_t(uid >> 8), uint8_t(uid), 0, 0, 0, TEEC_LOGIN_USER};
  EXPECT_TRUE(std::equal(head.begin(), head.end(), s.client.begin()));
}

// The REE buffer's request words and payload.
std::vector<uint8_t> vfs_request(ree_vfs::Opcode op, uint32_t arg0, uint32_t arg1, const std::string &payload,
                                 bool nul = true) {
  // The vector starts zeroed, so the extra octet already is the NUL that ends a path and needs no
  // write. With the payload "abc" the length is kDataArea + 4, or kDataArea + 3 when `nul` is
  // false.
  std::vector<uint8_t> b(ree_vfs::kDataArea + payload.size() + (nul ? 1 : 0));
  ree_vfs::Request_words w{};
  w.opcode = static_cast<uint32_t>(op);
  // The total counts the area in front of the payload as well as the payload and its NUL.
  w.total_length = static_cast<uint32_t>(b.size());
  w.arg0 = arg0;
  w.arg1 = arg1;
  std::memcpy(b.data(), &w, sizeof w);
  std::memcpy(b.data() + ree_vfs::kDataArea, payload.data(), payload.size());
  return b;
}

int32_t result_of(const std::optional<std::vector<uint8_t>> &buffer) {
  // INT32_MIN stands for "no answer". It is neither a descriptor nor a negated errno value, so a
  // timed-out request fails the comparison instead of passing for a result.
  int32_t r = INT32_MIN;
  if (buffer) std::memcpy(&r, buffer->data(), sizeof r);
  return r;
}

TEST_F(NormalWorld, FileRequestsThroughTheRingsReachTheSandbox) {
  boot();
  using ree_vfs::Opcode;
  namespace lf = ree_vfs::linux_flags;
  const auto opened = stand_in->file_request(
      vfs_request(Opcode::open, lf::kCreat | lf::kWrOnly, 0600, "/data/vendor/pyx/hello.txt"), 10s);
  ASSERT_TRUE(opened) << "no answer on the synchronous ring";
  const int32_t fd = result_of(opened);
  ASSERT_GE(fd, 0);
  const std::string data = "written by the secure side";
  EXPECT_EQ(result_of(stand_in->file_request(vfs_request(Opcode::write, static_cast<uint32_t>(fd),
                                                         static_cast<uint32_t>(data.size()), data, false),
                                             10s)),
            static_cast<int32_t>(data.size()));
  EXPECT_EQ(result_of(stand_in->file_request(
                vfs_request(Opcode::close, static_cast<uint32_t>(fd), 0, "", false), 10s)),
            0);

  std::ifstream in(nw->agent().root() / "data/vendor/pyx/hello.txt");
  std::stringstream got;
  got << in.rdbuf();
  EXPECT_EQ(got.str(), data);

  // A path that would leave the sandbox is refused.
  EXPECT_EQ(result_of(stand_in->file_request(
                vfs_request(Opcode::open, lf::kRdOnly, 0, "/data/../../../etc/passwd"), 10s)),
            -EACCES);
  EXPECT_EQ(nw->stats().file_requests, 4u);
  EXPECT_EQ(nw->stats().driver.file_requests, 4u);
}

TEST_F(NormalWorld, TimeRequestsAreAnsweredWithTheHostClocks) {
  boot();
  const auto up = stand_in->time_request(nq::kTimeUptime, 10s);
  ASSERT_TRUE(up);
  EXPECT_EQ(up->code, nq::kAgentRequest);
  EXPECT_EQ(up->sub, nq::kAgentTime);
  EXPECT_EQ(up->arg1, nq::kTimeUptime);
  // arg2 holds whole seconds and arg3 the nanoseconds within the second, hence the bound of one
  // thousand million.
  EXPECT_LT(up->arg3, 1'000'000'000u);
  // The host clock is read after the answer came, so it is an upper bound for the seconds
  // reported.
  timespec boot{};
  ::clock_gettime(CLOCK_BOOTTIME, &boot);
  EXPECT_LE(up->arg2, static_cast<uint64_t>(boot.tv_sec));

  const auto wall = stand_in->time_request(nq::kTimeWallClock, 10s);
  ASSERT_TRUE(wall);
  const uint64_t now = static_cast<uint64_t>(std::time(nullptr));
  EXPECT_LE(wall->arg2, now);
  // The answer may be up to five seconds old, which allows for a slow machine: with 100 reported,
  // `now` may be anything from 100 to 105.
  EXPECT_GE(wall->arg2 + 5, now);
}

TEST_F(NormalWorld, AnOverfilledOutRingIsReportedAndServiceGoesOn) {
  boot();
  // The capacity sets the size of the burst, so a zero here would make the overfill meaningless.
  const uint64_t cap = stand_in->out_capacity();
  ASSERT_GT(cap, 0u);
  // The normal world looks at the ring every few milliseconds; one burst of
  // more than two laps between two looks shows as an overrun.
  for (int attempt = 0; attempt < 10 && nw->stats().driver.out_ring.overflows == 0; ++attempt) {
    // Two full laps and five entries more; a capacity of 64 would give 133. Whether a look falls
    // into the middle of the burst is a matter of timing, hence up to ten attempts.
    ASSERT_TRUE(stand_in->overfill_out_ring(2 * cap + 5, 10s));
    ASSERT_TRUE(eventually([&] { return nw->stats().driver.out_ring.consumed > 0; }));
  }
  EXPECT_GE(nw->stats().driver.out_ring.overflows, 1u);
  EXPECT_TRUE(eventually([&] { return log_count("out ring overran") >= 1; })) << log_text();

  // A new session and a command that returns the right sum, 1 + 2 = 3, show that the rings still
  // work after the overrun.
  Teec_session t;
  ASSERT_EQ(t.opened, TEEC_SUCCESS);
  TEEC_Operation op{};
  op.paramTypes = TEEC_PARAM_TYPES(TEEC_VALUE_INPUT, TEEC_VALUE_OUTPUT, TEEC_NONE, TEEC_NONE);
  op.params[0].value = {1, 2};
  uint32_t origin = 0;
  EXPECT_EQ(TEEC_InvokeCommand(&t.session, kTaAdd, &op, &origin), TEEC_SUCCESS);
  EXPECT_EQ(op.params[1].value.a, 3u);
}

TEST_F(NormalWorld, RequestsFromManyThreadsAtOnceAllComplete) {
  boot();
  constexpr int kThreads = 16;
  constexpr int kRounds = 25;
  std::vector<std::future<int>> done;
  for (int t = 0; t < kThreads; ++t)
    done.push_back(std::async(std::launch::async, [t] {
      // Each thread has its own context and session, so the threads meet only in the layers below
      // the client functions.
      Teec_session s;
      // The value -1 can never equal kRounds, so a failed open fails the comparison at the end.
      if (s.opened != TEEC_SUCCESS) return -1;
      int good = 0;
      for (int r = 0; r < kRounds; ++r) {
        TEEC_Operation op{};
        op.paramTypes = TEEC_PARAM_TYPES(TEEC_VALUE_INPUT, TEEC_VALUE_OUTPUT, TEEC_NONE, TEEC_NONE);
        // Thread 3 in round 7 sends 3000 and 7 and expects 3007. As kRounds is below 1000, no two
        // threads share a sum, and an answer delivered to the wrong thread would be noticed.
        op.params[0].value = {static_cast<uint32_t>(t * 1000), static_cast<uint32_t>(r)};
        uint32_t origin = 0;
        if (TEEC_InvokeCommand(&s.session, kTaAdd, &op, &origin) == TEEC_SUCCESS &&
            op.params[1].value.a == static_cast<uint32_t>(t * 1000 + r))
          ++good;
      }
      return good;
    }));
  for (auto &f : done) {
    // The limit turns a hang into a reported failure. Futures from std::async still wait for their
    // threads when the vector is destroyed, even after a failed ASSERT.
    ASSERT_EQ(f.wait_for(60s), std::future_status::ready);
    EXPECT_EQ(f.get(), kRounds);
  }
  const Nw_stats st = nw->stats();
  // Read after the threads are done, so nothing of theirs is in flight and the counts of commands
  // and echoes can be compared exactly.
  EXPECT_EQ(st.driver.echoes, st.driver.commands);
  EXPECT_EQ(st.driver.stray_echoes, 0u);
  EXPECT_EQ(st.driver.timeouts, 0u);
  EXPECT_EQ(st.driver.out_ring.overflows, 0u);
  // Shows that requests really overlapped; had they run one after another, the test would prove
  // little.
  EXPECT_GT(st.driver.max_in_flight, 1u);
}

TEST_F(NormalWorld, ReportedStartUpFailureEndsTheWait) {
  Stand_in_secure::Options o;
  o.report_startup = false;
  boot(config(), o);
  // Waits until the secure side has asked for its queue memory, so the failure arrives in the
  // middle of start-up and not before it.
  ASSERT_TRUE(eventually([&] { return call_count(*nw, smc::kQueueMemory) > 0; }));
  monitor_call(*nw, smc::kStartupFailed);
  EXPECT_FALSE(nw->wait_running(5s));
  // wait_running could also return false by running out of time; the failed state and the single
  // log line tell the two apart.
  EXPECT_EQ(nw->state(), Nw_state::failed);
  EXPECT_EQ(log_count("failed start-up"), 1u);
  TEEC_Context ctx;
  // A normal world that failed to start must not accept client contexts.
  EXPECT_NE(TEEC_InitializeContext(nullptr, &ctx), TEEC_SUCCESS);
}

TEST_F(NormalWorld, ProvisioningFileIsMadeOnceInTheMachineDirectory) {
  boot();
  const auto file = std::filesystem::path(machine.work_dir()) / kProvisioningFile;
  ASSERT_TRUE(std::filesystem::exists(file));
  // Copied by value, because the normal world it comes from is destroyed before the comparison.
  const Provisioning first = provisioning_of(*nw);
  stand_in.reset();
  nw.reset();
  std::string error;
  Normal_world_config c = config();
  c.serve_socket = false;
  // Only the normal world is created again, on the same machine and so with the same working
  // directory; no secure side is needed to read the provisioning.
  nw = Normal_world::create(machine, c, &error);
  ASSERT_TRUE(nw) << error;
  EXPECT_EQ(provisioning_of(*nw), first);
}

TEST_F(NormalWorld, UnusableConfigurationsAreRefusedWithAReason) {
  struct Case {
    const char *name;
    std::function<void(Normal_world_config &)> spoil;
    const char *mentions;
  };
  const std::vector<Case> cases = {
      {"pool beyond non-secure RAM", [](auto &c) { c.pool_bytes = 1ull << 40; },
       "shared-memory pool: no non-secure RAM"},
      {"REE buffer beyond 32 bits", [](auto &c) { c.ree_buffer_bytes = 1ull << 33; }, "32 bits"},
      {"REE root not a directory", [](auto &c) { c.ree_root = "/dev/null/ree"; }, "REE root"},
      {"socket path too long", [](auto &c) { c.socket_path = std::string(200, 'x'); }, "too long"},
  };
  for (const Case &k : cases) {
    Normal_world_config c = config();
    k.spoil(c);
    std::string error;
    auto w = Normal_world::create(machine, c, &error);
    EXPECT_FALSE(w) << k.name;
    EXPECT_NE(error.find(k.mentions), std::string::npos) << k.name << ": " << error;
  }
}

}  // namespace
}  // namespace host::test
