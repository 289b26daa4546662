// The program the tests start through "rom/l4re": it reports its
// arguments, its initial-capability list and its standard capabilities to
// the initial capability "report", shows that its memory allocator, region
// map and log work, and ends with the exit value its argument "exit=<hex>"
// names (0xdead without one).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <l4/re/c/util/cap_alloc.h>
#include <l4/sys/ipc.h>
#include <l4/sys/kernel_objects.h>
#include <l4/re/dataspace>
#include <l4/re/env>
#include <l4/re/log>
#include <l4/re/mem_alloc>
#include <l4/re/rm>
#include <l4/re/util/unique_cap>

#include "report_wire.h"

namespace {

constexpr l4_timeout_t kTimeout = l4_timeout(l4_timeout_rel_us(20'000'000), l4_timeout_rel_us(20'000'000));

l4_cap_idx_t g_report = L4_INVALID_CAP;

void line(const std::string &s) {
  l4_utcb_t *u = l4_utcb();
  unsigned words = l4re_test::put_report_line(u, s);
  (void)l4_ipc_call(g_report, u, l4_msgtag(0, words, 0, 0), kTimeout);
}

std::string hex(unsigned long v) {
  char b[24];
  std::snprintf(b, sizeof b, "%#lx", v);
  return b;
}

bool cap_valid(l4_cap_idx_t c) {
  return l4_is_valid_cap(c) && l4_error(l4_task_cap_valid(L4_BASE_TASK_CAP, c)) == 1;
}

// A dataspace from the own memory allocator, attached into the own region
// map, written and read back.
std::string memory_check() {
  L4Re::Env const *e = L4Re::Env::env();
  auto ds = L4Re::Util::make_unique_cap<L4Re::Dataspace>();
  if (!ds.is_valid()) return "no slot";
  long r = e->mem_alloc()->alloc(5000, ds.get());
  if (r < 0) return "alloc " + std::to_string(r);
  if (ds->size() != 5000) return "size " + std::to_string(ds->size());
  char *p = nullptr;
  r = e->rm()->attach(&p, 5000, L4Re::Rm::F::Search_addr | L4Re::Rm::F::RW, ds.get());
  if (r < 0) return "attach " + std::to_string(r);
  for (int i = 0; i < 5000; ++i)
    p[i] = char(i);
  bool same = true;
  for (int i = 0; i < 5000; ++i)
    same = same && p[i] == char(i);
  r = e->rm()->detach(p);
  if (r < 0) return "detach " + std::to_string(r);
  return same ? "ok" : "bytes differ";
}

}  // namespace

int main(int argc, char **argv) {
  L4Re::Env const *e = L4Re::Env::env();
  g_report = e->get_cap<void>("report").cap();
  if (l4_is_invalid_cap(g_report)) return 0x0bad;

  long exit_value = 0xdead;
  line("argc " + std::to_string(argc));
  for (int i = 0; i < argc; ++i) {
    line("argv " + std::to_string(i) + " " + argv[i]);
    if (std::strncmp(argv[i], "exit=", 5) == 0) exit_value = std::strtol(argv[i] + 5, nullptr, 16);
  }
  for (L4Re::Env::Cap_entry const *c = e->initial_caps();
       c && !(c->cap == L4_INVALID_CAP && c->flags == ~0UL); ++c)
    line("cap " + std::string(c->name, strnlen(c->name, sizeof c->name)) + " " + hex(c->cap) + " " +
         hex(c->flags) + " " + (cap_valid(c->cap) ? "1" : "0"));

  struct Std {
    const char *name;
    l4_cap_idx_t cap;
  } const std_caps[] = {
      {"parent", e->parent().cap()},           {"rm", e->rm().cap()},
      {"mem_alloc", e->mem_alloc().cap()},     {"log", e->log().cap()},
      {"main_thread", e->main_thread().cap()}, {"factory", e->factory().cap()},
      {"scheduler", e->scheduler().cap()},     {"task", e->task().cap()},
  };
  for (Std const &s : std_caps)
    line(std::string("std ") + s.name + " " + hex(s.cap) + " " + (cap_valid(s.cap) ? "1" : "0"));
  // Slots above what the own allocator handed out hold nothing: the
  // runtime that ran before this program left no capability behind.
  const l4_cap_idx_t ff = l4_cap_from_slot(e->first_free_cap());
  unsigned stale = 0;
  for (l4_cap_idx_t c = ff + l4re_util_cap_used() * L4_CAP_SIZE; c < ff + 256 * L4_CAP_SIZE; c += L4_CAP_SIZE)
    stale += cap_valid(c) ? 1 : 0;
  line("stale " + std::to_string(stale));
  line("mem " + memory_check());
  line("log " + std::to_string(e->log()->print("probe: a line through the log capability\n")));
  line("end");
  return int(exit_value);
}
