// The driver IPC layer on the emulated machine: calls, sends and waits
// over sys_ipc_msg records, the server loop, and IPC gates.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include <l4/re/c/util/cap_alloc.h>
#include <l4/sys/kip.h>
#include <qVio.h>
#include <l4/re/env>
#include <l4/sys/factory>

#include "ipc_loop.h"
#include "raw_server.h"
#include "sys_world.h"

namespace qvsys_test {
namespace {

using namespace std::chrono_literals;

const uint8_t *mr_bytes() {
  return reinterpret_cast<const uint8_t *>(l4_utcb()->mrs.mr);
}

sys_ipc_msg record(std::initializer_list<uint8_t> data) {
  sys_ipc_msg m{};
  m.data_len = uint8_t(data.size());
  std::copy(data.begin(), data.end(), m.data);
  return m;
}

// What a server saw of one request.
struct Seen {
  std::mutex mu;
  unsigned words = 0;
  unsigned items = 0;
  std::vector<uint8_t> bytes;
  void take(l4_msgtag_t t, l4_utcb_t *u) {
    std::lock_guard<std::mutex> g(mu);
    words = t.words();
    items = t.items();
    bytes.assign(reinterpret_cast<const uint8_t *>(u->mrs.mr),
                 reinterpret_cast<const uint8_t *>(u->mrs.mr) + 8 * t.words());
  }
};

class Ipc_test : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(world(), nullptr);
    slots_ = l4re_util_cap_used();
  }
  void TearDown() override { EXPECT_EQ(l4re_util_cap_used(), slots_) << "capability slots leaked"; }
  static l4_cap_idx_t echo() { return l4re_env_get_cap(kEchoGate); }

 private:
  unsigned slots_ = 0;
};

TEST_F(Ipc_test, calls_with_bad_records_or_time_outs_send_nothing) {
  Raw_server server(kEchoGate, 0,
                    [](l4_msgtag_t, l4_umword_t, l4_utcb_t *) { return l4_msgtag(0, 0, 0, 0); });
  sys_ipc_msg m{};
  m.data_len = MAX_DATA_LEN + 1;
  EXPECT_EQ(qv_sys_ipc_call(echo(), &m, -1), QV_SYS_EBADARG);
  m.data_len = 0;
  m.cap_len = MAX_CAP_LEN + 1;
  EXPECT_EQ(qv_sys_ipc_call(echo(), &m, -1), QV_SYS_EBADARG);
  m.cap_len = 0;
  EXPECT_EQ(qv_sys_ipc_call(echo(), &m, 1000), QV_SYS_EBADARG) << "only 2000 or none";
  EXPECT_EQ(qv_sys_ipc_call(L4_INVALID_CAP, &m, -1), QV_SYS_EINVALCAP);
  EXPECT_EQ(qv_sys_ipc_call(echo(), nullptr, -1), QV_SYS_EBADARG);
  EXPECT_EQ(server.requests(), 0u);
  EXPECT_EQ(qv_sys_ipc_call(echo(), &m, 2000), 0);
  EXPECT_EQ(server.requests(), 1u);
}

TEST_F(Ipc_test, a_call_clears_the_record_and_leaves_the_reply_in_the_registers) {
  Seen seen;
  Raw_server server(kEchoGate, 0, [&seen](l4_msgtag_t t, l4_umword_t, l4_utcb_t *u) {
    seen.take(t, u);
    u->mrs.mr[0] = 0x1122334455667788ull;
    u->mrs.mr[1] = 99;
    return l4_msgtag(5, 2, 0, 0);
  });
  sys_ipc_msg m = record({10, 20, 30});
  m.cap_len = 0;
  ASSERT_EQ(qv_sys_ipc_call(echo(), &m, -1), 0);
  EXPECT_EQ(l4_utcb()->mrs.mr[0], 0x1122334455667788ull) << "the reply is not examined, only kept";
  EXPECT_EQ(l4_utcb()->mrs.mr[1], 99u);
  EXPECT_EQ(m.data_len, 0);
  EXPECT_EQ(m.cap_len, 0);
  EXPECT_EQ(m.data[0], 10) << "nothing is copied into the record";
  std::lock_guard<std::mutex> g(seen.mu);
  EXPECT_EQ(seen.words, 1u);
  EXPECT_EQ(seen.items, 0u);
  EXPECT_EQ(seen.bytes[0], 3);
  EXPECT_EQ(seen.bytes[2], 10);
  EXPECT_EQ(seen.bytes[4], 30);
}

