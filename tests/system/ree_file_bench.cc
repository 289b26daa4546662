// REE file throughput on the booted system: a secure task (this process,
// holding "qvgate_vfs" and "qvmap_map_ns") writes and reads through
// libqVgate, the real gateway, its rings and the normal world's agent;
// the same writes and reads done directly on the agent's file in the same
// run give the base line. Prints both and their ratio for 4 KiB and 1 MiB.
//
//   ree_file_bench [benchmark options]
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <host_boot/default_description.h>
#include <host_boot/parse.h>
#include <host_boot/startup.h>
#include <host_machine/machine.h>
#include <host_machine/test_process.h>
#include <vanu_vfs.h>

#include "loader_stand_in.h"
#include "ree_nw/normal_world.h"
#include "system_boot.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr char kFile[] = "/data/vendor/pyx/bench.bin";
constexpr int32_t kCreateReadWrite = 0x42;

// Members in the order of their end: the start-up program and the loader's
// stand-in before the normal world, the normal world before the machine,
// the machine before its boot directory.
struct System {
  tee_system::Temp_dir boot_dir{"ree-file-bench"};
  host::Machine machine{tee_system::machine_config(boot_dir.path())};
  std::unique_ptr<host::Normal_world> nw;
  std::unique_ptr<host::boot::Startup> startup;
  std::unique_ptr<host::system_test::Loader_stand_in> loader;
  host::Task_ref self;
  fs::path direct_file;

  ~System() {
    for (const char *t : {"loader", "qvgate", "qvmap"})
      if (startup && startup->task(t).valid()) machine.kill(startup->task(t));
    loader.reset();
    startup.reset();
    nw.reset();
  }
};
System *g = nullptr;

bool fail(const std::string &why) {
  std::fprintf(stderr, "ree_file_bench: %s\n", why.c_str());
  return false;
}

bool boot_system() {
  g = new System;
  host::Machine &m = g->machine;
  const fs::path &boot_dir = g->boot_dir.path();
  if (std::string why = tee_system::link_boot_files(boot_dir); !why.empty()) return fail(why);

  host::Normal_world_config c;
  c.socket_path = fs::path(m.work_dir()) / "tee.sock";
  c.log = [](std::string_view) {};
  std::string error;
  g->nw = host::Normal_world::create(m, c, &error);
  if (!g->nw) return fail("normal world: " + error);

  // Without the loader a stand-in serves its client gate.
  std::string text(host::boot::default_description_text());
  if (!tee_system::have_loader()) text = tee_system::without_loader_server(text);
  host::boot::Parse_result d = host::boot::parse_description(text);
  if (!d) return fail("default description: " + d.error().to_string());
  g->startup = host::boot::Startup::boot(
      m, std::move(d).take(), tee_system::startup_options(m, boot_dir, [](int, const std::string &) {}),
      &error);
  if (!g->startup) return fail("start-up: " + error);
  if (!tee_system::have_loader()) {
    g->loader = std::make_unique<host::system_test::Loader_stand_in>(m, g->startup->gate("tee_server_s"));
    if (std::string why = g->loader->wait_ready(); !why.empty()) return fail(why);
  }
  if (!g->nw->wait_running(60s)) return fail(std::string("normal world ") + host::to_string(g->nw->state()));

  host::Task_spec s;
  s.tag = "bench_task";
  s.caps = {{"qvgate_vfs", g->startup->gate("qvgate_vfs"), L4_CAP_FPAGE_RW},
            {"qvmap_map_ns", g->startup->gate("qvmap_map_ns"), L4_CAP_FPAGE_RW}};
  std::string why;
  g->self = host::adopt_test_process(m, s, &why);
  if (!g->self.valid()) return fail("cannot become the secure task: " + why);
  if (vanu_vfs_ready() != 1) return fail("the REE buffer is not ready");
  g->direct_file = g->nw->agent().root() / "data/vendor/pyx/direct.bin";
  return true;
}

