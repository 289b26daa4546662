// The memory allocator's factory protocol and meta answers.
#include <l4/re/factory>
#include <l4/re/log>
#include <l4/sys/meta>

#include "fixture.h"

namespace host::memory::test {
namespace {

L4::Cap<void> ma() {
  return L4::Cap<void>(L4_BASE_MEM_ALLOC_CAP);
}

TEST_F(Mem_test, AllocatorSpeaksMemAllocAndFactory) {
  L4::Cap<L4::Meta> meta(L4_BASE_MEM_ALLOC_CAP);
  EXPECT_EQ(l4_error(meta->supports(L4_PROTO_FACTORY)), 1);
  EXPECT_EQ(l4_error(meta->supports(L4RE_PROTO_MEM_ALLOC)), 1);
  EXPECT_EQ(l4_error(meta->supports(L4RE_PROTO_RM)), 0);
  EXPECT_EQ(l4_error(meta->num_interfaces()), 2);
  l4_utcb_t *u = l4_utcb();
  EXPECT_EQ(
      l4_error(l4_ipc_call(L4_BASE_MEM_ALLOC_CAP, u, l4_msgtag(L4RE_PROTO_EVENT, 0, 0, 0), L4_IPC_NEVER)),
      -L4_EBADPROTO)
      << "label 0x4006";
  u->mrs.mr[0] = 0;
  EXPECT_EQ(
      l4_error(l4_ipc_call(L4_BASE_MEM_ALLOC_CAP, u, l4_msgtag(L4RE_PROTO_NAMESPACE, 1, 0, 0), L4_IPC_NEVER)),
      -L4_EBADPROTO);
}

TEST_F(Mem_test, FactoryMakesLogsWithTheirTag) {
  L4::Cap<L4Re::Log> log(slot());
  owned_.push_back(log.cap());
  // The arguments are positional: the tag first, then the colour.
  ASSERT_EQ(L4Re::Factory_call(ma(), L4_PROTO_LOG, log).text("ta_tag").text("B").call(), 0);
  EXPECT_EQ(m().memory().stats().logs, base_.logs + 1);
  // The newline completes "hello", while "wor" has to be held back until the next print supplies
  // "ld" and its newline.
  ASSERT_EQ(log->print("hello\nwor"), 0);
  ASSERT_EQ(log->print("ld\n"), 0);
  auto lines = m().memory().log_lines();
  // Guards the size() - 2 below, which would wrap on a shorter list. Looking from the end also
  // keeps earlier lines out of the comparison.
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[lines.size() - 2].tag, "ta_tag");
  EXPECT_EQ(lines[lines.size() - 2].text, "hello");
  EXPECT_EQ(lines.back().text, "world") << "a line completed by the next write";
}

TEST_F(Mem_test, FactoryRefusesBadArgumentsAndUnknownProtocols) {
  struct Case {
    const char *what;
    long proto;
    int texts;
    int numbers;
    unsigned long first;
    long want;
  } cases[] = {
      {"log without colour", L4_PROTO_LOG, 1, 0, 0, -L4_EINVAL},
      {"log without arguments", L4_PROTO_LOG, 0, 0, 0, -L4_EINVAL},
      {"scheduler base above maximum", L4_PROTO_SCHEDULER, 0, 2, 0x10, -L4_EINVAL},
      {"scheduler without numbers", L4_PROTO_SCHEDULER, 0, 0, 0, -L4_EINVAL},
      {"a thread", L4_PROTO_THREAD, 0, 0, 0, -L4_ENOSYS},
      {"a dataspace", L4RE_PROTO_DATASPACE, 0, 0, 0, -L4_ENOSYS},
  };
  for (auto &c : cases) {
    L4Re::Factory_call f(ma(), c.proto, L4::Cap<void>(slot()));
    for (int i = 0; i < c.texts; ++i)
      f.text("x");
    for (int i = 0; i < c.numbers; ++i)
      f.number(i == 0 ? c.first : 0x90);
    EXPECT_EQ(f.call(), c.want) << c.what;
  }
  // A tag longer than a log takes, and one without its NUL (sent raw).
  EXPECT_EQ(L4Re::Factory_call(ma(), L4_PROTO_LOG, L4::Cap<void>(slot()))
                .text(std::string(80, 't').c_str())
                .text("B")
                .call(),
            -L4_EINVAL);
  L4::Ipc::Iostream ios(l4_utcb());
  ios << int64_t(L4_PROTO_LOG);
  ios.put_bytes("tag", 3);
  ios.put_bytes("B", 2);
  ios.add_rcv_window(L4::Ipc::Rcv_fpage::obj(L4::Cap<void>(slot())));
  EXPECT_EQ(l4_error(ios.call(ma(), L4_PROTO_FACTORY)), -L4_EINVAL);
  EXPECT_EQ(m().memory().stats().logs, base_.logs);
}

TEST_F(Mem_test, AnObjectWhoseGrantDidNotLandIsGone) {
  // A factory request without a receive window: the new object cannot
  // reach the caller, and the server does not keep it.
  l4_utcb_t *u = l4_utcb();
  u->brs.br[0] = 0;
  u->mrs.mr[0] = uint64_t(L4RE_PROTO_RM);
  EXPECT_EQ(
      l4_error(l4_ipc_call(L4_BASE_MEM_ALLOC_CAP, u, l4_msgtag(L4_PROTO_FACTORY, 1, 0, 0), L4_IPC_NEVER)), 0);
  ASSERT_TRUE(m().memory().settle());
  EXPECT_EQ(m().memory().stats().region_maps, base_.region_maps);
}

}  // namespace
}  // namespace host::memory::test
