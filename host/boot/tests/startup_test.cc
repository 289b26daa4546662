// The start-up program on a Machine: a test thread plays the gateway's part
// of the staged hand-shake (it signals "ned_goon_signal" and serves
// "qvgate_msg"), real tasks report through it.
#include <host_boot/startup.h>

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <host_boot/default_description.h>
#include <host_boot/parse.h>
#include <host_runtime/adopt.h>
#include <l4/sys/ipc.h>
#include <l4/sys/kernel_objects.h>

namespace host::boot {
namespace {

using namespace std::chrono_literals;

// Boots descriptions with Startup on a Machine and checks what comes out of the message gate. A
// typical test builds a text, boots it, creates a Gateway on its own thread from the start-up
// program's signal gate and "msg" gate, and then alternates signal() with wait_report(). Tasks
// started from this program send their result with code 65, while reports made by a stage carry
// the code written in the description, so the two can be told apart. What sends no report is
// checked through the start-up program's log and its signal count.
constexpr const char *kTask = HOST_BOOT_TEST_TASK;

Machine_config quiet() {
  Machine_config c;
  c.echo_log = false;
  return c;
}

l4_timeout_t bounded(uint64_t us) {
  return l4_timeout(l4_timeout_rel_us(us), l4_timeout_rel_us(us));
}

struct Report {
  uint64_t code, status;
  bool operator==(const Report &) const = default;
};
std::ostream &operator<<(std::ostream &o, const Report &r) {
  return o << "{" << r.code << ", " << r.status << "}";
}

// The gateway's side of the hand-shake, on the calling thread: a local task
// holding the signal gate as "ned_goon_signal" (slot 16) and the message
// gate with the server right (slot 17), bound to this thread.
class Gateway {
 public:
  // A constructor cannot use ASSERT or return an error, so each failing step returns early and
  // leaves ok_ false, which the tests check before they signal. The order is fixed: the thread
  // needs a task to attach to, and must be attached and adopted before it can make the bind call.
  Gateway(Machine &m, Obj_ref signal, Obj_ref msg) : m_(m) {
    host::Task_spec s;
    s.tag = "gateway";
    // The order of these two entries matters: the first lands in slot 16 and the second in slot
    // 17, and the methods below use those numbers directly.
    s.caps.push_back(Named_obj{"ned_goon_signal", signal, L4_CAP_FPAGE_RWS, 0, 0});
    s.caps.push_back(Named_obj{"qvgate_msg", msg, L4_CAP_FPAGE_RWS, L4_FPAGE_C_OBJ_RIGHTS, 0});
    task_ = m.create_local_task(s);
    if (!task_.valid()) return;
    auto lt = m.attach_current_thread(task_);
    if (!lt) return;
    if (host_runtime_adopt_thread(lt->fd, lt->cap) != 0) {
      // Without adoption the descriptor still belongs to this function. After a successful one it
      // is handed back by host_runtime_release_thread in the destructor and closed there.
      close(lt->fd);
      return;
    }
    adopted_ = true;
    ok_ = l4_error(l4_ipc_gate_bind_thread(l4_cap_from_slot(17), lt->cap, 0x100)) == 0;
  }
  ~Gateway() {
    // The thread leaves the runtime before its task is killed. The two conditions are separate
    // because the task can exist without an adopted thread, when attaching or adopting failed.
    if (adopted_) {
      int fd = host_runtime_release_thread();
      if (fd >= 0) close(fd);
    }
    if (task_.valid()) m_.kill(task_);
  }
  [[nodiscard]] bool ok() const { return ok_; }

  // An empty message to "ned_goon_signal", as the gateway sends it.
  long signal() {
    l4_utcb_t *u = l4_utcb();
    // The message has no words, as its arrival is the whole signal. This is a plain send with no
    // answer to wait for, limited to 5 seconds so that a missing receiver makes a test fail and
    // not hang. Zero means delivered.
    return l4_error_u(l4_ipc_send(l4_cap_from_slot(16), u, l4_msgtag(0, 0, 0, 0), bounded(5'000'000)), u);
  }
  // The next report on "qvgate_msg", answered as the message service does.
  std::optional<Report> wait_report(uint64_t us = 5'000'000) {
    l4_utcb_t *u = l4_utcb();
    l4_umword_t label = 0;
    // Only the receive half matters for a wait, so the limit goes there. Running out of time and
    // any other IPC error both end as nullopt.
    l4_msgtag_t t = l4_ipc_wait(u, &label, l4_timeout(L4_IPC_TIMEOUT_NEVER_16, l4_timeout_rel_us(us)));
    if (t.has_error()) return std::nullopt;
    // Copied out before the reply, because request and reply use the same message registers. A
    // message without words gets the code ~0, which matches no expected report, and a missing
    // second word counts as status 0.
    Report r{t.words() > 0 ? u->mrs.mr[0] : ~0ull, t.words() > 1 ? u->mrs.mr[1] : 0};
    u->mrs.mr[0] = 0;
    (void)l4_ipc_reply(u, l4_msgtag(0, 1, 0, 0), L4_IPC_SEND_TIMEOUT_0);
    return r;
  }

