#include "bench_support/latency.h"

#include <dirent.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

namespace bench {

namespace {

std::map<std::string, Summary> &results() {
  static std::map<std::string, Summary> r;
  return r;
}
std::vector<std::string> &order() {
  static std::vector<std::string> o;
  return o;
}

double nearest_rank(const std::vector<uint64_t> &sorted, double p) {
  if (sorted.empty()) return 0;
  size_t k = size_t(p * double(sorted.size()) + 0.999999);
  if (k == 0) k = 1;
  if (k > sorted.size()) k = sorted.size();
  return double(sorted[k - 1]);
}

// Numeric entries of a /proc directory.
std::vector<long> numeric_entries(const std::string &dir) {
  std::vector<long> v;
  DIR *d = ::opendir(dir.c_str());
  if (!d) return v;
  while (dirent *e = ::readdir(d)) {
    char *end = nullptr;
    const long n = std::strtol(e->d_name, &end, 10);
    if (end != e->d_name && *end == '\0') v.push_back(n);
  }
  ::closedir(d);
  return v;
}

// The fields of /proc/<pid>/stat after the command (which may itself hold
// spaces and parentheses), from the state on; empty when there is none.
std::istringstream stat_fields(long pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(f, line)) return {};
  const size_t close = line.rfind(')');
  if (close == std::string::npos) return {};
  return std::istringstream(line.substr(close + 1));
}

// The parent of `pid`, or -1.
long parent_of(long pid) {
  std::istringstream rest = stat_fields(pid);
  std::string state;
  long ppid = -1;
  rest >> state >> ppid;
  return ppid;
}

// The processes of this process's tree, this one first.
std::vector<long> process_tree() {
  const long self = ::getpid();
  std::map<long, std::vector<long>> children;
  for (long pid : numeric_entries("/proc"))
    if (pid != self) children[parent_of(pid)].push_back(pid);
  std::vector<long> todo{self}, tree;
  std::set<long> seen;
  while (!todo.empty()) {
    const long pid = todo.back();
    todo.pop_back();
    if (!seen.insert(pid).second) continue;
    tree.push_back(pid);
    for (long c : children[pid])
      todo.push_back(c);
  }
  return tree;
}

// utime + stime of a whole process (all its threads), in clock ticks.
uint64_t process_ticks(long pid) {
  std::istringstream rest = stat_fields(pid);
  std::string field;
  uint64_t utime = 0, stime = 0;
  for (int i = 3; i <= 15 && rest >> field; ++i) {
    if (i == 14) utime = std::strtoull(field.c_str(), nullptr, 10);
    if (i == 15) stime = std::strtoull(field.c_str(), nullptr, 10);
  }
  return utime + stime;
}

uint64_t thread_switches(long pid, long tid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/task/" + std::to_string(tid) + "/status");
  std::string line;
  static constexpr char kKey[] = "voluntary_ctxt_switches:";
  while (std::getline(f, line))
    if (line.compare(0, sizeof kKey - 1, kKey) == 0)
      return std::strtoull(line.c_str() + sizeof kKey - 1, nullptr, 10);
  return 0;
}

std::string env_or(const char *name, const char *fallback) {
  const char *v = std::getenv(name);
  return v && *v ? v : fallback;
}

}  // namespace

Summary summarize(const Samples &s) {
  Summary r;
  std::vector<uint64_t> v = s.values();
  if (v.empty()) return r;
  std::sort(v.begin(), v.end());
  r.n = v.size();
  long double total = 0;
  for (uint64_t x : v)
    total += x;
  r.mean_ns = double(total / v.size());
  r.p50_ns = nearest_rank(v, 0.50);
  r.p99_ns = nearest_rank(v, 0.99);
  r.max_ns = double(v.back());
  return r;
}

uint64_t voluntary_switches() {
  uint64_t total = 0;
  for (long pid : process_tree())
    for (long tid : numeric_entries("/proc/" + std::to_string(pid) + "/task"))
      total += thread_switches(pid, tid);
  return total;
}

double cpu_seconds() {
  uint64_t ticks = 0;
  for (long pid : process_tree())
    ticks += process_ticks(pid);
  return double(ticks) / double(::sysconf(_SC_CLK_TCK));
}

void print_conditions(const char *program, std::FILE *out) {
  double load[3] = {0, 0, 0};
  if (::getloadavg(load, 3) != 3) load[0] = load[1] = load[2] = -1;
  cpu_set_t set;
  CPU_ZERO(&set);
  const int usable = ::sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : -1;
  std::fprintf(out,
               "%s: load average %.2f %.2f %.2f, %ld CPUs online, %d usable, L4HOST_CPUS=%s, "
               "L4HOST_SPIN_US=%s\n",
               program, load[0], load[1], load[2], ::sysconf(_SC_NPROCESSORS_ONLN), usable,
               env_or("L4HOST_CPUS", "(unset)").c_str(), env_or("L4HOST_SPIN_US", "(default)").c_str());
  std::fflush(out);
}

void record(const std::string &name, const Summary &s) {
  if (!results().count(name)) order().push_back(name);
  results()[name] = s;
}

const Summary *result(const std::string &name) {
  auto it = results().find(name);
  return it == results().end() ? nullptr : &it->second;
}

void print_results(std::FILE *out) {
  if (order().empty()) return;
  double load[3] = {0, 0, 0};
  if (::getloadavg(load, 3) != 3) load[0] = load[1] = load[2] = -1;
  std::fprintf(out, "\n%-50s %10s %10s %10s %10s %9s %10s\n", "measurement (us)", "mean", "p50", "p99", "max",
               "wakeups", "per second");
  for (const std::string &name : order()) {
    const Summary &s = results()[name];
    std::fprintf(out, "%-50s %10.1f %10.1f %10.1f %10.1f", name.c_str(), s.mean_ns / 1e3, s.p50_ns / 1e3,
                 s.p99_ns / 1e3, s.max_ns / 1e3);
    if (s.wakeups_per_op >= 0)
      std::fprintf(out, " %9.1f", s.wakeups_per_op);
    else
      std::fprintf(out, " %9s", "-");
    if (s.per_second > 0)
      std::fprintf(out, " %10.0f", s.per_second);
    else
      std::fprintf(out, " %10s", "-");
    std::fprintf(out, "\n");
  }
  std::fprintf(out, "load average at the end %.2f %.2f %.2f\n", load[0], load[1], load[2]);
  std::fflush(out);
}

void report(benchmark::State &st, const std::string &name, const Summary &s) {
  st.counters["p50_us"] = s.p50_ns / 1e3;
  st.counters["p99_us"] = s.p99_ns / 1e3;
  st.counters["max_us"] = s.max_ns / 1e3;
  if (s.wakeups_per_op >= 0) st.counters["wakeups"] = s.wakeups_per_op;
  if (s.per_second > 0) st.counters["per_s"] = s.per_second;
  record(name, s);
}

}  // namespace bench
