// The app model's initial capabilities against a real task: the entries on
// the initial stack and the mapped capabilities use the same indices, and a
// name the loader lacks fails with -12.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include <l4/re/c/util/cap_alloc.h>
#include <l4/sys/kernel_objects.h>
#include <l4/cxx/exceptions>
#include <l4/re/env>

#include "app_model.h"
#include "global.h"
#include "launch_world.h"
#include "ta_name_space.h"

namespace {

using namespace launch_test;
using ZorLoader::Am;
using ZorLoader::App_task;

const TEE_UUID kUuid = {0x5a5a5a5a, 0x0001, 0x0002, {9, 9, 9, 9, 9, 9, 9, 9}};

class AppModel : public ::testing::Test {
 protected:
  void SetUp() override {
    world().sst->reset();
    // Made on first use, with its thread and gate, for the program's life.
    ZorLoader::Ta_name_space::instance();
    slots_ = l4re_util_cap_used();
  }
  void TearDown() override { EXPECT_EQ(l4re_util_cap_used(), slots_) << "capability slots leaked"; }

  // A prepared record of `ta_type` whose task object exists.
  App_task *record(std::uint32_t ta_type) {
    App_task *t = new App_task(Global::exception_server.registry());
    t->add_ref();
    t->config().uuid = kUuid;
    t->config().ta_type = ta_type;
    std::strcpy(t->config().log_tag, "model_test");
    t->prepare_task();
    EXPECT_EQ(l4_error(l4_factory_create_task(L4Re::Env::env()->factory().cap(), t->task_cap().cap())), 0);
    return t;
  }

  unsigned slots_ = 0;
};

TEST_F(AppModel, PushedAndMappedIndicesAgree) {
  App_task *t = record(0);
  {
    Am am(t, {}, {});
    std::vector<char> stack(8192);
    am.stack().set_local(stack.data(), stack.size());
    am.stack().set_target(0x10000);
    const l4_cap_idx_t first = Am::Caps::First_free;
    l4_cap_idx_t next = am.push_initial_caps(first);
    am.map_initial_caps(t->task_cap(), first);
    ASSERT_EQ(am.pushed.size(), 12u);  // the eleven and "sst_vfs"
    EXPECT_EQ(next, first + 12 * L4_CAP_SIZE);
    ASSERT_EQ(am.mapped.size(), am.pushed.size());
    for (std::size_t i = 0; i < am.pushed.size(); ++i) {
      EXPECT_STREQ(am.pushed[i].first, am.mapped[i].first);
      EXPECT_EQ(am.pushed[i].second, am.mapped[i].second);
      EXPECT_EQ(am.pushed[i].second, first + i * L4_CAP_SIZE);
    }
    EXPECT_STREQ(am.pushed.back().first, "sst_vfs");
    // The entries on the stack, in push order from the top down.
    const auto *e = reinterpret_cast<const l4re_env_cap_entry_t *>(stack.data() + stack.size()) - 1;
    EXPECT_EQ(e->cap, first);
    EXPECT_EQ(e->flags, 0u);
    EXPECT_EQ(std::strncmp(e->name, "tee_server", sizeof e->name), 0);
    EXPECT_EQ(std::strncmp((e - 11)->name, "sst_vfs", sizeof e->name), 0);
    // The program name is the only argument: 120 bytes and a NUL.
    std::strcpy(am.prog_name(), "ta_ns/5a5a5a5a000100020909090909090909");
    std::vector<char const *> argv = am.push_argv_strings();
    ASSERT_EQ(argv.size(), 1u);
    EXPECT_STREQ(argv[0], "ta_ns/5a5a5a5a000100020909090909090909");
    EXPECT_TRUE(am.push_env_strings().empty());
  }
  t->cleanup();
  t->drop_ref();
}

TEST_F(AppModel, NameMissingInTheLoaderFailsWithOutOfMemory) {
  // A driver needs "icu", "qvgate_irq_state" and "qvmap_map", which this
  // loader does not have.
  App_task *t = record(1);
  {
    Am am(t, {}, {});
    std::vector<char> stack(8192);
    am.stack().set_local(stack.data(), stack.size());
    am.stack().set_target(0x10000);
    const l4_cap_idx_t first = Am::Caps::First_free;
    am.push_initial_caps(first);
    EXPECT_EQ(am.pushed.size(), 14u);
    try {
      am.map_initial_caps(t->task_cap(), first);
      ADD_FAILURE() << "mapped a name the loader lacks";
    } catch (const L4::Runtime_error &e) {
      EXPECT_EQ(e.err_no(), -L4_ENOMEM);
    }
    EXPECT_EQ(am.mapped.size(), 11u);
  }
  EXPECT_TRUE(world().sst->calls().empty()) << "a driver registers no storage";
  t->drop_ref();
}

TEST_F(AppModel, ServicesAndOwnObjectsBackTheirNames) {
  App_task *t = record(0);
  {
    Am am(t, {}, {});
    EXPECT_EQ(am.initial_cap_for("tee_server"), t->tee_server_gate());
    EXPECT_EQ(am.initial_cap_for("ta_service"), t->ta_service_gate());
    EXPECT_EQ(am.initial_cap_for("sst_vfs"), t->storage_file_gate());
    EXPECT_EQ(am.initial_cap_for("sst_rpmb"), t->storage_rpmb_gate());
    EXPECT_EQ(am.initial_cap_for("ta_manager"), L4Re::Env::env()->get_cap<void>("test_tam"));
    EXPECT_EQ(am.initial_cap_for("ta_mutex"), L4Re::Env::env()->get_cap<void>("test_tmx"));
    EXPECT_EQ(am.initial_cap_for("rom"), L4Re::Env::env()->get_cap<void>("rom"));
    EXPECT_FALSE(am.initial_cap_for("no_such_name").is_valid());
  }
  t->drop_ref();
}

}  // namespace
