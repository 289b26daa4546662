// REE file throughput on the booted system: a secure task (this process,
// holding "qvgate_vfs" and "qvmap_map_ns") writes and reads through
// libqVgate, the real gateway, its rings and the normal world's agent;
// the same writes and reads done directly on the agent's file in the same
// run give the base line. Prints both (p50, p99, maximum) and their ratio
// for 4 KiB and 1 MiB.
//
//   ree_file_bench [benchmark options]
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <bench_support/latency.h>
#include <host_boot/default_description.h>
#include <host_boot/parse.h>
#include <host_boot/startup.h>
#include <host_machine/machine.h>
#include <host_machine/test_process.h>
#include <vanu_vfs.h>

#include "ree_nw/normal_world.h"
#include "system_boot.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr char kFile[] = "/data/vendor/pyx/bench.bin";
// O_CREAT | O_RDWR in Linux's values; nothing truncates, so a file left by an earlier run of a
// benchmark keeps its length.
constexpr int32_t kCreateReadWrite = 0x42;

// Members in the order of their end: the start-up program before the
// normal world, the normal world before the machine,
// the machine before its boot directory.
struct System {
  tee_system::Temp_dir boot_dir{"ree-file-bench"};
  host::Machine machine{tee_system::machine_config(boot_dir.path())};
  std::unique_ptr<host::Normal_world> nw;
  std::unique_ptr<host::boot::Startup> startup;
  host::Task_ref self;
  fs::path direct_file;

  ~System() {
    if (startup) tee_system::end_secure_tasks(machine, *startup);
    startup.reset();
    nw.reset();
  }
};
// Set by boot_system() and deleted by main(). A global because the benchmark functions receive
// nothing but their State.
System *g = nullptr;

// Returns false so that boot_system() can report and leave in one statement.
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

  std::string text(host::boot::default_description_text());
  host::boot::Parse_result d = host::boot::parse_description(text);
  if (!d) return fail("default description: " + d.error().to_string());
  g->startup = host::boot::Startup::boot(
      m, std::move(d).take(), tee_system::startup_options(m, boot_dir, [](int, const std::string &) {}),
      &error);
  if (!g->startup) return fail("start-up: " + error);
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

std::string label(const char *what, benchmark::State &st) {
  return std::string(what) + ", " + std::to_string(st.range(0)) + " bytes";
}

void BM_gateway_write(benchmark::State &st) {
  const std::vector<uint8_t> data(size_t(st.range(0)), 0x5a);
  const int fd = vanu_vfs_open(kFile, kCreateReadWrite, 0600);
  if (fd < 0) return st.SkipWithError("open failed");
  bench::timed_loop(st, label("REE file write through the gateway", st), [&] {
    return vanu_vfs_lseek(fd, 0, 0) == 0 && vanu_vfs_write(fd, data.data(), data.size()) == int(data.size());
  });
  (void)vanu_vfs_close(fd);
  st.SetBytesProcessed(int64_t(st.iterations()) * st.range(0));
}

void BM_gateway_read(benchmark::State &st) {
  std::vector<uint8_t> data(size_t(st.range(0)), 0x5a);
  const int fd = vanu_vfs_open(kFile, kCreateReadWrite, 0600);
  if (fd < 0 || vanu_vfs_write(fd, data.data(), data.size()) != int(data.size()))
    return st.SkipWithError("set-up write failed");
  bench::timed_loop(st, label("REE file read through the gateway", st), [&] {
    return vanu_vfs_lseek(fd, 0, 0) == 0 && vanu_vfs_read(fd, data.data(), data.size()) == int(data.size());
  });
  (void)vanu_vfs_close(fd);
  st.SetBytesProcessed(int64_t(st.iterations()) * st.range(0));
}

// The agent process's own access to a file of the same REE root.
void BM_direct_write(benchmark::State &st) {
  const std::vector<uint8_t> data(size_t(st.range(0)), 0x5a);
  const int fd = ::open(g->direct_file.c_str(), O_RDWR | O_CREAT, 0600);
  if (fd < 0) return st.SkipWithError("open failed");
  bench::timed_loop(st, label("REE file write direct", st),
                    [&] { return ::pwrite(fd, data.data(), data.size(), 0) == ssize_t(data.size()); });
  ::close(fd);
  st.SetBytesProcessed(int64_t(st.iterations()) * st.range(0));
}

void BM_direct_read(benchmark::State &st) {
  std::vector<uint8_t> data(size_t(st.range(0)), 0x5a);
  const int fd = ::open(g->direct_file.c_str(), O_RDWR | O_CREAT, 0600);
  if (fd < 0 || ::pwrite(fd, data.data(), data.size(), 0) != ssize_t(data.size()))
    return st.SkipWithError("set-up write failed");
  bench::timed_loop(st, label("REE file read direct", st),
                    [&] { return ::pread(fd, data.data(), data.size(), 0) == ssize_t(data.size()); });
  ::close(fd);
  st.SetBytesProcessed(int64_t(st.iterations()) * st.range(0));
}

// Real time matters because much of the gateway's work happens outside this thread, where its CPU
// time would not show. UseRealTime also appends "/real_time" to the run names, and print_ratios()
// looks them up with that ending and with these two sizes, so change them together.
BENCHMARK(BM_gateway_write)->Arg(4096)->Arg(1 << 20)->UseRealTime();
BENCHMARK(BM_direct_write)->Arg(4096)->Arg(1 << 20)->UseRealTime();
BENCHMARK(BM_gateway_read)->Arg(4096)->Arg(1 << 20)->UseRealTime();
BENCHMARK(BM_direct_read)->Arg(4096)->Arg(1 << 20)->UseRealTime();

void print_ratios() {
  for (const char *op : {"write", "read"})
    for (const char *size : {"4096", "1048576"}) {
      const std::string suffix = std::string(", ") + size + " bytes";
      const bench::Summary *through =
          bench::result(std::string("REE file ") + op + " through the gateway" + suffix);
      const bench::Summary *direct = bench::result(std::string("REE file ") + op + " direct" + suffix);
      if (!through || !direct || direct->p50_ns <= 0) continue;
      std::printf("REE file %s, %s bytes: p50 through the gateway %.1f us, direct %.1f us, ratio %.1f\n", op,
                  size, through->p50_ns / 1000.0, direct->p50_ns / 1000.0, through->p50_ns / direct->p50_ns);
    }
}

}  // namespace

int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  bench::print_conditions("ree_file_bench");
  if (!boot_system()) {
    delete g;
    return 1;
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  delete g;
  bench::print_results();
  print_ratios();
  return 0;
}
