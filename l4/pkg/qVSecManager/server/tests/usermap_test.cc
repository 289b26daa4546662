// The security manager's user-map dataspace: the storage server reaches
// the I/O arena through it, and nothing else of the task's memory.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>

#include <l4/re/protocols.h>
#include <l4/sys/types.h>
#include <l4/sys/utcb.h>
#include <l4/cxx/ipc_stream>

#include "core/usermap_ds.h"
#include "util/io_arena.h"

namespace {

using namespace secmgr;

// A map request (op @0, offset @8, hot spot @16, flags @24) of `words`
// words, dispatched with `rights`: the reply label.
long map(std::uint64_t offset, std::uint64_t flags, unsigned long rights = L4_CAP_FPAGE_W | L4_CAP_FPAGE_S,
         unsigned words = 4, long label = L4RE_PROTO_DATASPACE, std::uint32_t op = L4RE_DS_OP_MAP) {
  l4_utcb_t utcb{};
  std::memcpy(&utcb.mrs.mr[0], &op, sizeof op);
  utcb.mrs.mr[1] = offset;
  utcb.mrs.mr[2] = offset;
  utcb.mrs.mr[3] = flags;
  L4::Ipc::Iostream ios(&utcb);
  ios.set_received(l4_msgtag(label, words, 0, 0));
  Secmgr_usermap_dataspace ds;
  return ds.dispatch(rights, ios);
}

TEST(Usermap, OnlyPagesOfTheIoArenaAreServed) {
  Io_buffer buf(Io_arena::kUnit);
  ASSERT_TRUE(buf);
  const auto in = reinterpret_cast<std::uintptr_t>(buf.data());
  const std::uintptr_t base = Io_arena::instance().base(), end = base + Io_arena::kBytes;
  EXPECT_EQ(map(in, 0), 0) << "read";
  EXPECT_EQ(map(in, L4RE_DS_MAP_WRITE), 0) << "write";
  EXPECT_EQ(map(base, L4RE_DS_MAP_WRITE), 0) << "the first page";
  EXPECT_EQ(map(end - 1, L4RE_DS_MAP_WRITE), 0) << "the last page";

  // Everything else of the task: the heap, the stack, its code, the pages
  // around the arena, address 0.
  auto secret = std::make_unique<std::uint8_t[]>(64);
  std::uint8_t on_stack[64] = {};
  const std::uintptr_t outside[] = {reinterpret_cast<std::uintptr_t>(secret.get()),
                                    reinterpret_cast<std::uintptr_t>(on_stack),
                                    reinterpret_cast<std::uintptr_t>(&map),
                                    base - 1,
                                    end,
                                    0,
                                    ~std::uintptr_t(0)};
  for (const std::uintptr_t a : outside) {
    SCOPED_TRACE(a);
    EXPECT_EQ(map(a, 0), -L4_EACCESS);
    EXPECT_EQ(map(a, L4RE_DS_MAP_WRITE), -L4_EACCESS);
  }
}

TEST(Usermap, WritesNeedTheWriteRightAndRequestsTheirWords) {
  Io_buffer buf(Io_arena::kUnit);
  ASSERT_TRUE(buf);
  const auto in = reinterpret_cast<std::uintptr_t>(buf.data());
  EXPECT_EQ(map(in, L4RE_DS_MAP_WRITE, L4_CAP_FPAGE_S), -L4_EACCESS) << "no write right";
  EXPECT_EQ(map(in, 0, L4_CAP_FPAGE_S), 0) << "reading needs none";
  EXPECT_EQ(map(in, 0, L4_CAP_FPAGE_W, 1), -L4_EINVAL) << "no offset word";
  EXPECT_EQ(map(in, 0, L4_CAP_FPAGE_W, 4, L4RE_PROTO_DATASPACE + 1), -L4_EBADPROTO);
  EXPECT_EQ(map(in, 0, L4_CAP_FPAGE_W, 4, L4RE_PROTO_DATASPACE, 1), -L4_ENOSYS);
}

}  // namespace
