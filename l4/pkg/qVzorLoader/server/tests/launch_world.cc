#include "launch_world.h"

#include <elf.h>
#include <stdlib.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <thread>

#include <host_machine/test_process.h>
#include <l4/re/c/util/cap_alloc.h>
#include <l4/re/env>
#include <l4/re/mem_alloc>
#include <l4/re/util/cap_alloc>
#include <l4/re/util/object_registry>

#include "global.h"
#include "qv_sst.h"

namespace launch_test {

namespace fs = std::filesystem;

// ---- fakes ------------------------------------------------------------------

int Fake_sst::dispatch(unsigned long, L4::Ipc::Iostream &ios) {
  Sst_call c{};
  c.label = ios.label();
  c.words = ios.words_received();
  c.items = ios.items_received();
  // Read in the order the client writes. A withdrawal ends after the kind, so `size` means
  // something only for a registration.
  ios >> c.op;
  ios.get(c.uuid);
  ios >> c.kind >> c.size;
  // The fake's loop offers no receive window: the item is described but
  // lands nowhere.
  c.service_received = ios.item(0).ctl() != 0;
  {
    // The tests copy the list from another thread. The lock is released before the reply is built.
    std::lock_guard<std::mutex> g(lock_);
    calls_.push_back(c);
  }
  long a = answer.load();
  // Request and reply share the message registers, so the request has to be read completely before
  // this.
  ios.Ostream::reset();
  // A refusal or a withdrawal never carries a gate. With `send_gate` off, a registration reports
  // success without one.
  if (a == 0 && c.op == sst::kOpRegister && send_gate.load())
    ios << L4::Ipc::Snd_fpage::obj(L4Re::Env::env()->get_cap<void>("test_tmx"), L4_CAP_FPAGE_RWSD);
  return int(a);
}

int Fake_vsd::dispatch(unsigned long, L4::Ipc::Iostream &ios) {
  Vsd_call c{};
  c.label = ios.label();
  ios >> c.op;
  const void *p = nullptr;
  unsigned long n = 0;
  // The owner comes first, then the UUID text. Both are copied out before the stream is reused for
  // the reply.
  if (ios.get_bytes(p, n)) c.owner.assign(static_cast<const char *>(p), n);
  if (ios.get_bytes(p, n)) c.uuid_text.assign(static_cast<const char *>(p), n);
  L4::Cap<L4Re::Dataspace> img;
  {
    std::lock_guard<std::mutex> g(lock_);
    calls_.push_back(c);
    // Taken under the lock that reset() holds when it clears the image.
    img = image;
  }
  ios.Ostream::reset();
  if (!img.is_valid()) return -L4_ENOENT;
  ios << L4::Ipc::Snd_fpage::obj(img, L4_CAP_FPAGE_RWS);
  return 0;
}

// ---- the world --------------------------------------------------------------

namespace {

World *g_world = nullptr;

// A file that cannot be opened gives an empty vector.
std::vector<char> read_file(const std::string &path) {
  std::ifstream f(path, std::ios::binary);
  return std::vector<char>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

void write_file(const fs::path &path, const std::vector<char> &b) {
  std::ofstream f(path, std::ios::binary);
  f.write(b.data(), std::streamsize(b.size()));
}

std::string make_rom_dir(bool *have_test_zor) {
  char tmpl[] = "/tmp/launch-rom-XXXXXX";
  if (!mkdtemp(tmpl)) return {};
  fs::path d(tmpl);
  write_file(d / "l4re", read_file(L4RE_PROGRAM));
  std::string text = "This file is no program.\n";
  write_file(d / "not_elf", std::vector<char>(text.begin(), text.end()));
  std::vector<char> elf32(sizeof(Elf32_Ehdr) + 16, 0);
  std::memcpy(elf32.data(), ELFMAG, SELFMAG);
  elf32[EI_CLASS] = ELFCLASS32;
  elf32[EI_DATA] = ELFDATA2LSB;
  elf32[EI_VERSION] = EV_CURRENT;
  elf32[offsetof(Elf32_Ehdr, e_type)] = ET_EXEC;
  elf32[offsetof(Elf32_Ehdr, e_machine)] = char(EM_X86_64);
  write_file(d / "elf32", elf32);
  *have_test_zor = false;
#ifdef TEST_ZOR_IMAGE
  if (fs::exists(TEST_ZOR_IMAGE)) {
    write_file(d / "test_zor", read_file(TEST_ZOR_IMAGE));
    *have_test_zor = true;
  }
#endif
#ifdef TEST_ZOR_WRONG_IMAGE
  if (fs::exists(TEST_ZOR_WRONG_IMAGE))
    write_file(d / "test_zor_wrong_uuid", read_file(TEST_ZOR_WRONG_IMAGE));
#endif
  return d;
}

// The fakes' server thread.
L4Re::Util::Object_registry *g_registry = nullptr;

class Launch_env : public ::testing::Environment {
 public:
  void SetUp() override {
    g_world = new World;
    World &w = *g_world;
    w.rom_dir = make_rom_dir(&w.have_test_zor);
    ASSERT_FALSE(w.rom_dir.empty());
    setenv("L4HOST_L4RE_PROGRAM", L4RE_PROGRAM, 1);
    host::Machine_config c;
    c.echo_log = false;
    c.rom_dir = w.rom_dir;
    w.machine = new host::Machine(c);
    host::Machine &m = *w.machine;
    host::Task_spec s;
    s.tag = "loader";
    s.caps.push_back({"rom", m.rom()});
    s.caps.push_back({"arm_smc", m.smc()});
    for (const char *name : {"sst_register", "VSD", "test_tam", "test_tmx", "qvgate_reetime", "sst_inf",
                             "qvmap_map_ns", "qvgate_vfs"})
      s.caps.push_back({name, m.create_gate(), L4_CAP_FPAGE_RWS, L4_FPAGE_C_OBJ_RIGHTS});
    std::string why;
    w.self = host::adopt_test_process(m, s, &why);
    ASSERT_TRUE(w.self.valid()) << why;

    w.sst = new Fake_sst;
    w.vsd = new Fake_vsd;
    std::promise<void> ready;
    auto started = ready.get_future();
    std::thread([&ready, &w] {
      auto *srv = new L4Re::Util::Registry_server<>();
      g_registry = srv->registry();
      bool ok = g_registry->register_obj(w.sst, "sst_register").is_valid() &&
                g_registry->register_obj(w.vsd, "VSD").is_valid();
      if (!ok) std::abort();
      ready.set_value();
      srv->loop();
    }).detach();
    ASSERT_EQ(started.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    Global::exception_server.start();
    ASSERT_NE(Global::exception_server.registry(), nullptr);
  }
  // The machine and the server threads stay until the process ends: the
  // threads block in the kernel, which the machine's end tears down. The
  // copied boot ROM goes now: every test process makes its own.
  void TearDown() override {
    if (g_world && !g_world->rom_dir.empty()) {
      std::error_code ec;
      fs::remove_all(g_world->rom_dir, ec);
    }
    if (g_world && g_world->machine) {
      std::error_code ec;
      fs::remove_all(g_world->machine->work_dir(), ec);
    }
  }
};
// Registered during static initialisation, so it is known before the tests run. gtest owns and
// deletes the object.
[[maybe_unused]] ::testing::Environment *const g_env = ::testing::AddGlobalTestEnvironment(new Launch_env);

}  // namespace

World &world() {
  return *g_world;
}

L4::Cap<void> World::serve(L4::Epiface *o) {
  return g_registry->register_obj(o);
}
void World::unserve(L4::Epiface *o) {
  (void)g_registry->unregister_obj(o);
}

L4::Cap<L4Re::Dataspace> new_ds(unsigned long size) {
  L4::Cap<L4Re::Dataspace> ds = L4Re::Util::cap_alloc.alloc<L4Re::Dataspace>();
  if (!ds.is_valid()) return ds;
  if (L4Re::Env::env()->mem_alloc()->alloc(long(size), ds) < 0) {
    // The slot goes back on failure, so a caller that gets an invalid capability has nothing to
    // free.
    L4Re::Util::cap_alloc.free(ds);
    return L4::Cap<L4Re::Dataspace>::invalid();
  }
  return ds;
}

void free_cap(L4::Cap<void> c) {
  L4Re::Util::cap_alloc.free(c, L4Re::This_task);
}

}  // namespace launch_test
