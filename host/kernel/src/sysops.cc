// System operations besides IPC: boot information, thread connections,
// exit reports and log lines.
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include <l4/re/env.h>

#include "kernel_impl.h"

namespace host::kernel {

using host_wire::Boot_header;
using host_wire::Sys_reply;

void Kernel::Impl::sys_hello(Thread *t) {
  Task *task = t->task;
  Conn *c = t->conn;
  if (!c) return;
  if (task->said_hello && !task->local) {
    // A new program image (the process executed one): the pages of the
    // old one are gone from the address space.
    std::vector<uint64_t> vas;
    for (auto &[va, p] : task->pages)
      vas.push_back(va);
    for (uint64_t va : vas)
      remove_page(task, va, true, false);
    task->pending_maps.clear();
  }
  task->said_hello = true;
  auto *base = reinterpret_cast<uint8_t *>(c->out.get());
  const size_t cap = host_wire::kMaxPacket - sizeof(Sys_reply);
  uint8_t *p = base + sizeof(Sys_reply);
  size_t used = sizeof(Boot_header);
  auto put = [&](const std::string &s) {
    if (used + s.size() + 1 > cap) return false;
    std::memcpy(p + used, s.c_str(), s.size() + 1);
    used += s.size() + 1;
    return true;
  };
  bool ok = put(task->program.empty() ? task->tag : task->program);
  for (auto &a : task->args)
    ok = ok && put(a);
  for (auto &e : task->env)
    ok = ok && put(e);
  while (used % 8)
    p[used++] = 0;
  size_t n_caps = task->named.size() + 1;
  ok = ok && used + n_caps * sizeof(l4re_env_cap_entry_t) <= cap;
  if (!ok) {
    reply(t, -L4_ENOMEM, 0);
    return;
  }
  for (const Named_cap &nc : task->named) {
    l4re_env_cap_entry_t e{};
    e.cap = nc.cap;
    e.flags = nc.flags;
    std::memcpy(e.name, nc.name, sizeof e.name);
    std::memcpy(p + used, &e, sizeof e);
    used += sizeof e;
  }
  l4re_env_cap_entry_t end{};
  end.cap = L4_INVALID_CAP;
  end.flags = ~0UL;
  std::memcpy(p + used, &end, sizeof end);
  used += sizeof end;

  Boot_header bh{};
  bh.magic = host_wire::kMagic;
  bh.argc = uint32_t(1 + task->args.size());
  bh.envc = uint32_t(task->env.size());
  bh.n_caps = uint32_t(n_caps);
  bh.task_id = task->id;
  bh.clock_scale_ppm = clock_.scale_ppm();
  bh.ram_size = cfg_.ram_size;
  bh.std_caps[0] = L4_BASE_PARENT_CAP;
  bh.std_caps[1] = L4_BASE_RM_CAP;
  bh.std_caps[2] = L4_BASE_MEM_ALLOC_CAP;
  bh.std_caps[3] = L4_BASE_LOG_CAP;
  bh.std_caps[4] = L4_BASE_THREAD_CAP;
  bh.std_caps[5] = L4_BASE_FACTORY_CAP;
  bh.std_caps[6] = L4_BASE_SCHEDULER_CAP;
  bh.std_caps[7] = L4_BASE_TASK_CAP;
  bh.std_caps[8] = task->first_free;
  std::memcpy(p, &bh, sizeof bh);

  unblock(t);
  auto *h = reinterpret_cast<Sys_reply *>(base);
  h->magic = host_wire::kMagic;
  h->error = 0;
  h->label = 0;
  h->tag = l4_msgtag(0, 0, 0, 0);
  h->n_maps = 0;
  h->payload = uint32_t(used);
  int fds[2] = {ram_fd_, kip_fd_};
  send_reply(c, sizeof(Sys_reply) + used, fds, 2);
}

// Gives another thread object its own connection: the kernel keeps one end of a new socket pair
// and the caller receives the other as a descriptor.
void Kernel::Impl::sys_thread_connect(Thread *t) {
  Object *o = lookup_obj(t->task, t->req->dest);
  if (!o || o->dead || o->kind != Kind::thread) {
    ktrace(t, "thread_connect: not a thread", t->req->dest, 0);
    reply(t, -L4_EINVAL, 0);
    return;
  }
  auto *th = static_cast<Thread *>(o);
  // An unbound thread or one already in the caller's task is accepted, as long as it has no
  // connection yet.
  if (th->conn || (th->task && th->task != t->task)) {
    ktrace(t, "thread_connect: thread taken", t->req->dest, 0);
    reply(t, -L4_EBUSY, 0);
    return;
  }
  int sv[2];
  if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sv) != 0) {
    reply(t, -L4_ENOMEM, 0);
    return;
  }
  // Done before bind_thread, so a failure here leaves the thread's binding untouched.
  if (!add_conn(sv[0], th)) {
    ::close(sv[1]);
    reply(t, -L4_ENOMEM, 0);
    return;
  }
  bind_thread(th, t->task);
  Conn *c = t->conn;
  unblock(t);
  auto *h = reinterpret_cast<Sys_reply *>(c->out.get());
  h->magic = host_wire::kMagic;
  h->error = 0;
  h->label = 0;
  h->tag = l4_msgtag(0, 0, 0, 0);
  h->n_maps = 0;
  h->payload = 0;
  // Our copy is closed right after, so send_reply must be done with the descriptor when it
  // returns.
  send_reply(c, sizeof(Sys_reply), &sv[1], 1);
  ::close(sv[1]);
}

// Only records the value, carried in the dest field and read as signed; reap_process uses it once
// the process has ended. A repeated call overwrites it.
void Kernel::Impl::sys_exit(Thread *t) {
  t->task->exit_value = int64_t(t->req->dest);
  reply(t, 0, 0);
}

void Kernel::Impl::sys_log(Thread *t) {
  const host_wire::Sys_request *q = t->req;
  const char *text = reinterpret_cast<const char *>(t->br + t->n_br);
  size_t n = q->payload;
  while (n > 0 && (text[n - 1] == '\n' || text[n - 1] == '\0'))
    --n;
  Task *task = t->task;
  task->log.push(std::string(text, n), cfg_.task_log_bytes);
  if (echo_log_) std::fprintf(stderr, "[%s] %.*s\n", task->tag.c_str(), int(n), text);
  reply(t, 0, 0);
}

}  // namespace host::kernel
