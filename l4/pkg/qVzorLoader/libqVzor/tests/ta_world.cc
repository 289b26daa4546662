// The machine, this process as its local task, and the TA tasks.
#include "ta_world.h"

#include <gtest/gtest.h>

#include <cstring>

#include <host_machine/test_process.h>
#include <l4/re/c/util/cap_alloc.h>
#include <l4/sys/ipc.h>
#include <l4/re/env>
#include <l4/re/rm>
#include <l4/re/util/cap_alloc>

namespace qvzor_test {

namespace {

// Keeps the one emulated machine of the test program and the helpers that reach a TA in it.
// Machine_env fills g before the first test and resets it after the last; machine() and
// self_task() use it unchecked, so they are for code that runs in between. A Ta makes two gates,
// creates its task with them and maps copies into this process, and the message helpers send
// through those copies. All of them share this thread's UTCB, so its contents have to be read
// before the next IPC.
std::unique_ptr<host::Test_machine> g;

class Machine_env : public ::testing::Environment {
 public:
  void SetUp() override {
    std::string why;
    g = host::adopt_test_process("qvzor_test", nullptr, &why);
    ASSERT_TRUE(g) << why;
  }
  void TearDown() override { g.reset(); }
};
// Registered during static initialisation, before the tests run; GoogleTest takes ownership of the
// object and deletes it.
[[maybe_unused]] ::testing::Environment *const g_env = ::testing::AddGlobalTestEnvironment(new Machine_env);

// Records the new slot in slots, from which ~Ta frees it. The rights argument is what makes one
// copy of the control gate differ from the other.
L4::Cap<void> map_here(host::Obj_ref obj, unsigned rights, std::vector<L4::Cap<void>> &slots) {
  L4::Cap<void> c(l4re_util_cap_alloc());
  EXPECT_TRUE(c.is_valid());
  EXPECT_TRUE(g->m.kernel().map_to_task(obj.cap, g->self.cap, c.cap(), rights, 0));
  slots.push_back(c);
  return c;
}

Reply finish(l4_msgtag_t t, l4_utcb_t *u) {
  Reply r;
  r.label = l4_error_u(t, u);
  // After a failed IPC the message registers hold no reply, so words and w0 stay 0 and only the
  // label tells what happened.
  if (!t.has_error()) {
    r.words = t.words();
    if (r.words) r.w0 = u->mrs.mr[0];
  }
  return r;
}

}  // namespace

host::Machine &machine() {
  return g->m;
}
host::Task_ref self_task() {
  return g->self;
}

Ta::Ta(Options o) {
  host::Machine &m = machine();
  // The gates come before the task because its initial capabilities refer to them.
  ctl_gate_ = m.create_gate();
  svc_gate_ = m.create_gate();
  host::Task_spec s;
  s.program = o.program;
  if (o.with_tee_server) s.caps.push_back({"tee_server", ctl_gate_, L4_CAP_FPAGE_RWS, L4_FPAGE_C_OBJ_RIGHTS});
  if (o.with_ta_service) s.caps.push_back({"ta_service", svc_gate_, L4_CAP_FPAGE_RWS, L4_FPAGE_C_OBJ_RIGHTS});
  task = m.create_task(s);
  EXPECT_TRUE(task.valid());
  ctl_s = map_here(ctl_gate_, L4_CAP_FPAGE_RWS, slots_);
  ctl = map_here(ctl_gate_, L4_CAP_FPAGE_RW, slots_);
  svc = map_here(svc_gate_, L4_CAP_FPAGE_RWS, slots_);
  // Started last, once this process holds its own capabilities to both gates.
  EXPECT_TRUE(m.start(task));
}

Ta::~Ta() {
  host::Machine &m = machine();
  // A test may have ended the task already, by QUIT for instance, so only a live one is killed.
  if (m.alive(task)) m.kill(task);
  for (auto c : slots_)
    L4Re::Util::cap_alloc.free(c, L4Re::This_task);
  m.release(ctl_gate_);
  m.release(svc_gate_);
}

std::optional<host::Task_exit> Ta::wait_exit(std::chrono::milliseconds t) {
  return machine().wait_exit(task, t);
}

std::vector<std::string> Ta::log() {
  return machine().log_lines(task);
}

unsigned Ta::log_count(const std::string &text) {
  unsigned n = 0;
  for (auto const &l : log())
    if (l.find(text) != std::string::npos) ++n;
  return n;
}

Reply call(L4::Cap<void> gate, const void *msg, unsigned bytes, long label) {
  l4_utcb_t *u = l4_utcb();
  // Clears what an earlier message left. call_op, for example, copies 4 bytes but sends one 8-byte
  // word, whose upper half has to be zero.
  std::memset(u->mrs.mr, 0, sizeof u->mrs.mr);
  if (bytes) std::memcpy(u->mrs.mr, msg, bytes);
  u->brs.bdr = 0;
  u->brs.br[0] = 0;
  l4_msgtag_t t = l4_ipc_call(gate.cap(), u, l4_msgtag(label, (bytes + 7) / 8, 0, 0), kWatchdog);
  return finish(t, u);
}

Reply call_op(L4::Cap<void> gate, std::uint32_t op) {
  return call(gate, &op, sizeof op);
}

long send_op(L4::Cap<void> gate, std::uint32_t op, unsigned words) {
  l4_utcb_t *u = l4_utcb();
  // Written even when words is 0; the tag alone decides whether it is sent.
  u->mrs.mr[0] = op;
  return l4_error_u(l4_ipc_send(gate.cap(), u, l4_msgtag(0, words, 0, 0), kWatchdog), u);
}

Reply invoke(L4::Cap<void> gate, std::uint64_t ctx, std::uint32_t cmd, const zor::Tee_secure_info *caller) {
  zor::Zor_invoke_request r{};
  r.op = zor::ZOR_CTRL_INVOKE_COMMAND;
  r.context = ctx;
  r.command = cmd;
  if (caller) r.caller = *caller;
  return call(gate, &r, caller ? unsigned(sizeof r) : 24u);
}

Reply close_session(L4::Cap<void> gate, std::uint64_t ctx) {
  zor::Zor_close_request r{zor::ZOR_CTRL_CLOSE_SESSION, 0, ctx};
  return call(gate, &r, sizeof r);
}

Mapped_buffer::~Mapped_buffer() {
  release();
}

long Mapped_buffer::get(L4::Cap<void> gate) {
  // Drops an earlier mapping first, so get can be called again on the same object without leaking
  // its slots.
  release();
  ds = L4::Cap<L4Re::Dataspace>(l4re_util_cap_alloc());
  sem = L4::Cap<L4::Semaphore>(l4re_util_cap_alloc());
  l4_utcb_t *u = l4_utcb();
  u->brs.bdr = 0;
  u->brs.br[0] = (ds.cap() & L4_CAP_MASK) | L4_RCV_ITEM_SINGLE_CAP;
  u->brs.br[1] = (sem.cap() & L4_CAP_MASK) | L4_RCV_ITEM_SINGLE_CAP;
  u->brs.br[2] = 0;
  u->mrs.mr[0] = zor::ZOR_CTRL_GET_BUFFER;
  l4_msgtag_t t = l4_ipc_call(gate.cap(), u, l4_msgtag(0, 1, 0, 0), kWatchdog);
  u->brs.br[0] = 0;
  long r = l4_error_u(t, u);
  // On this and the later error returns both slots stay in ds and sem, and release() frees them,
  // at the latest from the destructor.
  if (r != 0) return r;
  if (t.items() != 2) return -1;
  long s = ds->size();
  if (s <= 0) return -2;
  size = std::uint64_t(s);
  if (L4Re::Env::env()->rm()->attach(&addr, size, L4Re::Rm::F::Search_addr | L4Re::Rm::F::RW, ds) < 0)
    return -3;
  return 0;
}

void Mapped_buffer::release() {
  // An address of 0 means nothing is attached. Every step has its own check and the fields are
  // reset, so release() can follow a failed get() or another release().
  if (addr) {
    L4::Cap<L4Re::Dataspace> back;
    (void)L4Re::Env::env()->rm()->detach(addr, &back);
    addr = 0;
  }
  if (ds.is_valid()) L4Re::Util::cap_alloc.free(ds, L4Re::This_task);
  if (sem.is_valid()) L4Re::Util::cap_alloc.free(sem, L4Re::This_task);
  ds = L4::Cap<L4Re::Dataspace>::invalid();
  sem = L4::Cap<L4::Semaphore>::invalid();
  size = 0;
}

void Mapped_buffer::value(unsigned i, std::uint32_t a, std::uint32_t b) const {
  // Clears the whole slot first, so that no bytes of an earlier memref remain behind a and b.
  std::memset(block()->slots[i].raw, 0, 16);
  block()->slots[i].value.a = a;
  block()->slots[i].value.b = b;
}

void Mapped_buffer::memref(unsigned i, std::uint64_t offset, std::uint32_t size_) const {
  block()->slots[i].memref.offset = offset;
  block()->slots[i].memref.size = size_;
}

void Ta_test::SetUp() {
  caps_ = l4re_util_cap_used();
}

void Ta_test::TearDown() {
  // The mapping and its capabilities go first, then the TA with its gate slots; only then can the
  // count equal the one from SetUp.
  buf.release();
  ta.reset();
  EXPECT_EQ(l4re_util_cap_used(), caps_) << "capability slots leaked";
}

void Ta_test::start(const char *program) {
  ta = std::make_unique<Ta>(Ta::Options{program});
  ASSERT_EQ(buf.get(ta->ctl_s), 0);
}

std::uint64_t Ta_test::open() {
  // Declares all four parameters as none, so slots left by an earlier request are not taken for
  // parameters.
  buf.block()->param_types = 0;
  Reply r = call_op(ta->ctl_s, zor::ZOR_CTRL_OPEN_SESSION);
  EXPECT_EQ(r.label, 0);
  EXPECT_EQ(r.words, 1u);
  EXPECT_EQ(buf.result(), 0u);
  return r.w0;
}

void Ta_test::quit_and_expect_orderly_end() {
  EXPECT_EQ(send_op(ta->ctl_s, zor::ZOR_CTRL_QUIT), 0);
  auto e = ta->wait_exit();
  ASSERT_TRUE(e.has_value()) << "the TA did not end after QUIT";
  EXPECT_EQ(e->how, host::Task_exit::How::exit_call);
  EXPECT_EQ(e->value, 0xdead);
  EXPECT_EQ(ta->log_count("test_zor: destroy entry point"), 1u) << "the destroy entry point runs once";
}

}  // namespace qvzor_test
