// A hostile normal world against the test driver: DCI buffers that name
// secure memory, device memory, nothing at all, or ranges of size 0 or that
// wrap are refused, and nothing is mapped; the driver goes on serving.
#include <gtest/gtest.h>

#include "driver_fixture.h"

namespace host::system_test {
namespace {

using namespace test_driver;

class Driver_hostile_test : public Driver_fixture {
 protected:
  uint64_t phys_of(memory::Kind k, uint64_t offset) {
    const auto r = machine.memory().phys_map().of_kind(k);
    EXPECT_FALSE(r.empty());
    return machine.memory().phys_map().ram_to_phys(r[0].ram_offset) + offset;
  }
  uint64_t end_of(memory::Kind k) {
    const auto r = machine.memory().phys_map().of_kind(k);
    EXPECT_FALSE(r.empty());
    return machine.memory().phys_map().ram_to_phys(r[0].ram_offset + r[0].size);
  }
  size_t qvmap_pages() { return machine.kernel().task_pages(startup->task("qvmap").cap); }
};

TEST_F(Driver_hostile_test, dci_buffers_outside_the_normal_worlds_ram_map_nothing) {
  ASSERT_EQ(open_driver(), TEEC_SUCCESS) << diagnostics();
  const uint64_t secure = phys_of(memory::Kind::secure, 0x10000);
  const uint64_t io = phys_of(memory::Kind::io, 0);
  const uint64_t ns_end = end_of(memory::Kind::nonsecure);
  struct Case {
    const char *what;
    uint64_t pa;
    uint32_t size;
  };
  const Case cases[] = {
      {"secure RAM", secure, 0x1000}, {"secure RAM, one byte", secure + 5, 1},
      {"device memory", io, 0x100},   {"from the normal world's RAM into secure RAM", ns_end - 0x800, 0x1000},
      {"size 0", dci().phys, 0},      {"a range that wraps", ~uint64_t{0} - 0x7ff, 0x1000},
      {"below RAM", 0x1000, 0x1000},  {"the largest size", dci().phys, 0xffffffffu},
  };
  const size_t pages = qvmap_pages();
  for (const Case &c : cases) {
    const Drv_answer a = command(drv::DRV_CMD_REGISTER_DCI, c.pa, c.size);
    EXPECT_EQ(a.result, TEEC_ERROR_BAD_PARAMETERS) << c.what;
    EXPECT_EQ(a.status, drv::kStatusRefused) << c.what;
    EXPECT_EQ(ree_notice(REE_PROBE_DCI).status, uint32_t(kNullDci)) << c.what << ": the driver has no buffer";
  }
  EXPECT_EQ(qvmap_pages(), pages) << "the mapping server was not asked for anything";
  // A buffer of the normal world's RAM still registers.
  const Ns_memory &buf = dci();
  EXPECT_EQ(command(drv::DRV_CMD_REGISTER_DCI, buf.phys, uint32_t(buf.size)).result, TEEC_SUCCESS);
  EXPECT_EQ(ree_notice(REE_PROBE_DCI).result, TEEC_SUCCESS);
  EXPECT_EQ(mailbox().magic, kMailboxMagic);
  EXPECT_EQ(command(drv::DRV_CMD_FREE_DCI, buf.phys).result, TEEC_SUCCESS);
}

TEST_F(Driver_hostile_test, frees_of_what_was_not_registered_change_nothing) {
  ASSERT_EQ(open_driver(), TEEC_SUCCESS) << diagnostics();
  const Ns_memory &buf = dci();
  EXPECT_EQ(command(drv::DRV_CMD_FREE_DCI, buf.phys).result, drv::kTeeErrorBadState);
  ASSERT_EQ(command(drv::DRV_CMD_REGISTER_DCI, buf.phys, uint32_t(buf.size)).result, TEEC_SUCCESS);
  for (uint64_t pa : {uint64_t{0}, buf.phys + 1, phys_of(memory::Kind::secure, 0), ~uint64_t{0}}) {
    const Drv_answer a = command(drv::DRV_CMD_FREE_DCI, pa);
    EXPECT_EQ(a.result, TEEC_ERROR_BAD_PARAMETERS) << std::hex << pa;
    EXPECT_EQ(a.status, drv::kStatusRefused);
  }
  EXPECT_EQ(ree_notice(REE_PROBE_DCI).result, TEEC_SUCCESS) << "still registered";
  EXPECT_EQ(command(drv::DRV_CMD_FREE_DCI, buf.phys).result, TEEC_SUCCESS);
}

TEST_F(Driver_hostile_test, session_commands_from_the_normal_world_run_as_session_0) {
  // The normal world may send the open and ioctl commands: they reach the
  // driver with session 0 and no current session, never a TA's.
  ASSERT_EQ(open_driver(), TEEC_SUCCESS) << diagnostics();
  EXPECT_EQ(command(drv::DRV_CMD_OPEN, 1).result, TEEC_SUCCESS);
  // An ioctl that needs a client's memory fails: there is no session to map through.
  const Drv_answer a = command(drv::DRV_CMD_IOCTL, 0x1000, IOCTL_FILL_USER);
  EXPECT_EQ(a.result, TEEC_ERROR_GENERIC);
  EXPECT_EQ(int32_t(a.status), kNoRecord);
  EXPECT_TRUE(tap.wait_count("failed to get driver session", 1, 10s));
}

}  // namespace
}  // namespace host::system_test
