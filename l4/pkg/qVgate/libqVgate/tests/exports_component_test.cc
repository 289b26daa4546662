// The exported vanu_vfs_* and vanu_rpmb_* functions with everything real
// below the gateway: the REE buffer lies in the machine's non-secure RAM,
// libqVmap maps it through the qVmap task and the machine's sigma0, and the
// normal world's agent answers in that RAM. Only "qvgate_vfs" itself is a
// stand-in (this process serves it).
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <host_machine/machine.h>
#include <host_machine/test_process.h>
#include <l4/re/c/util/cap_alloc.h>
#include <vanu_vfs.h>

#include "fake_gateway.h"
#include "ree_agent/rpmb_wire.h"
#include "ree_agent/vfs_wire.h"
#include "vfs_interface.h"

namespace {

namespace fs = std::filesystem;
using qvgate_test::g_gateway;

// The request words take the first 0x1000 bytes, so 0x11000 - 0x1000 = 0x10000 bytes are left for
// data.
constexpr uint32_t kBufferSize = 0x11000;  // 64 KiB data area
constexpr int32_t kCreateRw = 0x42;

// Members are destroyed in reverse order: the agent goes before the RAM range and the task
// references, and the machine they came from goes last.
struct World {
  host::Machine m{[] {
    host::Machine_config c;
    c.echo_log = false;
    return c;
  }()};
  host::Task_ref qvmap, self;
  host::memory::Ram_range ree_buffer;
  std::unique_ptr<ree_agent::Agent> agent;
};
// Null until Machine_env::SetUp has built it and again after TearDown.
World *g = nullptr;

class Machine_env : public ::testing::Environment {
 public:
  void SetUp() override {
    g = new World;
    host::Machine &m = g->m;
    // map_ns goes to both sides: qVmap gets it with full rights to serve it, this process only
    // with RW to call it. The other gate goes to qVmap alone.
    host::Obj_ref map = m.create_gate(), map_ns = m.create_gate();
    host::Task_spec q;
    q.program = QVMAP_PROGRAM;
    q.tag = "qVmap";
    q.caps = {{"sigma0", m.sigma0()},
              {"qvmap_map", map, L4_CAP_FPAGE_RWS, L4_FPAGE_C_OBJ_RIGHTS},
              {"qvmap_map_ns", map_ns, L4_CAP_FPAGE_RWS, L4_FPAGE_C_OBJ_RIGHTS}};
    g->qvmap = m.create_task(q);
    ASSERT_TRUE(g->qvmap.valid());
    ASSERT_TRUE(m.start(g->qvmap));

    host::Task_spec s;
    s.tag = "secure_task";
    // This process serves these three gates itself through Fake_gateway, hence the same full
    // object rights that qVmap has on its own gates.
    for (char const *name : {"qvgate_vfs", "qvgate_msg", "qvgate_reetime"})
      s.caps.push_back({name, m.create_gate(), L4_CAP_FPAGE_RWS, L4_FPAGE_C_OBJ_RIGHTS});
    s.caps.push_back({"qvmap_map_ns", map_ns, L4_CAP_FPAGE_RW});
    std::string why;
    // Adoption must come before the Fake_gateway is made, because its constructor looks up the
    // gates by these names and aborts when one is missing.
    g->self = host::adopt_test_process(m, s, &why);
    ASSERT_TRUE(g->self.valid()) << why;

    // The normal world's REE buffer and agent.
    g->ree_buffer = m.memory().alloc_nonsecure(kBufferSize);
    ASSERT_TRUE(g->ree_buffer.valid());
    ree_agent::Agent_options opt;
    // Without an image the agent answers an RPMB open with an error, and RpmbFramesPassThrough
    // would fail.
    opt.rpmb_image = fs::path(m.work_dir()) / "rpmb.img";
    opt.log = [](std::string_view) {};
    g->agent = std::make_unique<ree_agent::Agent>(fs::path(m.work_dir()) / "ree", opt);
    ASSERT_EQ(g->agent->status(), 0);

    qvgate_test::g_gateway = new qvgate_test::Fake_gateway;
    // Opcode 0 now hands out the RAM's address in the machine, which libqVmap can get mapped. The
    // fake's default buffer carries only the made-up address kFakePhys.
    g_gateway->vfs.use_ram(g->ree_buffer.bytes, g->ree_buffer.phys, kBufferSize);
    g_gateway->vfs.agent = g->agent.get();
  }
  void TearDown() override {
    // The gateway goes first: its destructor stops the server thread, which works on the agent and
    // the RAM held by World.
    delete qvgate_test::g_gateway;
    qvgate_test::g_gateway = nullptr;
    delete g;
    g = nullptr;
  }
};
[[maybe_unused]] ::testing::Environment *const g_env = ::testing::AddGlobalTestEnvironment(new Machine_env);

class Exports : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(g, nullptr);
    ASSERT_TRUE(g->m.alive(g->qvmap));
  }
  static fs::path host_path(std::string const &ree) {
    return fs::path(g->m.work_dir()) / "ree" / ree.substr(1);
  }
};

