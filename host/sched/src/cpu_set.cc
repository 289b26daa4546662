/*
 * Turns the CPU list from the environment into a cpu_set_t and applies it to the threads of the
 * process one by one. apply_cpu_env parses the whole text before restrict_process touches a
 * thread, so a malformed list changes no affinity. Failures come back as negative errno values.
 */
#include "host_sched/cpu_set.h"

#include <dirent.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace host::sched {

namespace {

// A decimal number below CPU_SETSIZE at *p; advances p.
bool number(const char *&p, unsigned *out) noexcept {
  if (*p < '0' || *p > '9') return false;
  unsigned v = 0;
  while (*p >= '0' && *p <= '9') {
    v = v * 10 + unsigned(*p++ - '0');
    // Checking after each digit keeps v small, so a long run of digits cannot overflow it.
    if (v >= CPU_SETSIZE) return false;
  }
  *out = v;
  return true;
}

}  // namespace

bool parse_cpu_list(const char *text, cpu_set_t *out) noexcept {
  if (text == nullptr) return false;
  cpu_set_t set;
  CPU_ZERO(&set);
  const char *p = text;
  for (;;) {
    unsigned first = 0, last = 0;
    if (!number(p, &first)) return false;
    last = first;
    if (*p == '-') {
      ++p;
      if (!number(p, &last) || last < first) return false;
    }
    for (unsigned c = first; c <= last; ++c)
      CPU_SET(c, &set);
    if (*p == '\0') break;
    if (*p++ != ',') return false;
  }
  *out = set;
  return true;
}

int restrict_process(const cpu_set_t &set) noexcept {
  DIR *d = ::opendir("/proc/self/task");
  // Without the directory only the calling thread is restricted, since pid 0 names the caller
  // alone.
  if (d == nullptr) return ::sched_setaffinity(0, sizeof set, &set) == 0 ? 0 : -errno;
  int result = 0;
  while (dirent *e = ::readdir(d)) {
    char *end = nullptr;
    const long tid = std::strtol(e->d_name, &end, 10);
    // Skips "." and "..", which are no thread numbers.
    if (end == e->d_name || *end != '\0') continue;
    // A thread that ended meanwhile is no failure.
    if (::sched_setaffinity(pid_t(tid), sizeof set, &set) != 0 && errno != ESRCH && result == 0)
      result = -errno;
  }
  ::closedir(d);
  return result;
}

int apply_cpu_env() noexcept {
  const char *text = std::getenv(kCpusEnv);
  if (text == nullptr || *text == '\0') return 0;
  cpu_set_t set;
  if (!parse_cpu_list(text, &set)) return -EINVAL;
  return restrict_process(set);
}

}  // namespace host::sched
