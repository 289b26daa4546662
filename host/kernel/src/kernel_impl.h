// The kernel's loop-thread state. Files:
//   loop.cc      epoll loop, connections, packets, posted work, time-outs
//   ipc.cc       the IPC engine (send, receive, reply, message transfer)
//   caps.cc      capability tables, mapping tree, object lifetime
//   kobjects.cc  protocols of the kernel objects (factory, task, IRQ, ...)
//   sysops.cc    hello, thread_connect, exit, log
//   process.cc   task processes: spawn, watch, kill
//   memory.cc    RAM pages of tasks, memory items, revocation, RAM back
//   sigma0.cc    the sigma0 object
//   api.cc       the public Kernel members
#pragma once

#include <sys/types.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "clock.h"
#include "objects.h"

namespace host::kernel {

struct Source {
  enum class Type : uint8_t { conn, proc, event, timer, kip } type;
  explicit Source(Type t) : type(t) {}
};

struct Conn final : Source {
  Conn() : Source(Type::conn) {}
  int fd = -1;
  Thread *thread = nullptr;
  bool busy = false;    // a request is in flight
  bool closed = false;  // freed after the current batch
  size_t in_len = 0;
  std::unique_ptr<uint64_t[]> in;   // kMaxPacket bytes
  std::unique_ptr<uint64_t[]> out;  // kMaxPacket bytes
};

struct Proc_watch final : Source {
  Proc_watch() : Source(Type::proc) {}
  Task *task = nullptr;
  pid_t pid = -1;
  int pidfd = -1;
  bool closed = false;
};

class Kernel::Impl {
 public:
  explicit Impl(Config c);
  ~Impl();

  // ---- posting (any thread) ----
  void call(const std::function<void()> &fn);
  void post(std::function<void()> fn);
  bool on_loop_thread() const { return std::this_thread::get_id() == loop_id_; }

  // ---- loop.cc ----
  void loop();
  void on_conn(Conn *c, uint32_t events);
  void on_posted();
  void on_timer();
  void on_kip();
  void handle_request(Conn *c);
  Conn *add_conn(int fd, Thread *t);
  void close_conn(Conn *c);
  void send_reply(Conn *c, size_t len, const int *fds = nullptr, unsigned nfds = 0);
  uint64_t *reply_words(Thread *t);  // words area of t's reply buffer
  void reply(Thread *t, long label, unsigned words, uint64_t rcv_label = 0, unsigned items = 0);
  void reply_error(Thread *t, unsigned code);
  void arm_timer(Thread *t, uint16_t timeout);
  void cancel_timer(Thread *t);
  void rearm_timerfd();
  void ktrace(Thread *t, const char *what, uint64_t cap, unsigned code);
  void refresh_kip();

  // ---- ipc.cc ----
  void do_ipc(Thread *t);
  void send_to_thread(Thread *s, Thread *r, uint64_t label, Gate *via);
  void send_to_gate(Thread *s, Gate *g, unsigned rights);
  void start_receive(Thread *t);
  void block_receive(Thread *t);
  void transfer(Thread *s, Thread *r, uint64_t label);
  void after_send(Thread *s, Thread *r);
  void do_reply(Thread *t);
  void deliver_irq(Thread *t, Irq *irq);
  void trigger_irq(Irq *irq);
  void fail(Thread *t, unsigned code);
  // A wait with a zero time-out fails at once with `code` (true); any other
  // time-out lets the caller block (false).
  bool fail_at_once(Thread *t, uint16_t timeout, unsigned code);
  void unblock(Thread *t);  // leave any blocked state (no reply)
  void on_timeout(Thread *t);
  void bind_gate(Gate *g, Thread *t, uint64_t label);
  bool can_receive_from(Thread *r, Thread *s) const;

