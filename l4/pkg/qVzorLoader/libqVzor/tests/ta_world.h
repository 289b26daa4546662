// Component tests of the TA runtime: a TA image runs as a task of an
// emulated machine with the gates "tee_server" and "ta_service" that the
// test made; this test process is a local task of the same machine that
// holds both gates (the control gate once with S, as the loader has it, and
// once without, as another TA has it) and speaks the protocols raw.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <host_machine/machine.h>
#include <l4/sys/types.h>
#include <tee_ta_types.h>
#include <tee_uuid.h>
#include <zor_control.h>
#include <zor_param_block.h>
#include <l4/re/dataspace>
#include <l4/sys/capability>
#include <l4/sys/semaphore>

namespace qvzor_test {

inline constexpr std::uint32_t kValIn = TEE_PARAM_TYPE_VALUE_INPUT, kValOut = TEE_PARAM_TYPE_VALUE_OUTPUT,
                               kMemIn = TEE_PARAM_TYPE_MEMREF_INPUT, kMemOut = TEE_PARAM_TYPE_MEMREF_OUTPUT,
                               kMemInout = TEE_PARAM_TYPE_MEMREF_INOUT;

// Every blocking IPC of the tests gives up after this long.
inline const l4_timeout_t kWatchdog =
    l4_timeout(l4_timeout_rel_us(10'000'000), l4_timeout_rel_us(10'000'000));
inline constexpr std::chrono::milliseconds kExitWait{10'000};

host::Machine &machine();
host::Task_ref self_task();

struct Reply {
  long label = 0;  // reply label, or -(2000 + code) for a failed IPC
  unsigned words = 0;
  std::uint64_t w0 = 0;  // first reply word
};

// A TA task with fresh gates and this process's capabilities to them.
class Ta {
 public:
  struct Options {
    std::string program;
    bool with_tee_server = true;
    bool with_ta_service = true;
  };
  explicit Ta(Options o);
  ~Ta();
  Ta(const Ta &) = delete;
  Ta &operator=(const Ta &) = delete;

  host::Task_ref task;
  L4::Cap<void> ctl_s;  // "tee_server" with S (the loader's copy)
  L4::Cap<void> ctl;    // "tee_server" without S (another TA's copy)
  L4::Cap<void> svc;    // "ta_service"

  [[nodiscard]] std::optional<host::Task_exit> wait_exit(std::chrono::milliseconds t = kExitWait);
  [[nodiscard]] bool log_has(const std::string &text) { return log_count(text) > 0; }
  [[nodiscard]] unsigned log_count(const std::string &text);
  [[nodiscard]] std::vector<std::string> log();

 private:
  host::Obj_ref ctl_gate_, svc_gate_;
  std::vector<L4::Cap<void>> slots_;
};

// Raw requests: `bytes` bytes of `msg` as the message words.
Reply call(L4::Cap<void> gate, const void *msg, unsigned bytes, long label = 0);
Reply call_op(L4::Cap<void> gate, std::uint32_t op);
// A send without waiting for a reply (QUIT).
long send_op(L4::Cap<void> gate, std::uint32_t op, unsigned words = 1);

// ZOR_CTRL_INVOKE_COMMAND; without `caller` the message ends after the
// command (24 bytes).
Reply invoke(L4::Cap<void> gate, std::uint64_t ctx, std::uint32_t cmd, const zor::Tee_secure_info *caller);
Reply close_session(L4::Cap<void> gate, std::uint64_t ctx);

// The TA's buffer as mapped here after GET_BUFFER.
class Mapped_buffer {
 public:
  Mapped_buffer() = default;
  ~Mapped_buffer();
  Mapped_buffer(const Mapped_buffer &) = delete;
  Mapped_buffer &operator=(const Mapped_buffer &) = delete;

  // GET_BUFFER on `gate` and attach. Returns the reply label.
  long get(L4::Cap<void> gate);
  void release();

  [[nodiscard]] zor::Zor_param_block *block() const { return reinterpret_cast<zor::Zor_param_block *>(addr); }
  [[nodiscard]] std::uint8_t *bytes() const { return reinterpret_cast<std::uint8_t *>(addr); }

  // Parameter helpers.
  void value(unsigned i, std::uint32_t a, std::uint32_t b) const;
  void memref(unsigned i, std::uint64_t offset, std::uint32_t size) const;
  [[nodiscard]] std::uint32_t result() const { return block()->result; }

  L4::Cap<L4Re::Dataspace> ds = L4::Cap<L4Re::Dataspace>::invalid();
  L4::Cap<L4::Semaphore> sem = L4::Cap<L4::Semaphore>::invalid();
  l4_addr_t addr = 0;
  std::uint64_t size = 0;
};

// A TA per test, its buffer mapped through the loader's copy of the gate;
// capability slots of this process return to their count.
class Ta_test : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  void start(const char *program);
  // ZOR_CTRL_OPEN_SESSION without parameters; the session context.
  std::uint64_t open();
  // QUIT from the loader's copy: no reply; the task ends with 0xdead and
  // its destroy entry point ran.
  void quit_and_expect_orderly_end();

  std::unique_ptr<Ta> ta;
  Mapped_buffer buf;
  unsigned caps_ = 0;
};

}  // namespace qvzor_test