 private:
  Machine &m_;
  Task_ref task_;
  bool adopted_ = false;
  bool ok_ = false;
};

class Startup_test : public ::testing::Test {
 protected:
  void SetUp() override {
    boot_dir_ = m_.work_dir() + "/boot";
    std::filesystem::create_directories(boot_dir_);
    // The test task under a program name of the boot directory.
    std::filesystem::create_symlink(kTask, boot_dir_ + "/svc");
  }

  std::unique_ptr<Startup> boot(const std::string &text) {
    Parse_result r = parse_description(text);
    // EXPECT and not ASSERT, since ASSERT needs a function that returns void. A bad text or a
    // failed boot gives null, so callers check the pointer before using it.
    EXPECT_TRUE(r.is_ok()) << r.error().to_string();
    if (!r) return nullptr;
    Startup_options o;
    o.boot_dir = boot_dir_;
    o.report_timeout = 5s;
    std::string err;
    auto s = Startup::boot(m_, std::move(r).take(), o, &err);
    EXPECT_NE(s, nullptr) << err;
    return s;
  }

  bool logged(const Startup &s, const std::string &part) { return count_logged(s, part) > 0; }
  size_t count_logged(const Startup &s, const std::string &part) {
    // Reads only the lines logged by the start-up program's own task; output of the tasks it
    // started is not searched.
    const std::vector<std::string> lines = m_.log_lines(s.local_task());
    return size_t(std::count_if(lines.begin(), lines.end(),
                                [&](const std::string &l) { return l.find(part) != std::string::npos; }));
  }

