// Several normal-world threads opening, invoking and closing at once, and
// a thousand such cycles: every request is answered and nothing is left
// behind (task processes, kernel objects, the loader's capability slots).
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <limits>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "watchdog.h"
#include "zor_fixture.h"

namespace host::system_test {
namespace {

using namespace test_zor;

// The loader runs with a small capability-slot budget (it needs fewer
// than 40 with a TA running): a slot lost per launch or per session would
// exhaust it long before the last cycle.
constexpr unsigned kLoaderSlots = 64;
constexpr unsigned kThreads = 4;
constexpr unsigned kCycles = 1000;  // in all, shared by the threads
constexpr unsigned kLaunches = 40;  // more than the slots the budget leaves spare

class Load_test : public Zor_fixture {
 protected:
  std::string description() override {
    return replaced(std::string(boot::default_description_text()), "task loader qVzorLoader\n",
                    "task loader qVzorLoader\n  env L4HOST_CAP_SLOTS=" + std::to_string(kLoaderSlots) + "\n");
  }

  // One client cycle: open, a value and a memory command, close. Empty on
  // success, otherwise what went wrong.
  std::string cycle(Client_context &c, unsigned n) {
    Client_session s(c);
    uint32_t origin = 0;
    if (TEEC_Result r = s.open(kTestZor, &origin); r != TEEC_SUCCESS)
      return "open: " + std::to_string(r) + " origin " + std::to_string(origin);
    TEEC_Operation op =
        operation(TEEC_PARAM_TYPES(TEEC_VALUE_INPUT, TEEC_VALUE_OUTPUT, TEEC_NONE, TEEC_NONE));
    op.params[0].value = {n, 3};
    if (TEEC_Result r = s.invoke(CMD_VALUE_ADD, &op); r != TEEC_SUCCESS) return "add: " + std::to_string(r);
    if (op.params[1].value.a != n + 3 || op.params[1].value.b != n * 3) return "add: wrong answer";
    char in[24], out[24] = {};
    std::snprintf(in, sizeof in, "cycle %u", n);
    op = operation(TEEC_PARAM_TYPES(TEEC_MEMREF_TEMP_INPUT, TEEC_MEMREF_TEMP_OUTPUT, TEEC_NONE, TEEC_NONE));
    op.params[0].tmpref = {in, sizeof in};
    op.params[1].tmpref = {out, sizeof out};
    if (TEEC_Result r = s.invoke(CMD_MEMREF_ECHO, &op); r != TEEC_SUCCESS)
      return "echo: " + std::to_string(r);
    if (std::memcmp(in, out, sizeof in) != 0) return "echo: wrong bytes";
    s.close();
    return {};
  }

  // Runs `total` cycles on `threads` threads; the failures, at most a few.
  std::vector<std::string> run(unsigned threads, unsigned total) {
    std::atomic<unsigned> next{0};
    std::mutex mu;
    std::vector<std::string> failures;
    unsigned failed = 0;
    std::vector<std::thread> ts;
    for (unsigned t = 0; t < threads; ++t)
      ts.emplace_back([&] {
        Client_context c;
        if (!c.ok()) {
          std::lock_guard<std::mutex> g(mu);
          failures.push_back("no context");
          return;
        }
        for (unsigned n = next++; n < total; n = next++) {
          std::string why = cycle(c, n);
          if (why.empty()) continue;
          std::lock_guard<std::mutex> g(mu);
          if (failed++ < 5) failures.push_back("cycle " + std::to_string(n) + ": " + why);
        }
      });
    for (std::thread &t : ts)
      t.join();
    if (failed > 5) failures.push_back(std::to_string(failed) + " failed cycles in all");
    return failures;
  }
};

TEST_F(Load_test, four_threads_share_the_ta_and_leave_nothing_behind) {
  Watchdog w(240s, "four threads of 25 cycles");
  const std::vector<std::string> failures = run(kThreads, 100);
  EXPECT_TRUE(failures.empty()) << ::testing::PrintToString(failures) << "\n" << diagnostics();
  EXPECT_TRUE(wait_objects_back()) << stats_text();
}

TEST_F(Load_test, launches_in_a_row_leave_nothing_behind) {
  // One client: every cycle launches the TA and stops it again.
  Watchdog w(240s, "launches in a row");
  const size_t launches = loader_logged("uuid: 01020304-0506-0708-090A-0B0C0D0E0F80");
  const std::vector<std::string> failures = run(1, kLaunches);
  EXPECT_TRUE(failures.empty()) << ::testing::PrintToString(failures) << "\n" << diagnostics();
  EXPECT_EQ(loader_logged("uuid: 01020304-0506-0708-090A-0B0C0D0E0F80"), launches + kLaunches);
  EXPECT_TRUE(wait_objects_back()) << stats_text();
}

TEST_F(Load_test, a_thousand_cycles_answer_every_request_and_leave_nothing_behind) {
  Watchdog w(280s, "a thousand cycles");
  const std::vector<std::string> failures = run(kThreads, kCycles);
  EXPECT_TRUE(failures.empty()) << ::testing::PrintToString(failures) << "\n" << diagnostics();
  EXPECT_TRUE(wait_objects_back()) << stats_text();
  // The loader still launches (its agent for the TA is gone, so the open
  // starts a new task) and its slots have not run out.
  Client_session s(ctx());
  ASSERT_EQ(s.open(kTestZor), TEEC_SUCCESS) << diagnostics();
  EXPECT_EQ(processes(), base.processes + 1);
  EXPECT_EQ(loader_logged("allocating"), 0u) << "the loader ran short of slots";
}

// The loader's private memory that is in use (kB): what its heap and its
// threads' arenas have touched.
long loader_anonymous_kb(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
  std::string key;
  long kb = -1;
  while (in >> key) {
    if (key == "Anonymous:") {
      in >> kb;
      break;
    }
    in.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
  }
  return kb;
}

// Each launch gives back what it took from the loader's heap: after a
// warm-up, a thousand launches and stops leave the loader's private memory
// where it was (a leak of 100 bytes per launch would show as 100 kB).
TEST_F(Load_test, a_thousand_launches_leave_the_loaders_heap_where_it_was) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer's quarantine holds freed memory";
#endif
  Watchdog w(280s, "a thousand launches");
  const int pid = machine.pid(startup->task("loader"));
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(run(1, 200).empty()) << diagnostics();
  ASSERT_TRUE(wait_objects_back()) << stats_text();
  const long before = loader_anonymous_kb(pid);
  ASSERT_GT(before, 0);
  const std::vector<std::string> failures = run(1, 1000);
  EXPECT_TRUE(failures.empty()) << ::testing::PrintToString(failures) << "\n" << diagnostics();
  ASSERT_TRUE(wait_objects_back()) << stats_text();
  const long after = loader_anonymous_kb(pid);
  std::printf("loader private memory: %ld kB after the warm-up, %ld kB after 1000 launches\n", before, after);
  EXPECT_LT(after - before, 48) << "kB the loader kept over 1000 launches";
}

}  // namespace
}  // namespace host::system_test
