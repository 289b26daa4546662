// REE file throughput through libqVgate (REE buffer in the machine's
// non-secure RAM, mapped through the qVmap task; "qvgate_vfs" answered by a
// stand-in whose agent works in that RAM) against the same reads and writes
// done directly on the agent's files, measured in the same run. Prints both
// and their ratio for 4 KiB and 1 MiB.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <host_machine/machine.h>
#include <host_machine/test_process.h>
#include <vanu_vfs.h>

#include "fake_gateway.h"
#include "ree_agent/agent.h"

namespace {

namespace fs = std::filesystem;

// With 64 KiB of data per exchange, a transfer of 1 MiB needs at least 16 of them.
constexpr uint32_t kBufferSize = 0x11000;  // 64 KiB data area
constexpr char kFile[] = "/data/vendor/pyx/bench.bin";

// Members are destroyed in reverse order, so the agent goes before the machine whose work
// directory it uses.
struct World {
  host::Machine m{[] {
    host::Machine_config c;
    c.echo_log = false;
    return c;
  }()};
  host::Task_ref qvmap, self;
  host::memory::Ram_range ree_buffer;
  std::unique_ptr<ree_agent::Agent> agent;
  fs::path host_file;
};
World *g = nullptr;

// Brings up the qVmap task, makes this process the secure task, then sets up the agent and the
// gateway that the library will call. False if a step fails, in which case main runs no benchmark.
bool boot() {
  g = new World;
  host::Machine &m = g->m;
  host::Obj_ref map = m.create_gate(), map_ns = m.create_gate();
  host::Task_spec q;
  q.program = QVMAP_PROGRAM;
  q.caps = {{"sigma0", m.sigma0()},
            {"qvmap_map", map, L4_CAP_FPAGE_RWS, L4_FPAGE_C_OBJ_RIGHTS},
            {"qvmap_map_ns", map_ns, L4_CAP_FPAGE_RWS, L4_FPAGE_C_OBJ_RIGHTS}};
  g->qvmap = m.create_task(q);
  if (!g->qvmap.valid() || !m.start(g->qvmap)) return false;
  host::Task_spec s;
  s.tag = "secure_task";
  // The gateway's three services are answered inside this process, so it holds their gates with
  // the server rights. For qvmap_map_ns it is a plain client.
  for (char const *name : {"qvgate_vfs", "qvgate_msg", "qvgate_reetime"})
    s.caps.push_back({name, m.create_gate(), L4_CAP_FPAGE_RWS, L4_FPAGE_C_OBJ_RIGHTS});
  s.caps.push_back({"qvmap_map_ns", map_ns, L4_CAP_FPAGE_RW});
  g->self = host::adopt_test_process(m, s, nullptr);
  if (!g->self.valid()) return false;

  g->ree_buffer = m.memory().alloc_nonsecure(kBufferSize);
  ree_agent::Agent_options opt;
  opt.log = [](std::string_view) {};
  g->agent = std::make_unique<ree_agent::Agent>(fs::path(m.work_dir()) / "ree", opt);
  // kFile + 1 skips the leading slash: joining a path with an absolute one would discard the left
  // side. The direct benchmarks thereby open the very file the agent uses.
  g->host_file = fs::path(m.work_dir()) / "ree" / (kFile + 1);
  qvgate_test::g_gateway = new qvgate_test::Fake_gateway;
  // The gateway needs the RAM and the agent before the library's first call, which is
  // vanu_vfs_ready() in the return below.
  qvgate_test::g_gateway->vfs.use_ram(g->ree_buffer.bytes, g->ree_buffer.phys, kBufferSize);
  qvgate_test::g_gateway->vfs.agent = g->agent.get();
  return g->ree_buffer.valid() && g->agent->status() == 0 && vanu_vfs_ready() == 1;
}

void BM_secure_write(benchmark::State &st) {
  std::vector<uint8_t> data(size_t(st.range(0)), 0xa5);
  // 0x42 is O_RDWR | O_CREAT on Linux, the same flags the direct benchmarks use.
  const int fd = vanu_vfs_open(kFile, 0x42, 0600);
  for (auto _ : st) {
    // Seeking back to 0 keeps the file at one size however many iterations run. The seek is part
    // of the measured time, while the direct variant needs none because pwrite takes the offset.
    if (vanu_vfs_lseek(fd, 0, 0) != 0 || vanu_vfs_write(fd, data.data(), data.size()) != int(data.size()))
      st.SkipWithError("write failed");
  }
  (void)vanu_vfs_close(fd);
  st.SetBytesProcessed(int64_t(st.iterations()) * st.range(0));
}

void BM_secure_read(benchmark::State &st) {
  std::vector<uint8_t> data(size_t(st.range(0)));
  // Fills the file first, so that every read in the loop can return the full length.
  const int fd = vanu_vfs_open(kFile, 0x42, 0600);
  (void)vanu_vfs_write(fd, data.data(), data.size());
  for (auto _ : st) {
    if (vanu_vfs_lseek(fd, 0, 0) != 0 || vanu_vfs_read(fd, data.data(), data.size()) != int(data.size()))
      st.SkipWithError("read failed");
  }
  (void)vanu_vfs_close(fd);
  st.SetBytesProcessed(int64_t(st.iterations()) * st.range(0));
}

// One exchange: the semaphore, the ring and the agent's lseek.
void BM_secure_tell(benchmark::State &st) {
  const int fd = vanu_vfs_open(kFile, 0x42, 0600);
  for (auto _ : st)
    if (vanu_vfs_tell(fd) < 0) st.SkipWithError("tell failed");
  (void)vanu_vfs_close(fd);
}

// The agent's own file access: the same file, the same sizes.
void BM_direct_write(benchmark::State &st) {
  std::vector<uint8_t> data(size_t(st.range(0)), 0xa5);
  const int fd = ::open(g->host_file.c_str(), O_RDWR | O_CREAT, 0600);
  for (auto _ : st) {
    // Nothing is synced to disk, so this measures the system call and the page cache.
    if (::pwrite(fd, data.data(), data.size(), 0) != ssize_t(data.size())) st.SkipWithError("write failed");
  }
  ::close(fd);
  st.SetBytesProcessed(int64_t(st.iterations()) * st.range(0));
}

void BM_direct_read(benchmark::State &st) {
  std::vector<uint8_t> data(size_t(st.range(0)));
  const int fd = ::open(g->host_file.c_str(), O_RDWR | O_CREAT, 0600);
  (void)::pwrite(fd, data.data(), data.size(), 0);
  for (auto _ : st) {
    if (::pread(fd, data.data(), data.size(), 0) != ssize_t(data.size())) st.SkipWithError("read failed");
  }
  ::close(fd);
  st.SetBytesProcessed(int64_t(st.iterations()) * st.range(0));
}

BENCHMARK(BM_secure_tell);
BENCHMARK(BM_secure_write)->Arg(4096)->Arg(1 << 20);
BENCHMARK(BM_direct_write)->Arg(4096)->Arg(1 << 20);
BENCHMARK(BM_secure_read)->Arg(4096)->Arg(1 << 20);
BENCHMARK(BM_direct_read)->Arg(4096)->Arg(1 << 20);

// Keeps the time per iteration of every run by name.
class Keeping_reporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run> &runs) override {
    // Runs that failed are left out, and main then prints no ratio for them. The base class still
    // prints the usual table.
    for (const Run &r : runs)
      if (!r.error_occurred) ns[r.benchmark_name()] = r.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> ns;
};

}  // namespace

int main(int argc, char **argv) {
  if (!boot()) {
    std::fprintf(stderr, "vfs_bench: the machine did not come up\n");
    return 1;
  }
  benchmark::Initialize(&argc, argv);
  Keeping_reporter rep;
  benchmark::RunSpecifiedBenchmarks(&rep);
  for (char const *op : {"write", "read"})
    for (char const *size : {"4096", "1048576"}) {
      const std::string s = std::string("BM_secure_") + op + "/" + size,
                        d = std::string("BM_direct_") + op + "/" + size;
      if (rep.ns.count(s) && rep.ns.count(d) && rep.ns[d] > 0)
        std::printf(
            "REE file %s of %s bytes: through libqVgate %.1f us, by the agent directly %.1f us, ratio %.1f\n",
            op, size, rep.ns[s] / 1000.0, rep.ns[d] / 1000.0, rep.ns[s] / rep.ns[d]);
    }
  benchmark::Shutdown();
  delete qvgate_test::g_gateway;
  delete g;
  return 0;
}