TEST_F(Ipc_test, capabilities_a_call_receives_are_dropped_and_their_slots_freed) {
  const l4_cap_idx_t offered = echo();
  Raw_server server(kEchoGate, 0, [offered](l4_msgtag_t, l4_umword_t, l4_utcb_t *u) {
    u->mrs.mr[0] = 7;
    u->mrs.mr[1] = L4_ITEM_MAP;
    u->mrs.mr[2] = l4_obj_fpage(offered, 0, L4_CAP_FPAGE_RW).raw;
    return l4_msgtag(0, 1, 1, 0);
  });
  sys_ipc_msg m = record({1});
  m.cap_len = 2;
  const unsigned before = l4re_util_cap_used();
  testing::internal::CaptureStdout();
  ASSERT_EQ(qv_sys_ipc_call(echo(), &m, 2000), 0);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("[Warnings]cap len is Not Equal with sent cap len"), std::string::npos) << out;
  EXPECT_EQ(l4_utcb()->mrs.mr[0], 7u) << "the reply survives the release";
  EXPECT_EQ(l4re_util_cap_used(), before);
  EXPECT_EQ(m.cap_len, 0);
  EXPECT_TRUE(l4_is_valid_cap(m.caps[0])) << "the record's capabilities were replaced by the windows";
  EXPECT_EQ(qv_sys_cap_verify(m.caps[0]), QV_SYS_EINVALCAP) << "and they hold nothing any more";
}

TEST_F(Ipc_test, a_call_that_gets_no_answer_times_out_after_two_seconds) {
  Raw_server silent(kEchoGate, 0, [](l4_msgtag_t, l4_umword_t, l4_utcb_t *) { return std::nullopt; });
  sys_ipc_msg m = record({1, 2});
  const uint64_t t0 = l4_kip_clock();
  testing::internal::CaptureStdout();
  EXPECT_EQ(qv_sys_ipc_call(echo(), &m, 2000), QV_SYS_ETIMEDOUT);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_GE(l4_kip_clock() - t0, 1'990'000u);
  EXPECT_NE(out.find("Sent message timeout [system code 3]"), std::string::npos) << out;
  EXPECT_EQ(m.data_len, 2) << "a failed call leaves the record";
}

TEST_F(Ipc_test, a_call_to_a_gate_nobody_serves_fails_in_its_send_phase) {
  // The gate is bound to no thread: the send times out (code 2), which is
  // an IPC failure, not the time-out of the answer.
  sys_ipc_msg m = record({});
  EXPECT_EQ(qv_sys_ipc_call(l4re_env_get_cap(kFullName), &m, 2000), QV_SYS_EIPC);
}

TEST_F(Ipc_test, sends_put_the_lengths_and_data_bytes_into_words) {
  Seen seen;
  std::promise<void> got;
  std::atomic<int> n{0};
  Raw_server server(kEchoGate, 0,
                    [&](l4_msgtag_t t, l4_umword_t, l4_utcb_t *u) -> std::optional<l4_msgtag_t> {
                      seen.take(t, u);
                      if (++n == 1) got.set_value();
                      return std::nullopt;  // a send wants no answer
                    });
  sys_ipc_msg m = record({0xa1, 0xb2, 0xc3});
  m.cap_len = 5;  // sent as it is, though no capability goes
  ASSERT_EQ(qv_sys_ipc_send(echo(), &m, 0), 0);
  ASSERT_EQ(got.get_future().wait_for(10s), std::future_status::ready);
  {
    std::lock_guard<std::mutex> g(seen.mu);
    ASSERT_EQ(seen.words, 1u);
    EXPECT_EQ(seen.items, 0u);
    const uint8_t want[8] = {3, 5, 0xa1, 0xb2, 0xc3, 0, 0, 0};
    EXPECT_EQ(std::memcmp(seen.bytes.data(), want, 8), 0);
  }
  sys_ipc_msg empty{};
  ASSERT_EQ(qv_sys_ipc_send(echo(), &empty, 0), 0);
  for (auto end = std::chrono::steady_clock::now() + 10s; n < 2 && std::chrono::steady_clock::now() < end;)
    std::this_thread::sleep_for(1ms);
  std::lock_guard<std::mutex> g(seen.mu);
  EXPECT_EQ(seen.words, 1u) << "the two header bytes alone";
  EXPECT_EQ(seen.bytes[0], 0);

  sys_ipc_msg big{};
  big.data_len = MAX_DATA_LEN + 1;
  EXPECT_EQ(qv_sys_ipc_send(echo(), &big, 0), QV_SYS_EBADARG);
  EXPECT_EQ(qv_sys_ipc_send(L4_INVALID_CAP, &empty, 0), QV_SYS_EINVALCAP);
}

