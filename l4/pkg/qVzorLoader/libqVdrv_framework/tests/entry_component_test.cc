// The driver's TA entry points and the driver command protocol, called as
// the TA runtime calls them, with a driver record that records its
// callbacks (drv_world.h).
#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <optional>
#include <vector>

#include <drv_command.h>
#include <host_memory/memory.h>
#include <l4/re/c/util/cap_alloc.h>
#include <tee_uuid.h>
#include <l4/re/env>
#include <l4/re/mem_alloc>
#include <l4/re/rm>

#include "drv_world.h"
#include "raw_server.h"

namespace drv_test {

// ---- the driver record ------------------------------------------------------

struct Call {
  // One callback as note() saw it. The what field holds the address of a string literal, so
  // keeping the bare pointer is enough; arguments a callback does not have are recorded as 0 or
  // nullptr.
  const char *what;
  uint32_t session, cmd;
  uint64_t arg;
  void *dci;
  // Sampled while the callback is still running, so a test learns which session was current at
  // that moment and not afterwards.
  Driver_session *current;
};

// Taken by note(), by calls() and by the clear in SetUp; new code that touches g_calls has to take
// it too.
std::mutex g_calls_mu;
std::vector<Call> g_calls;  // guarded by g_calls_mu
int g_result = 0;           // what the callbacks answer

void note(const char *what, uint32_t session, uint32_t cmd, uint64_t arg, void *dci) {
  std::lock_guard<std::mutex> g(g_calls_mu);
  g_calls.push_back(Call{what, session, cmd, arg, dci, get_current_driver_session()});
}

// Like the other recorders, it notes the call before it answers, so a callback told to fail
// through g_result still shows up in g_calls.
int rec_init(dolk_drv_module_t *) {
  note("init", 0, 0, 0, nullptr);
  return g_result;
}
int rec_invoke(uint32_t session, uint32_t cmd, uint64_t arg) {
  note("invoke_command", session, cmd, arg, nullptr);
  return g_result;
}
int rec_ree(uint32_t cmd, void *dci) {
  note("ree_command", 0, cmd, 0, dci);
  return g_result;
}
int rec_open(uint32_t session, uint64_t arg) {
  note("open_session", session, 0, arg, nullptr);
  return g_result;
}
int rec_close(uint32_t session) {
  note("close_session", session, 0, 0, nullptr);
  return g_result;
}

}  // namespace drv_test

// Defined at global scope because the framework uses the driver record by this name; the tests
// empty its slots to see how the entry points react.
dolk_drv_module_t dolk_drv_module = {"recording driver",  drv_test::kModuleId,   0,
                                     &drv_test::rec_init, &drv_test::rec_invoke, &drv_test::rec_ree,
                                     &drv_test::rec_open, &drv_test::rec_close};

