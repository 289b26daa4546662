// The client gate's and a request handler's answers to messages that need
// no normal world: unknown opcodes, empty messages, pool registrations
// that must not register anything.
#include <gtest/gtest.h>

#include <l4/sys/utcb.h>
#include <l4/cxx/ipc_stream>

#include "client_request.h"
#include "handler.h"

namespace ZorLoader {
namespace {

// A received message of `words` words in this thread's registers.
L4::Ipc::Iostream received(std::initializer_list<l4_umword_t> words) {
  l4_utcb_t *u = l4_utcb();
  unsigned n = 0;
  for (l4_umword_t w : words)
    u->mrs.mr[n++] = w;
  return L4::Ipc::Iostream(u, l4_msgtag(0, n, 0, 0));
}

TEST(LoaderGate, UnknownOpcodesAndEmptyMessagesAnswerZeroWithoutWords) {
  Zor_loader_server s;
  for (auto words :
       {std::initializer_list<l4_umword_t>{}, {0}, {1, 0x1000, 0x100}, {7}, {0xffffffff00000004ULL}}) {
    L4::Ipc::Iostream ios = received(words);
    EXPECT_EQ(s.dispatch(0, ios), 0);
    EXPECT_EQ(ios.bytes_written(), 0u);
    EXPECT_EQ(ios.items_written(), 0u);
  }
  EXPECT_FALSE(shm_pool.registered());
}

TEST(LoaderGate, PoolOfSizeZeroOrMissingSizeIsNotRegistered) {
  Zor_loader_server s;
  for (auto words : {std::initializer_list<l4_umword_t>{2, 0x40000000, 0}, {2, 0x40000000}, {2}}) {
    L4::Ipc::Iostream ios = received(words);
    EXPECT_EQ(s.dispatch(0, ios), 0);
    EXPECT_EQ(ios.bytes_written(), 0u);
  }
  EXPECT_FALSE(shm_pool.registered());
}

TEST(LoaderGate, FailedMappingLeavesThePoolUnregistered) {
  // No mapping server in a unit test: the mapping fails, nothing is stored
  // and a later registration may try again.
  Zor_loader_server s;
  for (int i = 0; i < 2; ++i) {
    L4::Ipc::Iostream ios = received({2, 0x40000000, 0x1000});
    EXPECT_EQ(s.dispatch(0, ios), 0);
    EXPECT_EQ(ios.bytes_written(), 0u);
    EXPECT_FALSE(shm_pool.registered());
  }
}

TEST(RequestHandler, AnswersZeroAndEndsNotBusy) {
  Zor_handler h;
  // Unknown opcode, then a record while no pool is registered (refused).
  for (auto words : {std::initializer_list<l4_umword_t>{1, 0x40000000}, {0, 0x40000000, 0x20}, {}}) {
    L4::Ipc::Iostream ios = received(words);
    EXPECT_EQ(h.dispatch(0, ios), 0);
    EXPECT_EQ(ios.bytes_written(), 0u);
    EXPECT_EQ(h.busy.load(), 0);
  }
}

}  // namespace
}  // namespace ZorLoader
