// The default boot description: it parses, and it wires what the system
// expects of the start-up program.
#include <host_boot/default_description.h>

#include <gtest/gtest.h>

#include <host_boot/parse.h>
#include <l4/sys/types.h>

namespace host::boot {
namespace {

// Returns a pointer into t.caps, or null when the name is absent, so t must outlive the result.
const Cap_spec *find_cap(const Task_spec &t, const std::string &name) {
  for (const Cap_spec &c : t.caps)
    if (c.name == name) return &c;
  return nullptr;
}

class Default_description : public ::testing::Test {
 protected:
  // Parses the built-in text afresh for each test. A fatal failure here keeps the test body from
  // running on an empty description.
  void SetUp() override {
    Parse_result r = parse_description(default_description_text());
    ASSERT_TRUE(r.is_ok()) << r.error().to_string();
    d_ = std::move(r).take();
  }
  // ASSERT_NE cannot be used in a function that returns a value, so an unknown name is recorded as
  // a failure and an empty task is returned. That one is static, so the reference stays good and
  // the test can go on.
  const Task_spec &task(const std::string &name) {
    const Task_spec *t = d_.find_task(name);
    EXPECT_NE(t, nullptr) << name;
    static const Task_spec none;
    return t ? *t : none;
  }
  Description d_;
};

TEST_F(Default_description, gateway_and_memory_server_start_at_once) {
  // Compares the whole list, so an added task or a changed order fails as well.
  EXPECT_EQ(d_.start_at_once, (std::vector<std::string>{"qvgate", "qvmap"}));
  EXPECT_EQ(task("qvgate").program, "qVgate");
  EXPECT_EQ(task("qvmap").program, "qVmap");
}

TEST_F(Default_description, core_services_are_staged_and_each_stage_ends_with_its_report) {
  // The size checks are fatal because the code below indexes the stages and steps directly.
  ASSERT_EQ(d_.stages.size(), 2u);
  const Stage_spec &services = d_.stages[0];
  ASSERT_EQ(services.steps.size(), 4u);
  const char *programs[] = {"qVzorLoader", "qVsst", "qVsecManager"};
  // Indices 0 to 2 are the starts, in this order; index 3 is the report that closes the stage.
  for (size_t i = 0; i < 3; ++i) {
    ASSERT_EQ(services.steps[i].action, Step_spec::Action::start);
    // Goes from the step's target to the task and compares its program, so the task's own name may
    // change freely.
    EXPECT_EQ(task(services.steps[i].target).program, programs[i]);
  }
  EXPECT_EQ(services.steps[3].action, Step_spec::Action::report);
  EXPECT_EQ(services.steps[3].target, "qvgate_msg");
  EXPECT_EQ(services.steps[3].code, 67u);

  const Stage_spec &tee = d_.stages[1];
  ASSERT_EQ(tee.steps.size(), 1u);
  EXPECT_EQ(tee.steps[0].action, Step_spec::Action::report);
  EXPECT_EQ(tee.steps[0].code, 68u);
}

TEST_F(Default_description, loader_gate_reaches_the_gateway_as_zor_loader) {
  const Cap_spec *own = find_cap(task("loader"), "tee_server_s");
  const Cap_spec *gw = find_cap(task("qvgate"), "zor_loader");
  ASSERT_TRUE(own && gw);
  EXPECT_EQ(own->kind, Object_kind::gate);
  // The two tasks know the gate under different names; what has to match is the object behind
  // them.
  EXPECT_EQ(own->object, gw->object);
  // Compared for equality: the loader's side has the server right and no other object right, the
  // gateway's side has none.
  EXPECT_EQ(own->obj_rights, unsigned(L4_FPAGE_C_IPCGATE_SVR));
  EXPECT_EQ(gw->obj_rights, 0u);
}

TEST_F(Default_description, every_gate_has_exactly_one_server) {
  for (const Gate_spec &g : d_.gates) {
    int servers = 0;
    for (const Task_spec &t : d_.tasks)
      for (const Cap_spec &c : t.caps)
        if (c.kind == Object_kind::gate && c.object == g.name && (c.obj_rights & L4_FPAGE_C_IPCGATE_SVR))
          ++servers;
    EXPECT_EQ(servers, 1) << g.name;
  }
}

TEST_F(Default_description, gateway_holds_the_signal_and_its_services) {
  const Task_spec &gw = task("qvgate");
  const Cap_spec *sig = find_cap(gw, "ned_goon_signal");
  ASSERT_NE(sig, nullptr);
  EXPECT_EQ(sig->kind, Object_kind::signal);
  EXPECT_EQ(sig->obj_rights, 0u);  // it sends; only the start-up program binds the gate
  for (const char *s : {"qvgate_vfs", "qvgate_msg", "qvgate_irq_state", "qvgate_reetime"}) {
    const Cap_spec *c = find_cap(gw, s);
    ASSERT_NE(c, nullptr) << s;
    // Tests the one bit, so further object rights on these gates would be accepted.
    EXPECT_TRUE(c->obj_rights & L4_FPAGE_C_IPCGATE_SVR) << s;
  }
  EXPECT_NE(find_cap(gw, "arm_smc"), nullptr);
  EXPECT_NE(find_cap(gw, "icu"), nullptr);
}

TEST_F(Default_description, reporting_services_hold_the_message_gate) {
  for (const char *t : {"loader", "sst", "secmgr"}) {
    const Cap_spec *c = find_cap(task(t), "qvgate_msg");
    ASSERT_NE(c, nullptr) << t;
    EXPECT_EQ(c->object, "qvgate_msg");
  }
  // A valid placeholder, which the storage registration replaces.
  EXPECT_EQ(find_cap(task("secmgr"), "sst_rpmb")->kind, Object_kind::gate);
  EXPECT_EQ(task("secmgr").args, std::vector<std::string>{"7"});
}

TEST_F(Default_description, storage_server_serves_its_three_gates_with_what_it_needs_and_no_more) {
  const Task_spec &sst = task("sst");
  EXPECT_EQ(sst.program, "qVsst");
  std::vector<std::string> names;
  for (const Cap_spec &c : sst.caps)
    names.push_back(c.name);
  EXPECT_EQ(names, (std::vector<std::string>{"sst_register", "sst_key", "sst_inf", "arm_smc", "qvgate_msg",
                                             "qvgate_vfs", "qvmap_map", "qvmap_map_ns"}));
  for (const char *g : {"sst_register", "sst_key", "sst_inf"})
    EXPECT_TRUE(find_cap(sst, g)->obj_rights & L4_FPAGE_C_IPCGATE_SVR) << g;
  EXPECT_EQ(find_cap(sst, "arm_smc")->kind, Object_kind::platform);
}

TEST_F(Default_description, only_the_loader_and_the_security_manager_may_register_storage_clients) {
  std::vector<std::string> holders;
  for (const Task_spec &t : d_.tasks)
    if (const Cap_spec *c = find_cap(t, "sst_register"); c && !(c->obj_rights & L4_FPAGE_C_IPCGATE_SVR))
      holders.push_back(t.name);
  EXPECT_EQ(holders, (std::vector<std::string>{"loader", "secmgr"}));
}

}  // namespace
}  // namespace host::boot
