// The booted system with the real loader, seen from a normal-world client:
// TEEC contexts and sessions on the test TAs, and what the machine can
// count (task processes, kernel objects) before and after.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>

#include <tee_client_api.h>
#include <test_zor_cmds.h>

#include "system_fixture.h"

namespace host::system_test {

// The test images: UUID 01020304-0506-0708-090a-0b0c0d0e0fXX by the last octet.
enum Test_ta : uint8_t {
  kTestZor = 0x80,
  kTestZorClient = 0x81,
  kTestZorKeep = 0x82,
  kTestZorNoquit = 0x83,
  kTestZorWrongUuid = 0x84,
  kNotElf = 0x86,
  kElf32 = 0x87,
  kTestZorClient2 = 0x88,  // a second TA-to-TA client
  kNoSuchTa = 0x99,
};

inline TEEC_UUID ta_uuid(uint8_t last) {
  return TEEC_UUID{0x01020304, 0x0506, 0x0708, {0x09, 0x0a, 0x0b, 0x0c, 0x0d, 0x0e, 0x0f, last}};
}
// The same UUID as 16 octets in RFC 4122 order.
inline void ta_octets(uint8_t last, uint8_t (&o)[16]) {
  const uint8_t v[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, last};
  for (int i = 0; i < 16; ++i)
    o[i] = v[i];
}
// The UUID as the loader's log lines print it (32 lower-case hex digits).
inline std::string ta_hex(uint8_t last) {
  char buf[3];
  std::snprintf(buf, sizeof buf, "%02x", last);
  return std::string("0102030405060708090a0b0c0d0e0f") + buf;
}

// One TEEC context of the in-process normal world.
class Client_context {
 public:
  Client_context() { ok_ = TEEC_InitializeContext(nullptr, &ctx_) == TEEC_SUCCESS; }
  ~Client_context() {
    if (ok_) TEEC_FinalizeContext(&ctx_);
  }
  Client_context(const Client_context &) = delete;
  Client_context &operator=(const Client_context &) = delete;
  [[nodiscard]] bool ok() const { return ok_; }
  [[nodiscard]] TEEC_Context *get() { return &ctx_; }

 private:
  TEEC_Context ctx_{};
  bool ok_ = false;
};

// A session that closes itself. Every call is bounded by the driver's
// request time-out (nw_config: 20 s), which is the calls' watchdog.
class Client_session {
 public:
  explicit Client_session(Client_context &c) : c_(c) {}
  ~Client_session() { close(); }
  Client_session(const Client_session &) = delete;
  Client_session &operator=(const Client_session &) = delete;

  TEEC_Result open(uint8_t ta, uint32_t *origin = nullptr, TEEC_Operation *op = nullptr) {
    const TEEC_UUID u = ta_uuid(ta);
    uint32_t o = 0;
    TEEC_Result r = TEEC_OpenSession(c_.get(), &s_, &u, TEEC_LOGIN_PUBLIC, nullptr, op, &o);
    if (origin) *origin = o;
    open_ = r == TEEC_SUCCESS;
    return r;
  }
  TEEC_Result invoke(uint32_t cmd, TEEC_Operation *op = nullptr, uint32_t *origin = nullptr) {
    uint32_t o = 0;
    TEEC_Result r = TEEC_InvokeCommand(&s_, cmd, op, &o);
    if (origin) *origin = o;
    return r;
  }
  void close() {
    if (open_) TEEC_CloseSession(&s_);
    open_ = false;
  }
  [[nodiscard]] bool is_open() const { return open_; }