  // ---- caps.cc ----
  Cap_entry *lookup(Task *t, l4_cap_idx_t idx);
  Object *lookup_obj(Task *t, l4_cap_idx_t idx);
  bool slot_ok(Task *t, uint64_t slot) const { return slot < cfg_.max_cap_slots && t && !t->gone; }
  Cap_entry *slot_ref(Task *t, uint64_t slot);  // grows the table
  // Installs obj at dst slot (replacing what is there); parent node 0 = root.
  bool install(Task *t, uint64_t slot, Obj_ptr obj, unsigned rights, unsigned obj_rights,
               uint64_t parent_node);
  // Map/grant from (src, slot) to (dst, slot) with at most `rights`.
  bool map_cap(Task *src, uint64_t src_slot, Task *dst, uint64_t dst_slot, unsigned rights,
               unsigned obj_rights, bool grant);
  void drop_cap(Task *t, uint64_t slot);
  void revoke_children(uint64_t node);
  void unmap(Task *t, uint64_t slot, unsigned rights, unsigned flags);
  void ref(Object *o, Task *holder);
  void unref(Object *o, Task *holder);
  void schedule_destroy(Object *o);
  void reap();
  void destroy(Object *o);
  void destroy_thread(Thread *t);
  void destroy_task(Task *t);
  void destroy_gate(Gate *g);
  void destroy_irq(Irq *irq);
  void destroy_semaphore(Semaphore *s);
  template <class T, class... A>
  std::shared_ptr<T> make(bool limited, A &&...a);
  bool at_limit() const { return limited_count_ >= cfg_.max_objects; }
  uint64_t alloc_machine_slot();
  Cap machine_cap(Obj_ptr o, unsigned rights = L4_CAP_FPAGE_RWSD,
                  unsigned obj_rights = L4_FPAGE_C_OBJ_RIGHTS);
  Task *machine_task_of(Cap cap);  // task named by a machine capability
  void bind_thread(Thread *th, Task *t);
  void kill_task_now(Task *t, bool by_kernel);

  // ---- kobjects.cc ----
  void kernel_op(Thread *t, Cap_entry &e);
  void answer(Thread *t, long label, unsigned words);  // result of a kernel-object call
  void op_kobject(Thread *t, Cap_entry &e);
  void op_factory(Thread *t);
  void op_task(Thread *t, Task *target);
  void op_task_start(Thread *t, Task *target, uint64_t op);
  void op_scheduler(Thread *t);
  void op_irq(Thread *t, Irq *irq);
  void op_icu(Thread *t, Icu *icu);
  void op_semaphore(Thread *t, Semaphore *s);
  void op_smc(Thread *t);
  void smc_call(const uint64_t in[8], uint64_t out[4], uint64_t task_id);
  Object *item_object(Thread *t, unsigned item, Kind kind, uint64_t *slot = nullptr);
  bool rcv_cap_window(Thread *t, uint64_t *slot);
  void init_task_caps(Task *t);
  void attach_irq(Irq *irq, Thread *t, uint64_t label);
  void detach_irq(Irq *irq);
  void icu_raise(unsigned line);

  // ---- memory.cc ----
  // The page at `vaddr` (page-aligned) from t's page list or RAM window.
  bool page_at(const Task *t, uint64_t vaddr, Page *out) const;
  // A new page in t at vaddr: a child of `src` (a page of another task,
  // node 0 meaning a RAM-window page) or a root (src_node = ~0).
  void add_page(Task *t, uint64_t vaddr, const Page &src, uint64_t rights, uint8_t attrs, bool root);
  // Removes t's page at vaddr. Its children are revoked when `revoke` (and
  // always for a moved-in page, whose RAM is freed); otherwise they move up.
  void remove_page(Task *t, uint64_t vaddr, bool revoke, bool insn);
  void revoke_children(const Page &p);
  void revoke_window(uint64_t ram, uint64_t size);
  void queue_map(Task *t, host_wire::Map_insn m);
  void queue_unmap(Task *t, uint64_t vaddr, uint64_t size);
  // Appends as many of t's pending mappings as fit behind `len` bytes of
  // the reply in `base`; returns the new length.
  size_t add_maps(Thread *t, uint8_t *base, size_t len);
  size_t map_room(size_t len) const;
  void clear_task_memory(Task *t);
  // Transfers memory send item (ctrl, fp) from src into window `win` of
  // dst; `room` bounds the mappings the receiver's reply can carry.
  bool transfer_memory(Task *src, Task *dst, uint64_t ctrl, l4_fpage_t fp, l4_fpage_t win, size_t room,
                       uint64_t *landed);
  void op_ram_back(Thread *t, Task *target);
  void op_phys_kind(Thread *t);
  void op_virt_to_phys(Thread *t, Task *target);
  void op_mem_unmap(Thread *t, Task *target, l4_fpage_t fp, uint64_t flags);