namespace drv_test {
namespace {

using qvsys_test::Raw_server;

constexpr uint64_t kPage = 4096;
constexpr TEE_UUID kClient{0x11111111, 0x2222, 0x3333, {4, 4, 4, 4, 5, 5, 5, 5}};
// Differs from kClient in the last byte alone (6 against 5), so a comparison that leaves out that
// byte would take one for the other.
constexpr TEE_UUID kOther{0x11111111, 0x2222, 0x3333, {4, 4, 4, 4, 5, 5, 5, 6}};
// Sixteen pages leave room for the mapping test, which goes up to client address 6 * kPage + 8.
constexpr uint64_t kUsermapBytes = 16 * kPage;

host::memory::Memory &memory() {
  return world()->m.memory();
}

// The fake loader's GET_TA_SERVICE: kClient has a "ta_service" gate (the
// fake client), every other UUID is refused with -2. The fake client's
// opcode 0 hands out the user-map stand-in.
class Fake_loader {
 public:
  // The slot is allocated first, since the service callback hands it out. The constructor body
  // then backs it with a dataspace and attaches that here, so a test and the memory mapped for the
  // driver share the same bytes.
  Fake_loader()
      : usermap_(l4re_util_cap_alloc()),
        mgr_(kTaManager, 0,
             [this](l4_msgtag_t t, l4_umword_t, l4_utcb_t *u) -> std::optional<l4_msgtag_t> {
               // Counted before the request is judged, so refused lookups count as well.
               ++mgr_requests;
               TEE_UUID asked{};
               // The 16 bytes of the UUID fill two 8-byte registers behind the opcode in mr[0],
               // hence three words. A shorter request is not copied and ends up refused.
               if (t.words() >= 3) std::memcpy(&asked, &u->mrs.mr[1], sizeof asked);
               if (u->mrs.mr[0] != 3 || !zor::uuid_equal(asked, kClient) || refuse_service)
                 return l4_msgtag(-L4_ENOENT, 0, 0, 0);
               // A granted capability travels as one map item of two registers, which is why the
               // reply tag below says 0 words and 1 item.
               u->mrs.mr[0] = L4_ITEM_MAP | L4_FPAGE_C_OBJ_RIGHTS;
               u->mrs.mr[1] = l4_obj_fpage(l4re_env_get_cap(kFakeService), 0, L4_CAP_FPAGE_RWS).raw;
               return l4_msgtag(0, 0, 1, 0);
             }),
        svc_(kFakeService, 0, [this](l4_msgtag_t, l4_umword_t, l4_utcb_t *u) -> std::optional<l4_msgtag_t> {
          // Opcode 0 is the one request this service answers. With refuse_usermap set it fails
          // after the loader has already granted the gate, which lets a test stop an open halfway.
          if (u->mrs.mr[0] != 0 || refuse_usermap) return l4_msgtag(-L4_ENOSYS, 0, 0, 0);
          u->mrs.mr[0] = L4_ITEM_MAP;
          u->mrs.mr[1] = l4_obj_fpage(usermap_, 0, L4_CAP_FPAGE_RWS).raw;
          return l4_msgtag(0, 0, 1, 0);
        }) {
    EXPECT_EQ(L4Re::Env::env()->mem_alloc()->alloc(kUsermapBytes, L4::Cap<L4Re::Dataspace>(usermap_)), 0);
    // Search_addr lets the region manager choose the address and write it to view_; the destructor
    // needs that value for the detach.
    EXPECT_EQ(
        L4Re::Env::env()->rm()->attach(&view_, kUsermapBytes, L4Re::Rm::F::Search_addr | L4Re::Rm::F::RW,
                                       L4::Cap<L4Re::Dataspace>(usermap_)),
        0);
  }
  ~Fake_loader() {
    (void)L4Re::Env::env()->rm()->detach(view_, nullptr);
    l4re_util_cap_free_um(usermap_);
  }
  // The client's memory as the fake client sees it: offset = address.
  uint8_t *client_memory() { return reinterpret_cast<uint8_t *>(view_); }

  // Shared between the server callbacks and the test body, hence atomic.
  std::atomic<unsigned> mgr_requests{0};
  std::atomic<bool> refuse_service{false}, refuse_usermap{false};

 private:
  // Keep usermap_ above the servers: members are constructed in declaration order, and svc_ may
  // hand out the slot once it exists.
  l4_cap_idx_t usermap_;
  l4_addr_t view_ = 0;
  Raw_server mgr_, svc_;
};

// One parameter block for both invoke() and open(). Each call clears it first, so Answer carries a
// copy of the status instead of pointing here.
TEE_Param g_params[4];

// Plays the TA runtime. Each test starts with an empty call log, callbacks that succeed, a full
// driver record and a cleared caller identity.
class Entry_test : public Driver_task_test {
 protected:
  void SetUp() override {
    Driver_task_test::SetUp();
    // A fatal assertion in the base SetUp returns from that function only; without this check the
    // rest would run on a setup that failed.
    if (HasFatalFailure()) return;
    {
      std::lock_guard<std::mutex> g(g_calls_mu);
      g_calls.clear();
    }
    g_result = 0;
    // Tests set these slots to nullptr in the global record, so they are restored here or a later
    // test would inherit the gaps.
    dolk_drv_module.init = &rec_init;
    dolk_drv_module.invoke_command = &rec_invoke;
    dolk_drv_module.ree_command = &rec_ree;
    dolk_drv_module.open_session = &rec_open;
    dolk_drv_module.close_session = &rec_close;
    tee_secure_info = {};
  }
  void TearDown() override {
    // The registration lives in the framework and not in the fixture, so one left behind would
    // reach the next test.
    EXPECT_EQ(get_dci_buf(), nullptr) << "a test left its DCI buffer registered";
    loader_.reset();
    Driver_task_test::TearDown();
  }

