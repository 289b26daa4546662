// Starting programs as the system's program loader does: Ldr::Elf_loader
// with a loader-style app model loads "rom/l4re" into a new task, which
// fetches its program by name through the "rom" namespace and executes it.
// The test process plays the loader (a local task of the machine); the
// new task's parent, log and "report" gates are served by a thread of it.
#include <elf.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <host_l4re/exit_codes.h>
#include <host_machine/machine.h>
#include <host_machine/test_process.h>
#include <l4/re/c/util/cap_alloc.h>
#include <l4/libloader/elf>
#include <l4/re/env>
#include <l4/re/namespace>
#include <l4/re/util/unique_cap>

#include "gate_server.h"
#include "test_app_model.h"

namespace {

using namespace std::chrono_literals;
using namespace host::l4re;
using l4re_test::Gate_kind;
using l4re_test::Gate_server;
using l4re_test::Test_am;
namespace fs = std::filesystem;
using Bytes = std::vector<char>;

// Limits how long a test waits for an exit signal or a report, so that a program that hangs fails
// its test instead of stalling the whole run.
constexpr std::chrono::milliseconds kWatchdog = 60s;

// The loader task's initial capabilities, in this order from the first
// free slot.
constexpr l4_cap_idx_t kRom = l4_cap_from_slot(L4_BASE_FIRST_FREE_SLOT);
// These indices are not looked up at run time. They hold as long as World::SetUp lists rom,
// parent, report and log in this order; it checks the first and the last of them against the
// environment.
constexpr l4_cap_idx_t kParent = kRom + L4_CAP_SIZE;
constexpr l4_cap_idx_t kReport = kRom + 2 * L4_CAP_SIZE;
constexpr l4_cap_idx_t kLog = kRom + 3 * L4_CAP_SIZE;

// A file that cannot be opened gives an empty vector rather than an error.
Bytes read_file(const std::string &path) {
  std::ifstream f(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

void write_file(const fs::path &path, const Bytes &b) {
  std::ofstream f(path, std::ios::binary);
  f.write(b.data(), std::streamsize(b.size()));
}

// The boot directory: the runtime, the probe and images that are no
// programs of this machine.
std::string make_rom_dir() {
  char tmpl[] = "/tmp/l4re-rom-XXXXXX";
  if (!mkdtemp(tmpl)) return {};
  fs::path d(tmpl);
  write_file(d / "l4re", read_file(L4RE_PROGRAM));
  Bytes probe = read_file(PROBE_PROGRAM);
  write_file(d / "l4re_probe", probe);
  write_file(d / "garbage", Bytes{'n', 'o', ' ', 'p', 'r', 'o', 'g', 'r', 'a', 'm', '\n'});
  Bytes elf32(sizeof(Elf32_Ehdr), 0);
  std::copy(ELFMAG, ELFMAG + SELFMAG, elf32.begin());
  elf32[EI_CLASS] = ELFCLASS32;
  elf32[EI_DATA] = ELFDATA2LSB;
  elf32[EI_VERSION] = EV_CURRENT;
  elf32[offsetof(Elf32_Ehdr, e_type)] = ET_EXEC;
  elf32[offsetof(Elf32_Ehdr, e_machine)] = char(EM_X86_64);
  write_file(d / "elf32", elf32);
  // The probe cut inside its program-header table.
  Elf64_Ehdr eh;
  std::copy(probe.begin(), probe.begin() + sizeof eh, reinterpret_cast<char *>(&eh));
  probe.resize(eh.e_phoff + eh.e_phentsize + 8);
  write_file(d / "trunc", probe);
  // The probe with an interpreter that does not exist: a checked image
  // that the host cannot execute.
  Bytes bad = read_file(PROBE_PROGRAM);
  bool patched = false;
  for (int i = 0; i < eh.e_phnum; ++i) {
    Elf64_Phdr ph;
    std::copy(bad.begin() + long(eh.e_phoff + i * sizeof ph),
              bad.begin() + long(eh.e_phoff + (i + 1) * sizeof ph), reinterpret_cast<char *>(&ph));
    if (ph.p_type != PT_INTERP || ph.p_filesz < 2) continue;
    std::string path = "/no/such/interpreter";
    path.resize(ph.p_filesz - 1, 'x');
    std::copy(path.begin(), path.end(), bad.begin() + long(ph.p_offset));
    patched = true;
  }
  if (!patched) return {};
  write_file(d / "badinterp", bad);
  return d;
}

// One machine and one loader task for the whole test program: the main
// thread becomes the loader task's main thread (a process adopts one task
// only).
class World : public ::testing::Environment {
 public:
  // Null until SetUp has run, which is why the fixture checks the pointer before using it.
  static World *get() { return instance_; }

  void SetUp() override {
    instance_ = this;
    rom_dir = make_rom_dir();
    ASSERT_FALSE(rom_dir.empty());
    host::Machine_config c;
    c.echo_log = false;
    c.rom_dir = rom_dir;
    m = std::make_unique<host::Machine>(c);
    parent = m->create_gate();
    report = m->create_gate();
    log = m->create_gate();
    host::Task_spec s;
    s.tag = "loader";
    s.caps = {{"rom", m->rom()},
              {"parent", parent, L4_CAP_FPAGE_RWS, L4_FPAGE_C_OBJ_RIGHTS},
              {"report", report, L4_CAP_FPAGE_RWS, L4_FPAGE_C_OBJ_RIGHTS},
              {"log", log, L4_CAP_FPAGE_RWS, L4_FPAGE_C_OBJ_RIGHTS}};
    std::string why;
    loader = host::adopt_test_process(*m, s, &why);
    ASSERT_TRUE(loader.valid()) << why;
    // The rest of the program uses the constants directly as capabilities, so a shift in the slot
    // order has to stop the run here.
    ASSERT_EQ(l4re_env_get_cap("rom"), kRom);
    ASSERT_EQ(l4re_env_get_cap("log"), kLog);
    // Comes after the adoption, because the gates are named by their indices in the loader task.
    server = std::make_unique<Gate_server>(
        *m, loader,
        std::vector<l4re_test::Served_gate>{
            {Gate_kind::parent, kParent}, {Gate_kind::report, kReport}, {Gate_kind::log, kLog}});
    ASSERT_TRUE(server->ok());
    // The namespace keeps one dataspace per file it has handed out; ask
    // for each once, so that the tests' leak checks start from there.
    for (const char *f : {"l4re", "l4re_probe", "garbage", "elf32", "trunc", "badinterp"}) {
      // The slot is given back at the end of the round; what remains is the dataspace the
      // namespace keeps.
      auto ds = L4Re::Util::make_unique_cap<L4Re::Dataspace>();
      ASSERT_EQ(L4::Cap<L4Re::Namespace>(kRom)->query(f, ds.get()), 0) << f;
    }
  }

  void TearDown() override {
    // The server was built on the machine and its loader task, so it has to go before the machine
    // does.
    server.reset();
    m.reset();
    // With an error code remove_all reports a failure through it instead of throwing out of the
    // tear-down.
    std::error_code ec;
    fs::remove_all(rom_dir, ec);
  }

  std::string rom_dir;
  std::unique_ptr<host::Machine> m;
  host::Obj_ref parent, report, log;
  host::Task_ref loader;
  std::unique_ptr<Gate_server> server;

 private:
  static inline World *instance_ = nullptr;
};

::testing::Environment *const g_world = ::testing::AddGlobalTestEnvironment(new World);

class L4reStart : public ::testing::Test {
 protected:
  void SetUp() override {
    w = World::get();
    ASSERT_TRUE(w && w->m && w->server);
    // The server is shared by the tests of this program, and some of them compare the complete log
    // text, so what an earlier test left must be gone.
    w->server->clear();
    slots = l4re_util_cap_used();
    tasks = w->m->kernel().stats().tasks;
    // Settle first, then read: the counters are the baseline that TearDown compares with, so work
    // still pending from before must not be counted in them.
    ASSERT_TRUE(w->m->memory().settle());
    mem = w->m->memory().stats();
  }

  // Everything the launch made goes with the app model: capability slots
  // of the loader, the task, its dataspaces and region map.
  void TearDown() override {
    // Both owners have to let go before the slot count is compared, since the app model and the
    // image each hold slots of the loader.
    am.reset();
    image.reset();
    EXPECT_EQ(l4re_util_cap_used(), slots) << "capability slots leaked";
    auto deadline = std::chrono::steady_clock::now() + 10s;
    // The task may still be ending after its last capability is released, so its disappearance is
    // polled for up to 10 s in steps of 10 ms before the count is judged.
    while (w->m->kernel().stats().tasks != tasks && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(10ms);
    EXPECT_EQ(w->m->kernel().stats().tasks, tasks) << "the task outlived its capabilities";
    EXPECT_TRUE(w->m->memory().settle());
    auto now = w->m->memory().stats();
    EXPECT_EQ(now.dataspaces, mem.dataspaces);
    EXPECT_EQ(now.region_maps, mem.region_maps);
    EXPECT_EQ(now.secure_free, mem.secure_free);
  }

  // Loads "rom/l4re" into a new task that is to run `argv` with the initial
  // capabilities `caps`.
  void launch(std::vector<std::string> argv, std::vector<l4re_test::Initial_cap> caps) {
    // A failure in here ends just this function, so callers wrap it in ASSERT_NO_FATAL_FAILURE to
    // stop the test as well.
    am = std::make_unique<Test_am>(L4::Cap<void>(kParent));
    am->argv = std::move(argv);
    am->initial_caps = std::move(caps);
    am->prog_info().host_program = L4RE_PROGRAM;
    // Replaces the log capability that the app model's constructor took from the loader's
    // environment, so that the new task's output reaches the gate server and can be compared.
    am->prog_info().log = kLog;
    image = L4Re::Util::make_unique_cap<L4Re::Dataspace>();
    ASSERT_TRUE(image.is_valid());
    ASSERT_EQ(L4::Cap<L4Re::Namespace>(kRom)->query("l4re", image.get()), 0);
    l4re_test::Dbg dbg{&am->debug_lines};
    // The app model's callbacks report errors by throwing; turning that into a test failure here
    // keeps the error text and number in the output.
    try {
      Ldr::Elf_loader<Test_am, l4re_test::Dbg>().launch(am.get(), image.get(), dbg);
    } catch (L4::Runtime_error const &e) {
      FAIL() << "launch: " << e.extra_str() << " (" << e.err_no() << ")";
    }
  }

  // Must format as the probe's own function does, because the lines are compared as text. The
  // longest result, "0x" with 16 digits and the NUL, takes 19 of the 24 bytes.
  static std::string hex(unsigned long v) {
    char b[24];
    std::snprintf(b, sizeof b, "%#lx", v);
    return b;
  }

  // What the probe reports for its argv and initial capabilities.
  std::vector<std::string> expected_report(const std::vector<std::string> &argv) const {
    std::vector<std::string> want{"argc " + std::to_string(argv.size())};
    for (std::size_t i = 0; i < argv.size(); ++i)
      want.push_back("argv " + std::to_string(i) + " " + argv[i]);
    for (auto const &p : am->pushed)
      want.push_back("cap " + p.first.substr(0, 16) + " " + hex(p.second) + " 0 1");
    return want;
  }

  World *w = nullptr;
  unsigned slots = 0;
  size_t tasks = 0;
  host::memory::Stats mem;
  L4Re::Util::Unique_cap<L4Re::Dataspace> image;
  std::unique_ptr<Test_am> am;
};

TEST_F(L4reStart, ProgramStartedByNameReportsItsExitValueToTheParent) {
  const std::vector<std::string> argv{"rom/l4re_probe"};
  ASSERT_NO_FATAL_FAILURE(launch(argv, {{"rom", kRom}, {"report", kReport}}));
  EXPECT_EQ(am->debug_lines, std::vector<std::string>{"loading 'rom/l4re_probe'\n"});

  auto sig = w->server->wait_exit(kWatchdog);
  ASSERT_TRUE(sig) << "no exit signal; log: " << w->server->log_text();
  EXPECT_EQ(sig->sig, 0u);
  EXPECT_EQ(sig->value, 0xdeadu);

  std::vector<std::string> got = w->server->wait_report(kWatchdog);
  std::vector<std::string> want = expected_report(argv);
  ASSERT_GE(got.size(), want.size());
  EXPECT_EQ(std::vector<std::string>(got.begin(), got.begin() + long(want.size())), want);
  // The standard capabilities at their indices, all present.
  for (std::string s :
       {"std parent " + hex(L4_BASE_PARENT_CAP) + " 1", "std rm " + hex(L4_BASE_RM_CAP) + " 1",
        "std mem_alloc " + hex(L4_BASE_MEM_ALLOC_CAP) + " 1", "std log " + hex(L4_BASE_LOG_CAP) + " 1",
        "std main_thread " + hex(L4_BASE_THREAD_CAP) + " 1", "std factory " + hex(L4_BASE_FACTORY_CAP) + " 1",
        "std scheduler " + hex(L4_BASE_SCHEDULER_CAP) + " 1", "std task " + hex(L4_BASE_TASK_CAP) + " 1",
        std::string("stale 0"), std::string("mem ok"), std::string("log 0"), std::string("end")})
    EXPECT_NE(std::find(got.begin(), got.end(), s), got.end()) << "missing \"" << s << "\"";
  EXPECT_NE(w->server->log_text().find("probe: a line through the log capability\n"), std::string::npos)
      << w->server->log_text();
}

TEST_F(L4reStart, ProgramSeesArgumentsAndInitialCapabilitiesAsTheAppModelGaveThem) {
  const std::vector<std::string> argv{"rom/l4re_probe", "two words", "", "exit=1234"};
  ASSERT_NO_FATAL_FAILURE(launch(
      argv, {{"report", kReport}, {"a_name_of_16_ch", kRom}, {"sixteen_chars_xy", kParent}, {"rom", kRom}}));
  ASSERT_EQ(am->pushed, am->mapped);

  auto sig = w->server->wait_exit(kWatchdog);
  ASSERT_TRUE(sig) << "no exit signal; log: " << w->server->log_text();
  EXPECT_EQ(sig->value, 0x1234u);
  std::vector<std::string> got = w->server->wait_report(kWatchdog);
  std::vector<std::string> want = expected_report(argv);
  ASSERT_GE(got.size(), want.size());
  EXPECT_EQ(std::vector<std::string>(got.begin(), got.begin() + long(want.size())), want);
  // Nothing listed beyond what the app model pushed.
  EXPECT_EQ(got[want.size()].rfind("std ", 0), 0u) << got[want.size()];
}

// One way for the started runtime to give up before the probe runs, with the exit value and log
// text it must leave.
struct Refusal {
  const char *label;
  std::string program;
  bool with_rom;
  int exit_code;
  std::string text;
};

void PrintTo(const Refusal &r, std::ostream *os) {
  *os << r.label;
}

class L4reRefused : public L4reStart, public ::testing::WithParamInterface<Refusal> {};

TEST_P(L4reRefused, EndsWithItsExitValueAndALogLine) {
  const Refusal &c = GetParam();
  std::vector<l4re_test::Initial_cap> caps{{"report", kReport}};
  // Without "rom" the new task has no namespace to look its program up in, even though the file
  // exists.
  if (c.with_rom) caps.push_back({"rom", kRom});
  ASSERT_NO_FATAL_FAILURE(launch({c.program}, caps));
  auto sig = w->server->wait_exit(kWatchdog);
  ASSERT_TRUE(sig) << "no exit signal; log: " << w->server->log_text();
  EXPECT_EQ(sig->sig, 0u);
  EXPECT_EQ(sig->value, l4_umword_t(c.exit_code));
  // Compares the complete log, so an additional line fails the test too.
  EXPECT_EQ(w->server->log_text(), "l4re: '" + c.program + "': " + c.text + "\n");
  // "report" was handed over in each case, so a probe that did run would have sent lines. The exit
  // signal has already arrived, so there is nothing left to wait for.
  EXPECT_TRUE(w->server->wait_report(0ms).empty()) << "the probe ran";
}

// The labels become part of the test names and may therefore hold just letters, digits and
// underscores. Errno 2 is ENOENT: the host reports a missing interpreter as if the program itself
// were missing.
INSTANTIATE_TEST_SUITE_P(
    Images, L4reRefused,
    ::testing::Values(Refusal{"not_elf", "rom/garbage", true, kExitNotElf, "not an ELF binary"},
                      Refusal{"not_64bit", "rom/elf32", true, kExitNot64Bit, "not an 64 bit ELF binary"},
                      Refusal{"truncated", "rom/trunc", true, kExitBadImage,
                              "program headers beyond the image"},
                      Refusal{"not_executable", "rom/badinterp", true, kExitExecFailed,
                              "cannot execute the image (errno 2)"},
                      Refusal{"missing", "rom/no_such_file", true, kExitNotFound, "no such program in 'rom'"},
                      Refusal{"no_namespace", "rom/l4re_probe", false, kExitNoNamespace,
                              "no initial capability 'rom' to look the program up in"}),
    [](const auto &info) { return std::string(info.param.label); });

}  // namespace