  // Outlives the Startup and Gateway objects, which are locals of the tests. Of those two the
  // Gateway is created later and therefore goes first.
  Machine m_{quiet()};
  std::string boot_dir_;
};

// A task that reports `status`, found as "svc" below the boot directory.
std::string reporter(const std::string &name, const std::string &program, unsigned status) {
  return "task " + name + " " + program + "\n  arg report\n  arg " + std::to_string(status) +
         "\n  cap qvgate_msg gate:msg\n";
}

TEST_F(Startup_test, two_signals_start_two_steps_and_the_stage_ends_with_its_report) {
  // Task a names the test program by its absolute path and b by the link "svc" in the boot
  // directory, so both kinds of lookup lead to a real start.
  auto s = boot("gate msg\n" + reporter("a", kTask, 11) + reporter("b", "svc", 22) +
                "stage services\n step start a\n step start b\n step report msg 67\n"
                "stage tee\n step report msg 68 0x55\n");
  ASSERT_NE(s, nullptr);
  Gateway gw(m_, s->signal_gate(), s->gate("msg"));
  ASSERT_TRUE(gw.ok());
  EXPECT_FALSE(s->task("a").valid()) << "started before its signal";

  // One entry per signal: the status 11 or 22 given as an argument comes back with code 65, then
  // each stage sends its own report, 67 with the default status 0 and 68 with 0x55. Collecting
  // each report before the next signal keeps a and b from reporting out of order.
  const Report want[] = {{65, 11}, {65, 22}, {67, 0}, {68, 0x55}};
  for (size_t i = 0; i < std::size(want); ++i) {
    ASSERT_EQ(gw.signal(), 0) << "signal " << i + 1;
    auto r = gw.wait_report();
    ASSERT_TRUE(r.has_value()) << "no report after signal " << i + 1;
    EXPECT_EQ(*r, want[i]) << "signal " << i + 1;
  }
  EXPECT_TRUE(s->wait_signals(4, 5s));
  EXPECT_EQ(s->signals(), 4u);
  ASSERT_TRUE(s->task("a").valid());
  ASSERT_TRUE(s->task("b").valid());
  auto e = m_.wait_exit(s->task("a"), 5s);
  ASSERT_TRUE(e.has_value());
  EXPECT_EQ(e->value, 0);
}

TEST_F(Startup_test, absent_program_is_skipped_and_the_same_signal_starts_the_next_step) {
  auto s = boot(
      "gate msg\n"
      "task ghost not_built\n"
      "  cap qvgate_msg gate:msg\n" +
      reporter("a", "svc", 5) + "stage services\n step start ghost\n step start a\n step report msg 67\n");
  ASSERT_NE(s, nullptr);
  Gateway gw(m_, s->signal_gate(), s->gate("msg"));
  ASSERT_TRUE(gw.ok());

  ASSERT_EQ(gw.signal(), 0);
  auto r = gw.wait_report();
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(*r, (Report{65, 5}));
  EXPECT_FALSE(s->task("ghost").valid());
  EXPECT_TRUE(logged(*s, "task 'ghost' skipped: program absent (" + boot_dir_ + "/not_built"));

  ASSERT_EQ(gw.signal(), 0);
  r = gw.wait_report();
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(*r, (Report{67, 0}));
}

TEST_F(Startup_test, shared_gate_reaches_the_same_object_under_two_names) {
  // The loader's client gate: served as "tee_server_s", called as "zor_loader".
  auto s = boot(
      "gate msg\ngate client\n"
      "task server svc\n  arg serve\n  arg tee_server_s\n  arg 0x77\n"
      "  cap tee_server_s gate:client server\n  cap qvgate_msg gate:msg\n"
      "task asker svc\n  arg ask\n  arg zor_loader\n"
      "  cap zor_loader gate:client\n  cap qvgate_msg gate:msg\n"
      "stage services\n step start server\n step start asker\n");
  ASSERT_NE(s, nullptr);
  Gateway gw(m_, s->signal_gate(), s->gate("msg"));
  ASSERT_TRUE(gw.ok());

  ASSERT_EQ(gw.signal(), 0);
  auto ready = gw.wait_report();
  ASSERT_TRUE(ready.has_value());
  EXPECT_EQ(*ready, (Report{65, 0})) << "server did not bind tee_server_s";

  ASSERT_EQ(gw.signal(), 0);
  auto answer = gw.wait_report();
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(*answer, (Report{65, 0x77})) << "zor_loader did not reach the server of tee_server_s";
}

TEST_F(Startup_test, tasks_started_at_once_need_no_signal) {
  auto s = boot("gate msg\n" + reporter("early", "svc", 9) + "start early\n");
  ASSERT_NE(s, nullptr);
  EXPECT_TRUE(s->task("early").valid()) << "boot() returns after the fixed starts";
  Gateway gw(m_, s->signal_gate(), s->gate("msg"));
  ASSERT_TRUE(gw.ok());
  // The task may try to report before the Gateway has bound itself to the gate. The test relies on
  // such an early report still arriving afterwards.
  auto r = gw.wait_report();
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(*r, (Report{65, 9}));
  EXPECT_EQ(s->signals(), 0u);
}

TEST_F(Startup_test, default_description_without_programs_reports_the_end_of_each_stage) {
  Parse_result r = parse_description(default_description_text());
  ASSERT_TRUE(r.is_ok()) << r.error().to_string();
  Startup_options o;
  o.boot_dir = boot_dir_;  // holds none of the system's programs
  o.report_timeout = 5s;
  std::string err;
  auto s = Startup::boot(m_, std::move(r).take(), o, &err);
  ASSERT_NE(s, nullptr) << err;
  for (const char *t : {"qvgate", "qvmap"})
    EXPECT_TRUE(logged(*s, std::string("task '") + t + "' skipped"));

  Gateway gw(m_, s->signal_gate(), s->gate("qvgate_msg"));
  ASSERT_TRUE(gw.ok());
  ASSERT_EQ(gw.signal(), 0);
  auto end1 = gw.wait_report();
  ASSERT_TRUE(end1.has_value());
  EXPECT_EQ(*end1, (Report{67, 0}));
  for (const char *t : {"loader", "sst", "secmgr"})
    EXPECT_TRUE(logged(*s, std::string("task '") + t + "' skipped"));

  ASSERT_EQ(gw.signal(), 0);
  auto end2 = gw.wait_report();
  ASSERT_TRUE(end2.has_value());
  EXPECT_EQ(*end2, (Report{68, 0}));

  // Past the last stage a signal runs nothing.
  ASSERT_EQ(gw.signal(), 0);
  EXPECT_TRUE(s->wait_signals(3, 5s));
  EXPECT_FALSE(gw.wait_report(200'000).has_value());
  EXPECT_TRUE(logged(*s, "after the last stage"));
}

TEST_F(Startup_test, unknown_platform_object_fails_the_step_and_the_next_signal_goes_on) {
  auto s = boot(
      "gate msg\n"
      "task needy svc\n  arg report\n  arg 1\n  cap dma platform:dma_ctl\n  cap qvgate_msg gate:msg\n"
      "task smc svc\n  arg report\n  arg 2\n  cap arm_smc platform:arm_smc\n  cap qvgate_msg gate:msg\n"
      "stage services\n step start needy\n step start smc\n");
  ASSERT_NE(s, nullptr);
  Gateway gw(m_, s->signal_gate(), s->gate("msg"));
  ASSERT_TRUE(gw.ok());
  ASSERT_EQ(gw.signal(), 0);
  EXPECT_TRUE(s->wait_signals(1, 5s));
  EXPECT_TRUE(logged(*s, "task 'needy' failed to start: capability 'dma': no platform object 'dma_ctl'"));
  EXPECT_FALSE(s->task("needy").valid());

  ASSERT_EQ(gw.signal(), 0);
  auto r = gw.wait_report();
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(*r, (Report{65, 2}));
}

TEST_F(Startup_test, signal_after_the_startup_is_gone_fails_instead_of_hanging) {
  auto s = boot("gate msg\nstage s\n step report msg 67\n");
  ASSERT_NE(s, nullptr);
  Gateway gw(m_, s->signal_gate(), s->gate("msg"));
  ASSERT_TRUE(gw.ok());
  // Here the start-up program goes first and the Gateway stays, the reverse of what happens at the
  // end of the other tests. The send must then return an error.
  s.reset();
  EXPECT_LT(gw.signal(), 0);
}

TEST_F(Startup_test, gates_of_a_skipped_server_answer_not_supported_at_once) {
  // Two absent servers of one gate, and two callers of it; the gate the
  // ghosts only call ("msg") stays with its real server.
  auto s = boot(
      "gate msg\ngate store\n"
      "task ghost not_built\n  cap store gate:store server\n  cap qvgate_msg gate:msg\n"
      "task ghost2 not_built_either\n  cap store gate:store server\n"
      "task asker svc\n  arg probe\n  arg store\n  cap store gate:store\n  cap qvgate_msg gate:msg\n"
      "task asker2 svc\n  arg probe\n  arg store\n  cap store gate:store\n  cap qvgate_msg gate:msg\n"
      "stage services\n step start ghost\n step start asker\n step start ghost2\n step start asker2\n"
      " step report msg 67\n");
  ASSERT_NE(s, nullptr);
  Gateway gw(m_, s->signal_gate(), s->gate("msg"));
  ASSERT_TRUE(gw.ok());
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(gw.signal(), 0);
    auto r = gw.wait_report();
    ASSERT_TRUE(r.has_value()) << "caller " << i + 1 << " got no answer";
    EXPECT_EQ(*r, (Report{65, L4_ENOSYS})) << "caller " << i + 1;
  }
  // The signal gate is still the start-up program's own.
  ASSERT_EQ(gw.signal(), 0);
  auto end = gw.wait_report();
  ASSERT_TRUE(end.has_value());
  EXPECT_EQ(*end, (Report{67, 0}));

  EXPECT_EQ(count_logged(*s, "gate 'store' of skipped task 'ghost' answers every request with -38"), 1u);
  EXPECT_EQ(count_logged(*s, "of skipped task 'ghost2'"), 0u) << "a gate is taken over once";
  EXPECT_EQ(count_logged(*s, "gate 'msg'"), 0u) << "a gate the task only calls is not taken over";
  EXPECT_EQ(count_logged(*s, "label"), 0u) << "requests on a taken-over gate are not logged";
}

TEST_F(Startup_test, gate_of_a_skipped_server_answers_a_caller_already_waiting) {
  // The caller starts (at once) before the stage that skips the server.
  auto s = boot(
      "gate msg\ngate store\n"
      "task ghost not_built\n  cap store gate:store server\n"
      "task asker svc\n  arg probe\n  arg store\n  cap store gate:store\n  cap qvgate_msg gate:msg\n"
      "start asker\n"
      "stage services\n step start ghost\n step report msg 67\n");
  ASSERT_NE(s, nullptr);
  Gateway gw(m_, s->signal_gate(), s->gate("msg"));
  ASSERT_TRUE(gw.ok());
  EXPECT_FALSE(gw.wait_report(200'000).has_value()) << "answered before the server was skipped";
  ASSERT_EQ(gw.signal(), 0);
  // The same signal skips the server and sends the stage's report: the
  // caller's answer and the report arrive in either order.
  std::vector<Report> got;
  for (int i = 0; i < 2; ++i) {
    auto r = gw.wait_report();
    ASSERT_TRUE(r.has_value()) << "report " << i + 1;
    got.push_back(*r);
  }
  EXPECT_NE(std::find(got.begin(), got.end(), Report{65, L4_ENOSYS}), got.end())
      << "the waiting caller got no -38";
  EXPECT_NE(std::find(got.begin(), got.end(), Report{67, 0}), got.end());
}

// L4HOST_L4RE_PROGRAM for the started tasks.
struct L4re_env_case {
  const char *name;
  bool l4re_in_boot_dir;
  const char *description_env;  // null: the description sets nothing
  const char *expect;           // null: the boot directory's l4re; "" : not set
  uint64_t status;              // what the task reports (see test_task env)
};

void PrintTo(const L4re_env_case &c, std::ostream *os) {
  *os << c.name;
}

// Status 1 is expected where the variable should hold the named value, and 0 where it should be
// unset. In the second row the file exists as well, so the row shows that a setting in the
// description beats the boot directory's l4re.
const L4re_env_case kL4reEnv[] = {
    {"boot_dir_l4re_is_given", true, nullptr, nullptr, 1},
    {"description_setting_wins", true, "/opt/other/l4re", "/opt/other/l4re", 1},
    {"absent_l4re_sets_nothing", false, nullptr, "", 0},
};

// Adds the parameter to the existing fixture, so that boot() and the prepared boot directory can
// be used from a TEST_P.
class Startup_l4re_env_test : public Startup_test, public ::testing::WithParamInterface<L4re_env_case> {};

TEST_P(Startup_l4re_env_test, task_environment) {
  const L4re_env_case &c = GetParam();
  // A plain file without the executable bit is enough here.
  if (c.l4re_in_boot_dir) std::ofstream(boot_dir_ + "/l4re") << "runtime";
  // Null can't be replaced in the table, because the boot directory's path is known only at run
  // time. The empty string is a separate case and is passed to the task as "-" below, so that the
  // argument is not empty.
  const std::string expect = c.expect ? c.expect : boot_dir_ + "/l4re";
  std::string text = "gate msg\ntask t svc\n  arg env\n  arg L4HOST_L4RE_PROGRAM\n  arg \"" +
                     (expect.empty() ? std::string("-") : expect) + "\"\n  cap qvgate_msg gate:msg\n";
  // Has to come before the start line: the env belongs to the task block still open at this point,
  // and after "start t" it would be outside a task.
  if (c.description_env) text += std::string("  env L4HOST_L4RE_PROGRAM=") + c.description_env + "\n";
  auto s = boot(text + "start t\n");
  ASSERT_NE(s, nullptr);
  Gateway gw(m_, s->signal_gate(), s->gate("msg"));
  ASSERT_TRUE(gw.ok());
  auto r = gw.wait_report();
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(*r, (Report{65, c.status}));
}

// The name field becomes part of the test name, so it has to be unique and made of letters, digits
// and underscores only.
INSTANTIATE_TEST_SUITE_P(Startup, Startup_l4re_env_test, ::testing::ValuesIn(kL4reEnv),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(Startup_test, leaves_no_kernel_objects_behind) {
  const kernel::Stats before = m_.kernel().stats();
  {
    auto s = boot("gate a\ngate b\ngate msg\nstage s\n step report msg 67\n");
    ASSERT_NE(s, nullptr);
    // Shows that the counters do move while the start-up program runs; without it the comparisons
    // below could pass on numbers that never change. The inner block ends its life before the
    // second reading.
    EXPECT_GT(m_.kernel().stats().gates, before.gates);
  }
  const kernel::Stats after = m_.kernel().stats();
  EXPECT_EQ(after.gates, before.gates);
  EXPECT_EQ(after.threads, before.threads);
  EXPECT_EQ(after.connections, before.connections);
  EXPECT_EQ(after.tasks, before.tasks);
}

}  // namespace
}  // namespace host::boot
