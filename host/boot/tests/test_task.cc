// A task for the start-up tests. It reports through its "qvgate_msg"
// capability the way a service reports its start-up (code 65 and a status):
//
//   test_task report <status>          reports <status>, then ends
//   test_task serve <cap> <value>      binds gate <cap>, reports 0, then
//                                      answers every call with <value>
//   test_task ask <cap>                calls <cap> and reports the first
//                                      word of the answer
//   test_task probe <cap>              calls <cap> and reports the negated
//                                      error of the call (0 for success)
//   test_task env <NAME> <value>       reports 1 when the environment holds
//                                      NAME=value, 2 when NAME has another
//                                      value, 0 when NAME is not set
//
// Every IPC is bounded, so a broken test ends the task instead of hanging.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <l4/re/env.h>
#include <l4/sys/ipc.h>
#include <l4/sys/kernel_objects.h>

namespace {

constexpr l4_umword_t kReportCode = 65;
const l4_timeout_t kBounded = l4_timeout(l4_timeout_rel_us(10'000'000), l4_timeout_rel_us(10'000'000));

l4_cap_idx_t need(const char *name) {
  l4_cap_idx_t c = l4re_env_get_cap(name);
  if (l4_is_invalid_cap(c)) {
    std::fprintf(stderr, "test_task: no capability %s\n", name);
    std::exit(3);
  }
  return c;
}

int report(l4_umword_t status) {
  l4_utcb_t *u = l4_utcb();
  u->mrs.mr[0] = kReportCode;
  u->mrs.mr[1] = status;
  long r = l4_error_u(l4_ipc_call(need("qvgate_msg"), u, l4_msgtag(0, 2, 0, 0), kBounded), u);
  if (r != 0) {
    std::fprintf(stderr, "test_task: report failed: %ld\n", r);
    return 4;
  }
  return 0;
}

int serve(const char *name, l4_umword_t value) {
  l4_cap_idx_t gate = need(name);
  long r = l4_error(l4_ipc_gate_bind_thread(gate, l4re_env()->main_thread, 0x10));
  if (r < 0) {
    std::fprintf(stderr, "test_task: bind %s failed: %ld\n", name, r);
    return 5;
  }
  if (int rc = report(0)) return rc;
  l4_utcb_t *u = l4_utcb();
  l4_umword_t label = 0;
  l4_msgtag_t t = l4_ipc_wait(u, &label, L4_IPC_NEVER);
  for (;;) {
    if (t.has_error()) {
      t = l4_ipc_wait(u, &label, L4_IPC_NEVER);
      continue;
    }
    u->mrs.mr[0] = value;
    t = l4_ipc_reply_and_wait(u, l4_msgtag(0, 1, 0, 0), &label, L4_IPC_NEVER);
  }
}

int ask(const char *name) {
  l4_utcb_t *u = l4_utcb();
  l4_msgtag_t t = l4_ipc_call(need(name), u, l4_msgtag(0, 0, 0, 0), kBounded);
  long r = l4_error_u(t, u);
  if (r != 0 || t.words() < 1) {
    std::fprintf(stderr, "test_task: ask %s failed: %ld\n", name, r);
    return 6;
  }
  return report(u->mrs.mr[0]);
}

int probe(const char *name) {
  l4_utcb_t *u = l4_utcb();
  long r = l4_error_u(l4_ipc_call(need(name), u, l4_msgtag(0, 1, 0, 0), kBounded), u);
  return report(r < 0 ? l4_umword_t(-r) : 0);
}

int env_is(const char *name, const char *value) {
  const char *v = std::getenv(name);
  return report(!v ? 0 : std::strcmp(v, value) == 0 ? 1 : 2);
}

}  // namespace

int main(int argc, char **argv) {
  if (argc == 3 && !std::strcmp(argv[1], "report")) return report(std::strtoull(argv[2], nullptr, 0));
  if (argc == 4 && !std::strcmp(argv[1], "serve")) return serve(argv[2], std::strtoull(argv[3], nullptr, 0));
  if (argc == 3 && !std::strcmp(argv[1], "ask")) return ask(argv[2]);
  if (argc == 3 && !std::strcmp(argv[1], "probe")) return probe(argv[2]);
  if (argc == 4 && !std::strcmp(argv[1], "env")) return env_is(argv[2], argv[3]);
  std::fprintf(stderr,
               "usage: test_task report <status> | serve <cap> <value> | ask <cap> | probe <cap> |"
               " env <NAME> <value>\n");
  return 2;
}
