// Null IPC round trip between two tasks, against its floors measured in the
// same run over the same Linux transport (SOCK_SEQPACKET) between two
// processes: blocking with both processes on one CPU each (different
// CPUs), blocking unpinned, and polling (both sides poll, on different
// CPUs). Prints each with p50/p99/max and the null IPC's ratio to each.
#include <benchmark/benchmark.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <bench_support/latency.h>
#include <bench_support/runtime_null_ipc.h>
#include <host_machine/machine.h>

#ifndef BENCH_NULL_SERVER
#error "BENCH_NULL_SERVER must name the null server program"
#endif

namespace {

// One request and one answer of the size of an IPC packet header plus a word.
constexpr size_t kPacket = 56;

enum class Raw_mode { blocking_unpinned, blocking_two_cpus, polling_two_cpus };

// The first two CPUs this process may use (false when it has only one).
bool two_cpus(int *a, int *b) {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return false;
  int found = 0;
  for (int c = 0; c < CPU_SETSIZE && found < 2; ++c)
    if (CPU_ISSET(c, &set)) (found++ == 0 ? *a : *b) = c;
  return found == 2;
}

void pin(int cpu) {
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(cpu, &set);
  (void)sched_setaffinity(0, sizeof set, &set);
}

ssize_t recv_polling(int fd, char *buf, size_t len) {
  for (;;) {
    const ssize_t n = recv(fd, buf, len, MSG_DONTWAIT);
    if (n >= 0 || (errno != EAGAIN && errno != EINTR)) return n;
  }
}

void raw_round_trip(benchmark::State &st, Raw_mode mode, const char *name) {
  int cpu_a = 0, cpu_b = 0;
  const bool pinned = mode != Raw_mode::blocking_unpinned;
  if (pinned && !two_cpus(&cpu_a, &cpu_b)) return st.SkipWithError("needs two usable CPUs");
  const bool poll = mode == Raw_mode::polling_two_cpus;
  int sv[2];
  if (socketpair(AF_UNIX, SOCK_SEQPACKET, 0, sv) != 0) return st.SkipWithError("socketpair");
  cpu_set_t saved;
  CPU_ZERO(&saved);
  (void)sched_getaffinity(0, sizeof saved, &saved);
  const pid_t child = fork();
  if (child == 0) {
    close(sv[0]);
    if (pinned) pin(cpu_b);
    char buf[kPacket];
    for (;;) {
      const ssize_t n = poll ? recv_polling(sv[1], buf, sizeof buf) : recv(sv[1], buf, sizeof buf, 0);
      if (n <= 0) _exit(0);
      if (send(sv[1], buf, size_t(n), 0) != n) _exit(1);
    }
  }
  close(sv[1]);
  if (pinned) pin(cpu_a);
  char buf[kPacket] = {};
  bench::timed_loop(st, name, [&] {
    if (send(sv[0], buf, sizeof buf, 0) != ssize_t(sizeof buf)) return false;
    return (poll ? recv_polling(sv[0], buf, sizeof buf) : recv(sv[0], buf, sizeof buf, 0)) > 0;
  });
  close(sv[0]);
  waitpid(child, nullptr, 0);
  (void)sched_setaffinity(0, sizeof saved, &saved);
}

void BM_raw_blocking_two_cpus(benchmark::State &st) {
  raw_round_trip(st, Raw_mode::blocking_two_cpus, "raw round trip, blocking, two CPUs");
}
void BM_raw_blocking_unpinned(benchmark::State &st) {
  raw_round_trip(st, Raw_mode::blocking_unpinned, "raw round trip, blocking, unpinned");
}
void BM_raw_polling_two_cpus(benchmark::State &st) {
  raw_round_trip(st, Raw_mode::polling_two_cpus, "raw round trip, polling, two CPUs");
}
BENCHMARK(BM_raw_blocking_two_cpus)->MinTime(1.0)->UseRealTime();
BENCHMARK(BM_raw_blocking_unpinned)->MinTime(1.0)->UseRealTime();
BENCHMARK(BM_raw_polling_two_cpus)->MinTime(1.0)->UseRealTime();

void BM_null_ipc_round_trip(benchmark::State &st) {
  host::Machine_config cfg;
  cfg.echo_log = false;
  host::Machine m(cfg);
  bench::runtime_null_ipc(st, m, BENCH_NULL_SERVER, "null IPC round trip");
}
BENCHMARK(BM_null_ipc_round_trip)->MinTime(1.0)->UseRealTime();

}  // namespace

int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  bench::print_conditions("ipc_bench");
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  bench::print_results();
  const bench::Summary *ipc = bench::result("null IPC round trip");
  for (const char *floor : {"raw round trip, blocking, two CPUs", "raw round trip, blocking, unpinned",
                            "raw round trip, polling, two CPUs"}) {
    const bench::Summary *f = bench::result(floor);
    if (!ipc || !f || f->p50_ns <= 0) continue;
    std::printf("null IPC / %-36s p50 %6.2f  p99 %6.2f\n", floor, ipc->p50_ns / f->p50_ns,
                f->p99_ns > 0 ? ipc->p99_ns / f->p99_ns : 0.0);
  }
  if (const bench::Summary *p = bench::result("raw round trip, polling, two CPUs"); ipc && p && p->p50_ns > 0)
    std::printf("goal: null IPC p50 at most 4 times the polling raw round trip: %s\n",
                ipc->p50_ns <= 4 * p->p50_ns ? "met" : "missed");
  return 0;
}
