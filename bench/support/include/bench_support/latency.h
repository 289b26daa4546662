// What every benchmark reports beside Google Benchmark's mean: the run's
// conditions (load average, usable CPUs, CPU set, spin budget) at the start,
// and per measurement the median, the 99th percentile, the maximum and the
// sequential wake-ups (voluntary context switches of this process and all
// its descendants) per operation.
#pragma once

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace bench {

// Latencies of one measurement in nanoseconds.
class Samples {
 public:
  void reserve(size_t n) { ns_.reserve(n); }
  void add(uint64_t ns) { ns_.push_back(ns); }
  void add(std::chrono::steady_clock::duration d) {
    add(uint64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(d).count()));
  }
  void merge(const Samples &o) { ns_.insert(ns_.end(), o.ns_.begin(), o.ns_.end()); }
  void clear() { ns_.clear(); }
  [[nodiscard]] size_t size() const { return ns_.size(); }
  [[nodiscard]] const std::vector<uint64_t> &values() const { return ns_; }

 private:
  std::vector<uint64_t> ns_;
};

struct Summary {
  uint64_t n = 0;
  double mean_ns = 0, p50_ns = 0, p99_ns = 0, max_ns = 0;
  double wakeups_per_op = -1;  // negative: not measured
  double per_second = 0;       // operations a second, for runs of many clients
};

// Order statistics of `s` (nearest rank).
[[nodiscard]] Summary summarize(const Samples &s);

// Voluntary context switches of every thread of this process and of every
// process below it: each is one sleep that a wake-up ended.
[[nodiscard]] uint64_t voluntary_switches();

// CPU time (user and system) of this process and every process below it,
// in seconds: what the machine and its tasks have used so far.
[[nodiscard]] double cpu_seconds();

// One line for the start of a run (load average, CPUs this process may use,
// L4HOST_CPUS and L4HOST_SPIN_US as set).
void print_conditions(const char *program, std::FILE *out = stdout);

// The named results of a program, kept for the table at its end.
void record(const std::string &name, const Summary &s);
[[nodiscard]] const Summary *result(const std::string &name);
// Prints every recorded result: mean, p50, p99, max, wake-ups per
// operation, and the rate where there is one.
void print_results(std::FILE *out = stdout);

// Adds the summary to a benchmark's counters (us) and records it by name.
void report(benchmark::State &st, const std::string &name, const Summary &s);

// Times `one` once per iteration of `st` (one() returns false on failure:
// the benchmark stops with an error), counts the wake-ups of the loop, and
// reports the summary under `name`.
template <class F>
void timed_loop(benchmark::State &st, const std::string &name, F &&one) {
  Samples s;
  s.reserve(size_t(st.max_iterations < 1'000'000 ? st.max_iterations : 1'000'000));
  const uint64_t switches_before = voluntary_switches();
  for (auto _ : st) {
    const auto t0 = std::chrono::steady_clock::now();
    const bool ok = one();
    s.add(std::chrono::steady_clock::now() - t0);
    if (!ok) {
      st.SkipWithError("operation failed");
      return;
    }
  }
  Summary sum = summarize(s);
  if (sum.n) sum.wakeups_per_op = double(voluntary_switches() - switches_before) / double(sum.n);
  report(st, name, sum);
}

}  // namespace bench