// A thread that serves a gate of its own with the library's loop until
// stopped.
class Loop_thread {
 public:
  explicit Loop_thread(qv_sys_ipc_handler h, uint64_t label) {
    std::promise<l4_cap_idx_t> made;
    thread_ = std::thread([&made, h, label, this] {
      l4_cap_idx_t g = L4_INVALID_CAP;
      create_result_ = qv_sys_ipc_gate_create(l4re_this_thread_cap(), label, &g);
      made.set_value(g);
      if (create_result_ == 0) qvsys::ipc_wait_loop(h, &stop_);
    });
    gate_ = made.get_future().get();
  }
  ~Loop_thread() {
    stop_ = true;
    if (create_result_ == 0) {
      (void)l4_ipc_send(gate_, l4_utcb(), l4_msgtag(0, 0, 0, 0), l4_timeout(l4_timeout_rel_us(2'000'000), 0));
    }
    thread_.join();
    if (l4_is_valid_cap(gate_)) (void)qv_sys_cap_del(gate_);
  }
  [[nodiscard]] l4_cap_idx_t gate() const { return gate_; }
  [[nodiscard]] int32_t create_result() const { return create_result_; }

 private:
  std::atomic<bool> stop_{false};
  std::atomic<int32_t> create_result_{0};
  l4_cap_idx_t gate_ = L4_INVALID_CAP;
  std::thread thread_;
};

// The loop's handler: the first request byte says what to answer.
std::atomic<uint64_t> g_loop_label{0};
std::atomic<unsigned> g_loop_calls{0};
int loop_handler(uint64_t label, sys_ipc_msg *reply) {
  g_loop_label = label;
  ++g_loop_calls;
  const uint8_t *req = mr_bytes();
  const uint8_t what = req[0] > 0 ? req[2] : 0;  // data_len, cap_len, data...
  switch (what) {
    case 0:  // echo the data bytes back
      reply->data_len = req[0];
      std::memcpy(reply->data, req + 2, req[0]);
      return 0;
    case 1:  // no answer
      return 1;
    case 2:  // too long: cut to 128 bytes
      reply->data_len = 200;
      std::memset(reply->data, 0x44, MAX_DATA_LEN);
      return 0;
    case 3:  // one capability, and a count beyond the limit
      reply->data_len = 1;
      reply->data[0] = 0x33;
      reply->cap_len = 1;
      reply->caps[0] = l4re_env_get_cap(kEchoGate);
      return 0;
    default:
      return 0;
  }
}

TEST_F(Ipc_test, the_server_loop_answers_through_its_handler) {
  Loop_thread loop(&loop_handler, 0x1234);
  ASSERT_EQ(loop.create_result(), 0);
  g_loop_calls = 0;

  sys_ipc_msg m = record({0, 9, 8});
  ASSERT_EQ(qv_sys_ipc_call(loop.gate(), &m, 2000), 0);
  EXPECT_EQ(g_loop_label, 0x1234u) << "the gate's label as given";
  EXPECT_EQ(mr_bytes()[0], 3);
  EXPECT_EQ(mr_bytes()[3], 9);

  // A handler that returns non-zero leaves the caller without an answer;
  // the loop goes on with the next request.
  m = record({1});
  EXPECT_EQ(qv_sys_ipc_call(loop.gate(), &m, 2000), QV_SYS_ETIMEDOUT);
  m = record({0, 5});
  ASSERT_EQ(qv_sys_ipc_call(loop.gate(), &m, 2000), 0);
  EXPECT_EQ(mr_bytes()[3], 5);

  // A reply of 200 bytes is cut to 128.
  l4_utcb_t *u = l4_utcb();
  u->mrs.mr[0] = 0x020001;  // data_len 1, no capability, data 2 (raw, to see the tag)
  l4_msgtag_t t = l4_ipc_call(loop.gate(), u, l4_msgtag(0, 1, 0, 0), L4_IPC_NEVER);
  ASSERT_FALSE(t.has_error());
  EXPECT_EQ(t.words(), 17u);
  EXPECT_EQ(mr_bytes()[0], MAX_DATA_LEN);
  EXPECT_EQ(mr_bytes()[2 + 127], 0x44);

  // Capabilities go as map items behind the words.
  const l4_cap_idx_t slot = l4re_util_cap_alloc();
  u->brs.bdr = 0;
  u->brs.br[0] = slot | L4_RCV_ITEM_SINGLE_CAP;
  u->brs.br[1] = 0;
  u->mrs.mr[0] = 0x030001;
  t = l4_ipc_call(loop.gate(), u, l4_msgtag(0, 1, 0, 0), L4_IPC_NEVER);
  u->brs.br[0] = 0;
  ASSERT_FALSE(t.has_error());
  EXPECT_EQ(t.items(), 1u);
  EXPECT_EQ(mr_bytes()[1], 1) << "the capability count";
  EXPECT_EQ(qv_sys_cap_verify(slot), 0) << "the capability arrived";
  l4re_util_cap_free_um(slot);
}

