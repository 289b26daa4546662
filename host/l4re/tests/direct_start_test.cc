// "rom/l4re" started directly on the machine, without a loader: the
// refusals that need no memory server end the task with their own exit
// value, reported to the parent, and a line in the task's log.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include <host_l4re/exit_codes.h>
#include <host_machine/machine.h>

#include "gate_server.h"

namespace {

using namespace std::chrono_literals;
using namespace host::l4re;
using l4re_test::Gate_kind;
using l4re_test::Gate_server;

constexpr l4_cap_idx_t kFirst = l4_cap_from_slot(L4_BASE_FIRST_FREE_SLOT);

host::Machine_config quiet() {
  host::Machine_config c;
  c.echo_log = false;
  return c;
}

struct Refusal {
  const char *label;
  std::vector<std::string> args;
  bool with_rom;  // "rom" names a namespace that knows nothing
  int exit_code;
  std::string text;                  // part of the log line
  std::vector<std::string> queries;  // what the namespace was asked
};

void PrintTo(const Refusal &r, std::ostream *os) {
  *os << r.label;
}

class L4reDirectStart : public ::testing::TestWithParam<Refusal> {
 protected:
  void SetUp() override {
    // The loader side: a local task holding the gates with the right to
    // serve them.
    host::Task_spec s;
    s.tag = "loader";
    s.caps = {{"parent", parent, L4_CAP_FPAGE_RWS, L4_FPAGE_C_OBJ_RIGHTS},
              {"ns", ns, L4_CAP_FPAGE_RWS, L4_FPAGE_C_OBJ_RIGHTS}};
    loader = m.create_local_task(s);
    ASSERT_TRUE(loader.valid());
    server.emplace(m, loader,
                   std::vector<l4re_test::Served_gate>{{Gate_kind::parent, kFirst},
                                                       {Gate_kind::ns, kFirst + L4_CAP_SIZE}});
    ASSERT_TRUE(server->ok());
  }

  host::Machine m{quiet()};
  host::Obj_ref parent = m.create_gate();
  host::Obj_ref ns = m.create_gate();
  host::Task_ref loader;
  std::optional<Gate_server> server;
};

TEST_P(L4reDirectStart, RefusalEndsTheTaskWithItsExitValue) {
  const Refusal &c = GetParam();
  host::Task_spec s;
  s.program = L4RE_PROGRAM;
  s.args = c.args;
  if (c.with_rom) s.caps.push_back({"rom", ns});
  s.parent = parent;
  host::Task_ref t = m.create_task(s);
  ASSERT_TRUE(t.valid());
  ASSERT_TRUE(m.start(t));

  auto sig = server->wait_exit(30s);
  ASSERT_TRUE(sig) << "no exit signal";
  EXPECT_EQ(sig->sig, 0u);
  EXPECT_EQ(sig->value, l4_umword_t(c.exit_code));
  auto e = m.wait_exit(t, 30s);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->how, host::Task_exit::How::exit_call);
  EXPECT_EQ(e->value, c.exit_code);

  // Without a log capability the line goes to the machine's capture.
  auto lines = m.log_lines(t);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].rfind("l4re: ", 0), 0u) << lines[0];
  EXPECT_NE(lines[0].find(c.text), std::string::npos) << lines[0];
  EXPECT_EQ(server->ns_queries(), c.queries);
}

INSTANTIATE_TEST_SUITE_P(
    Refusals, L4reDirectStart,
    ::testing::Values(Refusal{"no_argument", {}, false, kExitUsage, "usage: l4re <program name>", {}},
                      Refusal{"no_namespace_part",
                              {"l4re_probe"},
                              false,
                              kExitBadName,
                              "'l4re_probe': program name without a namespace",
                              {}},
                      Refusal{"empty_name", {"rom/"}, true, kExitBadName, "nothing behind the namespace", {}},
                      Refusal{"unknown_namespace",
                              {"nons/x"},
                              false,
                              kExitNoNamespace,
                              "'nons/x': no initial capability 'nons'",
                              {}},
                      Refusal{"missing_name",
                              {"rom/missing"},
                              true,
                              kExitNotFound,
                              "'rom/missing': no such program in 'rom'",
                              {"missing"}}),
    [](const auto &info) { return std::string(info.param.label); });

}  // namespace
