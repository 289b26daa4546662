// Memory items between two threads of different tasks: the kernel takes
// the sender's word for nothing, and a private page is moved into RAM
// before it is sent.
#include <sys/mman.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "fixture.h"

extern "C" l4_msgtag_t __real_l4_ipc_call(l4_cap_idx_t, l4_utcb_t *, l4_msgtag_t, l4_timeout_t) noexcept;

namespace host::memory::test {
namespace {

constexpr l4_umword_t kPeerLabel = 0x800;

// A second local task whose thread receives one memory item per message
// into a window of its own and answers with what landed and the bytes.
class Items_test : public Mem_test {
 protected:
  void SetUp() override {
    Mem_test::SetUp();
    gate_ = m().create_gate();
    Task_spec s;
    s.tag = "peer";
    s.caps.push_back(Named_obj{"gate", gate_, L4_CAP_FPAGE_RWS, L4_FPAGE_C_OBJ_RIGHTS});
    peer_ = m().create_local_task(s);
    ASSERT_TRUE(peer_.valid());
    peer_gate_ = slot();
    owned_.push_back(peer_gate_);
    ASSERT_TRUE(map_machine_obj(gate_, peer_gate_));
    ASSERT_EQ(own_rm()->reserve_area(&window_, 4096, L4Re::Rm::F::Search_addr), 0);
    thread_ = std::thread([this] { serve(); });
    while (!ready_.load())
      std::this_thread::yield();
  }
  void TearDown() override {
    // A last message ends the peer.
    l4_utcb()->mrs.mr[0] = 1;
    (void)l4_ipc_call(peer_gate_, l4_utcb(), l4_msgtag(0, 1, 0, 0), L4_IPC_NEVER);
    thread_.join();
    (void)l4_task_unmap(L4_BASE_TASK_CAP, l4_fpage(window_, 12, L4_FPAGE_RWX), L4_FP_ALL_SPACES);
    EXPECT_EQ(own_rm()->free_area(window_), 0);
    m().kill(peer_);
    m().release(gate_);
    Mem_test::TearDown();
  }

  void serve() {
    auto lt = m().attach_current_thread(peer_);
    if (!lt || host_runtime_adopt_thread(lt->fd, lt->cap) != 0) return;
    l4_utcb_t *u = l4_utcb();
    bool ok = l4_error(l4_ipc_gate_bind_thread(l4_cap_from_slot(L4_BASE_FIRST_FREE_SLOT), lt->cap,
                                               kPeerLabel)) >= 0;
    ready_.store(true);
    l4_msgtag_t reply = l4_msgtag(-L4_ENOREPLY, 0, 0, 0);
    while (ok) {
      u->brs.bdr = 0;
      u->brs.br[0] = L4_ITEM_MAP;
      u->brs.br[1] = l4_fpage(window_, 12, L4_FPAGE_RW).raw;
      u->brs.br[2] = 0;
      l4_umword_t label = 0;
      l4_msgtag_t tag = reply.label() == -L4_ENOREPLY
                            ? l4_ipc_wait(u, &label, L4_IPC_NEVER)
                            : l4_ipc_reply_and_wait(u, reply, &label, L4_IPC_SEND_TIMEOUT_0);
      if (tag.has_error()) break;
      if (tag.words() == 1 && tag.items() == 0 && u->mrs.mr[0] == 1) {
        (void)l4_ipc_reply(u, l4_msgtag(0, 0, 0, 0), L4_IPC_SEND_TIMEOUT_0);
        break;
      }
      bool landed = tag.items() > 0 && (u->mrs.mr[tag.words()] & 1);
      u->mrs.mr[0] = landed;
      if (landed) std::memcpy(&u->mrs.mr[1], reinterpret_cast<void *>(window_), 16);
      reply = l4_msgtag(0, landed ? 3 : 1, 0, 0);
    }
    int fd = host_runtime_release_thread();
    if (fd >= 0) close(fd);
  }

