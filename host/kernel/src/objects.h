// Kernel objects and the per-task capability table.
//
// All of this is owned by the loop thread. Objects are held by shared_ptr
// from capability entries and from the kernel's registry; the semantic
// reference count is `caps` (capability entries naming the object). When it
// drops to zero the object is destroyed: partners are aborted, links to it
// are cleared, and it leaves the registry. Raw pointers between objects
// (queues, bindings, callers) are always cleared by the destroy of either
// side, and memory is released only after the current event (graveyard).
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <host_kernel/kernel.h>
#include <host_kernel/log_ring.h>
#include <wire/wire.h>

namespace host::kernel {

enum class Kind : uint8_t { task, thread, gate, irq, icu, semaphore, factory, scheduler, smc, sigma0 };
const char *kind_name(Kind k);

struct Object {
  explicit Object(Kind k) : kind(k) {}
  virtual ~Object() = default;
  Object(const Object &) = delete;
  Object &operator=(const Object &) = delete;

  const Kind kind;
  uint64_t id = 0;
  uint32_t caps = 0;     // capability entries naming the object
  bool dead = false;     // destroyed; capabilities may still name it
  bool dying = false;    // queued for destruction
  bool limited = false;  // counts against Config::max_objects
};
using Obj_ptr = std::shared_ptr<Object>;

struct Thread;

// Intrusive FIFO of threads (a thread is in at most one queue).
struct Thread_queue {
  Thread *head = nullptr;
  Thread *tail = nullptr;
  bool empty() const { return head == nullptr; }
  void push(Thread *t);
  void remove(Thread *t);
  Thread *pop();
};

struct Gate final : Object {
  Gate() : Object(Kind::gate) {}
  Thread *bound = nullptr;
  uint64_t label = 0;
  bool orphaned = false;  // its thread died: sends fail until it is rebound
  Thread_queue waiting;   // senders while unbound
};

struct Irq final : Object {
  Irq() : Object(Kind::irq) {}
  Thread *thread = nullptr;  // attached thread
  uint64_t label = 0;
  bool latched = false;
  bool queued = false;           // in thread->pending_irqs
  std::optional<unsigned> line;  // ICU line bound to it
};

struct Semaphore final : Object {
  Semaphore() : Object(Kind::semaphore) {}
  uint64_t count = 0;
  Thread_queue waiting;  // downers, FIFO
};

struct Icu final : Object {
  Icu() : Object(Kind::icu) {}
  std::map<unsigned, Irq *> lines;
  std::map<unsigned, uint64_t> dropped;  // raises with no IRQ bound
};

struct Simple_object final : Object {  // factory, scheduler, SMC proxy, sigma0
  explicit Simple_object(Kind k) : Object(k) {}
};

struct Task;
struct Conn;

enum class Tstate : uint8_t {
  idle,        // not blocked (maybe not in a call at all)
  send,        // send phase blocked (queued at a receiver or a gate)
  recv,        // receive phase: open wait or closed wait
  reply_wait,  // call: waiting for the reply of `reply_from`
  sem_wait,    // semaphore down
};

struct Thread final : Object {
  Thread() : Object(Kind::thread) {}
  Task *task = nullptr;  // bound task (null: not bound yet)
  Conn *conn = nullptr;
  Tstate st = Tstate::idle;

  // The request in flight (points into conn's input buffer, which is not
  // touched again until the reply is sent).
  const host_wire::Sys_request *req = nullptr;
  const uint64_t *msg = nullptr;  // words, then items
  const uint64_t *br = nullptr;   // buffer registers
  unsigned n_br = 0;

  // Send phase.
  Thread *send_to = nullptr;  // receiver whose queue holds us (null: a gate's)
  Gate *via = nullptr;        // gate the send goes through
  uint64_t send_label = 0;    // label the receiver sees
  unsigned send_rights = 0;   // rights of the sender's capability (W, S)

  // Receive phase.
  bool open_wait = false;
  Object *partner = nullptr;  // closed wait partner (thread, IRQ, semaphore)
  Thread *reply_from = nullptr;
  Thread *last_caller = nullptr;        // waits in reply_wait on us, or null
  std::vector<Thread *> reply_waiters;  // threads in reply_wait on us
  Thread_queue senders;                 // blocked sending to us
  std::deque<Irq *> pending_irqs;       // latched IRQs attached to us

  std::vector<Gate *> gates;  // gates bound to us
  std::vector<Irq *> irqs;    // IRQs attached to us

  // Queue links.
  Thread *qnext = nullptr, *qprev = nullptr;
  Thread_queue *qowner = nullptr;
  Semaphore *sem = nullptr;  // semaphore whose queue holds us

  // Time-out.
  bool timer_on = false;
  std::multimap<uint64_t, Thread *>::iterator timer;
  // The node of the thread's last time-out, kept for the next one (a
  // blocking wait with a time-out allocates nothing after the first).
  std::multimap<uint64_t, Thread *>::node_type spare_timer;

  unsigned prio = 0;
};

// One capability table slot.
struct Cap_entry {
  Obj_ptr obj;
  uint8_t rights = 0;      // L4_CAP_FPAGE_* bits
  uint8_t obj_rights = 0;  // L4_FPAGE_C_OBJ_RIGHTS bits
  uint64_t node = 0;       // mapping-tree node
  bool used() const { return obj != nullptr; }
};

struct Named_cap {
  l4_cap_idx_t cap;
  uint64_t flags;
  char name[16];
};

struct Proc_watch;

// One page of a task's address space that the kernel knows is RAM: what it
// delivered there (memory items, sigma0) or what it moved into RAM there.
struct Page {
  uint64_t ram = 0;    // RAM offset of the page
  uint8_t rights = 0;  // L4_FPAGE_R/W/X
  uint8_t attrs = 0;   // L4_FPAGE_CACHE_* bits | L4_FPAGE_NONSECURE
  bool anon = false;   // a private page moved into RAM: its RAM is freed with it
  uint64_t node = 0;   // memory mapping node
};

struct Task final : Object {
  Task() : Object(Kind::task) {}
  std::vector<Cap_entry> table;  // by slot
  std::string program, tag;
  std::vector<std::string> args, env;
  std::vector<Named_cap> named;
  size_t start_info_bytes = 0;
  int last_string_kind = -1;

  bool is_machine = false;
  bool local = false;
  bool started = false;
  bool gone = false;           // process ended or killed; table cleared
  bool killed = false;         // ended by the kernel
  bool process_ended = false;  // its process ended by itself
  pid_t pid = -1;
  Proc_watch *watch = nullptr;
  std::vector<Thread *> threads;
  Thread *main = nullptr;
  bool has_main_slot = false;  // local task: the main thread was handed out
  uint64_t first_free = L4_BASE_FIRST_FREE_SLOT;

  // Memory: the pages of the address space the kernel knows (by page
  // address), the RAM window (every RAM page at ram_window + offset, for the
  // memory server) and mappings the process still has to apply.
  std::map<uint64_t, Page> pages;
  bool has_ram_window = false;
  uint64_t ram_window = 0;
  std::vector<host_wire::Map_insn> pending_maps;
  size_t anon_pages = 0;    // moved-in pages it holds (their RAM is secure RAM)
  bool said_hello = false;  // a later hello comes from a new program image

  std::optional<int64_t> exit_value;  // from Sys_op::exit
  std::optional<Task_exit> exit;
  Log_ring<std::string> log;  // the latest lines, Config::task_log_bytes at most
};

}  // namespace host::kernel