void BM_gateway_write(benchmark::State &st) {
  const std::vector<uint8_t> data(size_t(st.range(0)), 0x5a);
  const int fd = vanu_vfs_open(kFile, kCreateReadWrite, 0600);
  if (fd < 0) return st.SkipWithError("open failed");
  for (auto _ : st)
    if (vanu_vfs_lseek(fd, 0, 0) != 0 || vanu_vfs_write(fd, data.data(), data.size()) != int(data.size()))
      st.SkipWithError("write failed");
  (void)vanu_vfs_close(fd);
  st.SetBytesProcessed(int64_t(st.iterations()) * st.range(0));
}

void BM_gateway_read(benchmark::State &st) {
  std::vector<uint8_t> data(size_t(st.range(0)), 0x5a);
  const int fd = vanu_vfs_open(kFile, kCreateReadWrite, 0600);
  if (fd < 0 || vanu_vfs_write(fd, data.data(), data.size()) != int(data.size()))
    return st.SkipWithError("set-up write failed");
  for (auto _ : st)
    if (vanu_vfs_lseek(fd, 0, 0) != 0 || vanu_vfs_read(fd, data.data(), data.size()) != int(data.size()))
      st.SkipWithError("read failed");
  (void)vanu_vfs_close(fd);
  st.SetBytesProcessed(int64_t(st.iterations()) * st.range(0));
}

// The agent process's own access to a file of the same REE root.
void BM_direct_write(benchmark::State &st) {
  const std::vector<uint8_t> data(size_t(st.range(0)), 0x5a);
  const int fd = ::open(g->direct_file.c_str(), O_RDWR | O_CREAT, 0600);
  if (fd < 0) return st.SkipWithError("open failed");
  for (auto _ : st)
    if (::pwrite(fd, data.data(), data.size(), 0) != ssize_t(data.size())) st.SkipWithError("write failed");
  ::close(fd);
  st.SetBytesProcessed(int64_t(st.iterations()) * st.range(0));
}

void BM_direct_read(benchmark::State &st) {
  std::vector<uint8_t> data(size_t(st.range(0)), 0x5a);
  const int fd = ::open(g->direct_file.c_str(), O_RDWR | O_CREAT, 0600);
  if (fd < 0 || ::pwrite(fd, data.data(), data.size(), 0) != ssize_t(data.size()))
    return st.SkipWithError("set-up write failed");
  for (auto _ : st)
    if (::pread(fd, data.data(), data.size(), 0) != ssize_t(data.size())) st.SkipWithError("read failed");
  ::close(fd);
  st.SetBytesProcessed(int64_t(st.iterations()) * st.range(0));
}

BENCHMARK(BM_gateway_write)->Arg(4096)->Arg(1 << 20)->UseRealTime();
BENCHMARK(BM_direct_write)->Arg(4096)->Arg(1 << 20)->UseRealTime();
BENCHMARK(BM_gateway_read)->Arg(4096)->Arg(1 << 20)->UseRealTime();
BENCHMARK(BM_direct_read)->Arg(4096)->Arg(1 << 20)->UseRealTime();

// Remembers the real (wall-clock) time per iteration of each run by name.
class Ratio_reporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run> &runs) override {
    for (const Run &r : runs)
      if (!r.error_occurred) ns_[r.benchmark_name()] = r.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }
  void print_ratios() const {
    for (const char *op : {"write", "read"})
      for (const char *size : {"4096", "1048576"}) {
        const std::string suffix = std::string(op) + "/" + size + "/real_time";
        const auto through = ns_.find("BM_gateway_" + suffix);
        const auto direct = ns_.find("BM_direct_" + suffix);
        if (through == ns_.end() || direct == ns_.end() || direct->second <= 0) continue;
        std::printf("REE file %s, %s bytes: through the gateway %.1f us, direct %.1f us, ratio %.1f\n", op,
                    size, through->second / 1000.0, direct->second / 1000.0,
                    through->second / direct->second);
      }
  }

 private:
  std::map<std::string, double> ns_;
};

}  // namespace

int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  if (!boot_system()) {
    delete g;
    return 1;
  }
  Ratio_reporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.print_ratios();
  benchmark::Shutdown();
  delete g;
  return 0;
}