  // Sends one page of ours; true when it landed, with the first bytes.
  bool send(l4_addr_t page, bool raw, std::string *bytes) {
    l4_utcb_t *u = l4_utcb();
    u->mrs.mr[0] = l4_map_control(window_, L4_FPAGE_CACHEABLE, 0);
    u->mrs.mr[1] = l4_fpage(page, 12, L4_FPAGE_RW).raw;
    u->brs.br[0] = 0;
    l4_msgtag_t tag = l4_msgtag(0, 0, 1, 0);
    l4_msgtag_t t = raw ? __real_l4_ipc_call(peer_gate_, u, tag, L4_IPC_NEVER)
                        : l4_ipc_call(peer_gate_, u, tag, L4_IPC_NEVER);
    EXPECT_FALSE(t.has_error());
    if (!u->mrs.mr[0]) return false;
    *bytes = std::string(reinterpret_cast<char *>(&u->mrs.mr[1]), 15);
    return true;
  }

  Obj_ref gate_;
  Task_ref peer_;
  l4_cap_idx_t peer_gate_ = L4_INVALID_CAP;
  l4_addr_t window_ = 0;
  std::thread thread_;
  std::atomic<bool> ready_{false};
};

TEST_F(Items_test, APrivatePageLandsOnlyAfterItMovedIntoRam) {
  void *m0 = mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(m0, MAP_FAILED);
  auto page = l4_addr_t(m0);
  std::strcpy(static_cast<char *>(m0), "private content");
  std::string got;
  EXPECT_FALSE(send(page, true, &got)) << "the kernel does not know the page: nothing lands";
  EXPECT_FALSE(m().kernel().task_page_ram(local_.cap, page).has_value());
  ASSERT_TRUE(send(page, false, &got)) << "moved into RAM first, then sent";
  EXPECT_EQ(got, "private content");
  auto ram = m().kernel().task_page_ram(local_.cap, page);
  ASSERT_TRUE(ram.has_value());
  EXPECT_EQ(m().kernel().task_page_ram(peer_.cap, window_), ram) << "one RAM page for both";
  std::strcpy(static_cast<char *>(m0), "changed by us!!");
  EXPECT_STREQ(reinterpret_cast<char *>(window_), "changed by us!!") << "the page is shared live";
  // The moved page goes back: the kernel revokes it here and in the peer.
  (void)l4_task_unmap(L4_BASE_TASK_CAP, l4_fpage(page, 12, L4_FPAGE_RWX), L4_FP_ALL_SPACES);
  EXPECT_FALSE(m().kernel().task_page_ram(peer_.cap, window_).has_value());
  munmap(m0, 4096);
}

TEST_F(Items_test, ALargerItemIsCutToTheWindowAndOnlyThatPartIsChecked) {
  // An item of two pages of which only the first is RAM of ours; the
  // peer's window holds one page, the send base picks which.
  l4_addr_t area = 0;
  ASSERT_EQ(own_rm()->reserve_area(&area, 2 * 4096, L4Re::Rm::F::Search_addr, 13), 0);
  L4::Cap<L4Re::Dataspace> ds = alloc(4096);
  l4_addr_t at = area;
  ASSERT_EQ(own_rm()->attach(&at, 4096, L4Re::Rm::F::RW | L4Re::Rm::F::In_area, ds), 0);
  std::strcpy(reinterpret_cast<char *>(at), "first page here");
  auto send2 = [&](l4_addr_t base) {
    l4_utcb_t *u = l4_utcb();
    u->mrs.mr[0] = l4_map_control(base, 0, 0);
    u->mrs.mr[1] = l4_fpage(area, 13, L4_FPAGE_RW).raw;
    u->brs.br[0] = 0;
    l4_msgtag_t t = __real_l4_ipc_call(peer_gate_, u, l4_msgtag(0, 0, 1, 0), L4_IPC_NEVER);
    EXPECT_FALSE(t.has_error());
    return u->mrs.mr[0] ? std::string(reinterpret_cast<char *>(&u->mrs.mr[1]), 15) : std::string();
  };
  EXPECT_EQ(send2(window_), "first page here") << "the window gets the part at the send base";
  EXPECT_EQ(send2(window_ - 4096), "") << "the second page is nobody's: nothing lands";
  EXPECT_EQ(own_rm()->detach(at, nullptr), 0);
  EXPECT_FALSE(m().kernel().task_page_ram(peer_.cap, window_).has_value()) << "revoked with the detach";
  EXPECT_EQ(own_rm()->free_area(area), 0);
}

}  // namespace
}  // namespace host::memory::test
