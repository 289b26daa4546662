// Demo client task: calls the "demo_echo" gate a number of times, checks
// every answer, prints the first result and the mean round-trip time, then
// tells the server to quit.
#include <cinttypes>
#include <cstdio>
#include <cstdlib>

#include <l4/sys/kip.h>
#include <l4/cxx/ipc_stream>
#include <l4/re/env>

#include "demo_proto.h"

int main(int argc, char **argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  unsigned rounds = argc > 1 ? unsigned(std::strtoul(argv[1], nullptr, 10)) : 1000;
  if (rounds == 0) rounds = 1;
  L4::Cap<void> echo = L4Re::Env::env()->get_cap<void>(demo::kGateName);
  if (!echo.is_valid()) {
    std::fprintf(stderr, "echo client: no '%s' capability\n", demo::kGateName);
    return 2;
  }

  uint64_t start = l4_kip_clock();
  for (unsigned i = 0; i < rounds; ++i) {
    L4::Ipc::Iostream ios(l4_utcb());
    ios << demo::kOpAdd << uint64_t(20 + i) << uint64_t(22);
    l4_msgtag_t tag = ios.call(echo, demo::kProto);
    long err = l4_error(tag);
    if (err < 0) {
      std::fprintf(stderr, "echo client: call %u failed: %ld\n", i, err);
      return 3;
    }
    uint64_t sum = 0, served = 0;
    ios >> sum >> served;
    if (sum != 42 + i || served != i + 1) {
      std::fprintf(stderr, "echo client: wrong answer %" PRIu64 " (%" PRIu64 " served) to call %u\n", sum,
                   served, i);
      return 4;
    }
    if (i == 0) std::printf("echo client: 20 + 22 = %" PRIu64 " (answered by the echo server task)\n", sum);
  }
  uint64_t elapsed = l4_kip_clock() - start;
  std::printf("echo client: %u IPC round trips, %.2f us each (kernel clock)\n", rounds,
              double(elapsed) / double(rounds));

  // The server does not answer the quit request: send it without waiting.
  L4::Ipc::Ostream quit(l4_utcb());
  quit << demo::kOpQuit;
  (void)quit.send(echo, demo::kProto, l4_timeout(l4_timeout_rel_us(1000000), 0));
  std::fflush(stdout);
  return 0;
}