  static std::vector<Call> calls() {
    std::lock_guard<std::mutex> g(g_calls_mu);
    return g_calls;
  }
  // Built on first use, so tests that open no session run without the two servers. Call it before
  // open(), because the fake has to be there to answer the lookup.
  Fake_loader &loader() {
    if (!loader_) loader_ = std::make_unique<Fake_loader>();
    return *loader_;
  }

  // An invoke as the runtime makes it: Drv_param in params[0], status in
  // params[1].value.a.
  struct Answer {
    TEE_Result result;
    // The driver's own answer next to the TEE result, for example a callback's -7 stored as an
    // unsigned 32-bit value.
    uint32_t status;
  };
  // size_or_cmd goes into the record, while size is the length claimed for the record itself.
  // Tests vary types and size to wrap a valid record in a malformed request.
  Answer invoke(void *ctx, uint32_t cmd, uint64_t addr_or_arg = 0, uint32_t size_or_cmd = 0,
                uint32_t types = drv::kDrvParamTypes, uint32_t size = sizeof(drv::Drv_param)) {
    record_ = drv::Drv_param{0, addr_or_arg, size_or_cmd, 0};
    std::memset(g_params, 0, sizeof g_params);
    g_params[0].memref = {&record_, size};
    // 0x5555 is a marker: a status of 0 afterwards proves that the entry point wrote it, since a
    // skipped write would leave 0x5555.
    g_params[1].value = {0x5555, 0};
    const TEE_Result r = TA_InvokeCommandEntryPoint(ctx, cmd, types, g_params);
    return {r, g_params[1].value.a};
  }
  Answer open(const TEE_UUID &client, void **ctx, uint32_t size = drv::kOpenParamSize) {
    // The memref needs writable memory, so the constant UUID is copied; the copy lives until the
    // entry point has returned.
    TEE_UUID u = client;
    std::memset(g_params, 0, sizeof g_params);
    g_params[0].memref = {&u, size};
    g_params[1].value = {0x5555, 0};
    const TEE_Result r = TA_OpenSessionEntryPoint(drv::kDrvParamTypes, g_params, ctx);
    return {r, g_params[1].value.a};
  }
  // Sets the identity that session commands are checked against. SetUp clears it, so a test that
  // sends them as the client has to call this first.
  static void as_caller(const TEE_UUID &u) { tee_secure_info = {zor::kCallerTa, u}; }

  // A block of the normal world's RAM, secure RAM or device memory.
  host::memory::Ram_range nonsecure(uint64_t size) { return take(memory().alloc_nonsecure(size), false); }
  host::memory::Ram_range secure(uint64_t size) { return take(memory().alloc_secure(size), true); }

  // gtest destroys the fixture after TearDown, so the RAM goes back only after the DCI check
  // there.
  ~Entry_test() override {
    for (auto &b : blocks_)
      b.second ? memory().free_secure(b.first) : memory().free_nonsecure(b.first);
  }