  // ---- sigma0.cc ----
  void op_sigma0(Thread *t);

  // ---- sysops.cc ----
  void sys_hello(Thread *t);
  void sys_thread_connect(Thread *t);
  void sys_exit(Thread *t);
  void sys_log(Thread *t);

  // ---- process.cc ----
  bool spawn(Task *t);
  void on_proc(Proc_watch *w);
  void reap_process(Proc_watch *w, bool block);

  Config cfg_;
  Clock clock_;
  bool ktrace_ = false;
  bool echo_log_ = false;
  Memory_hooks mem_hooks_;

  int ep_ = -1;
  int event_fd_ = -1;
  int timer_fd_ = -1;
  int kip_timer_fd_ = -1;
  int ram_fd_ = -1;
  int kip_fd_ = -1;
  volatile uint64_t *kip_ = nullptr;
  Source event_src_{Source::Type::event};
  Source timer_src_{Source::Type::timer};
  Source kip_src_{Source::Type::kip};

  std::thread loop_thread_;
  std::thread::id loop_id_;
  std::atomic<bool> stop_{false};

  std::mutex post_mu_;
  std::vector<std::function<void()>> posted_;  // guarded by post_mu_

  // Exits, for wait_exit from other threads.
  std::mutex exit_mu_;
  std::condition_variable exit_cv_;
  std::unordered_map<uint64_t, Task_exit> exits_;  // guarded by exit_mu_

  // Loop-thread state.
  uint64_t next_id_ = 1;
  size_t limited_count_ = 0;
  std::unordered_map<uint64_t, Obj_ptr> registry_;
  std::vector<Obj_ptr> graveyard_;
  std::vector<Object *> dying_;
  std::vector<Conn *> dead_conns_;
  std::vector<Proc_watch *> dead_watches_;
  std::unordered_set<Conn *> conns_;
  std::unordered_set<Proc_watch *> watches_;
  std::multimap<uint64_t, Thread *> timers_;  // by deadline (CLOCK_MONOTONIC ns)
  uint64_t armed_deadline_ = 0;

  struct Map_node {
    Task *task = nullptr;
    uint64_t slot = 0;
    uint64_t parent = 0;
    std::vector<uint64_t> children;
  };
  std::unordered_map<uint64_t, Map_node> nodes_;
  uint64_t next_node_ = 1;

  std::shared_ptr<Task> machine_;
  std::vector<uint64_t> machine_free_;
  uint64_t machine_next_ = L4_BASE_FIRST_FREE_SLOT;
  std::shared_ptr<Simple_object> factory_, scheduler_, smc_, sigma0_;
  std::shared_ptr<Icu> icu_;
  Cap factory_cap_ = 0, scheduler_cap_ = 0, smc_cap_ = 0, icu_cap_ = 0, sigma0_cap_ = 0;

  // Memory mapping tree: one node per page in a task's page list. A node
  // whose page came from the RAM window has no parent and is listed under
  // its RAM page in window_children_.
  struct Mem_node {
    Task *task = nullptr;
    uint64_t vaddr = 0;
    uint64_t parent = 0;
    bool from_window = false;
    uint64_t window_ram = 0;
    std::vector<uint64_t> children;
  };
  std::unordered_map<uint64_t, Mem_node> mem_nodes_;
  uint64_t next_mem_node_ = 1;
  std::unordered_map<uint64_t, std::vector<uint64_t>> window_children_;
  Task *window_task_ = nullptr;
  unsigned sigma0_fail_left_ = 0;
  unsigned sigma0_fail_code_ = 0;

  Smc_handler smc_handler_;
  std::map<uint32_t, std::array<uint64_t, 4>> smc_table_;
  std::deque<Smc_record> smc_log_;
  uint64_t platform_flags_ = 0;
};

template <class T, class... A>
std::shared_ptr<T> Kernel::Impl::make(bool limited, A &&...a) {
  auto p = std::make_shared<T>(std::forward<A>(a)...);
  p->id = next_id_++;
  p->limited = limited;
  if (limited) ++limited_count_;
  registry_.emplace(p->id, p);
  return p;
}

}  // namespace host::kernel
