// Task processes: start (fork + exec with the first connection), watch
// (pidfd) and end.
#include <fcntl.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "kernel_impl.h"

// Forks and execs a task's program with one end of a socket pair as descriptor 3, and later turns
// the end of that process into a Task_exit. spawn connects the other end to the main thread and
// leaves a Proc_watch holding the pidfd, which links the process to its task. reap_process
// collects the status through that pidfd, destroys the task if it is not gone yet, and publishes
// the result in exits_ under exit_mu_ for waiters on exit_cv_.
extern char **environ;

namespace host::kernel {

namespace {

constexpr int kChildFd = 3;

std::string env_name(const std::string &e) {
  return e.substr(0, e.find('='));
}

}  // namespace

bool Kernel::Impl::spawn(Task *t) {
  if (t->program.empty() || !t->main || t->main->conn) return false;
  int sv[2];
  if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sv) != 0) return false;

  // Everything the child needs is built before the fork.
  std::vector<std::string> args;
  args.push_back(t->program);
  args.insert(args.end(), t->args.begin(), t->args.end());
  std::vector<std::string> env;
  for (char **e = environ; e && *e; ++e) {
    std::string s(*e);
    std::string name = env_name(s);
    if (name == host_wire::kFdEnv) continue;
    bool overridden = false;
    for (auto &a : t->env)
      if (env_name(a) == name) overridden = true;
    if (!overridden) env.push_back(std::move(s));
  }
  env.insert(env.end(), t->env.begin(), t->env.end());
  env.push_back(std::string(host_wire::kFdEnv) + "=" + std::to_string(kChildFd));
  std::vector<char *> argv, envp;
  for (auto &a : args)
    argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto &e : env)
    envp.push_back(e.data());
  envp.push_back(nullptr);
  const char *path = t->program.c_str();
  pid_t parent = getpid();
  int child_end = sv[1];

  pid_t pid = fork();
  if (pid < 0) {
    ::close(sv[0]);
    ::close(sv[1]);
    return false;
  }
  if (pid == 0) {
    // Child: only async-signal-safe calls from here on.
    setpgid(0, 0);
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(127);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    signal(SIGPIPE, SIG_DFL);
    if (child_end == kChildFd) {
      fcntl(kChildFd, F_SETFD, 0);
    } else if (dup2(child_end, kChildFd) < 0) {
      _exit(127);
    }
    syscall(SYS_close_range, kChildFd + 1, ~0U, 0);
    execve(path, argv.data(), envp.data());
    _exit(127);
  }
  setpgid(pid, pid);  // also here, so a kill of the group cannot miss
  ::close(sv[1]);
  int pidfd = int(syscall(SYS_pidfd_open, pid, 0));
  auto *w = new Proc_watch;
  w->task = t;
  w->pid = pid;
  w->pidfd = pidfd;
  if (pidfd >= 0) {
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.ptr = static_cast<Source *>(w);
    epoll_ctl(ep_, EPOLL_CTL_ADD, pidfd, &ev);
  } else {
    std::perror("l4host kernel: pidfd_open");
  }
  watches_.insert(w);
  t->watch = w;
  t->pid = pid;
  t->started = true;
  // The first free slot: after every slot in use now.
  uint64_t ff = L4_BASE_FIRST_FREE_SLOT;
  for (size_t i = 0; i < t->table.size(); ++i)
    if (t->table[i].used() && i + 1 > ff) ff = i + 1;
  for (const Named_cap &nc : t->named)
    if (l4_cap_slot(nc.cap) + 1 > ff) ff = l4_cap_slot(nc.cap) + 1;
  t->first_free = ff;
  if (!add_conn(sv[0], t->main)) {
    ::kill(-pid, SIGKILL);
    return true;  // the watch reports the death
  }
  return true;
}

void Kernel::Impl::on_proc(Proc_watch *w) {
  reap_process(w, false);
}

void Kernel::Impl::reap_process(Proc_watch *w, bool block) {
  if (w->closed) return;
  siginfo_t si{};
  int r = waitid(P_PIDFD, id_t(w->pidfd), &si, WEXITED | (block ? 0 : WNOHANG));
  // With WNOHANG, waitid succeeds and leaves si_pid at 0 while the process still runs.
  if (r != 0 || si.si_pid == 0) {
    if (r != 0 && errno == ECHILD) {
      // Someone else reaped it; count it as killed.
      si.si_code = CLD_KILLED;
      si.si_status = SIGKILL;
    } else {
      return;
    }
  }
  // Leftovers of the process group go with it.
  ::kill(-w->pid, SIGKILL);
  w->closed = true;
  epoll_ctl(ep_, EPOLL_CTL_DEL, w->pidfd, nullptr);
  ::close(w->pidfd);
  watches_.erase(w);
  // Parked instead of deleted, as w->task is still read below.
  dead_watches_.push_back(w);
  Task *t = w->task;
  if (!t) return;
  t->watch = nullptr;
  Task_exit e;
  // A value reported through sys_exit wins over everything else: a task that reported 3 and was
  // then killed still counts as exit_call with 3.
  if (t->exit_value) {
    e.how = Task_exit::How::exit_call;
    e.value = *t->exit_value;
  } else if (t->killed) {
    e.how = Task_exit::How::killed;
    // The process may have exited by itself before the kill reached it; its exit code is then
    // replaced by SIGKILL.
    e.value = si.si_code == CLD_EXITED ? SIGKILL : si.si_status;
  } else if (si.si_code == CLD_EXITED) {
    e.how = Task_exit::How::exited;
    e.value = si.si_status;
  } else {
    e.how = Task_exit::How::signaled;
    e.value = si.si_status;
  }
  t->exit = e;
  if (!t->gone) {
    // Set before destroy, so that the teardown can already see why the task ends.
    t->process_ended = true;
    destroy(t);
  }
  std::lock_guard<std::mutex> g(exit_mu_);
  exits_[t->id] = e;
  exit_cv_.notify_all();
}

}  // namespace host::kernel
