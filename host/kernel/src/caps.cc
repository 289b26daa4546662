// Capability tables, the mapping tree and object lifetime.
#include <signal.h>
#include <unistd.h>

#include <algorithm>

#include <l4/sys/kernel_objects.h>

#include "kernel_impl.h"

namespace host::kernel {

// Keeps each task's capability table in step with one tree of map nodes, and tears objects down
// once nothing counted refers to them. Installing or granting writes a table entry plus the node
// naming its task and slot, so a revoke can walk from a node to the derived entries. Dropping an
// entry lowers the object's count; at zero the object is queued in dying_. reap() later runs
// destroy(), which ends the object's function and moves it from the registry to a graveyard, freed
// once the queue is empty.
const char *kind_name(Kind k) {
  switch (k) {
    case Kind::task:
      return "task";
    case Kind::thread:
      return "thread";
    case Kind::gate:
      return "gate";
    case Kind::irq:
      return "irq";
    case Kind::icu:
      return "icu";
    case Kind::semaphore:
      return "semaphore";
    case Kind::factory:
      return "factory";
    case Kind::scheduler:
      return "scheduler";
    case Kind::smc:
      return "smc";
    case Kind::sigma0:
      return "sigma0";
  }
  return "?";
}

// The links live in the thread itself, so a thread can be in one queue at a time and must be out
// of its old queue before it is pushed here.
void Thread_queue::push(Thread *t) {
  t->qowner = this;
  t->qnext = nullptr;
  t->qprev = tail;
  if (tail)
    tail->qnext = t;
  else
    head = t;
  tail = t;
}

void Thread_queue::remove(Thread *t) {
  // A thread in another queue, or in none, is left alone; relinking it here would damage the queue
  // it is really in.
  if (t->qowner != this) return;
  if (t->qprev)
    t->qprev->qnext = t->qnext;
  else
    head = t->qnext;
  if (t->qnext)
    t->qnext->qprev = t->qprev;
  else
    tail = t->qprev;
  t->qnext = t->qprev = nullptr;
  t->qowner = nullptr;
}

// Returns null on an empty queue, which is what ends the drain loops during teardown.
Thread *Thread_queue::pop() {
  Thread *t = head;
  if (t) remove(t);
  return t;
}

// Never grows the table. The result points into the task's table, so it goes stale once slot_ref()
// resizes that table.
Cap_entry *Kernel::Impl::lookup(Task *t, l4_cap_idx_t idx) {
  if (!t || l4_is_invalid_cap(idx)) return nullptr;
  uint64_t slot = l4_cap_slot(idx);
  if (slot >= t->table.size()) return nullptr;
  Cap_entry &e = t->table[slot];
  return e.used() ? &e : nullptr;
}

Object *Kernel::Impl::lookup_obj(Task *t, l4_cap_idx_t idx) {
  Cap_entry *e = lookup(t, idx);
  return e ? e->obj.get() : nullptr;
}

Cap_entry *Kernel::Impl::slot_ref(Task *t, uint64_t slot) {
  if (!slot_ok(t, slot)) return nullptr;
  // At least doubles the table so that filling slots in order stays cheap: size 8 with slot 8
  // gives 16, with slot 40 gives 41. References to entries of this table are invalid afterwards.
  if (slot >= t->table.size()) t->table.resize(std::max<size_t>(slot + 1, t->table.size() * 2));
  return &t->table[slot];
}

// A task's capabilities to itself do not keep it alive.
void Kernel::Impl::ref(Object *o, Task *holder) {
  if (o == holder) return;
  ++o->caps;
}

// Must be called with the same holder as the matching ref(), or the count drifts. At zero the
// object is only queued, because callers further up may still be using it.
void Kernel::Impl::unref(Object *o, Task *holder) {
  if (o == holder) return;
  if (o->caps > 0 && --o->caps == 0) schedule_destroy(o);
}

// Fills a slot with a new capability, replacing what was there. A parent_node of 0, or one no
// longer in the tree, makes the new node a root. A bad slot or null object returns false before
// anything changes.
bool Kernel::Impl::install(Task *t, uint64_t slot, Obj_ptr obj, unsigned rights, unsigned obj_rights,
                           uint64_t parent_node) {
  if (!slot_ok(t, slot) || !obj) return false;
  if (slot < t->table.size() && t->table[slot].used()) drop_cap(t, slot);
  Cap_entry *e = slot_ref(t, slot);
  if (!e) return false;
  ref(obj.get(), t);
  e->obj = std::move(obj);
  e->rights = uint8_t(rights & L4_CAP_FPAGE_RWSD);
  e->obj_rights = uint8_t(obj_rights & L4_FPAGE_C_OBJ_RIGHTS);
  // Ids come from a rising counter, so a stale id held in a copied list finds nothing instead of
  // some newer node.
  e->node = next_node_++;
  Map_node &n = nodes_[e->node];
  n.task = t;
  n.slot = slot;
  n.parent = parent_node;
  if (parent_node) {
    auto p = nodes_.find(parent_node);
    if (p != nodes_.end())
      p->second.children.push_back(e->node);
    else
      n.parent = 0;
  }
  return true;
}

// Copies a capability, or moves it when grant is set. Rights can only shrink: a source with R and
// W, asked for R and S, yields R. An empty source slot, a bad target slot or a dead object returns
// false.
bool Kernel::Impl::map_cap(Task *src, uint64_t src_slot, Task *dst, uint64_t dst_slot, unsigned rights,
                           unsigned obj_rights, bool grant) {
  if (!src || src_slot >= src->table.size() || !src->table[src_slot].used()) return false;
  if (!slot_ok(dst, dst_slot)) return false;
  Cap_entry &se = src->table[src_slot];
  if (se.obj->dead) return false;
  // A grant onto the same slot ends here too; further down it would drop its own source.
  if (src == dst && src_slot == dst_slot) {
    // Mapping onto itself only narrows the rights.
    se.rights &= uint8_t(rights);
    se.obj_rights &= uint8_t(obj_rights);
    return true;
  }
  unsigned r = se.rights & rights;
  unsigned orr = se.obj_rights & obj_rights & L4_FPAGE_C_OBJ_RIGHTS;
  // Object and node id are passed by value, so install() may resize this same table without
  // harming them.
  if (!grant) return install(dst, dst_slot, se.obj, r, orr, se.node);

  // Grant: the node moves to the receiver with its children.
  Obj_ptr obj = se.obj;
  uint64_t node = se.node;
  if (dst_slot < dst->table.size() && dst->table[dst_slot].used()) drop_cap(dst, dst_slot);
  Cap_entry *de = slot_ref(dst, dst_slot);
  if (!de) return false;
  // If both tasks are the same, slot_ref() above may have resized this table and left the earlier
  // reference dangling.
  Cap_entry &se2 = src->table[src_slot];  // the table may not move, but re-read anyway
  // The receiver is counted before the sender is released, so a sole capability does not pass
  // through zero and queue the object for destruction.
  ref(obj.get(), dst);
  de->obj = obj;
  de->rights = uint8_t(r);
  de->obj_rights = uint8_t(orr);
  de->node = node;
  // Children name their parent by id, so only the node's own task and slot need rewriting.
  auto it = nodes_.find(node);
  if (it != nodes_.end()) {
    it->second.task = dst;
    it->second.slot = dst_slot;
  }
  se2.obj.reset();
  se2.node = 0;
  se2.rights = se2.obj_rights = 0;
  unref(obj.get(), src);
  return true;
}

void Kernel::Impl::drop_cap(Task *t, uint64_t slot) {
  if (!t || slot >= t->table.size() || !t->table[slot].used()) return;
  // The entry is moved out so that the object stays referenced until unref() at the end, after the
  // slot and the node are gone.
  Cap_entry e = std::move(t->table[slot]);
  t->table[slot] = Cap_entry{};
  auto it = nodes_.find(e.node);
  if (it != nodes_.end()) {
    // Parent and children are saved first because erase() destroys the node that holds them.
    uint64_t parent = it->second.parent;
    std::vector<uint64_t> children = std::move(it->second.children);
    nodes_.erase(it);
    auto p = parent ? nodes_.find(parent) : nodes_.end();
    if (p != nodes_.end()) {
      auto &pc = p->second.children;
      pc.erase(std::remove(pc.begin(), pc.end(), e.node), pc.end());
    }
    // Children move up to the parent (or become roots).
    for (uint64_t c : children) {
      auto ci = nodes_.find(c);
      if (ci == nodes_.end()) continue;
      // With A mapped to B and B to C, dropping B leaves C under A, so a later revoke from A still
      // reaches C.
      ci->second.parent = p != nodes_.end() ? parent : 0;
      if (p != nodes_.end()) p->second.children.push_back(c);
    }
  }
  unref(e.obj.get(), t);
}

// Drops everything derived from the node but keeps the node's own capability.
void Kernel::Impl::revoke_children(uint64_t node) {
  auto it = nodes_.find(node);
  if (it == nodes_.end()) return;
  // A copy is needed because drop_cap() edits this child list during the loop.
  std::vector<uint64_t> children = it->second.children;
  for (uint64_t c : children) {
    // Deepest first: dropping c before its children would lift them to this node, where the copied
    // list would miss them.
    revoke_children(c);
    auto ci = nodes_.find(c);
    if (ci != nodes_.end()) drop_cap(ci->second.task, ci->second.slot);
  }
}

void Kernel::Impl::unmap(Task *t, uint64_t slot, unsigned rights, unsigned flags) {
  if (!t || slot >= t->table.size() || !t->table[slot].used()) return;
  bool others = (flags & L4_FP_OTHER_SPACES) != 0;
  // The caller's own entry is touched when bit 0x2 is set or when other spaces are not asked for,
  // so flags of 0 mean the own entry alone.
  bool own = (flags & 0x2) != 0 || !others;
  // Taking away R removes the whole capability; other rights are merely masked out, so removing W
  // from R and W leaves R.
  bool whole = (rights & L4_CAP_FPAGE_R) != 0;
  uint64_t node = t->table[slot].node;
  if (others) {
    if (whole) {
      revoke_children(node);
    } else {
      // Narrow the rights of every derived capability.
      std::vector<uint64_t> todo = nodes_.count(node) ? nodes_[node].children : std::vector<uint64_t>{};
      // Walks the whole subtree, grandchildren included, with a list instead of recursion. The
      // starting entry is not in it; it is handled below.
      while (!todo.empty()) {
        uint64_t n = todo.back();
        todo.pop_back();
        auto ni = nodes_.find(n);
        if (ni == nodes_.end()) continue;
        Cap_entry &e = ni->second.task->table[ni->second.slot];
        e.rights &= uint8_t(~rights);
        todo.insert(todo.end(), ni->second.children.begin(), ni->second.children.end());
      }
    }
  }
  // The delete right is read before the own entry is dropped or narrowed, so an unmap that also
  // takes D away still deletes.
  if ((flags & L4_FP_DELETE_OBJ) && (t->table[slot].rights & L4_CAP_FPAGE_D))
    schedule_destroy(t->table[slot].obj.get());
  if (own && slot < t->table.size() && t->table[slot].used()) {
    if (whole)
      drop_cap(t, slot);
    else
      t->table[slot].rights &= uint8_t(~rights);
  }
}

void Kernel::Impl::schedule_destroy(Object *o) {
  // Keeps a queued object from being queued twice; destroy() clears the mark.
  if (o->dying) return;
  o->dying = true;
  dying_.push_back(o);
}

void Kernel::Impl::reap() {
  // Destroying one object can queue others, as when a task's table is dropped, so this runs until
  // nothing is left.
  while (!dying_.empty()) {
    Object *o = dying_.back();
    dying_.pop_back();
    destroy(o);
  }
  // dying_ holds raw pointers, and kill_task_now() destroys threads directly even if they are
  // queued. Freeing before the queue is empty could leave such a pointer dangling.
  graveyard_.clear();
  for (Conn *c : dead_conns_)
    delete c;
  dead_conns_.clear();
  for (Proc_watch *w : dead_watches_)
    delete w;
  dead_watches_.clear();
}

// Ends an object's function (aborting its partners); it leaves the
// registry once no capability names it.
void Kernel::Impl::destroy(Object *o) {
  // Lets the object be queued a second time. Deleted while two capabilities remain, it ends its
  // function now and stays registered; when the last one goes, the next run skips the teardown and
  // only unregisters it.
  o->dying = false;
  if (!o->dead) {
    o->dead = true;
    if (o->limited) {
      o->limited = false;
      --limited_count_;
    }
    switch (o->kind) {
      case Kind::thread:
        destroy_thread(static_cast<Thread *>(o));
        break;
      case Kind::task:
        kill_task_now(static_cast<Task *>(o), !static_cast<Task *>(o)->process_ended);
        break;
      case Kind::gate:
        destroy_gate(static_cast<Gate *>(o));
        break;
      case Kind::irq:
        destroy_irq(static_cast<Irq *>(o));
        break;
      case Kind::semaphore:
        destroy_semaphore(static_cast<Semaphore *>(o));
        break;
      default:
        break;
    }
  }
  if (o->caps == 0) {
    if (o->kind == Kind::task) {
      // Its process may still have to be reaped; the watch outlives it.
      auto *t = static_cast<Task *>(o);
      if (t->watch) t->watch->task = nullptr;
      t->watch = nullptr;
    }
    auto it = registry_.find(o->id);
    if (it != registry_.end()) {
      graveyard_.push_back(std::move(it->second));
      registry_.erase(it);
    }
  }
}

void Kernel::Impl::destroy_thread(Thread *t) {
  // Leaves any queue or wait first, while the links to its partners are still intact.
  unblock(t);
  if (t->conn) {
    Conn *c = t->conn;
    t->conn = nullptr;
    c->thread = nullptr;
    close_conn(c);
  }
  // pop() has already unlinked the sender, so the unblock() inside fail() has no queue left to
  // fix.
  while (Thread *s = t->senders.pop()) {
    s->send_to = nullptr;
    fail(s, L4_IPC_SEABORTED);
  }
  std::vector<Thread *> waiters = std::move(t->reply_waiters);
  t->reply_waiters.clear();
  t->last_caller = nullptr;
  for (Thread *w : waiters) {
    if (w->st == Tstate::reply_wait && w->reply_from == t) {
      // Cleared before fail(), so that unblock() does not go back to this thread's list.
      w->reply_from = nullptr;
      fail(w, L4_IPC_REABORTED);
    }
  }
  // Closed waits on this thread.
  for (auto &[id, obj] : registry_) {
    if (obj->kind != Kind::thread) continue;
    auto *w = static_cast<Thread *>(obj.get());
    // An open wait can still be met by someone else and goes on; a closed one names this thread
    // and could only time out.
    if (w->st == Tstate::recv && !w->open_wait && w->partner == t) fail(w, L4_IPC_REABORTED);
  }
  // An orphaned gate refuses senders at once, whereas a gate that was never bound parks them until
  // a thread is bound.
  for (Gate *g : t->gates) {
    g->bound = nullptr;
    g->orphaned = true;
  }
  t->gates.clear();
  // Only the queue mark is cleared, because pending_irqs is emptied below; a latched interrupt
  // stays latched.
  for (Irq *irq : t->irqs) {
    irq->thread = nullptr;
    irq->queued = false;
  }
  t->irqs.clear();
  t->pending_irqs.clear();
  if (Task *task = t->task) {
    auto &v = task->threads;
    v.erase(std::remove(v.begin(), v.end(), t), v.end());
    if (task->main == t) task->main = nullptr;
    t->task = nullptr;
  }
}

void Kernel::Impl::kill_task_now(Task *t, bool by_kernel) {
  // Runs once per task, and never for the machine task.
  if (t->gone || t->is_machine) return;
  t->gone = true;
  if (by_kernel) t->killed = true;
  // The negative pid signals the process group, the second call the process itself. The pid > 0
  // test matters: kill() with 0 would hit the caller's own group.
  if (t->watch && t->pid > 0) ::kill(-t->pid, SIGKILL), ::kill(t->pid, SIGKILL);
  // Iterates over a copy because destroy_thread() erases each thread from t->threads.
  std::vector<Thread *> threads = t->threads;
  for (Thread *th : threads)
    destroy(th);
  t->threads.clear();
  // No capability can arrive any more (gone); drops only queue destroys.
  for (size_t i = 0; i < t->table.size(); ++i)
    drop_cap(t, i);
  t->table.clear();
  t->table.shrink_to_fit();
  // Its pages go, and with them whatever other tasks received from them.
  clear_task_memory(t);
  if (!t->watch && !t->exit) {
    // No process to reap: the exit is final now.
    Task_exit e;
    // A value passed to an exit call wins over the kill: with 3 stored the result is exit_call and
    // 3, with none it is killed and SIGKILL.
    if (t->exit_value) {
      e.how = Task_exit::How::exit_call;
      e.value = *t->exit_value;
    } else {
      e.how = Task_exit::How::killed;
      e.value = SIGKILL;
    }
    t->exit = e;
    // The result is stored under the lock before the notify, so a woken waiter finds it.
    std::lock_guard<std::mutex> g(exit_mu_);
    exits_[t->id] = e;
    exit_cv_.notify_all();
  }
}

void Kernel::Impl::destroy_gate(Gate *g) {
  while (Thread *s = g->waiting.pop())
    fail(s, L4_IPC_SEABORTED);
  uint64_t server_task = 0;
  if (Thread *r = g->bound) {
    // Read before the gate is unbound, since the hook at the end needs the id. It stays 0, and the
    // hook is skipped, when no thread is bound or the thread has no task.
    if (r->task) server_task = r->task->id;
    for (Thread *s = r->senders.head; s;) {
      // remove() clears qnext, so the successor is saved first. Senders that came by another way
      // stay queued.
      Thread *n = s->qnext;
      if (s->via == g) {
        r->senders.remove(s);
        s->send_to = nullptr;
        fail(s, L4_IPC_SEABORTED);
      }
      s = n;
    }
    auto &v = r->gates;
    v.erase(std::remove(v.begin(), v.end(), g), v.end());
    g->bound = nullptr;
  }
  // The server learns that no one can reach the object behind the gate.
  if (server_task && mem_hooks_.gate_deleted) mem_hooks_.gate_deleted(server_task, g->label);
}

void Kernel::Impl::destroy_irq(Irq *irq) {
  if (Thread *t = irq->thread) {
    auto &v = t->irqs;
    v.erase(std::remove(v.begin(), v.end(), irq), v.end());
    auto &p = t->pending_irqs;
    p.erase(std::remove(p.begin(), p.end(), irq), p.end());
    irq->thread = nullptr;
  }
  if (irq->line && icu_) {
    auto it = icu_->lines.find(*irq->line);
    // The line is released only if it still maps to this interrupt, not to one that has taken its
    // place.
    if (it != icu_->lines.end() && it->second == irq) icu_->lines.erase(it);
  }
  for (auto &[id, obj] : registry_) {
    if (obj->kind != Kind::thread) continue;
    auto *w = static_cast<Thread *>(obj.get());
    if (w->st == Tstate::recv && !w->open_wait && w->partner == irq) fail(w, L4_IPC_REABORTED);
  }
}

// Waiters get a receive-side error because waiting on a semaphore is done as a receive.
void Kernel::Impl::destroy_semaphore(Semaphore *s) {
  while (Thread *w = s->waiting.pop()) {
    w->sem = nullptr;
    fail(w, L4_IPC_REABORTED);
  }
}

// Keeps a thread in one task's list at a time. The new task must not be null, and its main thread
// is not set here.
void Kernel::Impl::bind_thread(Thread *th, Task *t) {
  if (th->task == t) return;
  if (th->task) {
    auto &v = th->task->threads;
    v.erase(std::remove(v.begin(), v.end(), th), v.end());
    if (th->task->main == th) th->task->main = nullptr;
  }
  th->task = t;
  t->threads.push_back(th);
}

// Reuses the most recently freed slot before taking a new one.
uint64_t Kernel::Impl::alloc_machine_slot() {
  if (!machine_free_.empty()) {
    uint64_t s = machine_free_.back();
    machine_free_.pop_back();
    return s;
  }
  return machine_next_++;
}

// Installed with parent 0, so the capability is a root that no revoke from another node reaches.
Cap Kernel::Impl::machine_cap(Obj_ptr o, unsigned rights, unsigned obj_rights) {
  uint64_t slot = alloc_machine_slot();
  if (!install(machine_.get(), slot, std::move(o), rights, obj_rights, 0)) return L4_INVALID_CAP;
  return l4_cap_from_slot(slot);
}

// Checks the kind before the cast; an empty slot or an object of another kind gives null.
Task *Kernel::Impl::machine_task_of(Cap cap) {
  Object *o = lookup_obj(machine_.get(), cap);
  return o && o->kind == Kind::task ? static_cast<Task *>(o) : nullptr;
}

}  // namespace host::kernel