TEST_F(Ipc_test, an_open_wait_takes_the_label_and_leaves_the_message) {
  std::promise<l4_cap_idx_t> thread_cap;
  std::promise<void> done;
  sys_ipc_msg got{};
  got.data_len = 55;
  uint64_t label = 0;
  int32_t r = -1;
  std::thread waiter([&] {
    thread_cap.set_value(l4re_this_thread_cap());
    r = qv_sys_ipc_wait(qv_util_micros2l4to(10'000), &got, &label);
    std::memcpy(got.data, l4_utcb()->mrs.mr, 8);
  });
  l4_cap_idx_t gate = L4_INVALID_CAP;
  ASSERT_EQ(qv_sys_ipc_gate_create(thread_cap.get_future().get(), 0x77, &gate), 0);
  sys_ipc_msg m = record({4, 4});
  ASSERT_EQ(qv_sys_ipc_send(gate, &m, 0), 0);
  waiter.join();
  EXPECT_EQ(r, 0);
  EXPECT_EQ(label, 0x77u);
  EXPECT_EQ(got.data_len, 0);
  EXPECT_EQ(got.data[0], 2) << "the message is in the registers";
  EXPECT_EQ(got.data[2], 4);
  EXPECT_EQ(qv_sys_cap_del(gate), 0);

  EXPECT_EQ(qv_sys_ipc_wait(qv_util_micros2l4to(20), &got, &label), QV_SYS_EIPC) << "nothing came";
  EXPECT_EQ(qv_sys_ipc_wait(0, nullptr, &label), QV_SYS_EBADARG);
  EXPECT_EQ(qv_sys_ipc_wait(0, &got, nullptr), QV_SYS_EBADARG);
}

TEST_F(Ipc_test, gates_are_created_and_bound_with_the_label_shifted) {
  l4_cap_idx_t gate = L4_INVALID_CAP;
  EXPECT_EQ(qv_sys_ipc_gate_create(l4re_this_thread_cap(), 1, nullptr), QV_SYS_EBADARG);
  EXPECT_EQ(qv_sys_ipc_gate_create(L4_INVALID_CAP, 1, &gate), QV_SYS_EINVALCAP);
  EXPECT_FALSE(l4_is_valid_cap(gate));

  // An unbound gate, then bound to a waiting thread.
  const l4_cap_idx_t fresh = l4re_util_cap_alloc();
  ASSERT_EQ(l4_error(l4_factory_create_gate(l4re_env()->factory, fresh, L4_INVALID_CAP, 0)), 0);
  EXPECT_EQ(qv_sys_ipc_gate_bind(fresh, L4_INVALID_CAP, 3), QV_SYS_EINVALCAP);
  EXPECT_EQ(qv_sys_ipc_gate_bind(L4_INVALID_CAP, l4re_this_thread_cap(), 3), QV_SYS_EINVALCAP);
  std::promise<l4_cap_idx_t> thread_cap;
  uint64_t label = 0;
  int32_t r = -1;
  std::thread waiter([&] {
    thread_cap.set_value(l4re_this_thread_cap());
    sys_ipc_msg got{};
    r = qv_sys_ipc_wait(qv_util_micros2l4to(10'000), &got, &label);
  });
  ASSERT_EQ(qv_sys_ipc_gate_bind(fresh, thread_cap.get_future().get(), 0xabc), 0);
  sys_ipc_msg m = record({});
  ASSERT_EQ(qv_sys_ipc_send(fresh, &m, 0), 0);
  waiter.join();
  EXPECT_EQ(r, 0);
  EXPECT_EQ(label, 0xabcu);
  EXPECT_EQ(qv_sys_cap_del(fresh), 0);
}

}  // namespace
}  // namespace qvsys_test