 private:
  // Remembers each block with its kind, because the destructor needs that to choose between
  // free_secure and free_nonsecure.
  host::memory::Ram_range take(host::memory::Ram_range r, bool sec) {
    EXPECT_TRUE(r.valid());
    blocks_.emplace_back(r, sec);
    return r;
  }
  drv::Drv_param record_{};
  std::unique_ptr<Fake_loader> loader_;
  std::vector<std::pair<host::memory::Ram_range, bool>> blocks_;
};

// ---- create ---------------------------------------------------------------------

TEST_F(Entry_test, create_runs_the_init_callback_and_reports_its_failure) {
  EXPECT_EQ(TA_CreateEntryPoint(), TEE_SUCCESS);
  ASSERT_EQ(calls().size(), 1u);
  // The driver's 3 does not pass through; the runtime gets the generic error instead.
  g_result = 3;
  EXPECT_EQ(TA_CreateEntryPoint(), TEE_ERROR_GENERIC);
  dolk_drv_module.init = nullptr;
  EXPECT_EQ(TA_CreateEntryPoint(), drv::kTeeErrorNotImplemented);
  // Two calls from three creates: with init missing there was nothing to run.
  EXPECT_EQ(calls().size(), 2u);
}

// ---- the command protocol ---------------------------------------------------------

TEST_F(Entry_test, malformed_invokes_never_reach_the_driver) {
  struct Case {
    const char *what;
    uint32_t types, size;
  };
  // Each case breaks one thing and keeps the other right. 16 and 25 bytes lie on both sides of the
  // 24 used with the bad types, so the length has to match exactly and a longer buffer is refused
  // too.
  for (Case c : {Case{"paramTypes 0x15", 0x15, 24}, Case{"paramTypes 0x125", 0x125, 24},
                 Case{"16 bytes", drv::kDrvParamTypes, 16}, Case{"25 bytes", drv::kDrvParamTypes, 25}}) {
    const Answer a = invoke(nullptr, drv::DRV_CMD_REE_NOTICE, 0, 1, c.types, c.size);
    EXPECT_EQ(a.result, TEE_ERROR_BAD_PARAMETERS) << c.what;
    EXPECT_EQ(a.status, drv::kStatusRefused) << c.what;
  }
  EXPECT_TRUE(calls().empty());
  // Well formed but with an unknown command number, so it gets past the parameter check and fails
  // with a different error.
  const Answer a = invoke(nullptr, 7);
  EXPECT_EQ(a.result, TEE_ERROR_NOT_SUPPORTED);
  EXPECT_EQ(a.status, drv::kStatusRefused);
}

TEST_F(Entry_test, command_0_answers_the_configuration_ta_id) {
  // Needs no session, and the empty call list below shows that the framework answers without
  // asking the driver.
  const Answer a = invoke(nullptr, drv::DRV_CMD_GET_DRIVER_ID);
  EXPECT_EQ(a.result, TEE_SUCCESS);
  EXPECT_EQ(a.status, kTaId) << "not the record's " << kModuleId;
  EXPECT_TRUE(calls().empty());
}

TEST_F(Entry_test, the_normal_worlds_commands_run_as_session_0) {
  // A null context stands for session 0. The argument needs 40 bits, so a cut to 32 bits on the
  // way to the callback would show. The 9 travels in the field that a DCI registration uses for
  // its size.
  Answer a = invoke(nullptr, drv::DRV_CMD_IOCTL, 0xabcdef0123ull, 9);
  EXPECT_EQ(a.result, TEE_SUCCESS);
  EXPECT_EQ(a.status, 0u);
  a = invoke(nullptr, drv::DRV_CMD_REE_NOTICE, 0, 4);
  EXPECT_EQ(a.result, TEE_SUCCESS);
  const std::vector<Call> c = calls();
  ASSERT_EQ(c.size(), 2u);
  EXPECT_STREQ(c[0].what, "invoke_command");
  EXPECT_EQ(c[0].session, 0u);
  EXPECT_EQ(c[0].cmd, 9u);
  EXPECT_EQ(c[0].arg, 0xabcdef0123ull);
  EXPECT_EQ(c[0].current, nullptr) << "no session is current for the normal world";
  EXPECT_STREQ(c[1].what, "ree_command");
  EXPECT_EQ(c[1].cmd, 4u);
  EXPECT_EQ(c[1].dci, nullptr) << "no DCI buffer registered";
}

TEST_F(Entry_test, callbacks_that_fail_or_are_missing_answer_for_the_driver) {
  struct Case {
    uint32_t cmd;
    int (**slot)(uint32_t, uint64_t);
  };
  // -7 passes through the 32-bit status unchanged and is cast back to signed below, while the TEE
  // result tells only that the command failed.
  g_result = -7;
  for (uint32_t cmd : {drv::DRV_CMD_REE_NOTICE, drv::DRV_CMD_OPEN, drv::DRV_CMD_IOCTL, drv::DRV_CMD_CLOSE}) {
    const Answer a = invoke(nullptr, cmd);
    EXPECT_EQ(a.result, TEE_ERROR_GENERIC) << cmd;
    EXPECT_EQ(int32_t(a.status), -7) << cmd;
  }
  dolk_drv_module.ree_command = nullptr;
  dolk_drv_module.open_session = nullptr;
  dolk_drv_module.invoke_command = nullptr;
  dolk_drv_module.close_session = nullptr;
  for (uint32_t cmd : {drv::DRV_CMD_REE_NOTICE, drv::DRV_CMD_OPEN, drv::DRV_CMD_IOCTL, drv::DRV_CMD_CLOSE}) {
    const Answer a = invoke(nullptr, cmd);
    EXPECT_EQ(a.result, drv::kTeeErrorNotImplemented) << cmd;
    EXPECT_EQ(a.status, drv::kStatusRefused) << cmd;
  }
  // All four come from the first loop; the second one found empty slots.
  EXPECT_EQ(calls().size(), 4u);
}

// ---- the DCI buffer ---------------------------------------------------------------

TEST_F(Entry_test, a_dci_buffer_of_normal_world_ram_is_mapped_and_given_to_the_driver) {
  const host::memory::Ram_range b = nonsecure(3 * kPage);
  std::memcpy(b.bytes + 100, "from the normal world", 22);
  // Starting 100 bytes into a page tests the offset: memory is mapped in whole pages, yet the
  // driver must get the address of byte 100.
  Answer a = invoke(nullptr, drv::DRV_CMD_REGISTER_DCI, b.phys + 100, 200);
  ASSERT_EQ(a.result, TEE_SUCCESS);
  EXPECT_EQ(a.status, 0u);
  auto *dci = static_cast<char *>(get_dci_buf());
  ASSERT_NE(dci, nullptr);
  EXPECT_STREQ(dci, "from the normal world");
  std::memcpy(dci, "FROM", 4);
  EXPECT_EQ(std::memcmp(b.bytes + 100, "FROM the", 8), 0) << "one memory for both worlds";
  EXPECT_EQ(invoke(nullptr, drv::DRV_CMD_REE_NOTICE, 0, 2).result, TEE_SUCCESS);
  EXPECT_EQ(calls().back().dci, dci);

  // One buffer can be registered at a time, and this refusal must leave the first one in place.
  a = invoke(nullptr, drv::DRV_CMD_REGISTER_DCI, b.phys, 200);
  EXPECT_EQ(a.result, drv::kTeeErrorBadState);
  EXPECT_EQ(a.status, drv::kStatusRefused);
  // b.phys lies in the same page as the registered address, so the exact address is compared and
  // not just the page.
  a = invoke(nullptr, drv::DRV_CMD_FREE_DCI, b.phys);
  EXPECT_EQ(a.result, TEE_ERROR_BAD_PARAMETERS) << "another physical address";
  EXPECT_EQ(get_dci_buf(), dci) << "the registration stays";
  a = invoke(nullptr, drv::DRV_CMD_FREE_DCI, b.phys + 100);
  EXPECT_EQ(a.result, TEE_SUCCESS);
  EXPECT_EQ(get_dci_buf(), nullptr);
  // The address is the right one, but nothing is registered any more, so the error is the bad
  // state and not bad parameters.
  a = invoke(nullptr, drv::DRV_CMD_FREE_DCI, b.phys + 100);
  EXPECT_EQ(a.result, drv::kTeeErrorBadState);
  EXPECT_EQ(a.status, drv::kStatusRefused);
}

TEST_F(Entry_test, dci_buffers_outside_the_normal_worlds_ram_are_refused_unmapped) {
  const host::memory::Ram_range ns = nonsecure(kPage);
  const host::memory::Ram_range sec = secure(kPage);
  const auto io = memory().phys_map().of_kind(host::memory::Kind::io);
  ASSERT_FALSE(io.empty());
  const uint64_t io_pa = memory().phys_map().ram_to_phys(io[0].ram_offset);
  const auto nsr = memory().phys_map().of_kind(host::memory::Kind::nonsecure);
  // End of the first normal-world region. The case built from it starts 0x100 before the end and
  // asks for 0x200, so its first half is acceptable and its second is not.
  const uint64_t ns_end = memory().phys_map().ram_to_phys(nsr[0].ram_offset + nsr[0].size);
  struct Case {
    const char *what;
    uint64_t pa;
    uint32_t size;
  };
  // The wrapping case starts at 0xffffffffffffff00; adding 0x1000 gives 0xf00, an end below the
  // start that a plain comparison of ends could accept.
  const Case cases[] = {
      {"secure RAM", sec.phys, 64},
      {"device memory", io_pa, 64},
      {"size 0", ns.phys, 0},
      {"a wrapping range", ~uint64_t{0} - 0xff, 0x1000},
      {"running out of the normal world's RAM", ns_end - 0x100, 0x200},
      {"no memory at all", 0x1000, 0x100},
  };
  for (const Case &c : cases) {
    const Answer a = invoke(nullptr, drv::DRV_CMD_REGISTER_DCI, c.pa, c.size);
    EXPECT_EQ(a.result, TEE_ERROR_BAD_PARAMETERS) << c.what;
    EXPECT_EQ(a.status, drv::kStatusRefused) << c.what;
    EXPECT_EQ(get_dci_buf(), nullptr) << c.what;
  }
  // Nothing stuck: a good buffer registers afterwards.
  ASSERT_EQ(invoke(nullptr, drv::DRV_CMD_REGISTER_DCI, ns.phys, 64).result, TEE_SUCCESS);
  ASSERT_EQ(invoke(nullptr, drv::DRV_CMD_FREE_DCI, ns.phys).result, TEE_SUCCESS);
}

// ---- sessions -------------------------------------------------------------------------

TEST_F(Entry_test, an_open_asks_the_loader_and_the_client_and_keeps_both_capabilities) {
  Fake_loader &l = loader();
  void *ctx = nullptr;
  const Answer a = open(kClient, &ctx);
  ASSERT_EQ(a.result, TEE_SUCCESS);
  EXPECT_EQ(a.status, 0u);
  ASSERT_NE(ctx, nullptr);
  // The loader is asked once, for the gate; the request for the user-map dataspace goes to the
  // client's service and is not counted here.
  EXPECT_EQ(l.mgr_requests, 1u);
  EXPECT_TRUE(calls().empty()) << "the open itself calls no callback";

  as_caller(kClient);
  ASSERT_EQ(invoke(ctx, drv::DRV_CMD_OPEN, 77).result, TEE_SUCCESS);
  ASSERT_EQ(invoke(ctx, drv::DRV_CMD_IOCTL, 5, 6).result, TEE_SUCCESS);
  ASSERT_EQ(invoke(ctx, drv::DRV_CMD_CLOSE).result, TEE_SUCCESS);
  const std::vector<Call> c = calls();
  ASSERT_EQ(c.size(), 3u);
  // The callbacks see the low 32 bits of the context pointer as the session number.
  const uint32_t number = uint32_t(reinterpret_cast<uintptr_t>(ctx));
  for (const Call &x : c)
    EXPECT_EQ(x.session, number) << x.what;
  EXPECT_EQ(c[0].arg, 77u);
  EXPECT_EQ(c[0].current, ctx);
  EXPECT_EQ(c[1].current, ctx);

  // DRV_CMD_CLOSE above already ran the close_session callback; this entry point ends the
  // framework's session and leaves the count at 3.
  TA_CloseSessionEntryPoint(ctx);
  EXPECT_EQ(calls().size(), 3u) << "closing the session does not call close_session";
  EXPECT_EQ(get_current_driver_session(), nullptr) << "the freed session is current no more";
}

TEST_F(Entry_test, session_commands_come_only_from_the_sessions_client) {
  (void)loader();
  void *ctx = nullptr;
  ASSERT_EQ(open(kClient, &ctx).result, TEE_SUCCESS);
  struct Caller {
    const char *what;
    zor::Tee_secure_info info;
  };
  // Each caller has one half of the identity right, the first its type and the second its UUID, so
  // both halves have to be compared.
  const Caller wrong[] = {{"another TA", {zor::kCallerTa, kOther}},
                          {"the normal world's record", {zor::kCallerNormalWorld, kClient}}};
  for (const Caller &w : wrong) {
    tee_secure_info = w.info;
    for (uint32_t cmd : {drv::DRV_CMD_OPEN, drv::DRV_CMD_IOCTL, drv::DRV_CMD_CLOSE}) {
      const Answer a = invoke(ctx, cmd);
      EXPECT_EQ(a.result, TEE_ERROR_BAD_PARAMETERS) << w.what << " " << cmd;
      EXPECT_EQ(a.status, drv::kStatusRefused);
    }
  }
  EXPECT_TRUE(calls().empty());
  // The DCI and id commands are no session commands.
  EXPECT_EQ(invoke(ctx, drv::DRV_CMD_GET_DRIVER_ID).status, kTaId);
  TA_CloseSessionEntryPoint(ctx);
}

TEST_F(Entry_test, failed_opens_leave_no_session_behind) {
  Fake_loader &l = loader();
  // A marker that is never dereferenced; it shows that a failed open leaves the caller's context
  // pointer alone.
  void *ctx = reinterpret_cast<void *>(0x77);
  Answer a = open(kOther, &ctx);
  EXPECT_EQ(a.result, 1u) << "the loader does not know the TA";
  EXPECT_EQ(a.status, drv::kStatusRefused);
  EXPECT_EQ(ctx, reinterpret_cast<void *>(0x77));
  // Here the loader grants the gate and the second step, asking the client for its dataspace,
  // fails.
  l.refuse_usermap = true;
  EXPECT_EQ(open(kClient, &ctx).result, 1u) << "the client gives no user-map dataspace";
  l.refuse_usermap = false;

  // Both fakes would answer again, so the refusal comes from the length: 15 is one byte short of a
  // UUID.
  a = open(kClient, &ctx, 15);
  EXPECT_EQ(a.result, TEE_ERROR_BAD_PARAMETERS);
  EXPECT_EQ(a.status, drv::kStatusRefused);
  TEE_Param p[4] = {};
  EXPECT_EQ(TA_OpenSessionEntryPoint(0x15, p, &ctx), TEE_ERROR_BAD_PARAMETERS);
  EXPECT_EQ(p[1].value.a, drv::kStatusRefused);
  // Unknown contexts are refused.
  EXPECT_EQ(invoke(reinterpret_cast<void *>(0x1000), drv::DRV_CMD_IOCTL).result, TEE_ERROR_BAD_PARAMETERS);
  TA_CloseSessionEntryPoint(nullptr);
}

// ---- user mapping -------------------------------------------------------------------------

TEST_F(Entry_test, a_sessions_client_memory_is_mapped_page_by_page_at_its_address) {
  uint8_t *client = loader().client_memory();
  void *ctx = nullptr;
  ASSERT_EQ(open(kClient, &ctx).result, TEE_SUCCESS);
  as_caller(kClient);
  // Mapping works only while a session is current.
  void *p = nullptr;
  // TA_OpenSessionEntryPoint alone makes no session current; DRV_CMD_OPEN below does.
  EXPECT_EQ(dolk_map_user(&p, 3 * kPage, 16, 0), -1);

  ASSERT_EQ(invoke(ctx, drv::DRV_CMD_OPEN).result, TEE_SUCCESS);
  // Client addresses 0x2ff8 to 0x3007: eight bytes at the end of one page and eight at the start
  // of the next.
  std::memcpy(client + 3 * kPage - 8, "straddles a page", 16);
  ASSERT_EQ(dolk_map_user(&p, 3 * kPage - 8, 16, 0), 0);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % kPage, kPage - 8) << "the address keeps its offset in the page";
  EXPECT_EQ(std::memcmp(p, "straddles a page", 16), 0);
  // Nine bytes, so the last S lands in the second page and the write crosses the boundary as well.
  std::memcpy(p, "STRADDLES", 9);
  EXPECT_EQ(std::memcmp(client + 3 * kPage - 8, "STRADDLES", 9), 0) << "the client sees the driver's bytes";
  // find() replaces at and size with the start and length of the region, so it works on a copy and
  // p stays usable.
  l4_addr_t at = reinterpret_cast<l4_addr_t>(p);
  unsigned long size = 1;
  ASSERT_EQ(L4Re::Env::env()->rm()->find(&at, &size, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(size, 2 * kPage) << "two pages for 16 bytes across a page boundary";

  // flag 1 maps read-only, 0 and 2 read-write.
  void *ro = nullptr;
  ASSERT_EQ(dolk_map_user(&ro, 5 * kPage, 8, 1), 0);
  L4Re::Rm::Flags rights = 0;
  ASSERT_EQ(L4Re::Env::env()->rm()->page_rights(reinterpret_cast<l4_addr_t>(ro), &rights), 0);
  EXPECT_EQ(rights & L4Re::Rm::F::W, 0u);
  void *rw = nullptr;
  ASSERT_EQ(dolk_map_user(&rw, 6 * kPage, 8, DOLK_USER_RW), 0);
  ASSERT_EQ(L4Re::Env::env()->rm()->page_rights(reinterpret_cast<l4_addr_t>(rw), &rights), 0);
  EXPECT_NE(rights & L4Re::Rm::F::W, 0u);

  // Ranges that make no sense are refused before anything is attached.
  void *bad = reinterpret_cast<void *>(0x99);
  // The marker in bad has to survive both calls: a refused mapping writes no pointer.
  EXPECT_EQ(dolk_map_user(&bad, 4 * kPage, 0, 0), -1) << "size 0";
  EXPECT_EQ(dolk_map_user(&bad, ~uint64_t{0} - 8, 64, 0), -1) << "wraps";
  EXPECT_EQ(bad, reinterpret_cast<void *>(0x99));

  // Unmapping takes only what dolk_map_user mapped.
  int on_stack = 0;
  // A valid address in this task, but not one that dolk_map_user returned.
  EXPECT_EQ(dolk_unmap_user(&on_stack), -1);
  EXPECT_EQ(dolk_unmap_user(get_dci_buf()), -1);
  // An address inside the mapping is enough; rw is page-aligned, so 3 bytes further is still the
  // same page.
  EXPECT_EQ(dolk_unmap_user(static_cast<char *>(rw) + 3), 0);
  EXPECT_EQ(dolk_unmap_user(rw), -1) << "unmapped already";

  // The close detaches what is left.
  TA_CloseSessionEntryPoint(ctx);
  // p and ro are still mapped when the session closes, while rw is already gone. at is loaded
  // again because find() overwrote it.
  at = reinterpret_cast<l4_addr_t>(p);
  size = 1;
  EXPECT_NE(L4Re::Env::env()->rm()->find(&at, &size, nullptr, nullptr, nullptr), 0) << "still attached";
  at = reinterpret_cast<l4_addr_t>(ro);
  EXPECT_NE(L4Re::Env::env()->rm()->find(&at, &size, nullptr, nullptr, nullptr), 0) << "still attached";
  EXPECT_EQ(dolk_map_user(&p, 3 * kPage, 8, 0), -1) << "no session is current after the close";
}

}  // namespace
}  // namespace drv_test