 private:
  Client_context &c_;
  TEEC_Session s_{};
  bool open_ = false;
};

inline TEEC_Operation operation(uint32_t types) {
  TEEC_Operation op{};
  op.paramTypes = types;
  return op;
}

class Zor_fixture : public System_fixture {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(System_fixture::SetUp());
    ASSERT_TRUE(real_loader()) << "the session tests need the loader";
    ASSERT_NO_FATAL_FAILURE(boot(description()));
    ASSERT_TRUE(nw->wait_running(60s)) << to_string(nw->state()) << "\n" << diagnostics();
    watch_core_services();
    ctx_ = std::make_unique<Client_context>();
    ASSERT_TRUE(ctx_->ok());
    // One launch and stop first: the loader starts some of its service
    // threads and gates on first use and keeps them, which is no leak.
    const size_t before = processes();
    {
      Client_session warm_up(*ctx_);
      ASSERT_EQ(warm_up.open(kTestZor), TEEC_SUCCESS) << diagnostics();
    }
    ASSERT_TRUE(wait_processes(before)) << "the first TA did not end";
    base = settled_stats();
  }
  // The kernel's counts once they stay the same for a while (the loader
  // releases a stopped TA's objects shortly after its process has ended).
  [[nodiscard]] kernel::Stats settled_stats() {
    const auto end = std::chrono::steady_clock::now() + 10s;
    kernel::Stats last = machine.kernel().stats();
    for (;;) {
      std::this_thread::sleep_for(100ms);
      const kernel::Stats now = machine.kernel().stats();
      if (same_objects(now, last) || std::chrono::steady_clock::now() >= end) return now;
      last = now;
    }
  }
  static bool same_objects(const kernel::Stats &a, const kernel::Stats &b) {
    return a.processes == b.processes && a.tasks == b.tasks && a.threads == b.threads && a.gates == b.gates &&
           a.semaphores == b.semaphores && a.irqs == b.irqs;
  }
  void TearDown() override {
    ctx_.reset();  // before the normal world goes
    System_fixture::TearDown();
  }
  [[nodiscard]] Client_context &ctx() { return *ctx_; }
  // The boot description; the default one unless a test suite changes it.
  virtual std::string description() { return std::string(boot::default_description_text()); }

  [[nodiscard]] size_t processes() { return machine.kernel().stats().processes; }
  // Waits until the machine runs `n` task processes; false on time-out.
  [[nodiscard]] bool wait_processes(size_t n, std::chrono::milliseconds timeout = 10s) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      if (processes() == n) return true;
      if (std::chrono::steady_clock::now() >= end) return false;
      std::this_thread::sleep_for(2ms);
    }
  }
  // The loader's log lines that contain `needle`.
  [[nodiscard]] size_t loader_logged(std::string_view needle) {
    size_t n = 0;
    for (const std::string &l : task_log("loader"))
      if (l.find(needle) != std::string::npos) ++n;
    return n;
  }
  // Waits until the kernel's objects are back at the counts after boot.
  // For every UUID of a TA it found, and every UUID a TA asked for, the
  // loader keeps one semaphore (the TA's `zor_mutex`), and the memory server keeps the dataspace (a gate)
  // of every boot-ROM file it has served: `new_uuids` is how many UUIDs
  // the test used besides test_zor.
  [[nodiscard]] bool wait_objects_back(size_t new_uuids = 0, std::chrono::milliseconds timeout = 10s) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      const kernel::Stats s = machine.kernel().stats();
      if (s.processes == base.processes && s.tasks == base.tasks && s.threads == base.threads &&
          s.gates >= base.gates && s.gates <= base.gates + new_uuids && s.semaphores >= base.semaphores &&
          s.semaphores <= base.semaphores + new_uuids && s.irqs == base.irqs)
        return true;
      if (std::chrono::steady_clock::now() >= end) return false;
      std::this_thread::sleep_for(5ms);
    }
  }
  [[nodiscard]] std::string stats_text() {
    const kernel::Stats s = machine.kernel().stats();
    auto one = [](const char *n, size_t now, size_t was) {
      return std::string(n) + " " + std::to_string(now) + " (after boot " + std::to_string(was) + ") ";
    };
    return one("processes", s.processes, base.processes) + one("tasks", s.tasks, base.tasks) +
           one("threads", s.threads, base.threads) + one("gates", s.gates, base.gates) +
           one("semaphores", s.semaphores, base.semaphores);
  }

  kernel::Stats base;  // after boot and one launch and stop of test_zor

 private:
  std::unique_ptr<Client_context> ctx_;  // made once the driver runs
};

}  // namespace host::system_test
