// Exercises the TEEC_* functions over the TEE socket from many threads:
// half of them share one context (one connection), the others open their
// own. Talks to the stand-in secure side's fake TA. Exit status 0 when
// every call gave the expected answer.
//
//   teec_socket_stress THREADS ROUNDS   (socket from $TEE_SOCKET)
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "tee_client_api.h"

namespace {

// The fake TA of the stand-in secure side.
constexpr TEEC_UUID kTa = {0x8aaaf200, 0x2450, 0x11e4, {0xab, 0xe2, 0x00, 0x02, 0xa5, 0xd5, 0xc5, 0x1b}};
// These numbers must equal kTaAdd, kTaReverse and kTaSum of Ta_command in stand_in_secure.h, since
// nothing ties the two lists together at build time.
constexpr uint32_t kAdd = 1, kReverse = 2, kSum = 6;

// Shared by all workers, hence atomic; main reads it for the exit status only after the joins,
// when the count is final.
std::atomic<int> failures{0};

void fail(const char *what, unsigned thread, TEEC_Result r, uint32_t origin) {
  ++failures;
  std::fprintf(stderr, "thread %u: %s: result 0x%08x origin %u\n", thread, what, r, origin);
}

void work(TEEC_Context *ctx, unsigned id, unsigned rounds) {
  TEEC_Session s;
  uint32_t origin = 0;
  TEEC_Result r = TEEC_OpenSession(ctx, &s, &kTa, TEEC_LOGIN_USER, nullptr, nullptr, &origin);
  if (r != TEEC_SUCCESS) return fail("open", id, r, origin);

  TEEC_SharedMemory alloc{};
  alloc.size = 64;
  alloc.flags = TEEC_MEM_INPUT;
  r = TEEC_AllocateSharedMemory(ctx, &alloc);
  if (r != TEEC_SUCCESS) return fail("allocate", id, r, 0);
  // 64 bytes of value 3 give the byte sum 64 * 3 = 192 that the kSum check below expects.
  std::memset(alloc.buffer, 3, alloc.size);
  uint8_t mine[32];
  // Each byte holds its own index, so mine[10] alone tells whether bytes 10..13 are currently
  // reversed.
  for (unsigned i = 0; i < sizeof mine; ++i)
    mine[i] = static_cast<uint8_t>(i);
  TEEC_SharedMemory reg{};
  reg.buffer = mine;
  reg.size = sizeof mine;
  reg.flags = TEEC_MEM_INPUT | TEEC_MEM_OUTPUT;
  r = TEEC_RegisterSharedMemory(ctx, &reg);
  if (r != TEEC_SUCCESS) return fail("register", id, r, 0);

  for (unsigned round = 0; round < rounds; ++round) {
    TEEC_Operation op{};
    op.paramTypes = TEEC_PARAM_TYPES(TEEC_VALUE_INPUT, TEEC_VALUE_OUTPUT, TEEC_NONE, TEEC_NONE);
    // The sum names both thread and round: thread 3 in round 5 expects 3000 + 5 = 3005. An answer
    // handed to another thread on the shared connection therefore shows up, as long as rounds stay
    // below 1000.
    op.params[0].value = {id * 1000, round};
    r = TEEC_InvokeCommand(&s, kAdd, &op, &origin);
    if (r != TEEC_SUCCESS || op.params[1].value.a != id * 1000 + round) fail("add", id, r, origin);

    char text[12];
    // The modulo keeps the text at exactly seven digits. The memref below covers just those, so
    // the terminating NUL keeps its place.
    std::snprintf(text, sizeof text, "%07u", round % 10000000);
    op = TEEC_Operation{};
    op.paramTypes = TEEC_PARAM_TYPES(TEEC_MEMREF_TEMP_INOUT, TEEC_NONE, TEEC_NONE, TEEC_NONE);
    op.params[0].tmpref = {text, 7};
    r = TEEC_InvokeCommand(&s, kReverse, &op, &origin);
    char want[12];
    // The number is formatted again because the call has overwritten text. Round 12 sends
    // "0000012" and must get back "2100000".
    std::snprintf(want, sizeof want, "%07u", round % 10000000);
    // The first wrong byte turns r into an error, which also stops further comparisons, so a bad
    // reversal counts as one failure.
    for (int i = 0; i < 7; ++i)
      if (r == TEEC_SUCCESS && text[i] != want[6 - i]) r = TEEC_ERROR_GENERIC;
    if (r != TEEC_SUCCESS) fail("reverse", id, r, origin);

    op = TEEC_Operation{};
    op.paramTypes = TEEC_PARAM_TYPES(TEEC_MEMREF_WHOLE, TEEC_VALUE_OUTPUT, TEEC_NONE, TEEC_NONE);
    op.params[0].memref.parent = &alloc;
    r = TEEC_InvokeCommand(&s, kSum, &op, &origin);
    if (r != TEEC_SUCCESS || op.params[1].value.a != 64 || op.params[1].value.b != 192)
      fail("sum allocated", id, r, origin);

    op = TEEC_Operation{};
    op.paramTypes = TEEC_PARAM_TYPES(TEEC_MEMREF_PARTIAL_INOUT, TEEC_NONE, TEEC_NONE, TEEC_NONE);
    op.params[0].memref = {&reg, 4, 10};  // bytes 10..13 reversed in place
    r = TEEC_InvokeCommand(&s, kReverse, &op, &origin);
    // The buffer is carried from round to round: round 0 turns bytes 10..13 into 13, 12, 11, 10
    // and round 1 turns them back, so mine[10] is 13 after even rounds and 10 after odd ones. One
    // missed reversal shifts this for the rounds that follow.
    if (r != TEEC_SUCCESS || mine[10] != (round % 2 == 0 ? 13 : 10))
      fail("reverse registered", id, r, origin);
  }
  // Both blocks are released before the caller can finalize the context, and reg before its
  // backing array on this stack goes away.
  TEEC_ReleaseSharedMemory(&reg);
  TEEC_ReleaseSharedMemory(&alloc);
  TEEC_CloseSession(&s);
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: teec_socket_stress THREADS ROUNDS\n");
    return 2;
  }
  const unsigned threads = static_cast<unsigned>(std::atoi(argv[1]));
  const unsigned rounds = static_cast<unsigned>(std::atoi(argv[2]));
  TEEC_Context shared;
  TEEC_Result r = TEEC_InitializeContext(nullptr, &shared);
  if (r != TEEC_SUCCESS) {
    std::fprintf(stderr, "initialize: 0x%08x\n", r);
    return 1;
  }
  std::vector<std::thread> pool;
  for (unsigned t = 0; t < threads; ++t)
    pool.emplace_back([&, t] {
      // Even-numbered threads use the one shared context, odd ones open their own. The number t is
      // captured by value because the loop goes on changing it.
      if (t % 2 == 0) return work(&shared, t, rounds);
      TEEC_Context own;
      const TEEC_Result ir = TEEC_InitializeContext(nullptr, &own);
      if (ir != TEEC_SUCCESS) return fail("initialize", t, ir, 0);
      work(&own, t, rounds);
      TEEC_FinalizeContext(&own);
    });
  // The workers hold references to shared and rounds, so all must have ended before the context is
  // finalized.
  for (auto &t : pool)
    t.join();
  TEEC_FinalizeContext(&shared);
  if (failures != 0) std::fprintf(stderr, "%d failures\n", failures.load());
  return failures == 0 ? 0 : 1;
}
