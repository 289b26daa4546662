// REE file throughput through libqVgate (REE buffer in the machine's
// non-secure RAM, mapped through the qVmap task; "qvgate_vfs" answered by a
// stand-in whose agent works in that RAM) against the same reads and writes
// done directly on the agent's files, measured in the same run. Prints both
// (p50, p99, maximum) and their ratio for 4 KiB and 1 MiB.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <qvgate_msg.h>
#include <qvgate_reetime.h>
#include <qvgate_vfs.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <bench_support/latency.h>
#include <vanu_vfs.h>

#include "ram_world.h"

namespace {

namespace fs = std::filesystem;

constexpr char kFile[] = "/data/vendor/pyx/bench.bin";

std::unique_ptr<qvgate_test::Ram_world> g;
fs::path g_host_file;  // kFile as the agent keeps it

bool boot() {
  std::string why;
  g = qvgate_test::boot_ram_world(&why);
  if (!g) {
    std::fprintf(stderr, "vfs_bench: %s\n", why.c_str());
    return false;
  }
  g_host_file = fs::path(g->m.work_dir()) / "ree" / (kFile + 1);
  return vanu_vfs_ready() == 1;
}

std::string label(const char *what, benchmark::State &st) {
  return std::string(what) + ", " + std::to_string(st.range(0)) + " bytes";
}

void BM_secure_write(benchmark::State &st) {
  std::vector<uint8_t> data(size_t(st.range(0)), 0xa5);
  const int fd = vanu_vfs_open(kFile, 0x42, 0600);
  bench::timed_loop(st, label("REE file write through libqVgate", st), [&] {
    return vanu_vfs_lseek(fd, 0, 0) == 0 && vanu_vfs_write(fd, data.data(), data.size()) == int(data.size());
  });
  (void)vanu_vfs_close(fd);
  st.SetBytesProcessed(int64_t(st.iterations()) * st.range(0));
}

void BM_secure_read(benchmark::State &st) {
  std::vector<uint8_t> data(size_t(st.range(0)));
  const int fd = vanu_vfs_open(kFile, 0x42, 0600);
  (void)vanu_vfs_write(fd, data.data(), data.size());
  bench::timed_loop(st, label("REE file read through libqVgate", st), [&] {
    return vanu_vfs_lseek(fd, 0, 0) == 0 && vanu_vfs_read(fd, data.data(), data.size()) == int(data.size());
  });
  (void)vanu_vfs_close(fd);
  st.SetBytesProcessed(int64_t(st.iterations()) * st.range(0));
}

// One exchange: the semaphore, the ring and the agent's lseek.
void BM_secure_tell(benchmark::State &st) {
  const int fd = vanu_vfs_open(kFile, 0x42, 0600);
  bench::timed_loop(st, "REE file tell through libqVgate", [&] { return vanu_vfs_tell(fd) >= 0; });
  (void)vanu_vfs_close(fd);
}

// The agent's own file access: the same file, the same sizes.
void BM_direct_write(benchmark::State &st) {
  std::vector<uint8_t> data(size_t(st.range(0)), 0xa5);
  const int fd = ::open(g_host_file.c_str(), O_RDWR | O_CREAT, 0600);
  bench::timed_loop(st, label("REE file write by the agent directly", st),
                    [&] { return ::pwrite(fd, data.data(), data.size(), 0) == ssize_t(data.size()); });
  ::close(fd);
  st.SetBytesProcessed(int64_t(st.iterations()) * st.range(0));
}

void BM_direct_read(benchmark::State &st) {
  std::vector<uint8_t> data(size_t(st.range(0)));
  const int fd = ::open(g_host_file.c_str(), O_RDWR | O_CREAT, 0600);
  (void)::pwrite(fd, data.data(), data.size(), 0);
  bench::timed_loop(st, label("REE file read by the agent directly", st),
                    [&] { return ::pread(fd, data.data(), data.size(), 0) == ssize_t(data.size()); });
  ::close(fd);
  st.SetBytesProcessed(int64_t(st.iterations()) * st.range(0));
}

BENCHMARK(BM_secure_tell);
BENCHMARK(BM_secure_write)->Arg(4096)->Arg(1 << 20);
BENCHMARK(BM_direct_write)->Arg(4096)->Arg(1 << 20);
BENCHMARK(BM_secure_read)->Arg(4096)->Arg(1 << 20);
BENCHMARK(BM_direct_read)->Arg(4096)->Arg(1 << 20);

}  // namespace

int main(int argc, char **argv) {
  if (!boot()) {
    std::fprintf(stderr, "vfs_bench: the machine did not come up\n");
    return 1;
  }
  benchmark::Initialize(&argc, argv);
  bench::print_conditions("vfs_bench");
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  bench::print_results();
  for (char const *op : {"write", "read"})
    for (char const *size : {"4096", "1048576"}) {
      const std::string tail = std::string(", ") + size + " bytes";
      const bench::Summary *s = bench::result(std::string("REE file ") + op + " through libqVgate" + tail);
      const bench::Summary *d =
          bench::result(std::string("REE file ") + op + " by the agent directly" + tail);
      if (s && d && d->p50_ns > 0)
        std::printf(
            "REE file %s of %s bytes: p50 through libqVgate %.1f us, by the agent directly %.1f us, ratio "
            "%.1f\n",
            op, size, s->p50_ns / 1000.0, d->p50_ns / 1000.0, s->p50_ns / d->p50_ns);
    }
  g.reset();
  return 0;
}