// First, so that the task's instance is not initialised yet.
TEST_F(Exports, ReadyOnceTheBufferIsAnnounced) {
  // The instance lives as long as the process and keeps its buffer once initialised, so the
  // not-ready half can be tested only before any successful call.
  if (qvgate::Vfs_interface::_instance.data_capacity() != 0) GTEST_SKIP() << "initialised by an earlier test";
  const unsigned caps = l4re_util_cap_used();
  g_gateway->vfs.ready = false;
  EXPECT_EQ(vanu_vfs_ready(), 0);
  // A failed attempt must return every capability slot it took and leave the instance able to try
  // again.
  EXPECT_EQ(vanu_vfs_open("/data/vendor/pyx/r", kCreateRw, 0600), -1);
  EXPECT_EQ(l4re_util_cap_used(), caps);
  g_gateway->vfs.ready = true;
  EXPECT_EQ(vanu_vfs_ready(), 1);
  // The second call finds the instance ready and must not take another semaphore slot; the count
  // below would show it.
  EXPECT_EQ(vanu_vfs_ready(), 1);
  EXPECT_EQ(qvgate::Vfs_interface::_instance.data_capacity(), kBufferSize - 0x1000);
  EXPECT_EQ(l4re_util_cap_used(), caps + 1) << "the semaphore, and nothing else";
}

TEST_F(Exports, FilesThroughTheNormalWorldsMemory) {
  ASSERT_EQ(vanu_vfs_ready(), 1);
  const int fd = vanu_vfs_open("/data/vendor/pyx/obj.bin", kCreateRw, 0600);
  ASSERT_GE(fd, 0) << "errno " << vanu_vfs_errno();
  // The request lies in the normal world's RAM: the path is at 0x1000.
  EXPECT_STREQ(reinterpret_cast<char const *>(g->ree_buffer.bytes + 0x1000), "/data/vendor/pyx/obj.bin");

  std::vector<uint8_t> data(200000);
  for (size_t i = 0; i < data.size(); ++i)
    data[i] = uint8_t(i * 7 + 3);
  ASSERT_EQ(vanu_vfs_write(fd, data.data(), data.size()), int(data.size()));
  EXPECT_EQ(vanu_vfs_tell(fd), int64_t(data.size()));
  EXPECT_EQ(vanu_vfs_size(fd), int(data.size()));
  EXPECT_EQ(vanu_vfs_lseek(fd, 0, 0), 0);
  std::vector<uint8_t> back(data.size());
  ASSERT_EQ(vanu_vfs_read(fd, back.data(), back.size()), int(back.size()));
  EXPECT_EQ(back, data);
  EXPECT_EQ(vanu_vfs_ftruncate(fd, 1000), 0);
  EXPECT_EQ(vanu_vfs_size(fd), 1000);
  EXPECT_EQ(vanu_vfs_close(fd), 0);
  EXPECT_EQ(fs::file_size(host_path("/data/vendor/pyx/obj.bin")), 1000u);

  EXPECT_EQ(vanu_vfs_rename("/data/vendor/pyx/obj.bin", "/data/vendor/pyx/moved.bin"), 0);
  EXPECT_EQ(vanu_vfs_copy("/data/vendor/pyx/moved.bin", "/data/vendor/pyx/copy.bin"), 0);
  EXPECT_EQ(fs::file_size(host_path("/data/vendor/pyx/copy.bin")), 1000u);
  EXPECT_EQ(vanu_vfs_unlink("/data/vendor/pyx/moved.bin"), 0);
  EXPECT_EQ(vanu_vfs_unlink("/data/vendor/pyx/copy.bin"), 0);
  EXPECT_EQ(vanu_vfs_open("/data/vendor/pyx/moved.bin", 0, 0), -1);
  EXPECT_EQ(vanu_vfs_errno(), 2);
  EXPECT_EQ(vanu_vfs_read(fd, back.data(), 16), -1) << "closed";
  EXPECT_EQ(vanu_vfs_ferror(fd), 9);
  EXPECT_EQ(g->agent->open_files(), 0u);
}

