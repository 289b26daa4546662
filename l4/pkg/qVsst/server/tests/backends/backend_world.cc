/*
 * Builds the simulated world the backend tests run in. A global test environment creates one
 * machine for the whole run, starts the qVmap program in it, adopts the test process as the qVsst
 * task and installs a fake gateway over a shared buffer. Each test then gets an empty directory,
 * freshly loaded boot keys and a new agent, and gateway requests reach that agent through an
 * optional hook.
 */
#include "backend_world.h"

#include <cstring>

#include <host_machine/machine.h>
#include <host_machine/test_process.h>

#include "fake_gateway.h"
#include "key.h"

namespace sst_test {

namespace fs = std::filesystem;
using qvgate_test::g_gateway;

namespace {

constexpr uint32_t kBufferSize = 0x11000;  // 64 KiB data area

// Members are destroyed in reverse order, so the task references and the buffer range go before
// the machine they came from; keep `m` first.
struct World {
  host::Machine m{[] {
    host::Machine_config c;
    c.echo_log = false;
    return c;
  }()};
  host::Task_ref qvmap, self;
  host::memory::Ram_range ree_buffer;
};
World *g = nullptr;

class Machine_env : public ::testing::Environment {
 public:
  void SetUp() override {
    g = new World;
    host::Machine &m = g->m;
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
    s.tag = "qVsst";
    // libqVgate's stand-in serves all three of the gateway's client gates.
    for (char const *name : {"qvgate_vfs", "qvgate_msg", "qvgate_reetime"})
      s.caps.push_back({name, m.create_gate(), L4_CAP_FPAGE_RWS, L4_FPAGE_C_OBJ_RIGHTS});
    // The same gate object that qVmap holds under this name, here without the S right. The other
    // gate, qvmap_map, is not given to the test process.
    s.caps.push_back({"qvmap_map_ns", map_ns, L4_CAP_FPAGE_RW});
    std::string why;
    g->self = host::adopt_test_process(m, s, &why);
    ASSERT_TRUE(g->self.valid()) << why;

    g->ree_buffer = m.memory().alloc_nonsecure(kBufferSize);
    ASSERT_TRUE(g->ree_buffer.valid());
    g_gateway = new qvgate_test::Fake_gateway;
    g_gateway->vfs.use_ram(g->ree_buffer.bytes, g->ree_buffer.phys, kBufferSize);
  }
  // The gateway goes first because it works on RAM that belongs to the world.
  void TearDown() override {
    delete g_gateway;
    g_gateway = nullptr;
    delete g;
    g = nullptr;
  }
};
// Registered during static initialisation, hence before the tests run; googletest owns the object
// and deletes it.
[[maybe_unused]] ::testing::Environment *const g_env = ::testing::AddGlobalTestEnvironment(new Machine_env);

// A boot page: the argument block at 0, the key block at 0x200.
constexpr uint64_t kBootPage = 0x7f000000;
constexpr uint64_t kKeyBlockAt = 0x200;
alignas(4096) uint8_t g_boot_page[4096];

// Each call succeeds and clears all four outputs, but only the boot parameter call fills in
// addresses: the page at 0x7f000000 and the key block at 0x7f000200.
int fake_smc(uint64_t fid, uint64_t, uint64_t out[4]) {
  std::memset(out, 0, 4 * sizeof out[0]);
  if (fid == sst::kSmcGetBootParams) {
    out[1] = kBootPage;
    out[2] = kBootPage + kKeyBlockAt;
    out[3] = 0;
  }
  return 0;
}
// Accepts the page base alone; asking for 0x7f000200 gives -22, so the key block has to be reached
// through the mapped page.
int fake_map(uint64_t phys, uint32_t, uint64_t *virt) {
  if (phys != kBootPage) return -22;
  *virt = reinterpret_cast<uint64_t>(g_boot_page);
  return 0;
}
int fake_unmap(uint64_t) {
  return 0;
}

void put32(uint8_t *p, uint32_t v) {
  std::memcpy(p, &v, sizeof v);
}

}  // namespace

// Fixed patterns keep runs repeatable. The hw products are cut to their low byte, so 0x126 becomes
// 0x26.
Boot_keys default_boot_keys() {
  Boot_keys k;
  for (size_t i = 0; i < k.rpmb_auth.size(); ++i)
    k.rpmb_auth[i] = uint8_t(0xA0 + i);
  for (size_t i = 0; i < k.hw.size(); ++i)
    k.hw[i] = uint8_t(0x31 * (i + 1));
  return k;
}

// Rebuilds the page from zeros, so nothing of an earlier key set remains, and judges success by
// whether a device key is available afterwards.
int load_boot_keys(const Boot_keys &k) {
  std::memset(g_boot_page, 0, sizeof g_boot_page);
  put32(g_boot_page, sst::kBootMagic);
  uint8_t *key = g_boot_page + kKeyBlockAt;
  put32(key + sst::kKeyMagicAt, sst::kBootMagic);
  std::memcpy(key + sst::kKeyRpmbAuthAt, k.rpmb_auth.data(), k.rpmb_auth.size());
  std::memcpy(key + sst::kKeyHwAt, k.hw.data(), k.hw.size());
  put32(key + sst::kKeyHwLenAt, uint32_t(k.hw.size()));
  put32(key + sst::kKeyUniqueLenAt, 32);
  static const sst::Boot_ports ports{fake_smc, fake_map, fake_unmap};
  (void)sst::initialize(ports);  // the root of trust is not offered: keys only
  return sst::device_key_available() ? 0 : -1;
}

// Initialises again with an SMC that fails with -2 and so delivers no boot parameters.
void drop_boot_keys() {
  static const sst::Boot_ports ports{[](uint64_t, uint64_t, uint64_t *) { return -2; }, fake_map, fake_unmap};
  (void)sst::initialize(ports);
}

void Backend_test::SetUp() {
  ASSERT_NE(g, nullptr);
  ASSERT_TRUE(g->m.alive(g->qvmap));
  static unsigned n = 0;
  // The counter gives each test its own directory, t0, t1 and so on, within the shared machine's
  // work directory.
  dir_ = fs::path(g->m.work_dir()) / ("t" + std::to_string(n++));
  fs::remove_all(dir_);
  fs::create_directories(dir_);
  ASSERT_EQ(load_boot_keys(default_boot_keys()), 0);
  start_agent({});
  // A hook may change the buffer before or after calling forward, or skip the call so that the
  // agent never sees the request. The agent is looked up at each request, so a restarted one is
  // picked up.
  g_gateway->vfs.hostile = [this](uint8_t *buf, size_t size) {
    auto forward = [&] { (void)agent_->handle_request(buf, size); };
    if (hook_)
      hook_(buf, size, forward);
    else
      forward();
  };
}

void Backend_test::TearDown() {
  // Cleared first, since the callback captures this fixture and the gateway outlives it.
  g_gateway->vfs.hostile = nullptr;
  hook_ = nullptr;
  if (agent_) {
    EXPECT_EQ(agent_->open_files(), 0u) << "REE descriptors left open";
    EXPECT_EQ(agent_->open_dirs(), 0u) << "REE directory handles left open";
  }
  agent_.reset();
  std::error_code ec;
  fs::remove_all(dir_, ec);
}

void Backend_test::start_agent(const ree_agent::Rpmb_geometry &geometry) {
  ree_agent::Agent_options opt;
  opt.rpmb_image = dir_ / "rpmb.img";
  opt.rpmb_geometry = geometry;
  opt.log = [](std::string_view) {};
  // Destroys the old agent before the new one is built, so two never work on the same image and
  // directory at once.
  agent_.reset();
  agent_ = std::make_unique<ree_agent::Agent>(dir_ / "ree", opt);
  ASSERT_EQ(agent_->status(), 0);
}

// The directory stays, so the new agent starts on the files its predecessor left.
void Backend_test::restart_agent(const ree_agent::Rpmb_geometry &geometry) {
  start_agent(geometry);
}

void Backend_test::set_hook(Agent_hook hook) {
  hook_ = std::move(hook);
}

// Drops the leading slash, because joining an absolute path would discard the prefix: "/mnt/x"
// becomes ree/mnt/x under the test directory. The name must not be empty, or substr throws.
fs::path Backend_test::host_path(const std::string &ree) const {
  return dir_ / "ree" / ree.substr(1);
}

}  // namespace sst_test