TEST_F(Exports, DirectoriesAndProperties) {
  ASSERT_EQ(vanu_vfs_mkdir("/data/vendor/pyx/dir", 0700), 0);
  for (char const *n : {"/data/vendor/pyx/dir/one", "/data/vendor/pyx/dir/two"}) {
    int fd = vanu_vfs_open(n, kCreateRw, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(vanu_vfs_close(fd), 0);
  }
  const int64_t h = vanu_vfs_opendir("/data/vendor/pyx/dir");
  ASSERT_GE(h, 0);
  ree_vfs::Dir_record recs[8];
  const int n = vanu_vfs_readdir(h, 8, recs);
  ASSERT_EQ(n, 4);
  std::set<std::string> names;
  for (int i = 0; i < n; ++i)
    names.insert(recs[i].d_name);
  EXPECT_EQ(names, (std::set<std::string>{".", "..", "one", "two"}));
  EXPECT_EQ(vanu_vfs_readdir(h, 8, recs), 0);
  EXPECT_EQ(vanu_vfs_closedir(h), 0);
  EXPECT_EQ(vanu_vfs_rmdir("/data/vendor/pyx/dir"), -1);
  EXPECT_EQ(vanu_vfs_errno(), 39);
  EXPECT_EQ(vanu_vfs_unlink("/data/vendor/pyx/dir/one"), 0);
  EXPECT_EQ(vanu_vfs_unlink("/data/vendor/pyx/dir/two"), 0);
  EXPECT_EQ(vanu_vfs_rmdir("/data/vendor/pyx/dir"), 0);

  ASSERT_EQ(vanu_vfs_setprop("rpmb", "VIRTUAL"), 0);
  char value[VANU_VFS_PROP_VALUE_MAX];
  ASSERT_EQ(vanu_vfs_getprop("rpmb", value), 7);
  EXPECT_EQ(std::string(value, 7), "VIRTUAL");
  EXPECT_EQ(g->agent->property("rpmb"), "VIRTUAL");
}

TEST_F(Exports, RpmbFramesPassThrough) {
  const int fd = vanu_rpmb_open();
  ASSERT_GE(fd, 0) << "errno " << vanu_vfs_errno();
  ree_rpmb::Rpmb_request_header hdr{ree_rpmb::kCmdDevInfo, 0, 0};
  ree_rpmb::Rpmb_dev_info info{};
  // Preset to a nonzero value, so that the 0 checked below proves that the response was copied
  // back.
  info.result = 0xff;
  EXPECT_EQ(vanu_rpmb_command(fd, &hdr, sizeof hdr, &info, sizeof info), 0);
  EXPECT_EQ(info.result, 0);
  EXPECT_EQ(vanu_rpmb_close(fd), 0);
  // Unlike vanu_vfs_close, a refused close here returns the negated error number and not -1.
  EXPECT_EQ(vanu_rpmb_close(fd), -9);
  EXPECT_EQ(vanu_vfs_errno(), 9);
}

}  // namespace
